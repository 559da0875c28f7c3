// The chip tool: register-level access to the board's chips from the shell.
// The same subcommands run as `boardctl` on the board and as
// `boardsim ctl DIR` against a simulated board.
#pragma once

#include "tools/tool_args.h"

// `argv[0]` is the subcommand; `name` is how the tool is invoked, for its
// messages, and `usageName` the same with its fixed arguments, for its usage.
// Exit status: 0 done, 1 the operation failed, 2 bad input.
int chipToolMain(const char* name, const char* usageName, int argc, char** argv);
void chipToolUsage(const char* usageName, bool toStdout);
// The tool's table, from which its usage and its manual page are made.
ToolTable chipTool(const char* name, const char* usageName);
