// boardenv: the settings tool on the board.
#include "tools/settings_tool.h"

int main(int argc, char** argv) { return settingsTool("boardenv", argc - 1, argv + 1); }
