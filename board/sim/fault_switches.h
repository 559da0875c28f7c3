// Fault switches of the simulated board: rows "KIND PATH" in a board file
// that make the seam refuse a call on that path (the kinds: fault_kinds.h).
#pragma once

#include <cstdint>
#include <string_view>

// Fault switches: one "KIND PATH" row each (refuse-open, refuse-mknod, ...).
inline constexpr const char* simFaultsPath = "/sim/faults";

// True when the fault switch `kind` is set for `boardPath`.
bool simFault(std::string_view kind, std::string_view boardPath);
// The number of a numbered kind set for `boardPath` ("PREFIXNUMBER PATH",
// e.g. power-cut-after-4096), in decimal; false when none is set.
bool simFaultNumber(std::string_view prefix, std::string_view boardPath, uint64_t* number);
int simSetFault(std::string_view kind, std::string_view boardPath);
int simClearFaults();
