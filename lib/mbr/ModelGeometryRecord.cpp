// The geometry record's text, its reader and the comparison.
#include "ModelGeometryRecord.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "RegularFile.h"

namespace korvex {

namespace {

// Writes, reads and compares the text record of a model's geometry. The tables kScalars, kCounts
// and kLists pair each line's name with its field, and the writer, the reader and the comparison
// all walk them in the same order. The reader accepts the lines in that order only, so adding,
// renaming or moving a row makes records already on disk read as Damaged; such a change belongs
// with a new first line.
constexpr const char* kFirstLine = "korvexctcl model geometry 1";
// Far beyond any real record (a few thousand angles); a larger file is not one of ours.
constexpr int64_t kLargestRecord = int64_t(1) << 24;

// The shortest text that reads back as exactly v.
std::string Exact(double v) {
    // The longest result has 24 characters, as in -1.2345678901234567e-308, so 40 bytes suffice.
    char text[40];
    // %g drops trailing zeros, so 1500 is already exact at 6 digits and comes out as "1500", while
    // 1/3 needs 16 digits. 17 digits identify any finite double; NaN equals nothing, runs through
    // the whole loop and is written as it prints.
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof(text), "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

struct Scalar {
    const char* name;
    double ModelGeometry::*value;
};
constexpr Scalar kScalars[] = {{"c", &ModelGeometry::c},
                               {"fs", &ModelGeometry::fs},
                               {"q", &ModelGeometry::q},
                               {"near", &ModelGeometry::nearDistance},
                               {"far", &ModelGeometry::farDistance}};
struct Count {
    const char* name;
    int64_t ModelGeometry::*value;
};
constexpr Count kCounts[] = {{"N", &ModelGeometry::N}, {"LAS", &ModelGeometry::LAS}, {"LT", &ModelGeometry::LT}};
struct List {
    const char* name;   // the line's name
    const char* label;  // one value's name in a difference
    std::vector<double> ModelGeometry::*values;
};
const List kLists[] = {{"radii", "radius", &ModelGeometry::radii}, {"angles", "angle", &ModelGeometry::angles}};

// The whole word must be a number: "1500x" stops strtod before the end and "1e999" sets ERANGE,
// and both fail. errno is cleared first because strtod leaves an old value in place when it
// succeeds.
bool ReadDouble(std::istringstream& in, double& v) {
    std::string word;
    if (!(in >> word)) return false;
    errno = 0;
    char* end = nullptr;
    v = std::strtod(word.c_str(), &end);
    return end != word.c_str() && *end == '\0' && errno != ERANGE;
}

}  // namespace

std::string GeometryRecordPath(const std::string& modelPath) { return modelPath + ".geometry"; }

// A list line carries its length before its values: two radii 40 and 41 give "radii 2 40 41".
std::string GeometryRecordText(const ModelGeometry& g, uint64_t modelBytes) {
    std::string text = std::string(kFirstLine) + "\nmodel_bytes " + std::to_string(modelBytes) + "\n";
    for (const Scalar& s : kScalars) text += std::string(s.name) + " " + Exact(g.*s.value) + "\n";
    for (const Count& c : kCounts) text += std::string(c.name) + " " + std::to_string(g.*c.value) + "\n";
    for (const List& l : kLists) {
        const std::vector<double>& values = g.*l.values;
        text += std::string(l.name) + " " + std::to_string(values.size());
        for (double v : values) text += " " + Exact(v);
        text += "\n";
    }
    return text;
}

// Fields are stored as they are read, so after Damaged g may hold a mixture of new and old values
// and must not be used; modelBytes too may already be set.
GeometryRecordState ReadGeometryRecord(const std::string& path, ModelGeometry& g, uint64_t& modelBytes,
                                       std::string& problem) {
    FileKind kind = FileKind::Missing;
    int64_t length = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenRegularFile(path, kind, length), &std::fclose);
    if (!file) {
        if (kind == FileKind::Missing) return GeometryRecordState::Missing;
        problem = "it is not a regular file";
        return GeometryRecordState::Damaged;
    }
    // Tested before the buffer is allocated, so that a huge file under this name costs no memory.
    if (length > kLargestRecord) {
        problem = "it is larger than any record";
        return GeometryRecordState::Damaged;
    }
    std::string text(static_cast<size_t>(length), '\0');
    // An empty file passes here without a read and is then refused for its missing first line.
    if (length > 0 && std::fread(&text[0], 1, text.size(), file.get()) != text.size()) {
        problem = "it could not be read";
        return GeometryRecordState::Damaged;
    }
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kFirstLine) {
        problem = "its first line is not \"" + std::string(kFirstLine) + "\"";
        return GeometryRecordState::Damaged;
    }
    // Takes the next line and checks its first word, leaving `fields` placed before the values for
    // the caller to extract.
    const auto fieldLine = [&](const char* name, std::istringstream& fields) {
        std::string word;
        if (!std::getline(lines, line)) return false;
        fields.str(line);
        // Reading the last word of a line sets the stream's end flag, and str() does not reset it;
        // without this every later extraction would fail.
        fields.clear();
        return static_cast<bool>(fields >> word) && word == name;
    };
    std::istringstream fields;
    long long bytes = 0;
    // Read as a signed number so that "-5" is seen as negative; an unsigned extraction would wrap
    // it to a huge size.
    if (!fieldLine("model_bytes", fields) || !(fields >> bytes) || bytes < 0) {
        problem = "its model_bytes line is damaged";
        return GeometryRecordState::Damaged;
    }
    modelBytes = static_cast<uint64_t>(bytes);
    for (const Scalar& s : kScalars)
        if (!fieldLine(s.name, fields) || !ReadDouble(fields, g.*s.value)) {
            problem = std::string("its ") + s.name + " line is damaged";
            return GeometryRecordState::Damaged;
        }
    for (const Count& c : kCounts) {
        long long v = 0;
        if (!fieldLine(c.name, fields) || !(fields >> v)) {
            problem = std::string("its ") + c.name + " line is damaged";
            return GeometryRecordState::Damaged;
        }
        g.*c.value = v;
    }
    for (const List& l : kLists) {
        long long count = 0;
        std::vector<double>& values = g.*l.values;
        values.clear();
        // Each value takes at least one byte of the file, so a count above the file's length is
        // damage and is refused before the loop starts.
        bool ok = fieldLine(l.name, fields) && static_cast<bool>(fields >> count) && count >= 0 && count <= length;
        for (long long i = 0; ok && i < count; ++i) {
            double v = 0;
            ok = ReadDouble(fields, v);
            values.push_back(v);
        }
        if (!ok) {
            problem = std::string("its ") + l.name + " line is damaged";
            return GeometryRecordState::Damaged;
        }
    }
    return GeometryRecordState::Read;
}

