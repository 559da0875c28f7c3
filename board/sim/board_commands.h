// killall, pidof and reboot on the simulated board, and how a shell command
// line runs there: the board's commands act on its own processes
// (board/sim/board_processes.h), never on the machine's.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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
