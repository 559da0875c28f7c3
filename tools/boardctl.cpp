// boardctl: the board's chip tool.
#include "tools/chip_tool.h"

#include <cstdio>

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return chipToolMain("boardctl", "boardctl", argc - 1, argv + 1);
}
