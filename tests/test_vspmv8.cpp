// The eight-vector device product of the model's half forms: against the whole matrix written
// out on the host (both directions, alpha, masks, zero vectors, padded signal lengths), the
// adjoint identity, the length check, and every report through the fault injector.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "CLVSPMV8.h"
#include "ClFault.h"
#include "FaultCases.h"
#include "MirroredModel.h"
#include "MyGpu.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

using testsupport::Captured;
using testsupport::MirroredModel;

// Frames per set. Vectors are interleaved: entry i of frame k sits at i * K + k, so entry 2 of
// frame 3 is element 19.
constexpr int K = 8;

// Fixed seeds make every run repeat the same data. length counts entries per frame, so the vector
// holds K times as many floats.
std::vector<float> RandomSet(int64_t length, uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
    std::vector<float> set(static_cast<size_t>(K * length));
    for (float& v : set) v = draw(engine);
    return set;
}

// One model size: the image has N² entries and the signal LAS * LT, before any padding.
struct Geometry {
    const char* name;
    int32_t N, LAS, LT;
};

class VSpMV8 : public ::testing::TestWithParam<Geometry> {
protected:
    // The fault injector keeps its state between tests, so it is cleared on both sides of each
    // one; a fault left armed would otherwise strike an unrelated test.
    void SetUp() override {
        testsupport::EnsureContext();
        clfault::Reset();
    }
    void TearDown() override { clfault::Reset(); }
};

// Y = op(X) + alpha Y on the host in double, over the unpadded lengths; padded entries of Y stay.
std::vector<double> HostProduct(const Eigen::MatrixXd& op, const std::vector<float>& X, const std::vector<float>& Y,
                                const float* alpha, int64_t outLength, std::vector<double>* bound) {
    // Starting from a copy of Y is what keeps the entries past op.rows(); their bound stays 0
    // because the loop never reaches them.
    std::vector<double> result(Y.begin(), Y.end());
    if (bound) bound->assign(result.size(), 0.0);
    for (int k = 0; k < K; ++k)
        for (int64_t i = 0; i < op.rows(); ++i) {
            // magnitude sums the absolute products, since rounding error follows the size of the
            // terms and not that of a sum that may cancel.
            double sum = 0.0, magnitude = 0.0;
            for (int64_t j = 0; j < op.cols(); ++j) {
                sum += op(i, j) * X[size_t(j) * K + k];
                magnitude += std::fabs(op(i, j) * X[size_t(j) * K + k]);
            }
            const size_t at = size_t(i) * K + k;
            result[at] = sum + alpha[k] * Y[at];
            // float accumulation of up to N² (or M) products, and the update
            if (bound) (*bound)[at] = (op.cols() + 2) * FLT_EPSILON * (magnitude + std::fabs(alpha[k] * Y[at])) + 1e-30;
        }
    (void)outLength;
    return result;
}

