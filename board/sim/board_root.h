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

// The host path of a board path. An absolute board path resolves inside the
// root component by component, as the board's kernel would: ".." never
// leaves the root, and a symbolic link met on the way is followed inside
// the board (an absolute link text names a board path), so the machine's
// kernel never follows a link out of the board. simHostPath follows a link
// in the last component too (open, stat, fopen); simHostPathNoFollow leaves
// the last component as it is (unlink, rename, readlink, O_NOFOLLOW). A
// chain of more than simMaxLinkHops links resolves to "", so the call fails.
// Relative paths are left as they are.
inline constexpr int simMaxLinkHops = 40;
std::string simHostPath(std::string_view boardPath);
std::string simHostPathNoFollow(std::string_view boardPath);

// An absolute board path with "." and ".." folded, never above "/": the
// form in which node records and fault switches name paths.
std::string simBoardPath(std::string_view boardPath);
