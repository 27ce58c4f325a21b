// Dispatch of the maintenance words of InitCL.
#include "Maintenance.h"

#include <strings.h>

#include "ClStatus.h"

MaintenanceMode MaintenanceModeOf(const char* deviceType, const char* deviceName, const char* platformName) {
    if (deviceType != nullptr || deviceName != nullptr || platformName == nullptr) return MaintenanceMode::None;
    if (strcasecmp(platformName, "korvexp") == 0) return MaintenanceMode::EncryptSource;
    if (strcasecmp(platformName, "korvexs") == 0) return MaintenanceMode::BuildCache;
    return MaintenanceMode::None;
}

int RunMaintenanceMode(MaintenanceMode mode) {
    switch (mode) {
        case MaintenanceMode::EncryptSource:
            PrintLine("The kernel source container is not available in this build.");
            return 1;
        case MaintenanceMode::BuildCache:
            PrintLine("The kernel source container is not available in this build.");
            return 1;
        case MaintenanceMode::None:
            break;
    }
    return 1;
}
