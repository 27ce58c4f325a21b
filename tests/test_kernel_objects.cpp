// The kernel-object framework on the real driver: status names, the report format, kernel
// records, work sizes, the enqueue operations (data round trips and their failure reports) and
// the float image format.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "CLKernelBase.h"
#include "ClFault.h"
#include "ClStatus.h"
#include "Enqueue.h"
#include "ImageFormat.h"
#include "MyGpu.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::ReportRegex;

namespace {

// OpenCL 1.2 numbers its codes in two runs, 0 to -19 (20 codes) and -30 to -68 (39 codes), which
// makes the 59 counted below. The probes sit at the ends of both runs, where a table shifted by
// one entry would show first.
TEST(StatusNames, TableHoldsTheFiftyNineCodesOfOpenCL12) {
    EXPECT_STREQ(clErrorMessage(0), "SUCCESS");
    EXPECT_STREQ(clErrorMessage(-1), "DEVICE_NOT_FOUND");
    EXPECT_STREQ(clErrorMessage(-19), "KERNEL_ARG_INFO_NOT_AVAILABLE");
    EXPECT_STREQ(clErrorMessage(-30), "INVALID_VALUE");
    EXPECT_STREQ(clErrorMessage(-46), "INVALID_KERNEL_NAME");
    EXPECT_STREQ(clErrorMessage(-54), "INVALID_WORK_GROUP_SIZE");
    EXPECT_STREQ(clErrorMessage(-68), "INVALID_DEVICE_PARTITION_COUNT");
    const std::string unknown = "***UKNOWN STATUS VALUE***";
    // The four misses cover each way out of the table: the gap between the runs, a positive code,
    // the first code past the end, and one far beyond it. Comparing against a std::string compares
    // the text, not the pointers.
    EXPECT_EQ(clErrorMessage(-25), unknown);
    EXPECT_EQ(clErrorMessage(1), unknown);
    EXPECT_EQ(clErrorMessage(-69), unknown);
    EXPECT_EQ(clErrorMessage(-1001), unknown);
    int named = 0;
    // The sweep catches a surplus or missing name that the single probes would not; each
    // comparison adds 0 or 1.
    for (int code = -200; code <= 200; ++code) named += clErrorMessage(code) != unknown;
    EXPECT_EQ(named, 59);
    for (int code = -29; code <= -20; ++code) EXPECT_EQ(clErrorMessage(code), unknown) << code;
}

TEST(Reports, FormatByteForByte) {
    // The message is printed as given, and the status follows directly. The line break after the
    // message is therefore the caller's, as the second case shows by leaving it out.
    EXPECT_EQ(Captured([] { ReportClError("Error: clEnqueueNDRangeKernel\n", -54, 728, "korvexct_setup"); }),
              "Error: clEnqueueNDRangeKernel\n(INVALID_WORK_GROUP_SIZE (-54) ) in line 728 in file korvexct_setup\n");
    EXPECT_EQ(Captured([] { ReportClError("no newline", 1, 3, "x"); }),
              "no newline(***UKNOWN STATUS VALUE*** (1) ) in line 3 in file x\n");
    EXPECT_EQ(Captured([] { ReportShort("No suitable Binaries found. Aborting...", 17, "korvexct_setup"); }),
              "No suitable Binaries found. Aborting...in line 17 in file korvexct_setup\n");
}

// Base fixture: every test starts with a context in place and with the fault injection reset, and
// resets it again at the end, so that an armed fault or a call count cannot reach the next test.
class KernelObjects : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureContext();
        // Resetting after the context exists keeps the calls that set it up out of the counts a
        // test reads.
        clfault::Reset();
    }
    void TearDown() override { clfault::Reset(); }
    MyGpu* gpu() { return KorvexGpu; }
};