// Values are compared without tolerance, which works because Exact writes text that reads back as
// the same double. A NaN on either side counts as a difference.
std::string GeometryDifference(const ModelGeometry& stored, const ModelGeometry& wanted) {
    const auto differ = [](const std::string& name, const std::string& there, const std::string& here) {
        return name + " is " + there + " there and " + here + " here";
    };
    for (const Scalar& s : kScalars)
        if (stored.*s.value != wanted.*s.value) return differ(s.name, Exact(stored.*s.value), Exact(wanted.*s.value));
    for (const Count& c : kCounts)
        if (stored.*c.value != wanted.*c.value)
            return differ(c.name, std::to_string(stored.*c.value), std::to_string(wanted.*c.value));
    for (const List& l : kLists) {
        const std::vector<double>& a = stored.*l.values;
        const std::vector<double>& b = wanted.*l.values;
        // The sizes must agree before the loop below may index b by a's length. One radius against
        // 256 gives "the number of radii is 1 there and 256 here".
        if (a.size() != b.size())
            return differ(std::string("the number of ") + l.name, std::to_string(a.size()), std::to_string(b.size()));
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return differ(std::string(l.label) + " " + std::to_string(i), Exact(a[i]), Exact(b[i]));
    }
    return std::string();
}

}  // namespace korvex
