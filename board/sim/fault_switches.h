// Fault switches of the simulated board: rows "KIND PATH" in a board file
// that make the seam refuse a call on that path (the kinds: fault_kinds.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Fault switches: one "KIND PATH" row each (refuse-open, refuse-mknod, ...).
// A board is made with the file empty and clearing empties it: the audio
// device looks at it on every frame, and looking up a name that is missing
// from a tmpfs directory waits on the directory's lock, which the hardware
// model takes to replace its figures beside it at each tick.
inline constexpr const char* simFaultsPath = "/sim/faults";

// True when the fault switch `kind` is set for `boardPath`.
bool simFault(std::string_view kind, std::string_view boardPath);
// True when either switch is set: the file read once, as a device's hot
// path wants (a frame request asks for two kinds).
bool simFaultEither(std::string_view kind, std::string_view otherKind, std::string_view boardPath);
// The number of a numbered kind set for `boardPath` ("PREFIXNUMBER PATH",
// e.g. power-cut-after-4096), in decimal; false when none is set.
bool simFaultNumber(std::string_view prefix, std::string_view boardPath, uint64_t* number);
// The power-cut switch that covers a write to the board file `boardPath`:
// one set on the path itself, or on the file it stands beside as a temporary
// copy (PATH.SUFFIX: a replacement writes PATH.new-... and renames it onto
// PATH). The path the switch names goes to `file`; false when none covers it.
bool simPowerCutSwitch(std::string_view boardPath, std::string* file, uint64_t* limit);
// The power-cut-at-STEP switch that covers a call on `boardPath`: a file (the
// path itself, or a temporary copy PATH.SUFFIX of the path a switch names),
// or, with `directory`, the directory of the path a switch names. The path
// the switch names goes to `file`, its step to `step`.
bool simPowerCutStepSwitch(std::string_view boardPath, bool directory, std::string* file, uint64_t* step);
int simSetFault(std::string_view kind, std::string_view boardPath);
int simClearFaults();