// The host computes the unnormalised result in double; the device returns it divided by each
// frame's norm, unless the frame is masked. The comparison therefore brings the host result to the
// device's scale before applying the rounding bound.
TEST_P(VSpMV8, BothDirectionsEqualTheWholeMatrix) {
    const Geometry& g = GetParam();
    MirroredModel model(g.N, g.LAS, g.LT, 0.3, 7);
    CLVSPMV8 op(KorvexGpu, g.N, g.LAS, g.LT, &model.forms);
    ASSERT_EQ(Captured([&] { EXPECT_EQ(op.CreateDeviceObjects(), 0); }),
              "-----------------\nUsing Workgroup Size = " + std::to_string(workGroupSize) + "\n");
    const int64_t M = model.SignalLength(), P = model.ImageLength(), rows = int64_t(g.LAS) * g.LT;

    struct Direction {
        const char* name;
        Eigen::MatrixXd op;
        int64_t inLength, outLength, validOut;
    };
    // SpMV takes no direction argument; the input length alone differs between the two calls. With
    // N = 8, LAS = 6 and LT = 10 they pass 64 for A and 60 for A'.
    const Direction directions[] = {{"A", model.A, P, M, rows}, {"A'", model.A.transpose(), M, P, P}};
    for (const Direction& d : directions) {
        std::vector<float> X = RandomSet(d.inLength, 11), Y = RandomSet(d.outLength, 12);
        // Padded signal entries are zero in every vector the solver passes.
        for (int64_t i = rows; i < M; ++i)
            for (int k = 0; k < K; ++k) {
                if (d.inLength == M) X[size_t(i) * K + k] = 0.0f;
                if (d.outLength == M) Y[size_t(i) * K + k] = 0.0f;
            }
        // This doubles entries 0 to 7 of frame 3 only. It has to precede HostProduct so that both
        // sides see the same input.
        for (int k = 0; k < K; ++k) X[size_t(k) * K + 3] *= 2.0f;  // the frames differ
        // The factors mix zero, positive and negative values. Frame 3 is the masked one, and frame
        // 6 has a nonzero factor that must still give zero because its X and Y are cleared below.
        const float alpha[K] = {0.0f, -0.5f, 1.25f, 0.0f, -2.0f, 0.75f, -1.0f, 0.25f};
        const int32_t mask[K] = {0, 0, 0, 1, 0, 0, 0, 0};
        // frame 6: a zero input and a zero update, so the result is zero
        for (int64_t j = 0; j < d.inLength; ++j) X[size_t(j) * K + 6] = 0.0f;
        for (int64_t j = 0; j < d.outLength; ++j) Y[size_t(j) * K + 6] = 0.0f;

        std::vector<double> bound;
        Eigen::MatrixXd full = d.op;
        // Must run before SpMV, which overwrites Y in place: the expected values need the old Y
        // for the alpha term.
        const std::vector<double> expected = HostProduct(full, X, Y, alpha, d.outLength, &bound);
        float norms[K];
        ASSERT_EQ(op.SpMV(X.data(), d.inLength, Y.data(), alpha, norms, mask), 0) << d.name;
        for (int k = 0; k < K; ++k) {
            double norm = 0.0;
            // Summed in double over the valid entries only. If a frame's result were just 3 and 4,
            // the norm would be 5 and the device would return 0.6 and 0.8; masked, it would return
            // 3 and 4 and report 1.
            for (int64_t i = 0; i < d.validOut; ++i) norm += expected[size_t(i) * K + k] * expected[size_t(i) * K + k];
            norm = std::sqrt(norm);
            // Handled apart because the general path would divide by this frame's norm of 0.
            if (k == 6) {
                EXPECT_EQ(norms[k], 0.0f) << d.name << ": a zero result is a breakdown, reported as norm 0";
                for (int64_t i = 0; i < d.outLength; ++i) EXPECT_EQ(Y[size_t(i) * K + k], 0.0f);
                continue;
            }
            const double scale = mask[k] == 1 ? 1.0 : norm;
            if (mask[k] == 1)
                EXPECT_EQ(norms[k], 1.0f) << d.name << ": a masked frame reports norm 1";
            else
                EXPECT_NEAR(norms[k], norm, 1e-5 * norm) << d.name << " frame " << k;
            // Runs to outLength, not validOut, so padded entries are compared too. The tolerance
            // is the product's bound brought to the same scale, plus a few float roundings for the
            // normalisation itself.
            for (int64_t i = 0; i < d.outLength; ++i) {
                const size_t at = size_t(i) * K + k;
                ASSERT_NEAR(Y[at], expected[at] / scale, bound[at] / scale + 4 * FLT_EPSILON * std::fabs(expected[at] / scale))
                    << d.name << " frame " << k << " index " << i;
            }
        }
    }
}

// <A x, y> = <x, A' y> for the device's own products (alpha 0, all frames masked so that nothing
// is normalised).
TEST_P(VSpMV8, AdjointIdentity) {
    const Geometry& g = GetParam();
    MirroredModel model(g.N, g.LAS, g.LT, 0.4, 9);
    CLVSPMV8 op(KorvexGpu, g.N, g.LAS, g.LT, &model.forms);
    Captured([&] { ASSERT_EQ(op.CreateDeviceObjects(), 0); });
    const int64_t M = model.SignalLength(), P = model.ImageLength();
    std::vector<float> x = RandomSet(P, 21), y = RandomSet(M, 22);
    for (int64_t i = int64_t(g.LAS) * g.LT; i < M; ++i)
        for (int k = 0; k < K; ++k) y[size_t(i) * K + k] = 0.0f;
    // With alpha 0 and zeroed outputs, nothing but the product itself can enter either result.
    std::vector<float> Ax(size_t(K * M), 0.0f), Aty(size_t(K * P), 0.0f);
    const float zero[K] = {};
    // Normalising would divide Ax and Aty by different norms, and the two inner products would no
    // longer agree.
    const int32_t masked[K] = {1, 1, 1, 1, 1, 1, 1, 1};
    float norms[K];
    ASSERT_EQ(op.SpMV(x.data(), P, Ax.data(), zero, norms, masked), 0);
    ASSERT_EQ(op.SpMV(y.data(), M, Aty.data(), zero, norms, masked), 0);
    for (int k = 0; k < K; ++k) {
        double left = 0.0, right = 0.0, magnitude = 0.0;
        // The casts make both inner products accumulate in double, so the difference measured is
        // the device's rounding and not the test's.
        for (int64_t i = 0; i < M; ++i) left += double(Ax[size_t(i) * K + k]) * y[size_t(i) * K + k];
        for (int64_t j = 0; j < P; ++j) right += double(x[size_t(j) * K + k]) * Aty[size_t(j) * K + k];
        for (int64_t i = 0; i < model.A.rows(); ++i)
            for (int64_t j = 0; j < P; ++j) magnitude += std::fabs(model.A(i, j) * x[size_t(j) * K + k] * y[size_t(i) * K + k]);
        // The tolerance follows the sum of |A x y| and not the inner product, which can cancel to
        // nearly zero while its terms are large.
        EXPECT_NEAR(left, right, (P + M) * FLT_EPSILON * magnitude) << "frame " << k;
    }
}

