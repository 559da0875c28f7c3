// Stands in, inside the emulated machine, for the user-mode emulator that
// the PowerPC test programs were built to start the simulator under: the
// machine runs PowerPC programs itself, so this runs its arguments as they are.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    execv(argv[1], argv + 1);
    fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[1], strerror(errno));
    return 127;
}
