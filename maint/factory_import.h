// The factory configuration import: key=value lines of a factory file
// mapped to settings, and only the settings that differ written.
#pragma once

// Writes to the debug log made by this process, counted from 0; the writes
// numbered 0, 200, 400, ... empty the log first.
extern int debugLogCount;

// importFactoryConfig results, also the exit statuses of the tools' import.
inline constexpr int importUnchanged = 0;   // every setting already held its value
inline constexpr int importChanged = 1;     // at least one setting written, none failed
inline constexpr int importFailed = 3;      // the file unreadable, or a setting not written

// importChanged, importUnchanged or importFailed. Needs the FPGA window mapped:
// the Decoder-only rows read the board id, and the writes take the settings lock.
int importFactoryConfig(const char* path);

// Cuts both strings in place at their first white space and compares them:
// 0 when equal, else -1 or 1, the sign of the first difference. Each call
// writes three lines to the debug log.
int compareTrimmed(char* current, char* wanted);

// Appends `text` to /tmp/.debug_log as it is (no line end added); dropped
// when the log cannot be opened, or is anything but a plain file.
void debugLog(const char* text);
