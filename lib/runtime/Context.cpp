// Creation and teardown of the one device context.
#include <CL/cl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "BinaryCache.h"
#include "ClStatus.h"
#include "Context.h"
#include "DeviceSelection.h"
#include "Maintenance.h"
#include "MyGpu.h"
#include "ProgramLoader.h"

namespace korvex {

// Builds, publishes and destroys the single device context that KorvexGpu points to. InitContext
// selects a device, then creates the context, queue and program in that order, and sets the global
// only when every step has succeeded. A failed start and CleanUpContext share TearDownContext,
// which therefore copes with a half-built object by testing each handle for null. GetCacheVersion
// stands apart: it selects a device into a local record and needs no context.
MyGpu* KorvexGpu = nullptr;
int32_t workGroupSize = 16;

namespace {

constexpr const char* kSource = "korvexct_setup";

// Unset, empty and exactly "0" mean off. Any other value means on, even "false" or "00".
bool SynchronousSwitchSet() {
    const char* value = std::getenv("KORVEX_SYNC");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// Each query runs only if the one before it succeeded, so a single check at the end reports the
// first failure.
int ReadDeviceLimits(DeviceInfo& info) {
    cl_int err = clGetDeviceInfo(info.device, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(info.maxWorkGroupSize),
                                 &info.maxWorkGroupSize, nullptr);
    if (err == CL_SUCCESS)
        err = clGetDeviceInfo(info.device, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, sizeof(info.maxWorkItemDimensions),
                              &info.maxWorkItemDimensions, nullptr);
    if (err == CL_SUCCESS) {
        // At least three zeroed elements, because the loop below reads three: a device with 2
        // dimensions gets 0 as its third limit. With more than three, the query needs room for all
        // of them, though only the first three are kept.
        std::vector<size_t> sizes(info.maxWorkItemDimensions < 3 ? 3 : info.maxWorkItemDimensions, 0);
        err = clGetDeviceInfo(info.device, CL_DEVICE_MAX_WORK_ITEM_SIZES, info.maxWorkItemDimensions * sizeof(size_t),
                              sizes.data(), nullptr);
        for (int i = 0; i < 3; ++i) info.maxWorkItemSizes[i] = sizes[i];
    }
    if (err != CL_SUCCESS) {
        ReportClError("Error: Getting Device Info. (clGetDeviceInfo)\n", err, __LINE__, kSource);
        return 1;
    }
    return 0;
}

// Steps after the context object exists; 1 after the failing step's report.
int InitialiseContext(MyGpu& gpu, const char* deviceType, const char* deviceName, const char* platformName) {
    // Set again on each attempt, so a value left from an earlier context does not carry over.
    workGroupSize = 16;
    if (SelectPlatformAndDevice(gpu.deviceInfo, deviceType, deviceName, platformName) != 0) return 1;

    // OpenCL expects pairs of key and value closed by a 0.
    cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(gpu.deviceInfo.platform), 0};
    cl_int err = CL_SUCCESS;
    gpu.context = clCreateContext(properties, 1, &gpu.deviceInfo.device, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) {
        // A failed handle is set to null because TearDownContext releases whatever is not null.
        gpu.context = nullptr;
        ReportClError("Error: Creating Context. (clCreateContext)\n", err, __LINE__, kSource);
        return 1;
    }
    gpu.commandQueue = clCreateCommandQueue(gpu.context, gpu.deviceInfo.device, 0, &err);
    if (err != CL_SUCCESS) {
        gpu.commandQueue = nullptr;
        ReportClError("Creating Command Queue. (clCreateCommandQueue)\n", err, __LINE__, kSource);
        return 1;
    }
    if (CreateAndBuildProgram(gpu) != 0) return 1;
    if (ReadDeviceLimits(gpu.deviceInfo) != 0) return 1;
    gpu.synchronous = SynchronousSwitchSet();
    return 0;
}

}  // namespace

MyGpu::MyGpu() {
    // Fills two runs of kSensorHBins values, so sensorH must hold at least twice that many.
    for (int k = 0; k < kSensorHBins; ++k) {
        sensorH[k] = 1.0f;
        sensorH[kSensorHBins + k] = 0.0f;
    }
}

// Releases in reverse order of dependence: operations, program, queue, context. A failed release
// is reported and the rest still go on. Handles become null, so a second call does not release
// them again.
void TearDownContext(MyGpu& gpu) {
    if (gpu.context != nullptr) {
        // Waits for queued work to end before the operations give up the objects that this work
        // may still use.
        if (gpu.commandQueue != nullptr) clFinish(gpu.commandQueue);
        if (gpu.destroyOperations != nullptr) gpu.destroyOperations(gpu);
        if (gpu.program != nullptr) {
            cl_int err = clReleaseProgram(gpu.program);
            if (err != CL_SUCCESS) ReportClError("Error: In clReleaseProgram (program)\n", err, __LINE__, kSource);
            gpu.program = nullptr;
        }
        if (gpu.commandQueue != nullptr) {
            cl_int err = clReleaseCommandQueue(gpu.commandQueue);
            if (err != CL_SUCCESS)
                ReportClError("Error: In clReleaseCommandQueue(commandQueue)\n", err, __LINE__, kSource);
            gpu.commandQueue = nullptr;
        }
        cl_int err = clReleaseContext(gpu.context);
        if (err != CL_SUCCESS) ReportClError("Error: In clReleaseContext\n", err, __LINE__, kSource);
        gpu.context = nullptr;
    }
    gpu.mbrReady = false;
    gpu.deviceInfo.Clear();
}

int InitContext(const char* deviceType, const char* deviceName, const char* platformName,
                OperationTeardown destroyOperations) {
    // With a context in place the arguments are ignored, so changing the device takes a
    // CleanUpContext first.
    if (KorvexGpu != nullptr) return 0;
    const MaintenanceMode mode = MaintenanceModeOf(deviceType, deviceName, platformName);
    // A maintenance request returns its own result and leaves KorvexGpu null, so a 0 from this
    // function does not prove that a context exists.
    if (mode != MaintenanceMode::None) return RunMaintenanceMode(mode);

    // The context is published only once it is complete; a failure tears down what exists.
    auto gpu = std::make_unique<MyGpu>();
    // Stored before the first step that can fail, so that the teardown of a failed start has it
    // too.
    gpu->destroyOperations = destroyOperations;
    int result = 1;
    try {
        result = InitialiseContext(*gpu, deviceType, deviceName, platformName);
    } catch (...) {
        result = 1;
    }
    if (result != 0) {
        TearDownContext(*gpu);
        return 1;
    }
    // Ownership passes to the global here, and CleanUpContext deletes the object.
    KorvexGpu = gpu.release();
    return 0;
}

void CleanUpContext() {
    if (KorvexGpu == nullptr) return;
    TearDownContext(*KorvexGpu);
    delete KorvexGpu;
    // Cleared so that a later InitContext builds a new context instead of returning early.
    KorvexGpu = nullptr;
}

int GetCacheVersion(const char* deviceType, const char* deviceName, const char* platformName, size_t bufferSize,
                    char* buffer, size_t* needed) {
    DeviceInfo record;
    if (SelectPlatformAndDevice(record, deviceType, deviceName, platformName) != 0) return 1;
    cl_device_type type = 0;
    // The type is asked from the device itself, because FindCacheVersion compares it exactly,
    // unlike the names.
    cl_int err = clGetDeviceInfo(record.device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: Getting Device Type. (clGetDeviceInfo)\n", err, __LINE__, kSource);
        return 1;
    }
    return FindCacheVersion(record.platformName, record.deviceName, type, bufferSize, buffer, needed);
}

}  // namespace korvex
