// Plain file helpers of the simulated board's own record files.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Every line of a host file, line ends removed; false when it cannot be read.
bool simReadLines(const std::string& hostPath, std::vector<std::string>* lines);

// The whole of a host file; empty when it cannot be read.
std::string simReadFile(const std::string& hostPath);
// Everything left to read of an open stream (a file, a pipe).
std::string simReadStream(FILE* f);
// Makes or truncates a host file holding `bytes` (mode 0644); false when any
// step fails.
bool simWriteFile(const std::string& hostPath, std::string_view bytes);

// A bound on the lines a process appends to a file kept for tests and
// people (a trace, a log): a long run stops adding to it.
struct SimLineCap {
    int limit;
    std::atomic<int> appended{0};
};

struct SimAppendOptions {
    SimLineCap* cap = nullptr;   // a line past the cap is left out, and 0 returned
    bool sync = false;           // on disk before the call returns (a record the process's end must not lose)
};

// Appends `line` and a line end to a host file in one write, so lines of
// processes sharing the board never interleave. 0, or -1 when it fails.
int simAppendLine(const std::string& hostPath, std::string_view line, const SimAppendOptions& options = {});
