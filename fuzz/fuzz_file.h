// Reading a board file back whole, for the fuzz targets' checks.
#pragma once

#include "board/sim/sim_board.h"

#include <cstdio>
#include <string>

// The file's bytes; "<missing>" (which no file of ours holds) when it cannot be read.
inline std::string fuzzReadBoardFile(const char* boardPath)
{
    FILE* f = fopen(simHostPath(boardPath).c_str(), "rb");
    if (!f)
        return "<missing>";
    std::string bytes;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.append(chunk, n);
    fclose(f);
    return bytes;
}
