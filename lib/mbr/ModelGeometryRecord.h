// The geometry record saved beside a model file: the inputs the model was built from (the speed
// of sound, the sampling rate, the time samples per pixel, the window, the image side, the
// projection and time counts, every radius and angle), each written exactly, and the size of the
// model file it belongs to.  A model loaded for another geometry would give images that differ
// from the right ones by more than their own size; the record lets the library refuse it.  The
// model file itself keeps its layout, so peers that read model files read ours as before.
//
// The record is text, one field a line:  name value [value ...], values in the shortest form that
// reads back as the same double.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

struct ModelGeometry {
    double c = 0;
    double fs = 0;
    double q = 0;
    double nearDistance = 0;
    double farDistance = 0;
    int64_t N = 0;
    int64_t LAS = 0;
    int64_t LT = 0;
    std::vector<double> radii;
    std::vector<double> angles;
};

// "<model>.geometry"
std::string GeometryRecordPath(const std::string& modelPath);

std::string GeometryRecordText(const ModelGeometry& geometry, uint64_t modelBytes);

enum class GeometryRecordState { Missing, Damaged, Read };

// Reads the record at `path` (a regular file, opened without waiting).  Damaged: `problem` says
// what is wrong with it.
GeometryRecordState ReadGeometryRecord(const std::string& path, ModelGeometry& geometry, uint64_t& modelBytes,
                                       std::string& problem);

// Empty when the two agree in every field, else the first field that differs with both values:
// "radius 3 is 40 there and 41 here".
std::string GeometryDifference(const ModelGeometry& stored, const ModelGeometry& wanted);

}  // namespace korvex
