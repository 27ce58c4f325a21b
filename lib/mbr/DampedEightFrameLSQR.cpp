// The damped eight-frame LSQR.
#include "DampedEightFrameLSQR.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "EightVectorOperator.h"
#include "ClStatus.h"
#include "FrameNorm.h"

namespace korvex {

namespace {

// Solves eight damped least-squares problems in lock step on interleaved vectors, where value j
// belongs to frame j % 8. Solve normalises the right-hand sides, then each iteration makes two
// products, applies two plane rotations per frame and updates x and the search vectors w. A mask
// entry of 1 freezes a finished frame's x while the others go on. After the loop
// MeasureEightSolutions measures the norms on x itself, and the solutions are split frame after
// frame into the caller's image.
constexpr const char* kSource = "korvexct_dimbr8";
constexpr int K = DampedEightFrameLSQR::kFrames;

}  // namespace

void DeinterleaveEightFrames(const std::vector<float>& interleaved, float* frames) {
    const size_t length = interleaved.size() / K;
    // With 24 values length is 3, so value 1 of frame 2 moves from interleaved[10] to frames[7].
    for (size_t j = 0; j < length; ++j)
        for (int k = 0; k < K; ++k) frames[static_cast<size_t>(k) * length + j] = interleaved[j * K + k];
}

int MeasureEightSolutions(EightVectorOperator& product, const std::vector<float>& x, const std::vector<float>& B,
                          std::vector<float>& scratch, EightFrameOutcome& outcome) {
    const int64_t pixels = static_cast<int64_t>(x.size()) / K;
    // The product adds its third argument, scaled, to A x and overwrites it with the result, so B
    // has to be copied.
    scratch = B;
    const std::array<float, K> minusOne = {-1, -1, -1, -1, -1, -1, -1, -1};
    // No frame is masked here, so frames that stopped early are measured too.
    const std::array<int32_t, K> none = {};
    std::array<float, K> norms = {};
    // scratch <- A x - B, normalised; norms its norms (0 for a zero residual).
    if (product.SpMV(x.data(), pixels, scratch.data(), minusOne.data(), norms.data(), none.data()) != 0) return 1;
    for (int k = 0; k < K; ++k) {
        const float b = FrameNorm(B, k);
        outcome.residualNorm[k] = norms[k];
        outcome.solutionNorm[k] = FrameNorm(x, k);
        // A zero right-hand side reports 0 instead of dividing by zero. The damping term is not
        // part of this residual.
        outcome.relativeResidual[k] = b > 0.0f ? norms[k] / b : 0.0f;
    }
    return 0;
}

int DampedEightFrameLSQR::Solve(EightVectorOperator& product, float* image, const std::vector<float>& B,
                                const Frames& damping, float tol, int32_t maxit, EightFrameOutcome& outcome) {
    const int64_t M = static_cast<int64_t>(B.size()) / K;
    const int64_t pixels = product.OutputLength(M);
    const size_t imageValues = static_cast<size_t>(K) * static_cast<size_t>(pixels);
    const float ctol = 1.0f / kConditionLimit;

    Flags mask = {};
    Frames bNorm, alpha, beta, alphaArg, anorm, acond, rhobar, phibar, ddnorm, res2, xnorm, xxnorm, z, cs2, sn2;
    // Flag 1 means the iteration limit was reached; it stays unless a test below replaces it by 0
    // or 2.
    outcome.flag.fill(1);
    outcome.iterations.fill(0);
    x.assign(imageValues, 0.0f);
    u = B;
    for (int k = 0; k < K; ++k) {
        bNorm[k] = FrameNorm(B, k);
        beta[k] = bNorm[k];
        if (beta[k] == 0.0f) {  // x = 0 is exact
            outcome.flag[k] = 0;
            mask[k] = 1;
            // Keeps the division of u below from becoming 0 / 0; the frame's u stays zero.
            beta[k] = 1.0f;
        }
    }
    for (size_t j = 0; j < u.size(); ++j) u[j] /= beta[j % K];
    alphaArg.fill(0.0f);
    v.assign(imageValues, 0.0f);
    // With v zero and alphaArg zero this is plain A' u, normalised into v with its norm in alpha.
    bool failed = product.SpMV(u.data(), M, v.data(), alphaArg.data(), alpha.data(), mask.data()) != 0;
    for (int k = 0; !failed && k < K; ++k)
        if (mask[k] == 0 && alpha[k] == 0.0f) {  // A' b = 0: x = 0 is a least-squares solution
            outcome.flag[k] = 0;
            mask[k] = 1;
        }
    w = v;
    rhobar = alpha;
    phibar = beta;
    anorm.fill(0.0f);
    acond.fill(0.0f);
    ddnorm.fill(0.0f);
    res2.fill(0.0f);
    xnorm.fill(0.0f);
    xxnorm.fill(0.0f);
    z.fill(0.0f);
    // With cs2 = -1 and sn2 = 0 the first pass gives delta = 0 and gambar = rho, so xnorm becomes
    // |phi / rho|, the length of the first step along the unit vector w.
    cs2.fill(-1.0f);
    sn2.fill(0.0f);

    Frames t1, t2;
    for (int32_t i = 1; !failed && i <= maxit && std::any_of(mask.begin(), mask.end(), [](int32_t m) { return m == 0; });
         ++i) {
        // beta u = A v - alpha u, then alpha v = A' u - beta v.
        for (int k = 0; k < K; ++k) alphaArg[k] = -alpha[k];
        if (product.SpMV(v.data(), pixels, u.data(), alphaArg.data(), beta.data(), mask.data()) != 0) {
            failed = true;
            break;
        }
        // Has to run between the two products: it needs this iteration's beta but the alpha that
        // the second product is about to replace.
        for (int k = 0; k < K; ++k)
            anorm[k] = std::sqrt(anorm[k] * anorm[k] + alpha[k] * alpha[k] + beta[k] * beta[k] +
                                 damping[k] * damping[k]);
        for (int k = 0; k < K; ++k) alphaArg[k] = -beta[k];
        if (product.SpMV(u.data(), M, v.data(), alphaArg.data(), alpha.data(), mask.data()) != 0) {
            failed = true;
            break;
        }
        Flags exhausted = {};
        Frames rnorm, arnorm, rhoOf;
        for (int k = 0; k < K; ++k) {
            // A zero alpha or beta ends the bidiagonalisation. The frame still takes this
            // iteration's update and then stops with flag 0.
            if (mask[k] == 0 && (beta[k] == 0.0f || alpha[k] == 0.0f)) exhausted[k] = 1;
            // The rotation that eliminates the damping, then the one that eliminates beta.
            const float rhobar1 = std::sqrt(rhobar[k] * rhobar[k] + damping[k] * damping[k]);
            // For rhobar = 3, damping = 4 and phibar = 10, rhobar1 is 5, psi is 8 and phibar drops
            // to 6. With beta = 12, rho is then 13, phi 30/13 and the new phibar 72/13.
            const float cs1 = rhobar[k] / rhobar1, sn1 = damping[k] / rhobar1;
            const float psi = sn1 * phibar[k];
            phibar[k] = cs1 * phibar[k];
            const float rho = std::sqrt(rhobar1 * rhobar1 + beta[k] * beta[k]);
            const float cs = rhobar1 / rho, sn = beta[k] / rho;
            const float theta = sn * alpha[k];
            rhobar[k] = -cs * alpha[k];
            const float phi = cs * phibar[k];
            phibar[k] = sn * phibar[k];
            const float tau = sn * phi;
            t1[k] = phi / rho;
            t2[k] = -theta / rho;
            // ||x|| by the recurrence of the published algorithm (used by its tests).
            const float delta = sn2[k] * rho, gambar = -cs2[k] * rho;
            const float rhs = phi - delta * z[k];
            const float zbar = rhs / gambar;
            xnorm[k] = std::sqrt(xxnorm[k] + zbar * zbar);
            const float gamma = std::sqrt(gambar * gambar + theta * theta);
            cs2[k] = gambar / gamma;
            sn2[k] = theta / gamma;
            z[k] = rhs / gamma;
            xxnorm[k] += z[k] * z[k];
            // psi is the part of the residual that the damping rotation splits off for good, so
            // its squares accumulate and rnorm combines them with the current phibar.
            res2[k] += psi * psi;
            rnorm[k] = std::sqrt(phibar[k] * phibar[k] + res2[k]);
            arnorm[k] = alpha[k] * std::fabs(tau);
            rhoOf[k] = rho;
        }
        // x += (phi / rho) w, ddnorm += ||w / rho||² (the condition estimate), w = v - (theta / rho) w.
        Frames dd = {};
        // The order inside the loop matters: dk and x need the old w, which the last statement
        // overwrites. Skipping masked frames keeps their x at the solution they stopped with.
        for (size_t j = 0; j < w.size(); ++j) {
            const int k = static_cast<int>(j % K);
            if (mask[k] == 1) continue;
            const float dk = w[j] / rhoOf[k];
            dd[k] += dk * dk;
            x[j] += t1[k] * w[j];
            w[j] = v[j] + t2[k] * w[j];
        }
        for (int k = 0; k < K; ++k) {
            if (mask[k] == 1) continue;
            ddnorm[k] += dd[k];
            acond[k] = anorm[k] * std::sqrt(ddnorm[k]);
            const float test1 = rnorm[k] / bNorm[k];
            // The FLT_MIN floors here and in test3 prevent a division by zero when the residual or
            // the condition estimate is zero.
            const float test2 = arnorm[k] / std::max(anorm[k] * rnorm[k], FLT_MIN);
            const float test3 = 1.0f / std::max(acond[k], FLT_MIN);
            const float t = test1 / (1.0f + anorm[k] * xnorm[k] / bNorm[k]);
            const float rtol = tol + tol * anorm[k] * xnorm[k] / bNorm[k];
            int flag = -1;
            // The forms 1 + test <= 1 catch values too small to change 1 in single precision. Flag
            // 0 is tried first, so a frame that also reaches the condition limit still counts as
            // solved.
            if (exhausted[k] == 1 || t <= rtol || test2 <= tol || 1.0f + t <= 1.0f || 1.0f + test2 <= 1.0f)
                flag = 0;
            else if (test3 <= ctol || 1.0f + test3 <= 1.0f)
                flag = 2;
            // Written before the stop decision, so a frame that never passes a test ends with
            // maxit.
            outcome.iterations[k] = i;
            if (flag >= 0) {
                outcome.flag[k] = flag;
                mask[k] = 1;
            }
        }
    }
    for (int k = 0; k < K; ++k) matrixNormEstimate[k] = anorm[k];
    // A failed product skips the measurement, and a failed measurement also discards the image.
    // The member x is not cleared in either case.
    if (failed || MeasureEightSolutions(product, x, B, residual, outcome) != 0) {
        std::fill(image, image + imageValues, 0.0f);
        ReportShort("[LSQR] END because SpMV failed ", __LINE__, kSource);
        return 1;
    }
    DeinterleaveEightFrames(x, image);
    return 0;
}

}  // namespace korvex
