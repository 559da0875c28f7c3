// Reading a board file back whole, for the fuzz targets' checks.
#pragma once

#include "board/mem/mem_board.h"

#include <string>

// The file's bytes; "<missing>" (which no file of ours holds) when it cannot be read.
inline std::string fuzzReadBoardFile(const char* boardPath)
{
    std::string bytes;
    return memBoardGetFile(boardPath, &bytes) ? bytes : "<missing>";
}
