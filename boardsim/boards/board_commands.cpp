/*
 * Carries out the simulator's commands on a board directory and turns each outcome into an exit
 * status. Requests that can be judged from their arguments alone are refused before the board is
 * touched. The flash, fault and FPGA commands then attach the board, which has to come first
 * because the calls after it name board paths or registers without the directory.
 */
#include "boardsim/boards/board_commands.h"

#include "board/sim/device_models.h"
#include "board/sim/fault_kinds.h"
#include "board/sim/fault_switches.h"
#include "board/sim/board_root.h"
#include "board/sim/sim_board.h"
#include "boardsim/boards/flash_dump.h"
#include "fpga/fpga_window.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// A power cut acts on the writes of a flash node or of a board file; a chip
// node's writes (or /dev/mem's mapping) it cannot cut, and a switch that
// does nothing is refused, naming what the kind acts on.
bool powerCutActsOn(const char* path)
{
    std::string boardPath = simBoardPath(path);
    // A path that matches no device node stays cuttable, being taken for a regular file. A node is
    // cuttable only if its data handler is the flash one.
    bool cuttable = true;
    for (const SimDeviceModel& n : simDeviceNodes())
        if (n.path == boardPath)
            cuttable = n.data == &simFlashData;
    if (cuttable)
        return true;
    fputs("boardsim fault: power-cut-after-BYTES acts on the flash nodes (", stderr);
    bool first = true;
    for (const SimDeviceModel& n : simDeviceNodes())
        if (n.data == &simFlashData) {
            // The node paths are string views, so they are printed with an explicit length and not
            // as terminated strings.
            fprintf(stderr, "%s%.*s", first ? "" : " ", static_cast<int>(n.path.size()), n.path.data());
            first = false;
        }
    fprintf(stderr, ") and the board's regular files, not on %s\n", path);
    return false;
}

// power-cut-at-STEP counts the calls that replace a board file: a device
// node is not replaced, and the kind would inject nothing there.
bool powerCutStepActsOn(const char* path)
{
    // Unlike powerCutActsOn, this turns down flash nodes as well: any match in the node table is
    // enough.
    std::string boardPath = simBoardPath(path);
    for (const SimDeviceModel& n : simDeviceNodes())
        if (n.path == boardPath) {
            fprintf(stderr, "boardsim fault: power-cut-at-STEP acts on the board's regular files, not on %s\n", path);
            return false;
        }
    return true;
}

}   // namespace

int simCreateCommand(const char* dir, const SimBoardSpec& kind)
{
    // simCreateBoard makes the same check but reports it as -1. Asking first lets bad flash sizes
    // exit with 2 and leaves 1 for a board that could not be made.
    if (std::string why = simBoardFlashProblem(kind); !why.empty()) {
        fprintf(stderr, "boardsim create: %s\n", why.c_str());
        return 2;
    }
    if (simCreateBoard(dir, kind) != 0)
        return 1;
    printf("board %s: %s, board id %04X\n", dir, kind.decoder ? "decoder" : "encoder", kind.boardId);
    return 0;
}

int simFlashCommand(const char* dir, const char* node, uint64_t offset, uint64_t length)
{
    std::string path = node;
    // A name without a slash gets the prefix, so mtd1 becomes /dev/mtd1; anything with a slash is
    // taken as it is.
    if (path.find('/') == std::string::npos)
        path = "/dev/" + path;
    if (simAttachBoard(dir) != 0)
        return 1;
    return simFlashDump(path, offset, length, stdout) == 0 ? 0 : 2;
}

int simFaultCommand(const char* dir, const char* kind, const char* path)
{
    // A null kind means clear and skips all three checks. They run before the board is attached,
    // so a refused request leaves its switches as they were.
    if (kind && !simFaultKindKnown(kind)) {
        fprintf(stderr, "boardsim fault: unknown fault kind %s; the kinds are", kind);
        for (const SimFaultKind& k : simFaultKinds)
            fprintf(stderr, " %.*s", static_cast<int>(k.kind.size()), k.kind.data());
        fputs("\n", stderr);
        return 2;
    }
    if (kind && std::string_view(kind).starts_with(simFaultPowerCutPrefix) && !powerCutActsOn(path))
        return 2;
    if (kind && std::string_view(kind).starts_with(simFaultPowerCutStepPrefix) && !powerCutStepActsOn(path))
        return 2;
    if (simAttachBoard(dir) != 0)
        return 1;
    if (!kind)
        return simClearFaults() == 0 ? 0 : 1;
    return simSetFault(kind, path) == 0 ? 0 : 1;
}

int simFpgaCommand(const char* dir, uint32_t address, bool write, uint16_t value)
{
    if (simAttachBoard(dir) != 0)
        return 1;
    // Has to follow the attach and precede the register access below.
    mapFpgaBanks();
    if (write)
        fpgaWrite16(address, value);
    else
        printf("0x%04X\n", fpgaRead16(address));
    return 0;
}
