// talkbackd's command line: none to run the unit; two options that answer
// and exit. The table gives its --help and its manual page.
#pragma once

#include "tools/tool_args.h"

#include <cstdio>

int talkbackdHelp(int, char**);
int talkbackdVersion(int, char**);

inline constexpr ToolCommand talkbackdOptions[] = {
    {"--help", "", "print this usage and exit", 0, 0, talkbackdHelp},
    {"--version", "", "print the version and exit", 0, 0, talkbackdVersion},
};

inline constexpr const char* talkbackdNotes =
    "Without arguments the daemon starts the unit: it maps the FPGA through /dev/mem, opens\n"
    "/dev/codec_audioB (making it when missing), reads the board id and runs the Decoder's path\n"
    "(board id 0x2D52: capture, A-law, one UDP datagram a frame to PEER_IP) or the Encoder's\n"
    "(receive from PEER_IP, play). The Encoder hands its audio device no frame that could no\n"
    "longer be played on time (after a gap, a burst or a stall): it drops them and says so once\n"
    "a run, \"dropped N late frames after a gap of X ms\". It runs until killed; it ends by\n"
    "itself only when start-up fails, with status 1: without /dev/mem or the audio device, or when\n"
    "the network set-up fails.\n"
    "Any other argument is refused with a usage line on standard error and status 2: it starts\n"
    "no unit. Progress goes to standard output, errors to standard output or standard error.\n";

inline constexpr ToolTable talkbackdTool = {"talkbackd",      "option",       "talkbackd", "[--help | --version]",
                                            talkbackdOptions, talkbackdNotes, 12};

inline int talkbackdHelp(int, char**)
{
    toolUsage(talkbackdTool, stdout);
    return 0;
}

inline int talkbackdVersion(int, char**) { return toolVersion(talkbackdTool); }

// What the command line asks: talkbackdStart (no argument) to start the
// unit, otherwise the exit status of an option that answered, or 2 for
// anything else ("talkbackd: unknown argument ARG" and the usage line on
// standard error): a second unit started by a mistyped option would fight
// the first over the audio device.
inline constexpr int talkbackdStart = -1;
inline int talkbackdArgs(int argc, char** argv)
{
    if (argc <= 1)
        return talkbackdStart;
    if (argc == 2) {
        for (const ToolCommand& c : talkbackdOptions)
            if (c.name == argv[1])
                return c.run(1, argv + 1);
        if (toolAsksHelp(argv[1]))
            return talkbackdHelp(1, argv + 1);
    }
    int unknown = argc == 2 ? 1 : 2;
    fprintf(stderr, "talkbackd: unknown argument %s\nusage: %s %s\n", argv[unknown], talkbackdTool.usageName,
            talkbackdTool.synopsis);
    return 2;
}
