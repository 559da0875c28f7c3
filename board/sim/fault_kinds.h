// The fault switches a simulated board knows: "KIND PATH" rows in
// DIR/sim/faults (sim_board.h), each making one kind of call on PATH fail.
// A kind outside this table would be a switch that nothing reads, so the
// tools refuse it.
#pragma once

#include <array>
#include <string_view>

struct SimFaultKind {
    std::string_view kind;
    std::string_view effect;
};

inline constexpr auto simFaultKinds = std::to_array<SimFaultKind>({
    {"refuse-open", "opening PATH fails (EACCES)"},
    {"refuse-mknod", "making a node at PATH fails (EPERM)"},
    {"refuse-rename", "renaming a file onto PATH fails (EIO)"},
    {"refuse-ioctl", "every request on chip node PATH fails (EIO)"},
    {"refuse-message", "spidev transfers on PATH fail (EIO)"},
    {"refuse-wr-mode", "setting the spidev mode on PATH fails (EIO)"},
    {"refuse-rd-mode", "reading the spidev mode on PATH fails (EIO)"},
    {"refuse-wr-bits", "setting the spidev word size on PATH fails (EIO)"},
    {"refuse-rd-bits", "reading the spidev word size on PATH fails (EIO)"},
    {"refuse-wr-speed", "setting the spidev clock on PATH fails (EIO)"},
    {"refuse-rd-speed", "reading the spidev clock on PATH fails (EIO)"},
    {"refuse-read", "bridge reads, or the audio device's read-frame, on PATH fail (EIO)"},
    {"refuse-write", "bridge writes, or the audio device's write-frame, on PATH fail (EIO)"},
    {"refuse-command", "codec commands on PATH fail (EIO)"},
    {"refuse-sync", "syncing directory PATH fails (EIO)"},
    {"refuse-map-PHYSICAL", "mapping /dev/mem at PHYSICAL (lower-case hex, e.g. f8000000 for Bank2) fails"},
});

// refuse-map-PHYSICAL stands for one kind per physical address.
inline constexpr std::string_view simFaultMapPrefix = "refuse-map-";

inline constexpr bool simFaultKindKnown(std::string_view kind)
{
    for (const SimFaultKind& k : simFaultKinds)
        if (k.kind == kind)
            return true;
    if (kind.size() <= simFaultMapPrefix.size() || kind.substr(0, simFaultMapPrefix.size()) != simFaultMapPrefix)
        return false;
    for (char c : kind.substr(simFaultMapPrefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}
