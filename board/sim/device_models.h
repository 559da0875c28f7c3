// Device models of the simulated board: the nodes that need ioctls, each
// keeping the contract of the board's driver it stands for.
#pragma once

#include <string_view>

struct SimDeviceModel {
    std::string_view path;
    int (*ioctl)(int fd, unsigned long request, void* arg);
};

// The model that serves `boardPath`, or null for a plain file or node.
const SimDeviceModel* simDeviceModel(std::string_view boardPath);

int audioModelIoctl(int fd, unsigned long request, void* arg);
