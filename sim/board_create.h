// Making a new simulated board.
#pragma once

#include <cstdint>
#include <string>

struct SimBoardSpec {
    bool decoder;        // the role asked for; the board id decides what the daemon does
    uint16_t boardId;
};

inline constexpr uint16_t simDefaultVersionYYMM = 0x2611;   // built 2026-11-20, build code 01
inline constexpr uint16_t simDefaultVersionDD = 0x2001;

// The device table row of a new board's settings flash (simEnvFlashDevice):
// the image at offset 0 of a 64 KiB erase sector.
inline constexpr const char* simEnvConfigText =
    "# device name\toffset\tarea size\tsector size\n"
    "/dev/mtd2\t0x0000\t0x2000\t0x10000\n";
// A new board's peer is this machine itself.
inline constexpr const char* simLoopbackPeer = "127.0.0.1";

// Makes `dir` (created when missing, and empty otherwise) a new board and
// attaches it. On failure prints why on standard error and returns -1.
int simCreateBoard(const std::string& dir, const SimBoardSpec& kind);
