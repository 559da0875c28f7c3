// Chip registers of the simulated board kept in files of the board root, so
// that every process on the board (the daemon, the tools, the tests) sees
// the same chip. A file that does not exist yet reads as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Reads out.size() bytes at `offset` of the board file; bytes past its end read 0.
void simRegisterFileRead(const char* boardPath, size_t offset, std::span<uint8_t> out);
// Writes the bytes at `offset`, making the file when it is missing.
bool simRegisterFileWrite(const char* boardPath, size_t offset, std::span<const uint8_t> bytes);
// Replaces the whole file.
bool simRegisterFileReplace(const char* boardPath, std::span<const uint8_t> bytes);
std::string simRegisterFileContents(const char* boardPath);
