// Fault switches of the simulated board: rows "KIND PATH" in a board file
// that make the seam refuse a call on that path (the kinds: fault_kinds.h).
#pragma once

#include <string_view>

// Fault switches: one "KIND PATH" row each (refuse-open, refuse-mknod, ...).
inline constexpr const char* simFaultsPath = "/sim/faults";

// True when the fault switch `kind` is set for `boardPath`.
bool simFault(std::string_view kind, std::string_view boardPath);
int simSetFault(std::string_view kind, std::string_view boardPath);
int simClearFaults();
