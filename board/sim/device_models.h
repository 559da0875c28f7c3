// Device models of the simulated board: the nodes that need ioctls, each
// keeping the contract of the board's driver it stands for.
#pragma once

#include <string_view>

struct SimDeviceModel {
    std::string_view path;
    int (*ioctl)(int fd, unsigned long request, void* arg);
    // Told of each open (after it) and each close (before it) of the node.
    void (*opened)(std::string_view path) = nullptr;
    void (*closed)(std::string_view path) = nullptr;
};

// The model that serves `boardPath`, or null for a plain file or node.
const SimDeviceModel* simDeviceModel(std::string_view boardPath);
// The node an open descriptor of a modelled node belongs to; empty for any other.
std::string_view simOpenNodePath(int fd);

int audioModelIoctl(int fd, unsigned long request, void* arg);
