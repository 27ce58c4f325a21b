// No entry point returns, on success or failure, while a command that reads or writes a
// caller's array is still queued.  Each case uploads a large array from the caller (tens of
// MiB, so the copy is still running when a careless return happens), makes a later OpenCL call
// of the same call fail, and makes the caller's arrays inaccessible the moment the call returns,
// as a host that frees them would: a copy still queued then faults (and under AddressSanitizer
// a freed array would be a use after free on the driver's thread).  A successful call ends
// with a blocking read, after which the in-order queue holds nothing.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ClFault.h"
#include "GuardedArray.h"
#include "MyGpu.h"
#include "SignalMatrixInput.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::GuardedArray;

namespace {

// 4096 x 4096 floats: 64 MiB.
constexpr int32_t kLarge = 4096;

struct QueueCase {
    const char* label;
    const char* function;  // the OpenCL call that fails, after the caller's array is queued
    int k;
    // Makes its arrays, runs the call, retires every caller array at once and returns the result.
    std::function<int()> call;
};

int BackProject(int rows, int (*entry)(float*, const float*, const float*, int32_t, float, float, float, int32_t,
                                       int32_t),
                float sensorValue = 0.01f) {
    GuardedArray<float> recon(16 * 16), sig(static_cast<size_t>(kLarge) * kLarge, 0.5f),
        sensor(static_cast<size_t>(rows) * kLarge, sensorValue);
    const int r = entry(recon.data(), sig.data(), sensor.data(), 16, 0.001f, 100.0f, 0.0f, kLarge, kLarge);
    sig.Retire();
    sensor.Retire();
    recon.Retire();
    return r;
}

int ResampleThenBackProject(int rows, int (*entry)(float*, const float*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                   const float*, int32_t, float, float, float)) {
    GuardedArray<float> recon(16 * 16), sig(static_cast<size_t>(kLarge) * kLarge, 0.5f), sensor(rows * 64, 0.01f);
    const int r = entry(recon.data(), sig.data(), kLarge, kLarge, 256, 64, 0, sensor.data(), 16, 0.001f, 100.0f, 0.0f);
    sig.Retire();
    sensor.Retire();
    recon.Retire();
    return r;
}

const QueueCase kCases[] = {
    {"DoRecon2D", "clEnqueueNDRangeKernel", 1, [] { return BackProject(2, DoRecon2D); }},
    {"DoRecon3D", "clEnqueueNDRangeKernel", 1, [] { return BackProject(3, DoRecon3D); }},
    // k = 0: the sensor rows' write, which follows the matrix's upload where the device copies it
    // and is the only write where the device reads the caller's matrix in place.  Rows other than
    // those of the case before, which the device holds and would not be written again.
    {"DoRecon2D_sensor_write", "clEnqueueWriteBuffer", 0, [] { return BackProject(2, DoRecon2D, 0.02f); }},
    {"Interp2D", "clEnqueueNDRangeKernel", 1,
     [] {
         GuardedArray<float> out(256 * 256), in(static_cast<size_t>(kLarge) * kLarge, 0.5f);
         const int r = Interp2D(out.data(), in.data(), kLarge, kLarge, 256, 256, 0);
         in.Retire();
         out.Retire();
         return r;
     }},
    {"Interp2DRecon2D", "clEnqueueNDRangeKernel", 1, [] { return ResampleThenBackProject(2, Interp2DRecon2D); }},
    {"Interp2DRecon3D_sensor_write", "clEnqueueWriteBuffer", 1,
     [] { return ResampleThenBackProject(3, Interp2DRecon3D); }},
    // The deconvolution uploads the conditioned signals from the caller's output array.
    {"Deconv", "clEnqueueNDRangeKernel", 1,
     [] {
         const int32_t channels = 4096;
         GuardedArray<uint16_t> raw(static_cast<size_t>(2048) * channels, 1000);
         GuardedArray<float> out(static_cast<size_t>(2048) * channels);
         const int r = Deconv(raw.data(), out.data(), 2048, channels, 0.0f);
         out.Retire();
         raw.Retire();
         return r;
     }},
};

class QueueDiscipline : public ::testing::TestWithParam<QueueCase> {
protected:
    void SetUp() override {
        testsupport::EnsureContext();
        clfault::Reset();
    }
    void TearDown() override { clfault::Reset(); }
};

TEST_P(QueueDiscipline, AFailedCallLeavesNothingQueuedOnTheCallersArrays) {
    const QueueCase& c = GetParam();
    const int k = c.k > 0 ? c.k : (DeviceSharesHostMemory(*KorvexGpu) ? 1 : 2);
    // Three runs: a copy left queued shows in any of them.
    for (int run = 0; run < 3; ++run) {
        clfault::Reset();
        clfault::Arm(c.function, k, CL_OUT_OF_RESOURCES);
        int result = 0;
        const std::string out = Captured([&] { result = c.call(); });
        EXPECT_EQ(result, 1) << c.label << "\n" << out;
        EXPECT_EQ(testsupport::CountOf(out, "(OUT_OF_RESOURCES (-5) ) in line "), 1) << out;
    }
    clfault::Reset();
    EXPECT_EQ(c.call(), 0) << c.label << ": the same call without a fault";
}

INSTANTIATE_TEST_SUITE_P(LargeUploads, QueueDiscipline, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.label); });

}  // namespace
