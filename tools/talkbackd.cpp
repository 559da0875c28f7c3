// talkbackd: the talkback daemon of the board.
#include "app/talkback.h"
#include "tools/talkbackd_tool.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Progress lines must reach a log pipe as they happen, and in order with errors.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The unit takes no arguments: only --help or --version alone answer
    // instead, and anything else is refused.
    if (int status = talkbackdArgs(argc, argv); status != talkbackdStart)
        return status;
    return talkbackMain();
}
