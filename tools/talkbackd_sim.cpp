// talkbackd-sim DIR: the talkback daemon on the simulated board in DIR, as
// a program of its own, the way the board runs talkbackd: what `boardsim
// daemon DIR` runs, without the simulator's other code and libraries
// around it, so that its memory and start-up are the daemon's alone.
#include "board/sim/board_root.h"
#include "boardsim/units/daemon_launch.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Progress lines must reach a log pipe as they happen, and in order with errors.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 2 || argv[1][0] == '-') {
        fputs("usage: talkbackd-sim DIR\n  run the talkback daemon on the simulated board in DIR\n",
              argc == 2 && argv[1][1] == 'h' ? stdout : stderr);
        return argc == 2 && argv[1][1] == 'h' ? 0 : 2;
    }
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    return simRunDaemon();
}
