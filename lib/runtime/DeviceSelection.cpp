// Platform and device selection.  The search order and the fallback from GPUs to all device
// types are part of the library's contract: hosts rely on the same selectors choosing the same
// device on the same machine.
#include "DeviceSelection.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ClStatus.h"

namespace korvex {

namespace {

// Turns up to three optional selectors into one platform and device and records their names.
// SelectPlatformAndDevice lists the platforms, codes which selectors are present as a number, and
// lets SearchDevices walk either all listed platforms or the one whose name matched. SearchDevices
// stores the first device that qualifies, so the order in which OpenCL lists platforms and devices
// decides between equals. The record's infoBuffer is shared scratch space for the text queries, so
// a result must be copied out before the next query overwrites it.
constexpr const char* kSource = "korvexct_setup";

const char* SkipBlanks(const char* text) {
    while (*text == ' ') ++text;
    return text;
}

void PrintMessage(const std::string& text) { PrintLine(text.c_str()); }

// A prefix agrees with a platform name in its first three characters, ignoring case; a
// shorter prefix therefore agrees only with a name of its own length.
bool PlatformPrefixMatches(const char* prefix, const char* name) {
    // For example, "abcdef" matches "ABCxyz" because only three characters count, while "ab" fails
    // against "ABCxyz" because its terminator is compared with 'C'.
    return strncasecmp(prefix, name, 3) == 0;
}

}  // namespace

cl_device_type DeviceTypeFromWord(const char* word) {
    // Null is tested first because strcasecmp needs a real string.
    if (word == nullptr) return CL_DEVICE_TYPE_GPU;
    if (strcasecmp(word, "cpu") == 0) return CL_DEVICE_TYPE_CPU;
    if (strcasecmp(word, "accelerator") == 0) return CL_DEVICE_TYPE_ACCELERATOR;
    if (strcasecmp(word, "default") == 0) return CL_DEVICE_TYPE_DEFAULT;
    return CL_DEVICE_TYPE_GPU;  // "gpu" and every unlisted word
}

// Takes the first available device of the type whose name starts with namePrefix, or the first
// available one when the prefix is null. The record's device is written only on a match, so it
// must be null on entry for callers to recognise a search that found nothing.
cl_int SearchDevices(DeviceInfo& record, const cl_platform_id* platforms, cl_uint platformCount,
                     cl_device_type type, const char* namePrefix) {
    if (platformCount == 0) return CL_DEVICE_NOT_FOUND;
    cl_int status = CL_DEVICE_NOT_FOUND;
    for (cl_uint p = 0; p < platformCount; ++p) {
        cl_device_id devices[kMaxDevicesPerPlatform];
        cl_uint count = 0;
        status = clGetDeviceIDs(platforms[p], type, kMaxDevicesPerPlatform, devices, &count);
        // A platform without devices of this type is normal, so the search moves on. An empty
        // success is turned into the same status, which lets callers test one value.
        if (status == CL_DEVICE_NOT_FOUND || (status == CL_SUCCESS && count == 0)) {
            status = CL_DEVICE_NOT_FOUND;
            continue;
        }
        if (status != CL_SUCCESS) return status;
        // OpenCL reports how many devices match, which can exceed the array's size. With 12
        // devices, count drops from 12 to 10 and the loop stays inside the entries that were
        // filled.
        if (count > kMaxDevicesPerPlatform) count = kMaxDevicesPerPlatform;

        for (cl_uint d = 0; d < count; ++d) {
            cl_bool available = CL_FALSE;
            cl_int err = clGetDeviceInfo(devices[d], CL_DEVICE_AVAILABLE, sizeof(available), &available, nullptr);
            if (err != CL_SUCCESS) {
                ReportClError("Error in clGetDeviceInfo(CL_DEVICE_AVAILABLE)\n", err, __LINE__, kSource);
                // 1 is not an OpenCL status, so callers see neither success nor
                // CL_DEVICE_NOT_FOUND: the selection fails and no fallback search is started.
                return 1;
            }
            if (!available) continue;
            if (namePrefix != nullptr) {
                err = clGetDeviceInfo(devices[d], CL_DEVICE_NAME, sizeof(record.infoBuffer), record.infoBuffer,
                                      nullptr);
                if (err != CL_SUCCESS) {
                    ReportClError("Error in clGetDeviceInfo(CL_DEVICE_NAME)\n", err, __LINE__, kSource);
                    return 1;
                }
                record.infoBuffer[sizeof(record.infoBuffer) - 1] = '\0';
                const char* name = SkipBlanks(record.infoBuffer);
                // Compares only as many characters as the prefix has, ignoring case, after leading
                // blanks are skipped. An empty prefix therefore accepts every available device.
                if (strncasecmp(name, namePrefix, std::strlen(namePrefix)) != 0) continue;
            }
            record.platform = platforms[p];
            record.device = devices[d];
            return CL_SUCCESS;
        }
        // This platform had devices of the type but none qualified: its status stays success.
    }
    // The value reflects the last platform alone. If platform 0 has devices that fail the name
    // test and platform 1 has none, the result is CL_DEVICE_NOT_FOUND; in the opposite order it is
    // CL_SUCCESS with no device stored. That is why callers test the device as well as the status.
    return status;
}

int SelectPlatformAndDevice(DeviceInfo& record, const char* deviceType, const char* deviceName,
                            const char* platformName) {
    cl_uint platformCount = 0;
    cl_int err = clGetPlatformIDs(0, nullptr, &platformCount);
    if (err != CL_SUCCESS) {
        ReportClError("Error: Getting Platforms count. (clGetPlatformsIDs)\n", err, __LINE__, kSource);
        return 1;
    }
    if (platformCount == 0) {
        PrintLine("No OpenCL platform found!");
        return 1;
    }
    if (platformCount > kMaxPlatforms) platformCount = kMaxPlatforms;
    cl_platform_id platforms[kMaxPlatforms];
    err = clGetPlatformIDs(platformCount, platforms, nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: Getting Platform Ids. (clGetPlatformsIDs)\n", err, __LINE__, kSource);
        return 1;
    }

    const cl_device_type type = DeviceTypeFromWord(deviceType);
    const int selectors = (deviceType ? 1 : 0) | (deviceName ? 2 : 0) | (platformName ? 4 : 0);

    if (selectors < 4) {
        cl_int status = CL_SUCCESS;
        switch (selectors) {
            case 0:
                status = SearchDevices(record, platforms, platformCount, CL_DEVICE_TYPE_GPU, nullptr);
                if (status == CL_DEVICE_NOT_FOUND)
                    status = SearchDevices(record, platforms, platformCount, CL_DEVICE_TYPE_ALL, nullptr);
                if (status != CL_SUCCESS || record.device == nullptr) {
                    PrintLine("No available OpenCL Device was found!");
                    return 1;
                }
                break;
            case 1:
                status = SearchDevices(record, platforms, platformCount, type, nullptr);
                if (status != CL_SUCCESS || record.device == nullptr) {
                    PrintMessage(std::string("Device type ") + deviceType + " not found");
                    return 1;
                }
                break;
            case 2:
                status = SearchDevices(record, platforms, platformCount, CL_DEVICE_TYPE_ALL, deviceName);
                if (status != CL_SUCCESS || record.device == nullptr) {
                    PrintMessage(std::string("Device with name like ") + deviceName + " not found");
                    return 1;
                }
                break;
            default:  // 3: type and name
                status = SearchDevices(record, platforms, platformCount, type, deviceName);
                if (status != CL_SUCCESS || record.device == nullptr) {
                    PrintMessage(std::string("Device type ") + deviceType + " with name like " + deviceName +
                                 " not found");
                    return 1;
                }
                break;
        }
    } else {
        cl_platform_id chosen = nullptr;
        for (cl_uint p = 0; p < platformCount && chosen == nullptr; ++p) {
            err = clGetPlatformInfo(platforms[p], CL_PLATFORM_NAME, sizeof(record.infoBuffer), record.infoBuffer,
                                    nullptr);
            if (err != CL_SUCCESS) {
                PrintFormat("Error %d at clGetPlatformInfo at line %d\n", static_cast<int>(err), __LINE__);
                return 1;
            }
            record.infoBuffer[sizeof(record.infoBuffer) - 1] = '\0';
            if (PlatformPrefixMatches(platformName, record.infoBuffer)) chosen = platforms[p];
        }
        cl_int status = CL_DEVICE_NOT_FOUND;
        if (chosen != nullptr) {
            switch (selectors) {
                case 4:
                    status = SearchDevices(record, &chosen, 1, CL_DEVICE_TYPE_GPU, nullptr);
                    if (status == CL_DEVICE_NOT_FOUND)
                        status = SearchDevices(record, &chosen, 1, CL_DEVICE_TYPE_ALL, nullptr);
                    break;
                case 5:
                    status = SearchDevices(record, &chosen, 1, type, nullptr);
                    break;
                case 6:
                    status = SearchDevices(record, &chosen, 1, CL_DEVICE_TYPE_ALL, deviceName);
                    break;
                default:  // 7
                    status = SearchDevices(record, &chosen, 1, type, deviceName);
                    break;
            }
        }
        if (chosen == nullptr || status != CL_SUCCESS || record.device == nullptr) {
            PrintMessage(std::string("No available OpenCL Device was found on platform ") + platformName);
            return 1;
        }
    }

    err = clGetPlatformInfo(record.platform, CL_PLATFORM_NAME, sizeof(record.infoBuffer), record.infoBuffer, nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: (clGetPlatformInfo)\n", err, __LINE__, kSource);
        return 1;
    }
    record.infoBuffer[sizeof(record.infoBuffer) - 1] = '\0';
    PrintMessage(std::string("Using OpenCL platform: ") + record.infoBuffer);
    record.platformName = record.infoBuffer;
    err = clGetPlatformInfo(record.platform, CL_PLATFORM_VERSION, sizeof(record.infoBuffer), record.infoBuffer,
                            nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: (clGetPlatformInfo)\n", err, __LINE__, kSource);
        return 1;
    }
    record.infoBuffer[sizeof(record.infoBuffer) - 1] = '\0';
    record.platformVersion = record.infoBuffer;

    err = clGetDeviceInfo(record.device, CL_DEVICE_NAME, sizeof(record.infoBuffer), record.infoBuffer, nullptr);
    if (err != CL_SUCCESS) return -1;
    record.infoBuffer[sizeof(record.infoBuffer) - 1] = '\0';
    const char* name = SkipBlanks(record.infoBuffer);
    PrintMessage(std::string("Using OpenCL device  : ") + name);
    record.deviceName = name;
    return 0;
}

}  // namespace korvex
