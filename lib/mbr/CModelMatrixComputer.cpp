// Geometry, point sets and the full build of the model matrix.
#include "CModelMatrixComputer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "ClStatus.h"
#include "MessageText.h"

namespace korvex {

namespace {

// Each sample time t gives two arc radii, c * (t + 1e-12) and c * (t - 1e-12). With c = 1500 they
// differ by 3e-9.
constexpr double kTimeOffset = 1e-12;
// Held in 64 bits so that products of counts can be compared with it before they are narrowed.
constexpr int64_t kMaxIndex = std::numeric_limits<int32_t>::max();

bool AllFinite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Saturates where a plain cast would wrap. GeometryProblem tests the unclamped sizes, so a clamped
// count never gets as far as a build.
int32_t ClampedCount(size_t count) { return static_cast<int32_t>(std::min<size_t>(count, kMaxIndex)); }

}  // namespace

// Accepts any values without checking them: N = 1, for example, makes dx infinite rather than
// stopping here. GeometryProblem judges the result before a build uses it.
CModelMatrixComputer::CModelMatrixComputer(double c, int32_t N_, double FOV_, const std::vector<double>& t,
                                           const std::vector<double>& radii_, const std::vector<double>& theta_,
                                           int32_t K_)
    : radii(radii_),
      theta(theta_),
      N(N_),
      LT(ClampedCount(t.size())),
      LAS(ClampedCount(theta_.size())),
      K(K_),
      FOV(FOV_) {
    const Eigen::Map<const Eigen::VectorXd> times(t.data(), static_cast<Eigen::Index>(t.size()));
    rhoPlus = c * (times.array() + kTimeOffset);
    rhoMinus = c * (times.array() - kTimeOffset);
    // The field of view runs from the first pixel centre to the last, hence N - 1 steps: N = 101
    // and FOV = 0.025 give dx = 0.00025. The centre below counts pixels from 1, so N = 4 puts it
    // at 2.5.
    dx = FOV / (N - 1);
    uc = vc = (N + 1) * 0.5;
    cTheta.resize(LAS);
    sTheta.resize(LAS);
    for (int32_t p = 0; p < LAS; ++p) {
        // Dividing by dx here makes a rotation with these factors give pixel units directly.
        cTheta[p] = std::cos(theta[p]) / dx;
        sTheta[p] = std::sin(theta[p]) / dx;
    }
}

// Returns an empty string when the geometry can be built, otherwise the first problem found.
std::string CModelMatrixComputer::GeometryProblem() const {
    if (N < 2) return MessageText("the image side N = ", N, " needs at least 2 pixels.");
    // The largest side that passes is 46340, with 2147395600 pixels; 46341 exceeds the 32-bit
    // limit.
    if (int64_t(N) * N > kMaxIndex) return MessageText("N = ", N, " gives more pixels than 32-bit indices reach.");
    if (K < 1) return MessageText("K = ", K, " arc points.");
    if (rhoPlus.size() == 0) return "there are no sample times.";
    if (theta.empty()) return "there are no projection angles.";
    // The two sizes are tested before the product, which therefore works with an unclamped LAS and
    // cannot overflow 64 bits.
    if (rhoPlus.size() > kMaxIndex || theta.size() > size_t(kMaxIndex) ||
        int64_t(LAS) * int64_t(rhoPlus.size()) > kMaxIndex)
        return MessageText(theta.size(), " projections of ", rhoPlus.size(),
                           " samples give more measurements than 32-bit indices reach.");
    if (!(std::isfinite(FOV) && FOV > 0.0)) return MessageText("the field of view ", FOV, " is not positive.");
    if (!rhoPlus.allFinite() || !rhoMinus.allFinite())
        return "the speed of sound or a sample time is not finite.";
    if (!AllFinite(theta)) return "a projection angle is not finite.";
    if (radii.empty()) return "there is no detector distance.";
    if (radii.size() != 1 && radii.size() != theta.size())
        return MessageText("there are ", radii.size(), " detector distances for ", theta.size(),
                           " projections (give one, or one per projection).");
    if (!AllFinite(radii)) return "a detector distance is not finite.";
    return std::string();
}

void CModelMatrixComputer::ReportNotBuilt(const std::string& why) {
    PrintLine(MessageText("[BUILDING-MODEL] Model not built: ", why).c_str());
}

// Places K points on an arc around a detector at (R, 0) for every sample time and both radii; phi
// = 0 points at the origin. The sets depend on R, so they must be refilled whenever the radius
// changes.
void CModelMatrixComputer::SetPointSets(double R) {
    // Beyond the circumcircle the arc only needs the angles that reach the image; a detector
    // inside it sees whole circles.
    const double reach = (N + 1) * dx / (std::sqrt(2.0) * R);
    // The reach is the half diagonal of a square of side (N + 1) * dx, divided by R. A side of
    // 0.01 and R = 0.04 give 0.177 and phiMax of about 0.178 rad. Above 1 asin would give NaN, so
    // the half circle, pi, is taken each way.
    const double phiMax = std::fabs(reach) <= 1.0 ? std::asin(reach) : std::acos(-1.0);
    phi.resize(K);
    // A single point has no spacing, and the step below would divide by zero.
    if (K == 1) {
        phi[0] = phiMax;
    } else {
        const double step = (phiMax - -phiMax) / (K - 1);
        for (int32_t k = 0; k < K; ++k) phi[k] = -phiMax + k * step;
        // Set directly so that rounding in the steps cannot move the end of the arc.
        phi[K - 1] = phiMax;
    }
    cosPhi.resize(K);
    sinPhi.resize(K);
    for (int32_t k = 0; k < K; ++k) {
        cosPhi[k] = std::cos(phi[k]);
        sinPhi[k] = std::sin(phi[k]);
    }
    Xplus.resize(K, LT);
    Yplus.resize(K, LT);
    Xminus.resize(K, LT);
    Yminus.resize(K, LT);
    for (int32_t t = 0; t < LT; ++t)
        for (int32_t k = 0; k < K; ++k) {
            Xplus(k, t) = R - cosPhi[k] * rhoPlus[t];
            Yplus(k, t) = sinPhi[k] * rhoPlus[t];
            Xminus(k, t) = R - cosPhi[k] * rhoMinus[t];
            Yminus(k, t) = sinPhi[k] * rhoMinus[t];
        }
}

// Builds the matrix with pixels as rows and measurements as columns, one projection at a time.
// Deposits arrive in no set order, so they gather in a scratch matrix first and are then appended
// to AMAT in order.
bool CModelMatrixComputer::BuildFull(bool radiusPerProjection) {
    const std::string problem = GeometryProblem();
    if (!problem.empty()) {
        AMAT = SparseColsD();
        ReportNotBuilt(problem);
        return false;
    }
    const int64_t pixels = int64_t(N) * N;
    const int64_t measurements = int64_t(LAS) * LT;
    // Reserved up front so that insertion does not reallocate in the common case.
    AMAT = SparseColsD(pixels, measurements);
    // Room for 1.5 % of a dense matrix, computed in double and capped at the 32-bit limit: 10000
    // pixels by 1000 measurements reserve 150000 entries.
    AMAT.reserve(static_cast<Eigen::Index>(std::min<double>(std::floor(0.015 * double(measurements) * double(pixels)),
                                                            double(kMaxIndex))));
    const int32_t perColumn = static_cast<int32_t>(std::floor(0.02 * double(pixels)));
    if (!radiusPerProjection) SetPointSets(radii[0]);
    for (int32_t p = 0; p < LAS; ++p) {
        PrintLine(MessageText("[BUILDING-MODEL] Projection nr. ", p + 1).c_str());
        if (radiusPerProjection) SetPointSets(radii[p]);
        projectionScratch = SparseColsD(pixels, LT);
        projectionScratch.reserve(Eigen::VectorXi::Constant(LT, perColumn));
        DepositProjection(p, [&](int32_t a, int32_t b, int32_t t, double weight) {
            // Adds rather than assigns, because several arc points can fall on the same pixel.
            // With N = 100, a = 2 and b = 5 the row is 205.
            projectionScratch.coeffRef(b + N * a, t) += weight;
        });
        for (int32_t t = 0; t < LT; ++t) {
            // Columns run through the samples of one projection before the next: with LT = 500, p
            // = 3 and t = 7 this is 1507. Eigen's startVec and insertBack need ascending columns,
            // and ascending rows within each, which the scratch iterator supplies; empty columns
            // must be started too.
            const int32_t column = p * LT + t;
            AMAT.startVec(column);
            for (SparseColsD::InnerIterator it(projectionScratch, t); it; ++it)
                AMAT.insertBack(it.index(), column) = it.value();
        }
    }
    AMAT.finalize();
    projectionScratch = SparseColsD();
    return true;
}

bool CModelMatrixComputer::BuildWithOneRadius() { return BuildFull(false); }

// Reads radii[p] for each projection, so it needs one radius per angle. Build chooses it only for
// two or more radii, whose count GeometryProblem has matched to the angles.
bool CModelMatrixComputer::BuildWithRadiusPerProjection() { return BuildFull(true); }

bool CModelMatrixComputer::Build() {
    const std::string problem = GeometryProblem();
    if (!problem.empty()) {
        AMAT = SparseColsD();
        ReportNotBuilt(problem);
        return false;
    }
    PrintLine("");
    bool built = false;
    try {
        built = radii.size() < 2 ? BuildWithOneRadius() : BuildWithRadiusPerProjection();
    } catch (const std::bad_alloc&) {
        // Drops the partly filled matrices, which frees their memory and leaves AMAT empty, as
        // after a refused geometry.
        AMAT = SparseColsD();
        projectionScratch = SparseColsD();
        ReportNotBuilt("not enough host memory.");
        return false;
    }
    if (!built) return false;
    PrintLine("");
    PrintLine("");
    PrintLine(MessageText("[BUILDING-MODEL] N = ", N, ", LAS = ", LAS, ", LT = ", LT).c_str());
    AMAT.makeCompressed();
    const int64_t nonZeros = AMAT.nonZeros();
    const int64_t columns = AMAT.cols();
    PrintLine("-----------------");
    PrintLine(MessageText("AMAT Cols       = ", columns).c_str());
    PrintLine(MessageText("AMAT Rows       = ", AMAT.rows()).c_str());
    PrintLine(MessageText("AMAT NonZeros   = ", nonZeros).c_str());
    // Counts four bytes for each value, row index and column start: 1000000 non-zeros in 99999
    // columns print as about 8.01 MB.
    PrintLine(MessageText("AMAT Total MEM  = ", static_cast<float>(double(2 * nonZeros + columns + 1) * 4.0 / 1024.0 / 1024.0),
                          " MB").c_str());
    PrintLine("-----------------");
    return true;
}

}  // namespace korvex
