// Platform and device selection through InitCL and GetVersionCL, on the real driver.  The
// expectations are derived from OpenCL queries made here, not from the library.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ClFault.h"
#include "DeviceSelection.h"
#include "MyGpu.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;

namespace {

// Each test steers device selection with type, name and platform selectors and compares the
// outcome with what Probe read from the driver itself. ThisMachine keeps that probe result for the
// whole run. The Selection fixture removes the global context KorvexGpu and resets the call
// counters around each of its tests, because InitCL returns at once when a context exists. Init
// wraps InitCL so that a test sees both its result and its printed lines. The later tests call
// SearchDevices directly to pin down its status, and GetVersionCL to show that it selects without
// making a context.
struct Machine {
    std::string platformName;
    std::string deviceName;
    cl_device_type deviceType = 0;
    cl_device_id device = nullptr;
    bool hasGpu = false;
};

std::string PlatformString(cl_platform_id p, cl_platform_info what) {
    // The zeroed buffer and the size less one keep the last byte zero, so the text is terminated;
    // if the query fails, the result is an empty string.
    char text[1024] = {};
    clGetPlatformInfo(p, what, sizeof(text) - 1, text, nullptr);
    return text;
}

// The first available device of the first platform that has one, as the fallback search
// must find it when no platform offers a GPU.
Machine Probe() {
    Machine m;
    cl_platform_id platforms[10];
    cl_uint count = 0;
    clGetPlatformIDs(10, platforms, &count);
    // The driver reports how many platforms exist, which may exceed the ten asked for, so the
    // bound keeps the loop inside the array.
    for (cl_uint p = 0; p < std::min<cl_uint>(count, 10); ++p) {
        cl_device_id devices[10];
        cl_uint n = 0;
        // This query stands before the skip below so that a GPU on a later platform is still
        // noticed after the device has been picked.
        if (clGetDeviceIDs(platforms[p], CL_DEVICE_TYPE_GPU, 10, devices, &n) == CL_SUCCESS && n > 0)
            m.hasGpu = true;
        if (m.device != nullptr) continue;
        if (clGetDeviceIDs(platforms[p], CL_DEVICE_TYPE_ALL, 10, devices, &n) != CL_SUCCESS) continue;
        for (cl_uint d = 0; d < std::min<cl_uint>(n, 10); ++d) {
            cl_bool available = CL_FALSE;
            clGetDeviceInfo(devices[d], CL_DEVICE_AVAILABLE, sizeof(available), &available, nullptr);
            if (!available) continue;
            char name[1024] = {};
            clGetDeviceInfo(devices[d], CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
            clGetDeviceInfo(devices[d], CL_DEVICE_TYPE, sizeof(m.deviceType), &m.deviceType, nullptr);
            // The library's record holds the name without leading blanks, so the expected name
            // must drop them too.
            const char* trimmed = name;
            while (*trimmed == ' ') ++trimmed;
            m.deviceName = trimmed;
            m.platformName = PlatformString(platforms[p], CL_PLATFORM_NAME);
            m.device = devices[d];
            break;
        }
    }
    return m;
}

const Machine& ThisMachine() {
    // A function-local static is initialised on first use, so later calls repeat no OpenCL query
    // and cannot disturb a test's call counts.
    static const Machine m = Probe();
    return m;
}

// Turns "Ab1" into "aB1", so a selector built from it differs from the real name in every ASCII
// letter and matches only if case is ignored.
std::string SwapCase(std::string s) {
    for (char& c : s) c = std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c);
    return s;
}

class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may rely on a
        // non-null probed device.
        ASSERT_NE(ThisMachine().device, nullptr) << "no OpenCL device on this machine";
        CleanUpCL();
        clfault::Reset();
    }
    void TearDown() override {
        CleanUpCL();
        clfault::Reset();
    }
    // InitCL with the output captured; returns the output.
    std::string Init(const char* type, const char* name, const char* platform, int expected) {
        // The start value is neither 0 nor 1, the two results the tests expect, so it cannot pass
        // for an answer from InitCL.
        int result = -7;
        const std::string out = Captured([&] { result = InitCL(type, name, platform); });
        EXPECT_EQ(result, expected) << out;
        // A failed InitCL must leave no half-made context. The success case is left to the tests,
        // since ASSERT macros cannot be used in a function that returns a value.
        if (expected != 0) {
            EXPECT_EQ(KorvexGpu, nullptr);
        }
        return out;
    }
};

