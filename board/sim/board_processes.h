// The simulated board's own processes: the units started for the board and
// the stand-ins of its sibling daemons. killall, pidof and reboot on a
// simulated board (board/sim/board_commands.h) see these processes and
// nothing else of the machine.
#pragma once

#include <string>
#include <vector>

// One file per board process, DIR/sim/processes/PID-NAME, write-locked
// (fcntl) by that process for its whole life: the kernel drops the lock when
// the process ends, so a reused process id never passes for a board process.
inline constexpr const char* simProcessesPath = "/sim/processes";
// One row per restart of the board: "reboot RB_AUTOBOOT pid PID NAME".
inline constexpr const char* simRebootsPath = "/sim/reboots";

// Makes the calling process a process of the attached board, named `name`
// (1 to 32 letters, digits, '_', '-', '.'): 0, or -1 after a message.
int simRegisterProcess(const char* name);

struct SimProcess {
    int pid;
    std::string name;
};
// The board's running processes, in increasing process id order.
std::vector<SimProcess> simBoardProcesses();

// Signals a board process only while it still is one: through a descriptor
// of the process itself, checked after it was taken, so that the signal
// cannot reach a process that took over the id in between.
bool simSignalBoardProcess(const SimProcess& p, int sig);

// A restart of the simulated board: recorded in DIR/sim/reboots, the board's
// other processes ended (SIGKILL, as a restart gives them no warning), and
// the calling process ended with status 0.
[[noreturn]] void simReboot();

// A stand-in for a sibling daemon: registers as NAME, then sleeps until a
// signal ends it. Returns only on failure (1).
int simRunStandIn(const char* name);
