// The simulated board's own processes: the units started for the board and
// the stand-ins of its sibling daemons. killall, pidof and reboot on a
// simulated board see these processes and nothing else of the machine.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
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

// killall, pidof and reboot as the board runs them; argv[0] is the program,
// bare or under /bin, /sbin, /usr/bin or /usr/sbin. Sets the raw wait status
// a real command would end with. False (nothing run) for any other program.
bool simBoardCommand(const std::vector<std::string>& argv, FILE* out, FILE* err, int* status);

// How a shell command line runs on the simulated board: a plain command line
// of killall, pidof or reboot runs on the board (argv filled); any other line
// naming a program that signals processes or restarts the machine is refused;
// the rest runs in the machine's shell with its board paths moved.
enum class SimShellKind { machine, board, refused };
SimShellKind simShellKind(std::string_view line, std::vector<std::string>* argv);
// Runs a board or refused line: true, with the raw wait status. False for a
// machine line, which the caller runs.
bool simShellOnBoard(const char* line, FILE* out, int* status);

// A restart of the simulated board: recorded in DIR/sim/reboots, the board's
// other processes ended (SIGKILL, as a restart gives them no warning), and
// the calling process ended with status 0.
[[noreturn]] void simReboot();

// A stand-in for a sibling daemon: registers as NAME, then sleeps until a
// signal ends it. Returns only on failure (1).
int simRunStandIn(const char* name);
