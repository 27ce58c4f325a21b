// The model's grid: the reconstruction window, the time samples at which the model's signals
// are taken, and the projection angles, spread evenly over an even count when the number of
// given angles differs from the number of projections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReconWindow.h"
#include "korvexctcl.h"

namespace korvex {

struct ModelGrid {
    ReconWindow window;
    double angleOffset = 0;       // (last given angle + first given angle)/2 − π/2
    std::vector<double> times;    // window.count values from t_first to t_last
    std::vector<double> angles;   // the model's projection angles
    std::vector<double> radii;    // the set-up record's radii (empty for PPP)
};

struct ModelGridInputs {
    double nearDistance = 0;
    double farDistance = 0;
    int64_t n = 0;               // image side
    double fs = 0;
    double c = 0;
    double q = 0;
    const double* angles = nullptr;
    int64_t angleCount = 0;      // given angles
    int64_t projections = 0;     // wanted projections
};

// What makes the inputs unusable (a window without samples, a count beyond 32 bits, values
// that are not finite or not positive), or empty.  Nothing is allocated.
std::string ModelGridProblem(const ModelGridInputs& in);
// For usable inputs: the number of angles of the grid.
int64_t ModelAngleCount(const ModelGridInputs& in);
// For usable inputs: the window, the angle offset, the time and the angle grids (radii untouched).
void FillModelGrid(ModelGrid& grid, const ModelGridInputs& in);

// The grid of a model-based reconstruction from its set-up record: also writes the angle
// offset into the record and copies its radii.  Unusable inputs (radii_count beyond the
// model's projections among them): one line "Error: PrepareMBR: ...", false.
bool BuildModelGrid(ModelGrid& grid, BPSetupParams& record);

// The body of the exported PPP (see korvexctcl.h).
int ComputeModelGridForHost(int32_t* first, int32_t* last, double* times, int32_t* timeCount, double* width,
                            double* anglesOut, int32_t* angleCount, const double* range, uint32_t nProjections,
                            double q, double fs, uint32_t n, double c, const double* angles, int32_t nAngles);

}  // namespace korvex
