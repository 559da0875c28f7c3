// The device nodes of the simulated board, in one table: where each lives,
// its number and mode, the model that answers its requests (none for a plain
// file such as /dev/mem), whether its opens, closes and requests go to the
// bus trace, and for a flash partition its geometry on a new board. A new
// node is one row.
#pragma once

#include "board/sim/flash_model.h"
#include "board/sim/sim_board.h"

#include <cstdint>
#include <span>
#include <sys/stat.h>
#include <string_view>
#include <sys/types.h>

// A node whose data is not its own file: the open makes the descriptor refer
// to where the data lives, and reads and writes go through the model.
struct SimNodeData {
    int (*open)(std::string_view node, int fd, int flags);   // 0, or -1 with errno
    ssize_t (*read)(int fd, void* buf, size_t len);
    ssize_t (*write)(int fd, const void* buf, size_t len);
    off_t (*seek)(int fd, off_t offset, int whence);   // as lseek
};
inline constexpr SimNodeData simFlashData = {flashModelOpen, flashModelRead, flashModelWrite, flashModelSeek};

struct SimDeviceModel {
    std::string_view path;
    SimNode node;
    // Serves the node's requests; null: requests go to the file as they are.
    int (*ioctl)(int fd, unsigned long request, void* arg);
    bool traced;                         // open and close lines in the bus trace
    bool withBoard;                      // made when the board is made; otherwise the board's software makes it
    uint64_t bytes;                      // size of the node's file on a new board (a sparse file)
    const SimNodeData* data = nullptr;   // null: reads and writes go to the node's file
    SimFlashSizes flash = {0, 0};        // a flash partition's geometry on a new board
};

// Up to the end of Bank0 of the FPGA window.
inline constexpr uint64_t simDevMemBytes = 0xFE800000ull;
// The settings flash partition of a new board (the one its device tables
// name): the image at offset 0 of one 64 KiB erase block.
inline constexpr const char* simEnvFlashDevice = "/dev/mtd2";
inline constexpr SimFlashSizes simEnvFlashSizes = {0x10000, 0x10000};
// The partition that mirrors the settings file: 1 MiB in 64 KiB erase blocks.
inline constexpr const char* simMirrorFlashDevice = "/dev/mtd1";
inline constexpr SimFlashSizes simMirrorFlashSizes = {0x100000, 0x10000};

std::span<const SimDeviceModel> simDeviceNodes();

// The row of `boardPath`, if it has a model; null for a plain file or node.
const SimDeviceModel* simDeviceModel(std::string_view boardPath);
// The node an open descriptor of a modelled node belongs to; empty for any other.
std::string_view simOpenNodePath(int fd);
// A modelled node's descriptor refers to the model's data file: its fstat
// record `st` is made to show the node (type, mode, device numbers) instead.
void simShowOpenNode(int fd, struct stat* st);

// A flash partition of another geometry than its row's, for a new board.
struct SimFlashGeometry {
    std::string_view node;
    SimFlashSizes sizes;
};

// Makes the nodes that come with the board (files, recorded as nodes) on the
// attached board, the flash partitions erased and unlocked, in the geometry
// of their rows or of `flash`. -1 with errno on failure.
int simMakeBoardNodes(std::span<const SimFlashGeometry> flash = {});

int audioModelIoctl(int fd, unsigned long request, void* arg);
