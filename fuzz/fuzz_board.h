// A simulated board for the fuzz targets, made once per run on a memory
// file system where one exists (a settings write syncs its file).
#pragma once

#include "board/sim/sim_board.h"
#include "boardsim/board_create.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <unistd.h>

inline std::string fuzzBoardRoot;

inline int fuzzRemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

inline void fuzzRemoveBoard() { nftw(fuzzBoardRoot.c_str(), fuzzRemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

// Makes and attaches the board. (Run with -close_fd_mask=3: the settings
// store's messages are many, libFuzzer's own reports stay.)
inline void fuzzMakeBoard()
{
    std::string pattern = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/tb-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()) || simCreateBoard(pattern, {true, 0x2D52}) != 0)
        abort();
    fuzzBoardRoot = pattern;
    atexit(fuzzRemoveBoard);
}

inline void fuzzWriteBoardFile(const char* boardPath, const uint8_t* data, size_t size)
{
    FILE* f = fopen(simHostPath(boardPath).c_str(), "wb");
    if (!f)
        abort();
    if (size > 0 && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}
