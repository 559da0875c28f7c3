// talkbackd: the talkback daemon of the board.
#include "app/talkback.h"
#include "tools/talkbackd_tool.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Progress lines must reach a log pipe as they happen, and in order with errors.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The unit takes no arguments: only --help or --version alone answer instead.
    if (argc == 2)
        for (const ToolCommand& c : talkbackdOptions)
            if (c.name == argv[1])
                return c.run(1, argv + 1);
    return talkbackMain();
}
