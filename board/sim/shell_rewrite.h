// Shell command lines as they run on the simulated board.
#pragma once

#include <string>
#include <string_view>

// A shell command line as it runs on the board: every absolute path in it
// except the programs' own (/bin, /sbin, /usr, /lib) moved into the board
// root. False when a path cannot be moved safely (the root needs quoting).
bool simShellCommand(std::string_view command, std::string* onBoard);
