// The model grid and the host-side grid computation.
#include "ModelGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ClStatus.h"
#include "MessageText.h"

namespace korvex {

namespace {

// Turns the range, sampling and angles of a set-up into the model's time and angle axes.
// BuildModelGrid does it for the set-up record, ComputeModelGridForHost for a caller's own arrays.
// Both first gather a ModelGridInputs and put it through ModelGridProblem, because WindowOf and
// FillModelGrid divide, cast and index without checks of their own.
constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

bool Positive(double v) { return std::isfinite(v) && v > 0.0; }

// n is narrowed to 32 bits here, which relies on the kMaxCount test in ModelGridProblem.
ReconWindow WindowOf(const ModelGridInputs& in) {
    ReconParams params{};
    params.near_distance = in.nearDistance;
    params.far_distance = in.farDistance;
    params.fs = in.fs;
    params.q = in.q;
    params.n = static_cast<int32_t>(in.n);
    return ComputeReconWindow(params, in.c, 0.0);
}

}  // namespace

// Returns the first problem found, or an empty string. The signs are tested first because fs, c, q
// and n are divided by or multiplied into divisors further down.
std::string ModelGridProblem(const ModelGridInputs& in) {
    if (!Positive(in.fs)) return MessageText("the sampling frequency ", in.fs, " is not positive.");
    if (!Positive(in.c)) return MessageText("the speed of sound ", in.c, " is not positive.");
    if (!Positive(in.q)) return MessageText("the time resampling factor ", in.q, " is not positive.");
    if (in.n < 2 || in.n > kMaxCount) return MessageText("the image side ", in.n, " is not 2 or more.");
    if (!std::isfinite(in.nearDistance) || !std::isfinite(in.farDistance) || !(in.nearDistance < in.farDistance))
        return MessageText("the range ", in.nearDistance, " ... ", in.farDistance, " is empty.");
    if (in.angleCount < 1 || in.angles == nullptr) return "no angles are given.";
    // One below the maximum, because ModelAngleCount may round an odd count up by one and the
    // result must still fit 32 bits.
    if (in.projections < 0 || in.projections > kMaxCount - 1)
        return MessageText("the projection count ", in.projections, " exceeds 32 bits.");

    // The window's sample indices and counts are 32-bit integers: keep every intermediate value
    // far inside that range before computing it.
    const double width = in.farDistance - in.nearDistance;
    const double kfc = in.fs / in.c;
    // Half the amount by which the diagonal of a square of side `width` exceeds its side: for a
    // width of 0.02 it is 0.00414, and the range is widened by that at both ends.
    const double e = (std::sqrt(2.0) - 1.0) * width * 0.5;
    const double reach = std::max(std::fabs((in.nearDistance - e) * kfc), std::fabs((in.farDistance + e) * kfc));
    // For a width of 0.02, c = 1500, q = 1, n = 200 and fs = 4e7 this is 2.67 raw samples.
    const double step = width / (in.c * in.q * static_cast<double>(in.n)) * in.fs;  // raw samples per step
    constexpr double kLimit = 1 << 28;
    // Negated comparisons, so that a NaN from overflowing input is refused as well.
    if (!(reach < kLimit) || !(step < kLimit))
        return MessageText("the window of ", in.nearDistance, " ... ", in.farDistance, " lies beyond 32-bit sample indices.");
    // A step that underflows to 0 makes the quotient infinite and is refused here too.
    if (!((2048.0 + 2.0 * reach + 8.0 * step) / step < kLimit))
        return MessageText("a time step of ", step, " raw samples gives more than 2^28 samples.");
    const ReconWindow window = WindowOf(in);
    if (window.count < 1)
        return MessageText("the window holds no samples (raw samples ", window.first, " ... ", window.last, ").");
    return std::string();
}

// Angles given one per projection are used as they are; otherwise the count is made even, 255
// becoming 256.
int64_t ModelAngleCount(const ModelGridInputs& in) {
    if (in.angleCount == in.projections) return in.angleCount;
    return in.projections + in.projections % 2;
}

void FillModelGrid(ModelGrid& grid, const ModelGridInputs& in) {
    grid.window = WindowOf(in);
    const double* given = in.angles;
    const int64_t nAngles = in.angleCount;
    // The middle of the first and last angle, less π/2: angles from 0 to 3π/2 give π/4. It is
    // stored even when the angles below are kept as given.
    grid.angleOffset = (given[nAngles - 1] + given[0]) * 0.5 - std::asin(1.0);

    const int32_t K = grid.window.count;
    const double t0 = grid.window.t_first, t1 = grid.window.t_last;
    // Filled with t1 first, so that a single sample holds t1 and the division by K - 1 is not
    // reached.
    grid.times.assign(static_cast<size_t>(K), t1);
    if (K > 1)
        for (int32_t k = 0; k < K; ++k) grid.times[k] = t0 + k * (t1 - t0) / (K - 1);

    const int64_t L = ModelAngleCount(in);
    if (nAngles == in.projections) {
        // The given angles are the model's: no offset is taken off.
        grid.angles.assign(given, given + nAngles);
        return;
    }
    // Only the first and last given angles count here. With {0, 3π/2} and 4 projections the axis
    // is 0, π/2, π, 3π/2, and taking off π/4 leaves -π/4 ... 5π/4, centred on π/2.
    grid.angles.assign(static_cast<size_t>(L), given[nAngles - 1]);
    if (L > 1)
        for (int64_t k = 0; k < L; ++k) grid.angles[k] = given[0] + k * (given[nAngles - 1] - given[0]) / (L - 1);
    // Centre the spread angles on π/2, where the model's mirror relation expects them.
    for (double& angle : grid.angles) angle -= grid.angleOffset;
}

bool BuildModelGrid(ModelGrid& grid, BPSetupParams& record) {
    ModelGridInputs in;
    in.nearDistance = record.near_distance;
    in.farDistance = record.far_distance;
    in.n = record.n;
    in.fs = record.fs;
    in.c = record.c;
    in.q = record.q;
    in.angles = record.angles;
    in.angleCount = record.angle_count;
    // A negative count becomes a huge one (-1 turns into 4294967295), which the range test in
    // ModelGridProblem refuses.
    in.projections = static_cast<uint32_t>(record.sensors);
    std::string problem = ModelGridProblem(in);
    if (problem.empty() && record.radii_count > 0 && record.radius == nullptr) problem = "no radii are given.";
    // The radii are copied below: a count beyond what the model can use is refused before it
    // is followed past the end of the caller's array.
    if (problem.empty() && record.radii_count > ModelAngleCount(in))
        problem = MessageText("the model needs one radius, or one per projection (got ", record.radii_count,
                              " radii for ", ModelAngleCount(in), " projections).");
    if (!problem.empty()) {
        Refuse("PrepareMBR: %s", problem.c_str());
        return false;
    }
    FillModelGrid(grid, in);
    record.angle_offset = grid.angleOffset;
    // A negative count is taken as no radii; unclamped, the copy's end would lie before its start.
    const int32_t radii = std::max(record.radii_count, 0);
    grid.radii.assign(record.radius, record.radius + radii);
    return true;
}

// Meant to be called twice: on entry the two counts are the arrays' capacities, on return the
// sizes needed. Missing or short arrays return 1 with the counts updated, while refused input
// returns 1 with them untouched.
int ComputeModelGridForHost(int32_t* first, int32_t* last, double* times, int32_t* timeCount, double* width,
                            double* anglesOut, int32_t* angleCount, const double* range, uint32_t nProjections,
                            double q, double fs, uint32_t n, double c, const double* angles, int32_t nAngles) {
    if (first == nullptr || last == nullptr || timeCount == nullptr || width == nullptr || angleCount == nullptr ||
        range == nullptr)
        return 1;
    ModelGridInputs in;
    in.nearDistance = range[0];
    in.farDistance = range[1];
    in.n = n;
    in.fs = fs;
    in.c = c;
    in.q = q;
    in.angles = angles;
    in.angleCount = nAngles;
    in.projections = nProjections;
    if (!ModelGridProblem(in).empty()) return 1;

    // The counts first, so that a size query allocates nothing; a missing array holds nothing.
    const int32_t timeCapacity = times != nullptr ? *timeCount : 0;
    // Both capacities must be read before the counts are overwritten just below.
    const int32_t angleCapacity = anglesOut != nullptr ? *angleCount : 0;
    const int32_t timesNeeded = WindowOf(in).count;
    const int32_t anglesNeeded = static_cast<int32_t>(ModelAngleCount(in));
    *timeCount = timesNeeded;
    *angleCount = anglesNeeded;
    if (angleCapacity < anglesNeeded || timeCapacity < timesNeeded) return 1;

    ModelGrid grid;
    FillModelGrid(grid, in);
    *first = grid.window.first - 1;
    *last = grid.window.last - 1;
    *width = grid.window.width;
    // `times` cannot be null here: a null array has capacity 0, and ModelGridProblem has ensured
    // at least one sample.
    std::copy(grid.times.begin(), grid.times.end(), times);
    std::copy(grid.angles.begin(), grid.angles.end(), anglesOut);
    return 0;
}

}  // namespace korvex
