// Choice of the one OpenCL platform and device from the three selectors of InitCL.
#pragma once

#include <CL/cl.h>

#include "DeviceInfo.h"

namespace korvex {

// At most this many platforms, and devices per platform, are examined.
constexpr cl_uint kMaxPlatforms = 10;
constexpr cl_uint kMaxDevicesPerPlatform = 10;

// Device-type word (any case; null or an unknown word means GPU) to an OpenCL device type.
cl_device_type DeviceTypeFromWord(const char* word);

// 0: chosen, names filled; 1: failure with a message; -1: only the final device-name query
// failed (no message).  Each selector may be null.
int SelectPlatformAndDevice(DeviceInfo& record, const char* deviceType, const char* deviceName,
                            const char* platformName);

// The inner search over the given platforms; sets record.platform and record.device when it
// takes a device.  Returns the status of the last platform searched (see the .cpp).
cl_int SearchDevices(DeviceInfo& record, const cl_platform_id* platforms, cl_uint platformCount,
                     cl_device_type type, const char* namePrefix);

}  // namespace korvex