// The unpadded signal and image lengths are 60 and 64, 90 and 100, 10 and 16, 84 and 36, so only
// the last has more signal than image entries.
INSTANTIATE_TEST_SUITE_P(Geometries, VSpMV8,
                         ::testing::Values(Geometry{"aligned", 8, 6, 10}, Geometry{"padded_signals", 10, 10, 9},
                                           Geometry{"two_projections", 4, 2, 5}, Geometry{"wide", 6, 12, 7}),
                         [](const ::testing::TestParamInfo<Geometry>& info) { return std::string(info.param.name); });

// 100 matches neither inner dimension of this model, 60 for the signal and 64 for the image, so no
// direction fits.
TEST(VSpMV8Lengths, AnotherLengthIsRefusedWithTheFourLines) {
    testsupport::EnsureContext();
    MirroredModel model(8, 6, 10, 0.3, 5);
    CLVSPMV8 op(KorvexGpu, 8, 6, 10, &model.forms);
    Captured([&] { ASSERT_EQ(op.CreateDeviceObjects(), 0); });
    // Both arrays hold 100 entries per frame, more than either valid length, so a call wrongly
    // accepted at 60 or 64 would still stay inside them.
    std::vector<float> X(K * 100), Y(K * 100);
    float alpha[K] = {}, norms[K];
    const int32_t mask[K] = {};
    // Clears the counts after creation, so the check for no writes at the end concerns the refused
    // call alone.
    clfault::Reset();
    int result = 0;
    const std::string out = Captured([&] { result = op.SpMV(X.data(), 100, Y.data(), alpha, norms, mask); });
    EXPECT_EQ(result, 1);
    // The source line in the last message is matched as any digits, so edits that move the code do
    // not break the test.
    EXPECT_TRUE(std::regex_match(out, std::regex("\\[LSQR\\] SpMV: X.cols              = 100\n"
                                                 "\\[LSQR\\] SpMV: CCS4.InnerDimension = 60\n"
                                                 "\\[LSQR\\] SpMV: CRS4.InnerDimension = 64\n"
                                                 "\\[LSQR\\] SpMV failed in line [0-9]+ in file korvexct_VSpMV8\n")))
        << out;
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), 0) << "no device work";
}

using testsupport::FaultCase;

class VSpMV8Reports : public ::testing::TestWithParam<FaultCase> {};

