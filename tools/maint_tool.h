// The maintenance tool: the factory import, the factory defaults and the
// system helpers from the shell. The same subcommands run as `boardmaint` on
// the board and as `boardsim maint DIR` against a simulated board.
#pragma once

#include "tools/tool_args.h"

// `argv[0]` is the subcommand; `name` is how the tool is invoked, for its
// messages, and `usageName` the same with its fixed arguments, for its usage.
// Exit status: the operation's result as each row says; 2 for bad input.
int maintToolMain(const char* name, const char* usageName, int argc, char** argv);
void maintToolUsage(const char* usageName, bool toStdout);
// The tool's table, from which its usage and its manual page are made.
ToolTable maintTool(const char* name, const char* usageName);
