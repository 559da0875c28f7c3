// Small maintenance helpers: eth0's MAC address, sleeping and waiting,
// process and file checks, shell runners, the reboot, hexadecimal dumps.
// They print nothing but the dumps; each reports through its result.
#pragma once

#include <cstddef>
#include <cstdint>

// eth0's hardware address (six zero bytes when there is no eth0): the result
// of closing the query socket.
int getMacAddr(uint8_t mac[6]);
// The seconds left when a signal ended the sleep early, else 0.
unsigned sleepSeconds(unsigned seconds);
// The first process id that pidof prints for `name`; 0 when none, when pidof
// cannot run, or when the name is refused (too long, or taken for an option).
int pidOf(const char* name);

// copyFile results.
inline constexpr int copyDone = 0;
inline constexpr int copySourceUnopened = 1;   // or the destination is the source itself
inline constexpr int copyDestinationUnopened = 2;
inline constexpr int copyWriteFailed = 3;   // destination removed
inline constexpr int copyReadFailed = 4;    // destination removed
inline constexpr int copyNoBuffer = 10;
int copyFile(const char* source, const char* destination);

// 0 when the file's first line begins with `value` as eight upper-case
// hexadecimal digits; 1 otherwise, also when the file cannot be opened.
int fileStampDiffers(uint32_t value, const char* path);
// 1 when the first line that ls prints for `path` begins with it, else 0.
int pathListed(const char* path);
// 1 when the first line that grep prints for `text` in `path` holds the text, else 0.
int grepFile(const char* text, const char* path);
// Busy-waits on the time of day for `seconds` whole seconds: 0.
int waitSeconds(int seconds);
// `commandLine` through /bin/sh: the shell's raw wait status; 1 without a
// command line; -1 when the shell cannot be started or waited for.
int runShell(const char* commandLine);
// Stops ravid and sonod, waits a second and restarts the board; returns only
// when the restart failed, with its result.
int rebootDevice();
// Runs `commandLine` through the shell without reading its output: 1 when it
// could be started, else 0 (also for a line longer than 127 characters).
int runCommand(const char* commandLine);

// ">>", then the bytes as "%02X ", sixteen to a line, each line begun by a line end.
void dumpHexTagged(const uint8_t* bytes, size_t count);
// A line end, then the bytes as "%02X ", a line end after every sixteenth.
void dumpHex(const uint8_t* bytes, size_t count);
