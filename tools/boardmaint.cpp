// boardmaint: the board's maintenance tool.
#include "tools/maint_tool.h"

#include <cstdio>

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return maintToolMain("boardmaint", "boardmaint", argc - 1, argv + 1);
}
