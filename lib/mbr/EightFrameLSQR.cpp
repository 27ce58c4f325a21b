// The eight-frame LSQR solver.
#include "EightFrameLSQR.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "CLVSPMV8.h"
#include "ClStatus.h"
#include "FrameNorm.h"

namespace korvex {

namespace {

// Solves eight undamped least-squares problems in lock step, one plane rotation per frame and
// iteration. The working iterate x keeps changing for all frames until the loop ends, so a frame
// that stops has its solution copied to xOut, and the image is filled from xOut at the end. The
// main stopping tests run before x is updated and judge the previous iterate; frames whose beta or
// alpha becomes zero are recorded after the update. Frames still running at the limit get one last
// test after the loop.
constexpr const char* kSource = "korvexct_dimbr8";
constexpr int K = EightFrameLSQR::kFrames;

void AllZeroSolution(int k, int line) {
    ReportShort(("[LSQR] All ZERO solution for frame " + std::to_string(k) + " ").c_str(), line, kSource);
}

}  // namespace

// FLT_EPSILON scales the norm of x in the stagnation test, where it marks the smallest step that
// still counts.
EightFrameLSQR::EightFrameLSQR() { eps.fill(FLT_EPSILON); }

bool EightFrameLSQR::AllMasked() const {
    return std::all_of(mask.begin(), mask.end(), [](int32_t m) { return m == 1; });
}

// Returns 1 when a product fails and 0 otherwise, even if frames did not converge. Per frame, flag
// 0 means solved, 1 the iteration limit and 3 stagnation.
int EightFrameLSQR::Solve(CLVSPMV8& product, float* image, int32_t* flag, float* relres, int32_t* iter,
                          const std::vector<float>& B, float tol, int32_t maxit) {
    const int64_t M = static_cast<int64_t>(B.size()) / K;
    const int64_t pixels = product.OutputLength(M);
    const size_t imageValues = static_cast<size_t>(K) * static_cast<size_t>(pixels);

    // A tol of 0 selects 1e-6, and 1e-9 is raised to FLT_EPSILON, about 1.2e-7. Values of 1 or
    // more are pulled just below 1, because bTol would otherwise reach the norm of b and x = 0
    // would pass at once.
    if (tol == 0.0f)
        tol = 1e-6f;
    else if (tol <= FLT_EPSILON)
        tol = FLT_EPSILON;
    else if (tol >= 1.0f)
        tol = 1.0f - FLT_EPSILON;
    const bool defaultLimit = maxit == 0;
    if (defaultLimit) maxit = 20;

    mask.fill(0);
    for (int k = 0; k < K; ++k) {
        bNorm[k] = FrameNorm(B, k);
        flag[k] = 1;
        bTol[k] = tol * bNorm[k];
    }
    u = B;
    beta = bNorm;
    resNorm = beta;
    x.assign(imageValues, 0.0f);
    xOut.assign(imageValues, 0.0f);
    // The image is not written again until the end, so a product that fails inside the loop leaves
    // it all zero.
    std::fill(image, image + imageValues, 0.0f);
    for (int k = 0; k < K; ++k) {
        if (beta[k] != 0.0f) continue;
        flag[k] = 0;
        relres[k] = 0.0f;
        iter[k] = 0;
        mask[k] = 1;
        // Stands in for the zero norm so that the division of u below gives 0 instead of 0 / 0.
        beta[k] = 1.0f;
        AllZeroSolution(k, __LINE__);
    }
    if (AllMasked()) {
        ReportShort("[LSQR] END because (mask == 1).all() ", __LINE__, kSource);
        return 0;
    }
    for (size_t j = 0; j < u.size(); ++j) u[j] /= beta[j % K];
    // With c = 1 and s = 0 the first iteration gets theta = 0 and rhoBar = alpha, so d starts as v
    // / rho.
    c.fill(1.0f);
    s.fill(0.0f);
    phiBar = beta;

    alphaArg.fill(0.0f);
    v.assign(imageValues, 0.0f);
    if (product.SpMV(u.data(), M, v.data(), alphaArg.data(), alpha.data(), mask.data()) != 0) {
        std::fill(image, image + imageValues, 0.0f);
        for (int k = 0; k < K; ++k) {
            flag[k] = 0;
            relres[k] = 0.0f;
            iter[k] = 0;
        }
        ReportShort("[LSQR] END because SpMV failed ", __LINE__, kSource);
        return 1;
    }
    for (int k = 0; k < K; ++k) {
        // alpha = 0 for a nonzero b means A' b = 0, so x = 0 already minimises the residual and
        // xOut keeps its zeros.
        if (mask[k] == 1 || alpha[k] != 0.0f) continue;
        flag[k] = 0;
        relres[k] = 0.0f;
        iter[k] = 0;
        alpha[k] = 1.0f;
        mask[k] = 1;
        AllZeroSolution(k, __LINE__);
    }
    if (AllMasked()) {
        ReportShort("[LSQR] END because (mask == 1).all() ", __LINE__, kSource);
        return 0;
    }
    d.assign(imageValues, 0.0f);
    // The first residual is b = beta u and A' u = alpha v, so the norm of A' r is alpha times
    // beta. It can underflow although both factors are nonzero: 1e-30 times 1e-20 is 0 in single
    // precision.
    for (int k = 0; k < K; ++k) normalResNorm[k] = alpha[k] * beta[k];
    for (int k = 0; k < K; ++k) {
        if (mask[k] == 1 || normalResNorm[k] != 0.0f) continue;
        flag[k] = 0;
        relres[k] = 0.0f;
        iter[k] = 0;
        mask[k] = 1;
        normalResNorm[k] = 1.0f;
        AllZeroSolution(k, __LINE__);
    }
    if (AllMasked()) {
        ReportShort("[LSQR] END because (mask == 1).all() ", __LINE__, kSource);
        return 0;
    }
    // The default limit of 20 is cut to the number of unknowns, for example 16 for 16 pixels; a
    // limit given by the caller is left alone.
    if (defaultLimit) maxit = static_cast<int32_t>(std::min<int64_t>(pixels, maxit));
    matNorm.fill(0.0f);
    stagCount.fill(0);
    // Frames already finished as all-zero solutions keep their iteration count 0.
    for (int k = 0; k < K; ++k)
        if (mask[k] == 0) iter[k] = maxit;
    PrintLine("");

    // A frame stops when its stopping test passes: iter, mask, relres and its recorded solution.
    auto stop = [&](int k, int i, float residual) {
        iter[k] = i;
        mask[k] = 1;
        relres[k] = residual / bNorm[k];
        for (size_t j = static_cast<size_t>(k); j < x.size(); j += K) xOut[j] = x[j];
    };
    // beta = 0: A v lies in the span of the earlier u, so this iteration's update ends at the exact
    // least-squares solution with a zero residual; those frames are recorded after the update.
    Flags exhausted;

    for (int32_t i = 1; i <= maxit; ++i) {
        PrintLine(("Starting iteration " + std::to_string(i)).c_str());
        for (int k = 0; k < K; ++k) alphaArg[k] = -alpha[k];
        if (product.SpMV(v.data(), pixels, u.data(), alphaArg.data(), beta.data(), mask.data()) != 0) {
            PrintLine("");
            ReportShort("[LSQR] END because SpMV failed ", __LINE__, kSource);
            return 1;
        }
        exhausted.fill(0);
        for (int k = 0; k < K; ++k)
            if (mask[k] == 0 && beta[k] == 0.0f) exhausted[k] = 1;
        for (int k = 0; k < K; ++k) {
            matNorm[k] = std::sqrt(matNorm[k] * matNorm[k] + alpha[k] * alpha[k] + beta[k] * beta[k]);
            // theta and rhoBar need the rotation of the previous iteration, so they come before c
            // and s are replaced. In a first iteration with alpha = 3, beta = 4 and phiBar = 10,
            // rho is 5, c 0.6, s -0.8, phi 6 and the new phiBar -8.
            theta[k] = s[k] * alpha[k];
            rhoBar[k] = c[k] * alpha[k];
            rho[k] = std::sqrt(rhoBar[k] * rhoBar[k] + beta[k] * beta[k]);
            c[k] = rhoBar[k] / rho[k];
            s[k] = -beta[k] / rho[k];
            phi[k] = c[k] * phiBar[k];
            if (mask[k] == 0 && phi[k] == 0.0f) stagCount[k] = 1;
            phiBar[k] = phiBar[k] * s[k];
            theta[k] = theta[k] / rho[k];
        }
        for (size_t j = 0; j < d.size(); ++j) {
            const int k = static_cast<int>(j % K);
            // s carries the minus sign, so theta is added here rather than subtracted.
            d[j] = v[j] / rho[k] + theta[k] * d[j];
        }
        Frames scratch;
        for (int k = 0; k < K; ++k) {
            // The length of the step phi d that the update below would add to x.
            stepNorm[k] = FrameNorm(d, k) * std::fabs(phi[k]);
            solNorm[k] = FrameNorm(x, k) * eps[k];
            scratch[k] = matNorm[k] * resNorm[k];
        }
        for (int k = 0; k < K; ++k) {
            if (mask[k] == 1) continue;
            // Counts successive steps shorter than FLT_EPSILON times the norm of x; for a norm of
            // 1000 that is about 1.2e-4. A longer step resets the count, and a count of 3 stops
            // the frame with flag 3.
            stagCount[k] = solNorm[k] > stepNorm[k] ? stagCount[k] + 1 : 0;
            // resNorm and normalResNorm still describe x before this iteration's step, so stop has
            // to copy x before the update.
            if (normalResNorm[k] / scratch[k] <= tol || resNorm[k] <= bTol[k]) {
                flag[k] = 0;
                stop(k, i, resNorm[k]);
            } else if (stagCount[k] >= 3) {
                flag[k] = 3;
                stop(k, i, resNorm[k]);
            }
        }
        if (AllMasked()) break;
        for (size_t j = 0; j < x.size(); ++j) {
            const int k = static_cast<int>(j % K);
            x[j] += phi[k] * d[j];
        }
        // |s| is at most 1, so the estimate cannot grow: 10 becomes 8 for s = -0.8. The stops
        // below read the new value.
        for (int k = 0; k < K; ++k) resNorm[k] = resNorm[k] * std::fabs(s[k]);
        for (int k = 0; k < K; ++k) {
            if (mask[k] == 1 || exhausted[k] == 0) continue;
            flag[k] = 0;
            stop(k, i, resNorm[k]);
        }
        if (AllMasked()) break;
        for (int k = 0; k < K; ++k) alphaArg[k] = -beta[k];
        if (product.SpMV(u.data(), M, v.data(), alphaArg.data(), alpha.data(), mask.data()) != 0) {
            PrintLine("");
            ReportShort("[LSQR] END because SpMV failed ", __LINE__, kSource);
            return 1;
        }
        // alpha = 0: A' r = 0, so the updated x is a least-squares solution.
        for (int k = 0; k < K; ++k) {
            if (mask[k] == 1 || alpha[k] != 0.0f) continue;
            alpha[k] = 1.0f;
            flag[k] = 0;
            stop(k, i, resNorm[k]);
        }
        if (AllMasked()) break;
        // Needs the alpha of the second product. With alpha = 2, s = -0.8 and phi = 6 the result
        // is 9.6.
        for (int k = 0; k < K; ++k) normalResNorm[k] = alpha[k] * std::fabs(s[k] * phi[k]);
    }

    Frames scratch;
    for (int k = 0; k < K; ++k) scratch[k] = matNorm[k] * resNorm[k];
    for (int k = 0; k < K; ++k) {
        // The loop tests before it updates, so the last update is tested here. A frame that fails
        // keeps flag 1 but still delivers its latest x.
        if (mask[k] == 1 || flag[k] != 1) continue;
        if (normalResNorm[k] / scratch[k] <= tol || resNorm[k] <= bTol[k]) {
            flag[k] = 0;
            iter[k] = maxit;
        }
        relres[k] = resNorm[k] / bNorm[k];
        for (size_t j = static_cast<size_t>(k); j < x.size(); j += K) xOut[j] = x[j];
    }
    // The image output is frame after frame: frame k's N² values contiguous.
    for (int64_t j = 0; j < pixels; ++j)
        for (int k = 0; k < K; ++k) image[static_cast<size_t>(k) * pixels + j] = xOut[static_cast<size_t>(j) * K + k];
    PrintLine("");
    return 0;
}

}  // namespace korvex
