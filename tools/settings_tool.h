// The settings tool's subcommands, shared by boardenv (on the board) and
// `boardsim env DIR` (on a simulated board).
#pragma once

#include "tools/tool_args.h"

// argv[0] is the subcommand. `usagePrefix` is how the tool is called up to
// the subcommand ("boardenv", "boardsim env DIR"). Returns the exit status:
// 0 on success, never 0 after a failure (see the usage text and README),
// or 2 after the usage text.
int settingsTool(const char* usagePrefix, int argc, char** argv);
// The tool's table, from which its usage and its manual page are made.
ToolTable settingsToolTable(const char* usagePrefix);
