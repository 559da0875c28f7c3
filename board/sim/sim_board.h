// The simulated board: a directory, its board root, in which every fixed
// path of the board resolves. Only programs and tests linked with the sim
// backend see this header; the system's code never does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A directory holds a board when this file exists in it.
inline constexpr const char* simMarkerPath = "/sim/board";
// Device nodes created on the board: one "PATH TYPE MAJOR:MINOR MODE" row each.
inline constexpr const char* simNodesPath = "/sim/nodes";
// Fault switches: one "KIND PATH" row each (refuse-open, refuse-mknod, ...).
inline constexpr const char* simFaultsPath = "/sim/faults";

// Makes `root` the board every fixed path resolves in. A directory that
// holds no board is refused: a message on standard error and -1.
int simAttachBoard(const char* root);
const std::string& simBoardRoot();

// The host path of a board path: absolute board paths resolve inside the
// root (".." never leaves it); relative paths are left as they are.
std::string simHostPath(std::string_view boardPath);

struct SimNode {
    char type;        // 'c' or 'b'
    unsigned major;
    unsigned minor;
    unsigned mode;    // permission bits
};
// The node recorded at `boardPath`, if the board's software created one there.
bool simFindNode(std::string_view boardPath, SimNode* node);
// Records a node that the board's kernel provides (used when a board is made).
int simRecordNode(std::string_view boardPath, const SimNode& node);

// True when the fault switch `kind` is set for `boardPath`.
bool simFault(std::string_view kind, std::string_view boardPath);
int simSetFault(std::string_view kind, std::string_view boardPath);
int simClearFaults();

// Bank2 of the board's FPGA window, mapped for the device models and the
// hardware model (independently of the system's own window); null when the
// board's /dev/mem cannot be mapped.
volatile uint8_t* simFpgaBank2();

// A power cut in the middle of a file update: the `step`-th of this
// process's file-changing seam calls from now on (open for writing, write,
// fsync, close, rename, directory sync, unlink) ends the process with
// simPowerCutStatus instead of running; a write first writes half of its
// bytes. 0 switches it off.
inline constexpr int simPowerCutStatus = 86;
void simCutPowerAtStep(int step);

// Steps this process's wall clock (boardWallSeconds) by `seconds`, as a
// board does when it sets its time; the monotonic clock does not move.
void simStepWallClock(long seconds);

// A shell command line as it runs on the board: every absolute path in it
// except the programs' own (/bin, /sbin, /usr, /lib) moved into the board
// root. False when a path cannot be moved safely (the root needs quoting).
bool simShellCommand(std::string_view command, std::string* onBoard);