// Each case makes one OpenCL call fail. The callable handed to the helper repeats only the stage
// under test, creation plus product or the product alone, so that the call numbers in the table
// count from the start of that stage.
TEST_P(VSpMV8Reports, OneReportThenRecovery) {
    testsupport::EnsureContext();
    MirroredModel model(8, 6, 10, 0.3, 5);
    const std::vector<float> X = RandomSet(60, 1);
    // An input of 60 entries is a signal, so the output is an image of 64 entries per frame.
    std::vector<float> Y(K * 64);
    const float alpha[K] = {};
    const int32_t mask[K] = {};
    float norms[K];
    // clSetKernelArg is called in both stages, so the function name cannot tell them apart. Labels
    // starting with "arg_" mean the calls made during creation, while "alpha" is call 1 of the
    // product. A new creation argument case needs that prefix, or its number would be counted in
    // the wrong stage.
    const bool creation = std::string(GetParam().function) == "clCreateBuffer" ||
                          std::string(GetParam().label).rfind("arg_", 0) == 0;
    CLVSPMV8* op = nullptr;
    // Built outside the callable, so the creation's own OpenCL calls are not among those the case
    // counts.
    if (!creation) {
        op = new CLVSPMV8(KorvexGpu, 8, 6, 10, &model.forms);
        Captured([&] { ASSERT_EQ(op->CreateDeviceObjects(), 0); });
    }
    testsupport::ExpectReportThenRecovery(GetParam(), [&] {
        if (creation) {
            // A fresh object for each run repeats the whole creation sequence from its first call.
            // On the first run op is null and the delete does nothing.
            delete op;
            op = new CLVSPMV8(KorvexGpu, 8, 6, 10, &model.forms);
            int created = 1;
            // Captured apart because creation also prints its workgroup lines, which are not part
            // of the expected report.
            const std::string lines = Captured([&] { created = op->CreateDeviceObjects(); });
            // the workgroup lines come before the work sizes and the arguments
            if (created != 0) {
                const size_t at = lines.find("Using Workgroup Size");
                // Forwards only what follows the workgroup line, that is the error report. If
                // creation failed before printing that line, the whole text is passed on.
                std::fputs(at == std::string::npos ? lines.c_str() : lines.substr(lines.find('\n', at) + 1).c_str(),
                           stdout);
                // Stops here so that SpMV is never called on an object whose creation failed.
                return 1;
            }
        }
        return op->SpMV(X.data(), 60, Y.data(), alpha, norms, mask);
    });
    delete op;
}

// The number is which call of the named function fails, counted within its stage: buffers 1 to 8
// in creation order, then arguments 1, 8 and 11 as samples of the creation's argument calls.
// Reordering those calls in the class means renumbering these cases.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, VSpMV8Reports,
    ::testing::Values(
        FaultCase{"create_CCS4_values", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_CCS4_values)\n", "korvexct_VSpMV8"},
        FaultCase{"create_CCS4_idx", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_CCS4_idx)\n", "korvexct_VSpMV8"},
        FaultCase{"create_CCS4_ptr", "clCreateBuffer", 3, "Error: clCreateBuffer (obj_CCS4_ptr)\n", "korvexct_VSpMV8"},
        FaultCase{"create_CRS4_values", "clCreateBuffer", 4, "Error: clCreateBuffer (obj_CRS4_values)\n", "korvexct_VSpMV8"},
        FaultCase{"create_CRS4_idx", "clCreateBuffer", 5, "Error: clCreateBuffer (obj_CRS4_idx)\n", "korvexct_VSpMV8"},
        FaultCase{"create_CRS4_ptr", "clCreateBuffer", 6, "Error: clCreateBuffer (obj_CRS4_ptr)\n", "korvexct_VSpMV8"},
        FaultCase{"create_X", "clCreateBuffer", 7, "Error: clCreateBuffer (obj_X_vec)\n", "korvexct_VSpMV8"},
        FaultCase{"create_Y", "clCreateBuffer", 8, "Error: clCreateBuffer (obj_Y_vec)\n", "korvexct_VSpMV8"},
        FaultCase{"arg_CCS4_values", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_CCS4_values)\n", "korvexct_VSpMV8"},
        FaultCase{"arg_LT", "clSetKernelArg", 8, "Error: Setting kernel argument. (LT)\n", "korvexct_VSpMV8"},
        FaultCase{"arg_CRS4_ptr", "clSetKernelArg", 11, "Error: Setting kernel argument. (obj_CRS4_ptr)\n", "korvexct_VSpMV8"},
        FaultCase{"alpha", "clSetKernelArg", 1, "Error: Setting kernel argument. (alpha)\n", "korvexct_VSpMV8"},
        FaultCase{"write_X", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_X_vec)\n", "korvexct_VSpMV8"},
        FaultCase{"write_Y", "clEnqueueWriteBuffer", 2, "Error: clEnqueueWriteBuffer (obj_Y_vex)\n", "korvexct_VSpMV8"},
        FaultCase{"kernel", "clEnqueueNDRangeKernel", 1, "Error: clEnqueueKernel\n", "korvexct_VSpMV8"},
        FaultCase{"read", "clEnqueueReadBuffer", 1, "Error: clEnqueueReadBuffer (obj_Y_vec)\n", "korvexct_VSpMV8"}),
    testsupport::FaultCaseName);

}  // namespace
