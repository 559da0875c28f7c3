// The board root: the directory in which every fixed path of the simulated
// board resolves, and the mapping of board paths into it.
#pragma once

#include <string>
#include <string_view>

// A directory holds a board when this file exists in it.
inline constexpr const char* simMarkerPath = "/sim/board";

// Makes `root` the board every fixed path resolves in. A directory that
// holds no board is refused: a message on standard error and -1.
int simAttachBoard(const char* root);
const std::string& simBoardRoot();

// The host path of a board path: absolute board paths resolve inside the
// root (".." never leaves it); relative paths are left as they are.
std::string simHostPath(std::string_view boardPath);

// An absolute board path with "." and ".." folded, never above "/": the
// form in which node records and fault switches name paths.
std::string simBoardPath(std::string_view boardPath);
