// The fuzz targets' simulated board: one per run, made by the shared
// temporary-board helper on a memory file system where one exists, so that
// the store's file replacements and syncs cost no disk work.
#pragma once

#include "board/sim/sim_board.h"
#include "boardsim/temp_board.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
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
    int fd = open(simHostPath(boardPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        abort();
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            abort();
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0)
        abort();
}
