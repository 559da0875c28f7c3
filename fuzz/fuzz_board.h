// The fuzz targets' simulated board: one per run, made by the shared
// temporary-board helper on a memory file system where one exists, so that
// the store's file replacements and syncs cost no disk work.
#pragma once

#include "board/sim/sim_board.h"
#include "temp_board.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline std::string fuzzBoardRoot;

inline void fuzzRemoveBoard() { removeTree(fuzzBoardRoot); }

// Makes and attaches the board (a Decoder) once. (Run with -close_fd_mask=3:
// the settings store's messages are many, libFuzzer's own reports stay.)
inline void fuzzMakeBoard()
{
    if (!fuzzBoardRoot.empty())
        return;
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
    fuzzBoardRoot = makeTempBoard({true, 0x2D52}, base);
    if (fuzzBoardRoot.empty())
        abort();
    atexit(fuzzRemoveBoard);
}

// Replaces a board file with the given bytes.
inline void fuzzWriteBoardFile(const char* boardPath, const uint8_t* data, size_t size)
{
    FILE* f = fopen(simHostPath(boardPath).c_str(), "wb");
    if (!f)
        abort();
    if (size > 0 && fwrite(data, 1, size, f) != size)
        abort();
    if (fclose(f) != 0)
        abort();
}
