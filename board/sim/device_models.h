// The device nodes of the simulated board, in one table: where each lives,
// its number and mode, the model that answers its requests (none for a plain
// file such as /dev/mem or a flash partition), and whether its opens, closes
// and requests go to the bus trace. A new node is one row.
#pragma once

#include "board/sim/sim_board.h"

#include <cstdint>
#include <span>
#include <string_view>

struct SimDeviceModel {
    std::string_view path;
    SimNode node;
    // Serves the node's requests; null: requests go to the file as they are.
    int (*ioctl)(int fd, unsigned long request, void* arg);
    bool traced;     // open and close lines in the bus trace
    bool withBoard;  // made when the board is made; otherwise the board's software makes it
    uint64_t bytes;  // size of the node's file on a new board (a sparse file)
};

// Up to the end of Bank0 of the FPGA window.
inline constexpr uint64_t simDevMemBytes = 0xFE800000ull;
// The settings flash partition of a new board: one 64 KiB erase sector.
inline constexpr const char* simEnvFlashDevice = "/dev/mtd2";
inline constexpr uint64_t simEnvFlashBytes = 0x10000;

std::span<const SimDeviceModel> simDeviceNodes();

// The row of `boardPath`, if it has a model; null for a plain file or node.
const SimDeviceModel* simDeviceModel(std::string_view boardPath);
// The node an open descriptor of a modelled node belongs to; empty for any other.
std::string_view simOpenNodePath(int fd);

// Makes the nodes that come with the board (files, recorded as nodes) on the
// attached board. -1 with errno on failure.
int simMakeBoardNodes();

int audioModelIoctl(int fd, unsigned long request, void* arg);