TEST_F(Selection, NoSelectorsFallsBackFromGpuToAllDeviceTypes) {
    if (ThisMachine().hasGpu) GTEST_SKIP() << "this machine has a GPU: the fallback is not taken";
    const std::string out = Init(nullptr, nullptr, nullptr, 0);
    ASSERT_NE(KorvexGpu, nullptr);
    EXPECT_EQ(KorvexGpu->deviceInfo.device, ThisMachine().device);
    EXPECT_EQ(KorvexGpu->deviceInfo.deviceName, ThisMachine().deviceName);
    EXPECT_EQ(KorvexGpu->deviceInfo.platformName, ThisMachine().platformName);
    // One search for GPUs that ends in CL_DEVICE_NOT_FOUND, then one over all device types.
    EXPECT_EQ(clfault::Calls("clGetDeviceIDs"), 2);
    EXPECT_NE(out.find("Using OpenCL platform: " + ThisMachine().platformName + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Using OpenCL device  : " + ThisMachine().deviceName + "\n"), std::string::npos) << out;
}

TEST_F(Selection, RecordHoldsVersionAndDeviceLimits) {
    Init(nullptr, nullptr, nullptr, 0);
    const DeviceInfo& info = KorvexGpu->deviceInfo;
    size_t maxGroup = 0;
    clGetDeviceInfo(info.device, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(maxGroup), &maxGroup, nullptr);
    EXPECT_EQ(info.maxWorkGroupSize, maxGroup);
    // OpenCL requires at least three work-item dimensions of every device that is not a custom
    // one.
    EXPECT_GE(info.maxWorkItemDimensions, 3u);
    EXPECT_GT(info.maxWorkItemSizes[0], 0u);
    EXPECT_EQ(info.platformVersion, PlatformString(info.platform, CL_PLATFORM_VERSION));
    EXPECT_NE(KorvexGpu->context, nullptr);
    EXPECT_NE(KorvexGpu->commandQueue, nullptr);
    EXPECT_NE(KorvexGpu->program, nullptr);
    // The four samples are the ends of two halves: entries 0 to 4095 start as 1 and 4096 to 8191
    // as 0. The neighbours 4095 and 4096 would expose a boundary shifted by one.
    EXPECT_EQ(KorvexGpu->sensorH[0], 1.0f);
    EXPECT_EQ(KorvexGpu->sensorH[4095], 1.0f);
    EXPECT_EQ(KorvexGpu->sensorH[4096], 0.0f);
    EXPECT_EQ(KorvexGpu->sensorH[8191], 0.0f);
}

struct TypeWordCase {
    // Becomes the last part of the test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* label;
    const char* word;
    cl_device_type type;  // the type the word selects
};

// Selection already derives from Test, so the parameter comes in through the interface class;
// TestWithParam would add a second Test base.
class TypeWords : public Selection, public ::testing::WithParamInterface<TypeWordCase> {};

TEST_P(TypeWords, SelectTheirDeviceTypeOrReportTheWord) {
    const TypeWordCase& c = GetParam();
    // Device types are bit masks. On a CPU device (2) the word "gpu" (4) gives 2 & 4 = 0, so
    // InitCL is expected to return 1. The default type is expected to succeed on any machine with
    // a device.
    const bool present = (ThisMachine().deviceType & c.type) != 0 || c.type == CL_DEVICE_TYPE_DEFAULT;
    const std::string out = Init(c.word, nullptr, nullptr, present ? 0 : 1);
    if (present) {
        ASSERT_NE(KorvexGpu, nullptr);
        cl_device_type chosen = 0;
        clGetDeviceInfo(KorvexGpu->deviceInfo.device, CL_DEVICE_TYPE, sizeof(chosen), &chosen, nullptr);
        // The default type asks for the platform's own choice, so the chosen device need not carry
        // a particular hardware bit.
        if (c.type != CL_DEVICE_TYPE_DEFAULT) {
            EXPECT_NE(chosen & c.type, 0u);
        }
    } else {
        // The message quotes the word as the caller wrote it, not the type it maps to: "fpga"
        // searches for GPUs but is reported as "fpga".
        EXPECT_EQ(out, std::string("Device type ") + c.word + " not found\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    AnyCase, TypeWords,
    ::testing::Values(TypeWordCase{"cpu_lower", "cpu", CL_DEVICE_TYPE_CPU},
                      TypeWordCase{"cpu_upper", "CPU", CL_DEVICE_TYPE_CPU},
                      TypeWordCase{"cpu_mixed", "cPu", CL_DEVICE_TYPE_CPU},
                      TypeWordCase{"gpu", "gpu", CL_DEVICE_TYPE_GPU},
                      TypeWordCase{"gpu_upper", "GPU", CL_DEVICE_TYPE_GPU},
                      TypeWordCase{"accelerator", "Accelerator", CL_DEVICE_TYPE_ACCELERATOR},
                      TypeWordCase{"default", "DEFAULT", CL_DEVICE_TYPE_DEFAULT},
                      TypeWordCase{"unknown_word_means_gpu", "fpga", CL_DEVICE_TYPE_GPU}),
    [](const ::testing::TestParamInfo<TypeWordCase>& info) { return std::string(info.param.label); });

// Null, the empty string and unknown words map to GPU. Words are compared whole and untrimmed, so
// "cpu " with its trailing blank is unknown as well.
TEST(DeviceTypeWords, MapAsTheTableSays) {
    EXPECT_EQ(DeviceTypeFromWord(nullptr), CL_DEVICE_TYPE_GPU);
    EXPECT_EQ(DeviceTypeFromWord("gPu"), CL_DEVICE_TYPE_GPU);
    EXPECT_EQ(DeviceTypeFromWord("CPU"), CL_DEVICE_TYPE_CPU);
    EXPECT_EQ(DeviceTypeFromWord("ACCELERATOR"), CL_DEVICE_TYPE_ACCELERATOR);
    EXPECT_EQ(DeviceTypeFromWord("Default"), CL_DEVICE_TYPE_DEFAULT);
    EXPECT_EQ(DeviceTypeFromWord("cpu "), CL_DEVICE_TYPE_GPU);
    EXPECT_EQ(DeviceTypeFromWord(""), CL_DEVICE_TYPE_GPU);
}

TEST_F(Selection, NamePrefixIgnoresCaseAndTheDevicesLeadingBlanks) {
    // A device named "Abc123 Device" gives the selector "aBC123"; a name shorter than six
    // characters is used whole.
    const std::string prefix = SwapCase(ThisMachine().deviceName.substr(0, 6));
    clfault::SetDeviceNamePrefix("  ");  // the device now reports "  <name>"
    const std::string out = Init(nullptr, prefix.c_str(), nullptr, 0);
    ASSERT_NE(KorvexGpu, nullptr);
    EXPECT_EQ(KorvexGpu->deviceInfo.deviceName, ThisMachine().deviceName);
    EXPECT_NE(out.find("Using OpenCL device  : " + ThisMachine().deviceName + "\n"), std::string::npos) << out;
}

TEST_F(Selection, WholePrefixMustMatch) {
    // One character more than the full name: a comparison that stopped at the end of the device's
    // name would wrongly accept it.
    const std::string longer = ThisMachine().deviceName + "X";
    const std::string out = Init(nullptr, longer.c_str(), nullptr, 1);
    EXPECT_EQ(out, "Device with name like " + longer + " not found\n");
}

TEST_F(Selection, TypeAndNameNotFoundMessage) {
    const std::string out = Init("cpu", "no such device", nullptr, 1);
    EXPECT_EQ(out, "Device type cpu with name like no such device not found\n");
}

TEST_F(Selection, PlatformPrefixComparesThreeCharactersInAnyCase) {
    // For a platform "Xyz Platform" this gives "xYZ anything after"; the match shows that text
    // past the third character is ignored.
    const std::string prefix = SwapCase(ThisMachine().platformName.substr(0, 3)) + " anything after";
    Init(nullptr, nullptr, prefix.c_str(), 0);
    ASSERT_NE(KorvexGpu, nullptr);
    EXPECT_EQ(KorvexGpu->deviceInfo.platformName, ThisMachine().platformName);
}

TEST_F(Selection, ShortPlatformPrefixMatchesOnlyANameOfItsLength) {
    // With a name of two characters or fewer the selector below would be the whole name and would
    // match.
    ASSERT_GT(ThisMachine().platformName.size(), 2u);
    const std::string prefix = ThisMachine().platformName.substr(0, 2);
    const std::string out = Init(nullptr, nullptr, prefix.c_str(), 1);
    EXPECT_EQ(out, "No available OpenCL Device was found on platform " + prefix + "\n");
}

TEST_F(Selection, PlatformWithTypeAndName) {
    const std::string platform = ThisMachine().platformName.substr(0, 3);
    const std::string name = ThisMachine().deviceName.substr(0, 4);
    Init("cpu", name.c_str(), platform.c_str(), (ThisMachine().deviceType & CL_DEVICE_TYPE_CPU) ? 0 : 1);
    const std::string out = Init(nullptr, nullptr, nullptr, 0);  // a second InitCL changes nothing
    EXPECT_EQ(out, "");
    // Without this the next InitCL would find the existing context and return 0 without looking at
    // its selectors.
    CleanUpCL();
    const std::string missing = Init("accelerator", nullptr, platform.c_str(), 1);
    // When a platform was given, the message names the platform and leaves out the requested type.
    EXPECT_EQ(missing, "No available OpenCL Device was found on platform " + platform + "\n");
}

TEST_F(Selection, SecondInitKeepsTheFirstDevice) {
    Init(nullptr, nullptr, nullptr, 0);
    MyGpu* first = KorvexGpu;
    // Copied by value because first and KorvexGpu are the same object; a device overwritten in
    // place would otherwise go unnoticed.
    const cl_device_id device = first->deviceInfo.device;
    clfault::Reset();
    const std::string out = Init("accelerator", "nothing", "zzz", 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(KorvexGpu, first);
    EXPECT_EQ(KorvexGpu->deviceInfo.device, device);
    // The counters were reset after the first InitCL, so zero shows that the second one never
    // began a search, which is why selectors that match nothing still succeed.
    EXPECT_EQ(clfault::Calls("clGetPlatformIDs"), 0);
}

TEST_F(Selection, FailedInitLeavesNoContextAndANewOneStartsFromScratch) {
    Init(nullptr, "no such device", nullptr, 1);
    EXPECT_EQ(KorvexGpu, nullptr);
    const std::string out = Init(nullptr, nullptr, nullptr, 0);
    // An InitCL that finds a context prints nothing, so this line proves that the search ran again
    // after the failure.
    EXPECT_NE(out.find("Using OpenCL platform: "), std::string::npos);
    ASSERT_NE(KorvexGpu, nullptr);
    EXPECT_EQ(KorvexGpu->deviceInfo.device, ThisMachine().device);
}

TEST_F(Selection, CleanUpWithoutContextOrTwiceDoesNothing) {
    EXPECT_EQ(Captured([] { CleanUpCL(); }), "");
    Init(nullptr, nullptr, nullptr, 0);
    // Limits the count to the clean-ups that follow: the first releases the context once and the
    // second must not add to it.
    clfault::Reset();
    EXPECT_EQ(Captured([] { CleanUpCL(); }), "");
    EXPECT_EQ(KorvexGpu, nullptr);
    EXPECT_EQ(clfault::Calls("clReleaseContext"), 1);
    EXPECT_EQ(Captured([] { CleanUpCL(); }), "");
    EXPECT_EQ(clfault::Calls("clReleaseContext"), 1);
}

TEST_F(Selection, SearchExaminesAtMostTenPlatformsAndTheirFirstTenDevices) {
    // No machine here has eleven of either; the search asks the driver for at most ten.
    cl_platform_id platforms[10];
    cl_uint count = 0;
    clGetPlatformIDs(10, platforms, &count);
    DeviceInfo record;
    // With no platforms to search the status is the same one that sends InitCL from GPUs to all
    // device types.
    EXPECT_EQ(SearchDevices(record, platforms, 0, CL_DEVICE_TYPE_ALL, nullptr), CL_DEVICE_NOT_FOUND);
    EXPECT_EQ(SearchDevices(record, platforms, count, CL_DEVICE_TYPE_ALL, nullptr), CL_SUCCESS);
    EXPECT_EQ(record.device, ThisMachine().device);
}

// The status tells whether devices of the type exist, not whether one matched. A caller must also
// test record.device, which stays null when no name fits.
TEST_F(Selection, SearchKeepsSuccessWhenDevicesExistButNoneQualifies) {
    cl_platform_id platforms[10];
    cl_uint count = 0;
    clGetPlatformIDs(10, platforms, &count);
    DeviceInfo record;
    EXPECT_EQ(SearchDevices(record, platforms, std::min<cl_uint>(count, 10), CL_DEVICE_TYPE_ALL, "no such"),
              CL_SUCCESS);
    EXPECT_EQ(record.device, nullptr);
}

TEST_F(Selection, GetVersionCLPrintsTheSelectionAndLeavesTheContextAlone) {
    testsupport::ScratchDir dir;
    dir.Enter();  // no cache here
    int result = 0;
    // An arbitrary marker: finding it unchanged afterwards shows that the failing call does not
    // write the size.
    size_t needed = 99;
    const std::string out = Captured([&] { result = GetVersionCL("cpu", nullptr, nullptr, 0, nullptr, &needed); });
    // The selection succeeds and is printed; the result is 1 because korvexctcl.bin cannot be
    // opened in the scratch directory.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(needed, 99u);
    EXPECT_EQ(KorvexGpu, nullptr);
    EXPECT_NE(out.find("Using OpenCL device  : "), std::string::npos) << out;
    EXPECT_NE(out.find("could not open input file korvexctcl.bin\n"), std::string::npos) << out;
}

}  // namespace
