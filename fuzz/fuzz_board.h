// The fuzz targets' board: the memory board (board/mem), made once per run
// with what a new simulated Decoder holds for the settings store: the device
// tables naming the settings flash, the flash and memory device nodes,
// /var/run for the lock and the marker, and the settings file with its peer
// on loopback. Its files live in the process, so an input's file work costs
// no system call.
#pragma once

#include "board/board.h"
#include "board/board_paths.h"
#include "board/mem/mem_board.h"
#include "settings/env_crc32.h"
#include "settings/env_file.h"
#include "settings/env_update.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <sys/sysmacros.h>
#include <unistd.h>

// Numbered as on the simulated board: the memory device of the FPGA window
// and the settings flash partition (one 64 KiB erase sector).
struct FuzzNode {
    const char* path;
    unsigned major;
    unsigned minor;
    mode_t mode;
    size_t bytes;
};
inline constexpr FuzzNode fuzzNodes[] = {
    {pathDevMem, 1, 1, 0640, 0},
    {"/dev/mtd2", 90, 4, 0600, 0x10000},
};
// The device table of a new simulated board: the image at offset 0 of the
// flash's 64 KiB erase sector.
inline constexpr const char* fuzzEnvConfigText = "# device name\toffset\tarea size\tsector size\n"
                                                 "/dev/mtd2\t0x0000\t0x2000\t0x10000\n";

inline bool fuzzBoardMade = false;

// Run with -close_fd_mask=3, libFuzzer points standard output and error at
// /dev/null and keeps its own reports (the settings store's messages and
// listings are many). Both are then buffered in 64 KiB, sparing a system
// call per message or listing; otherwise they stay as they are, so that a
// crash loses no message.
inline void fuzzBufferDiscardedOutput()
{
    struct stat null;
    if (stat("/dev/null", &null) != 0)
        return;
    for (FILE* stream : {stdout, stderr}) {
        struct stat st;
        if (fstat(fileno(stream), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev)
            setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    }
}

// Makes the board once.
inline void fuzzMakeBoard()
{
    if (fuzzBoardMade)
        return;
    fuzzBufferDiscardedOutput();
    memBoardClear();
    bool made = true;
    for (const char* dir : {"/etc", "/dev", "/var", "/var/run", "/tmp"})
        made = made && memBoardMakeDir(dir) == 0;
    for (const FuzzNode& n : fuzzNodes) {
        std::string zeros(n.bytes, '\0');
        made = made && boardMknod(n.path, S_IFCHR | n.mode, makedev(n.major, n.minor)) == 0 &&
               memBoardPutFile(n.path, zeros.data(), zeros.size()) == 0;
    }
    for (const char* table : {pathEnvConfig, pathEnvBackupConfig})
        made = made && memBoardPutFile(table, fuzzEnvConfigText, strlen(fuzzEnvConfigText)) == 0;
    made = made && env_reset_file(pathEnvData) == 0 && env_set_at(pathEnvData, "PEER_IP", "127.0.0.1") == 0;
    if (!made)
        abort();
    fuzzBoardMade = true;
}

// Replaces a board file with the given bytes.
inline void fuzzWriteBoardFile(const char* boardPath, const uint8_t* data, size_t size)
{
    if (memBoardPutFile(boardPath, data, size) != 0)
        abort();
}

// A settings image from arbitrary bytes: the loads refuse an image whose CRC
// does not match, so one whose first byte is even gets its CRC word set to
// match its data area, and the walks and updates behind the load are reached.
inline void fuzzWriteSettingsImage(const char* boardPath, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image(data, data + size);
    if (size >= env_stored_size && data[0] % 2 == 0) {
        uint32_t crc = crc32(0, {image.data() + 4, env_size});
        for (int i = 0; i < 4; ++i)
            image[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    fuzzWriteBoardFile(boardPath, image.data(), image.size());
}
