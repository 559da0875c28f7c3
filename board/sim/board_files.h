// Plain file helpers of the simulated board's own record files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every line of a host file, line ends removed; false when it cannot be read.
bool simReadLines(const std::string& hostPath, std::vector<std::string>* lines);

// The whole of a host file; empty when it cannot be read.
std::string simReadFile(const std::string& hostPath);

// Appends `line` and a line end to a host file in one write, so lines of
// processes sharing the board never interleave. 0, or -1 when it fails.
int simAppendLine(const std::string& hostPath, std::string_view line);
