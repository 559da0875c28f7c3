// Temporary directories and simulated boards, made and removed again: for
// the demo, the flood run, the tests and the benchmarks.
#pragma once

#include "boardsim/boards/board_create.h"

#include <string>

// A new directory `prefix`-XXXXXX under `base` (TMPDIR or /tmp when null);
// empty when it cannot be made.
std::string makeTempDir(const char* base = nullptr, const char* prefix = "tb-board");
// Removes `dir` with everything in it, links not followed.
void removeTree(const std::string& dir);
// A new board of `kind` in a new temporary directory, attached; its root, or
// empty (the directory removed again) when it cannot be made.
std::string makeTempBoard(const SimBoardSpec& kind, const char* base = nullptr);