TEST_F(KernelObjects, KernelTheProgramLacks) {
    CLKernelBase* record = nullptr;
    // A failed kernel creation is reported, not thrown: the constructor still completes and leaves
    // a record with its name and dimension set and a null kernel. Other tests here rely on this to
    // get a record without building a real kernel.
    const std::string out = Captured([&] { record = new CLKernelBase(gpu(), "no_such_kernel", 2); });
    EXPECT_TRUE(std::regex_match(
        out, ReportRegex("Error: Creating Kernel from program. (clCreateKernel)", "INVALID_KERNEL_NAME (-46)",
                         "korvexct_kernel")))
        << out;
    EXPECT_EQ(record->kernel, nullptr);
    EXPECT_EQ(record->kernelName, "no_such_kernel");
    EXPECT_EQ(record->workDim, 2u);
    EXPECT_FALSE(record->dirty);
    // The first use fails with its own report.
    float value = 1.0f;
    // The null kernel reaches the argument call, which gives -48. The argument label and the file
    // name in the report are the ones passed in by the caller, and the result is 1.
    const std::string use =
        Captured([&] { EXPECT_EQ(SetKernelArg(*record, 0, sizeof(value), &value, "in_dx", 9, "korvexct_test"), 1); });
    EXPECT_TRUE(std::regex_match(use, ReportRegex("Error: Setting kernel argument. (in_dx)\n",
                                                   "INVALID_KERNEL (-48)", "korvexct_test")))
        << use;
    // Destroying a record without output buffer or kernel releases nothing and prints nothing.
    EXPECT_EQ(Captured([&] { delete record; }), "");
    // The counts run from the reset in SetUp, so zero means that the destructor skips null handles
    // instead of passing them to the driver.
    EXPECT_EQ(clfault::Calls("clReleaseKernel"), 0);
    EXPECT_EQ(clfault::Calls("clReleaseMemObject"), 0);
}

TEST_F(KernelObjects, RecordReleasesItsOutputBufferAndReportsFailedReleases) {
    auto* record = new CLKernelBase(gpu(), "no_such_kernel", 1);
    cl_int err;
    // The record takes over the buffer's only reference, so the test must not release it itself.
    record->obj_Out.Adopt(clCreateBuffer(gpu()->context, CL_MEM_READ_WRITE, 64, nullptr, &err));
    ASSERT_EQ(err, CL_SUCCESS);
    clfault::Reset();
    // Armed only once the buffer exists, so the release in the destructor is the call that meets
    // the fault.
    clfault::Arm("clReleaseMemObject", 1, CL_INVALID_MEM_OBJECT);
    const std::string out = Captured([&] { delete record; });
    EXPECT_TRUE(std::regex_match(out, ReportRegex("Error: In clReleaseMemObject (obj_Out)", "INVALID_MEM_OBJECT (-38)",
                                                  "korvexct_kernel")))
        << out;
}

