// Device nodes of the simulated board: a node is a placeholder file, and its
// type, numbers and mode are a row of the board's node record.
#pragma once

#include <string_view>

// Device nodes created on the board: one "PATH TYPE MAJOR:MINOR MODE" row each.
inline constexpr const char* simNodesPath = "/sim/nodes";

struct SimNode {
    char type;   // 'c' or 'b'
    unsigned major;
    unsigned minor;
    unsigned mode;   // permission bits
};
// The node recorded at `boardPath`, if the board's software created one there.
bool simFindNode(std::string_view boardPath, SimNode* node);
// Records a node that the board's kernel provides (used when a board is made).
int simRecordNode(std::string_view boardPath, const SimNode& node);
