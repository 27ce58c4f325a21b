// The platform and device the context runs on, with the device's work-size limits.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvex {

struct DeviceInfo {
    std::string platformName;     // CL_PLATFORM_NAME
    std::string deviceName;       // CL_DEVICE_NAME without leading blanks
    std::string platformVersion;  // CL_PLATFORM_VERSION
    char infoBuffer[1024] = {};   // scratch text for platform and device queries
    size_t maxWorkGroupSize = 0;
    size_t maxWorkItemSizes[3] = {0, 0, 0};
    uint32_t maxWorkItemDimensions = 0;
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;

    void Clear();
};

}  // namespace korvex
