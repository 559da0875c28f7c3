/*
 * Keeps device nodes as text rows of one record file: recording appends a row, finding scans them
 * all.
 */
#include "board/sim/node_records.h"

#include "board/sim/board_files.h"
#include "board/sim/board_root.h"

#include <cstdio>
#include <string>
#include <vector>

bool simFindNode(std::string_view boardPath, SimNode* node)
{
    std::vector<std::string> lines;
    if (!simReadLines(simHostPath(simNodesPath), &lines))
        return false;
    // Rows are written in the simBoardPath form, so the lookup must compare in that form too.
    std::string want = simBoardPath(boardPath);
    bool found = false;
    // The last row for a path wins: a node made again replaces the old one.
    for (const std::string& l : lines) {
        char path[256], type;
        unsigned maj, min, mode;
        // A row that does not give all five fields is skipped. %o matches the octal %04o of the
        // writer: 0644 returns as decimal 420.
        if (sscanf(l.c_str(), "%255s %c %u:%u %o", path, &type, &maj, &min, &mode) == 5 && want == path) {
            *node = {type, maj, min, mode};
            found = true;
        }
    }
    return found;
}

int simRecordNode(std::string_view boardPath, const SimNode& node)
{
    char row[320];
    snprintf(row, sizeof row, "%s %c %u:%u %04o", simBoardPath(boardPath).c_str(), node.type, node.major, node.minor,
             node.mode);
    return simAppendLine(simHostPath(simNodesPath), row);
}
