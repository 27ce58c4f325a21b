// Reset of the device record at teardown.
#include "DeviceInfo.h"

namespace korvex {

void DeviceInfo::Clear() {
    platformName.clear();
    deviceName.clear();
    platformVersion.clear();
    infoBuffer[0] = '\0';
    maxWorkGroupSize = 0;
    maxWorkItemSizes[0] = maxWorkItemSizes[1] = maxWorkItemSizes[2] = 0;
    maxWorkItemDimensions = 0;
    platform = nullptr;
    device = nullptr;
}

}  // namespace korvex
