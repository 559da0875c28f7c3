// talkbackd: the talkback daemon of the board.
#include "app/talkback.h"

#include <cstdio>

int main()
{
    // Progress lines must reach a log pipe as they happen, and in order with errors.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return talkbackMain();
}
