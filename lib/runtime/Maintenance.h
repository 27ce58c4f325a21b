// The two maintenance words InitCL takes in place of selectors: "korvexp" encrypts the kernel
// source of the current directory into its container, "korvexs" turns that container into the
// binary cache.  Neither creates a context.
#pragma once

namespace korvex {

enum class MaintenanceMode { None, EncryptSource, BuildCache };

// Which mode the selectors ask for: a maintenance word (any case) given as the platform with
// null type and name; anything else is an ordinary selection.
MaintenanceMode MaintenanceModeOf(const char* deviceType, const char* deviceName, const char* platformName);

// Runs a mode; 0 or 1 as InitCL returns it.
int RunMaintenanceMode(MaintenanceMode mode);

}  // namespace korvex