// The global size is rounded up to a multiple of the local size: 1000 with 256 needs 4 groups,
// hence 1024, and 384 needs 2, hence 512. An exact multiple stays as it is, and a global size of 0
// stays 0. A local size of 0 gives a global size of 0 rather than a division by zero.
TEST_F(KernelObjects, WorkSize1D) {
    CLKernelBase record(gpu(), "no_such_kernel", 1);
    struct Case {
        int32_t g, l;
        size_t expected;
    };
    const Case cases[] = {{1000, 256, 1024}, {1024, 256, 1024}, {1, 256, 256}, {384, 256, 512}, {0, 256, 0},
                          {5, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(SetWorkSize1D(record, c.g, c.l), 0);
        EXPECT_EQ(record.globalWorkSize[0], c.expected) << c.g << "/" << c.l;
        EXPECT_EQ(record.globalWorkSize[1], 1u);
        EXPECT_EQ(record.localWorkSize[0], static_cast<size_t>(c.l));
    }
}

TEST_F(KernelObjects, WorkSizeAboveTheDeviceLimitIsUnsupported) {
    CLKernelBase record(gpu(), "no_such_kernel", 1);
    const int32_t tooMany = static_cast<int32_t>(gpu()->deviceInfo.maxWorkGroupSize) + 1;
    int result = 0;
    const std::string out = Captured([&] {
        // The global size is an exact multiple of the local one, so only the local size, one above
        // the limit, can cause the refusal.
        result = SetWorkSize1D(record, 4 * tooMany, tooMany);
        // The marker shows that the message ends without a line break, since the next output
        // follows on the same line.
        std::printf("|next");
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "Unsupported: Device does not support requested number of work items.|next");
    // The limit itself is still accepted.
    EXPECT_EQ(SetWorkSize1D(record, 10, static_cast<int32_t>(gpu()->deviceInfo.maxWorkGroupSize)), 0);
}

TEST_F(KernelObjects, WorkSize2DRoundsBothDimensions) {
    CLKernelBase record(gpu(), "no_such_kernel", 2);
    // One local size serves both dimensions: 17 becomes 2 x 16 = 32 and 200 becomes 13 x 16 = 208.
    EXPECT_EQ(SetWorkSize2D(record, 17, 200, 16), 0);
    EXPECT_EQ(record.globalWorkSize[0], 32u);
    EXPECT_EQ(record.globalWorkSize[1], 208u);
    EXPECT_EQ(record.localWorkSize[0], 16u);
    EXPECT_EQ(record.localWorkSize[1], 16u);
}

// Buffers and images of the shared context for the enqueue operations.
class Enqueue : public KernelObjects {
protected:
    void SetUp() override {
        // The base goes first because the buffer and the image need the context.
        KernelObjects::SetUp();
        cl_int err;
        buffer = clCreateBuffer(gpu()->context, CL_MEM_READ_WRITE, 2048 * 4 * sizeof(float), nullptr, &err);
        ASSERT_EQ(err, CL_SUCCESS);
        image = CreateFloatImage2D(gpu(), CL_MEM_READ_WRITE, 8, 4, &err);
        ASSERT_EQ(err, CL_SUCCESS);
        // A second reset drops the creation calls just made from the counts.
        clfault::Reset();
    }
    void TearDown() override {
        clReleaseMemObject(buffer);
        clReleaseMemObject(image);
        KernelObjects::TearDown();
    }
    cl_mem buffer = nullptr;
    cl_mem image = nullptr;
};

TEST_F(Enqueue, BufferRectImageRoundTrip) {
    // Four 2048-sample columns; copy samples 5..12 of each into an 8 x 4 window, through an image.
    std::vector<float> columns(2048 * 4);
    // Each sample equals its own index, so a wrong offset or pitch shows up as a wrong value. The
    // largest, 8191, is exact in a float.
    std::iota(columns.begin(), columns.end(), 0.0f);
    ASSERT_EQ(WriteBufferAsync(gpu(), buffer, columns.size() * 4, columns.data()), CL_SUCCESS);
    cl_int err;
    cl_mem window = clCreateBuffer(gpu()->context, CL_MEM_READ_WRITE, 32 * 4, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    // Rectangle copies count x in bytes but y in rows: start 20 bytes in, then take 32 bytes from
    // each of 4 rows. The pitch of 32 passed below fits the packed window, while the comparison at
    // the end expects source rows 2048 samples apart.
    const size_t sourceOrigin[3] = {5 * 4, 0, 0}, destinationOrigin[3] = {0, 0, 0}, region[3] = {8 * 4, 4, 1};
    ASSERT_EQ(CopyBufferRect(gpu(), buffer, window, sourceOrigin, destinationOrigin, region, 8 * 4), 0);
    // Image regions count pixels, not bytes, and a 2D image needs a depth of 1.
    const size_t origin[3] = {0, 0, 0}, imageRegion[3] = {8, 4, 1};
    ASSERT_EQ(CopyBufferToImage(gpu(), window, image, origin, imageRegion), 0);
    // No sample is negative, so an element the read leaves untouched cannot pass.
    std::vector<float> viaImage(32, -1.0f);
    ASSERT_EQ(ReadImageBlocking(gpu(), image, 8, 4, viaImage.data()), 0);
    cl_mem back = clCreateBuffer(gpu()->context, CL_MEM_READ_WRITE, 32 * 4, nullptr, &err);
    ASSERT_EQ(CopyImageToBuffer(gpu(), image, back, origin, imageRegion), 0);
    std::vector<float> viaBuffer(32, -1.0f);
    ASSERT_EQ(ReadBufferBlocking(gpu(), back, 32 * 4, viaBuffer.data()), 0);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 8; ++k) {
            // For c = 2 and k = 3, element 19 of the window must hold sample 2 x 2048 + 5 + 3 =
            // 4104.
            EXPECT_EQ(viaImage[c * 8 + k], columns[c * 2048 + 5 + k]);
            EXPECT_EQ(viaBuffer[c * 8 + k], columns[c * 2048 + 5 + k]);
        }
    clReleaseMemObject(window);
    clReleaseMemObject(back);
}

// One failure case: the label names the test and selects the operation to run, the function is the
// OpenCL call made to fail, and the message is the text expected ahead of the status.
struct EnqueueFault {
    const char* label;
    const char* function;
    const char* message;
};

class EnqueueReports : public Enqueue, public ::testing::WithParamInterface<EnqueueFault> {};

TEST_P(EnqueueReports, OneReportAndResultOne) {
    const EnqueueFault& f = GetParam();
    // The status in the report comes from this fault: the kernel case passes a null kernel and
    // still expects -5.
    clfault::Arm(f.function, 1, CL_OUT_OF_RESOURCES);
    std::vector<float> host(2048 * 4);
    // The rectangle is 32 bytes wide, the same 8 floats that the image region counts as 8 pixels.
    const size_t origin[3] = {0, 0, 0}, region[3] = {8, 4, 1}, rect[3] = {32, 4, 1};
    int result = 0;
    const std::string name = f.label;
    const std::string out = Captured([&] {
        // The prefix match sends three cases to the same read, which is made to fail at the
        // enqueue, at the wait or at the release of the event. A label that fits no branch leaves
        // the result at 0 and fails the test.
        if (name.rfind("read_buffer", 0) == 0)
            result = ReadBufferBlocking(gpu(), buffer, 64, host.data());
        else if (name == "read_image")
            result = ReadImageBlocking(gpu(), image, 8, 4, host.data());
        else if (name == "copy_rect")
            result = CopyBufferRect(gpu(), buffer, buffer, origin, origin + 0, rect, 32);
        else if (name == "image_to_buffer")
            result = CopyImageToBuffer(gpu(), image, buffer, origin, region);
        else if (name == "buffer_to_image")
            result = CopyBufferToImage(gpu(), buffer, image, origin, region);
        else if (name == "kernel")
            result = EnqueueKernel(gpu(), nullptr, 1, region, region);
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(std::regex_match(out, ReportRegex(f.message, "OUT_OF_RESOURCES (-5)", "korvexct_setup"))) << out;
}

// The labels become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Operations, EnqueueReports,
    ::testing::Values(
        EnqueueFault{"read_buffer", "clEnqueueReadBuffer", "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n"},
        EnqueueFault{"read_buffer_wait", "clWaitForEvents",
                     "Error: Waiting for kernel run to finish. (clWaitForEvents)\n"},
        EnqueueFault{"read_buffer_release_event", "clReleaseEvent", "Error: clReleaseEvent\n"},
        EnqueueFault{"read_image", "clEnqueueReadImage", "Error: clEnqueueReadImage failed.\n"},
        EnqueueFault{"copy_rect", "clEnqueueCopyBufferRect", "Error: clEnqueueCopyBufferRect failed.\n"},
        EnqueueFault{"image_to_buffer", "clEnqueueCopyImageToBuffer", "Error: clEnqueueCopyImageToBuffer failed.\n"},
        EnqueueFault{"buffer_to_image", "clEnqueueCopyBufferToImage", "Error: clEnqueueCopyBufferToImage failed.\n"},
        EnqueueFault{"kernel", "clEnqueueNDRangeKernel", "Error: clEnqueueNDRangeKernel\n"}),
    [](const ::testing::TestParamInfo<EnqueueFault>& info) { return std::string(info.param.label); });

// Unlike the operations above, this one prints nothing and returns the OpenCL status itself
// instead of 1, so reporting is left to its caller.
TEST_F(Enqueue, WriteBufferAsyncHandsTheStatusBack) {
    clfault::Arm("clEnqueueWriteBuffer", 1, CL_INVALID_MEM_OBJECT);
    float value = 0;
    cl_int status = CL_SUCCESS;
    EXPECT_EQ(Captured([&] { status = WriteBufferAsync(gpu(), buffer, 4, &value); }), "");
    EXPECT_EQ(status, CL_INVALID_MEM_OBJECT);
}

TEST_F(KernelObjects, ImageFormatIsIntensityWhereListedElseRed) {
    cl_uint count = 0;
    // The first query only asks for the number of formats; the second fills a vector of that size.
    clGetSupportedImageFormats(gpu()->context, CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &count);
    std::vector<cl_image_format> formats(count);
    clGetSupportedImageFormats(gpu()->context, CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE2D, count, formats.data(), nullptr);
    bool intensity = false;
    for (const cl_image_format& f : formats)
        intensity |= f.image_channel_order == CL_INTENSITY && f.image_channel_data_type == CL_FLOAT;
    cl_int err;
    cl_mem image = CreateFloatImage2D(gpu(), CL_MEM_WRITE_ONLY, 3, 2, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    EXPECT_EQ(gpu()->imageFormat.image_channel_data_type, static_cast<cl_uint>(CL_FLOAT));
    if (!intensity) {
        EXPECT_EQ(gpu()->imageFormat.image_channel_order, static_cast<cl_uint>(CL_R));
    }
    // One pixel must be exactly one float, which lets image reads fill a plain float array of
    // width x height.
    size_t element = 0;
    clGetImageInfo(image, CL_IMAGE_ELEMENT_SIZE, sizeof(element), &element, nullptr);
    EXPECT_EQ(element, sizeof(float));
    // Chosen once per context: later images do not ask again.
    clfault::Reset();
    cl_mem second = CreateFloatImage2D(gpu(), CL_MEM_READ_ONLY, 3, 2, &err);
    EXPECT_EQ(clfault::Calls("clGetSupportedImageFormats"), 0);
    clReleaseMemObject(image);
    clReleaseMemObject(second);
}

}  // namespace
