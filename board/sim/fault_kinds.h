// The fault switches a simulated board knows: "KIND PATH" rows in
// DIR/sim/faults (sim_board.h), each making one kind of call on PATH fail.
// A kind outside this table would be a switch that nothing reads, so the
// tools refuse it.
#pragma once

#include <array>
#include <string_view>

// Lookups here compare `kind` alone; `effect` is the explanation for people. An upper-case ending
// such as BYTES or STEP marks the place of a number, which simFaultPatterns describes.
struct SimFaultKind {
    std::string_view kind;
    std::string_view effect;
};

// The array takes its size from the rows, so a new kind needs no count changed. A new numbered
// kind also needs an entry in simFaultPatterns, or simFaultKindKnown turns its switches down.
inline constexpr auto simFaultKinds = std::to_array<SimFaultKind>({
    {"refuse-open", "opening PATH fails (EACCES)"},
    {"refuse-mknod", "making a node at PATH fails (EPERM)"},
    {"refuse-rename", "renaming a file onto PATH fails (EIO)"},
    {"refuse-ioctl", "every request on chip, flash or audio node PATH fails (EIO)"},
    {"refuse-message", "spidev transfers on PATH fail (EIO)"},
    {"refuse-wr-mode", "setting the spidev mode on PATH fails (EIO)"},
    {"refuse-rd-mode", "reading the spidev mode on PATH fails (EIO)"},
    {"refuse-wr-bits", "setting the spidev word size on PATH fails (EIO)"},
    {"refuse-rd-bits", "reading the spidev word size on PATH fails (EIO)"},
    {"refuse-wr-speed", "setting the spidev clock on PATH fails (EIO)"},
    {"refuse-rd-speed", "reading the spidev clock on PATH fails (EIO)"},
    {"refuse-read", "bridge reads, flash reads, or the audio device's read-frame, on PATH fail (EIO)"},
    {"refuse-write", "bridge writes, flash writes, or the audio device's write-frame, on PATH fail (EIO)"},
    {"refuse-command", "codec commands on PATH fail (EIO)"},
    {"refuse-info", "asking flash node PATH for its geometry (MEMGETINFO) fails (EIO)"},
    {"refuse-erase", "erasing on flash node PATH (MEMERASE) fails (EIO)"},
    {"refuse-lock", "locking blocks of flash node PATH (MEMLOCK) fails (EIO)"},
    {"refuse-unlock", "unlocking blocks of flash node PATH (MEMUNLOCK) fails (EIO)"},
    {"worn-erase", "erasing on flash node PATH succeeds but clears nothing, as on a worn-out block"},
    {"refuse-sync", "syncing directory PATH fails (EIO)"},
    {"refuse-map-PHYSICAL", "mapping /dev/mem at PHYSICAL (lower-case hex, e.g. f8000000 for Bank2) fails"},
    {"power-cut-after-BYTES", "a process's writes to PATH cut its power (status 86) after BYTES (decimal) "
                              "bytes: a flash node, or a board file with the temporary copies (PATH.SUFFIX) "
                              "that replace it"},
    {"power-cut-at-STEP", "a process's STEP-th (decimal, from 1) file-changing call on board file PATH cuts its "
                          "power (status 86) before it runs: opening PATH or a temporary copy (PATH.SUFFIX) for "
                          "writing, a write (half of it goes through), fsync, close, a rename onto PATH, an unlink "
                          "of either, the sync of PATH's directory"},
});

// Kinds that end in a number stand for one kind per number: their prefix,
// and whether the number is lower-case hex (else decimal).
struct SimFaultPattern {
    // Ends with the dash, so that everything after it has to be the number.
    std::string_view prefix;
    bool hex;
};
inline constexpr std::string_view simFaultMapPrefix = "refuse-map-";
// The switch lookups search for this prefix and the next one too, so the spelling accepted here
// and the one looked for stay the same.
inline constexpr std::string_view simFaultPowerCutPrefix = "power-cut-after-";
inline constexpr std::string_view simFaultPowerCutStepPrefix = "power-cut-at-";
inline constexpr SimFaultPattern simFaultPatterns[] = {{simFaultMapPrefix, true},
                                                       {simFaultPowerCutPrefix, false},
                                                       {simFaultPowerCutStepPrefix, false}};

// Known means equal to a table row, or a pattern's prefix followed by digits of that pattern's
// base. "refuse-map-f8000000" and "power-cut-after-4096" pass; "power-cut-after-1f" does not, as
// its pattern is decimal. The characters are judged, not the value.
inline constexpr bool simFaultKindKnown(std::string_view kind)
{
    for (const SimFaultKind& k : simFaultKinds)
        if (k.kind == kind)
            return true;
    for (const SimFaultPattern& p : simFaultPatterns) {
        // A kind no longer than the prefix has no number and is passed over here. The loop below
        // would accept it, since `digits` starts true and an empty tail never clears it.
        if (kind.size() <= p.prefix.size() || kind.substr(0, p.prefix.size()) != p.prefix)
            continue;
        // One wrong character clears this for good. Upper-case hex is wrong too:
        // "refuse-map-F8000000" is not known.
        bool digits = true;
        for (char c : kind.substr(p.prefix.size()))
            digits = digits && ((c >= '0' && c <= '9') || (p.hex && c >= 'a' && c <= 'f'));
        if (digits)
            return true;
    }
    return false;
}
