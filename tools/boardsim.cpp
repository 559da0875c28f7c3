// boardsim: the host simulator of the boards. One program, many commands;
// every command after `create` names the board root it works on.
#include "app/talkback.h"
#include "board/sim/board_processes.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "sim/audio_hw.h"
#include "sim/board_create.h"
#include "sim/daemon_launch.h"
#include "sim/demo.h"
#include "sim/test_signal.h"
#include "sim/wav.h"
#include "tools/chip_tool.h"
#include "tools/maint_tool.h"
#include "tools/settings_tool.h"
#include "tools/tool_args.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* usageText =
    "usage: boardsim COMMAND DIR [ARGS]\n"
    "  create DIR --role decoder|encoder [--board-id HEX]   make a new simulated board in DIR\n"
    "  daemon DIR                                           run the talkback daemon on the board\n"
    "  fpga DIR read OFFSET                                 read a 16-bit FPGA register\n"
    "  fpga DIR write OFFSET VALUE                          write a 16-bit FPGA register\n"
    "  fault DIR set KIND PATH                              make a device path fail (KIND: refuse-open, refuse-mknod)\n"
    "  fault DIR clear                                      remove every fault switch\n"
    "  hw DIR [--in IN.wav | --signal] [--out OUT.wav] [--seconds N]\n"
    "                                                       run the board's audio hardware: capture from IN.wav or\n"
    "                                                       the built-in signal, play into OUT.wav\n"
    "  demo [--in IN.wav] [--out OUT.wav] [--seconds N] [--multicast] [--netns] [--keep DIR]\n"
    "                                                       two units streaming talkback audio, with a report\n"
    "  ctl DIR SUBCOMMAND [ARGS]                            the chip tool on the board (ctl --help lists them)\n"
    "  chip nodes also take the faults refuse-ioctl and refuse-REQUEST, REQUEST one of message,\n"
    "  wr-mode, rd-mode, wr-bits, rd-bits, wr-speed, rd-speed (spidev), read, write (bridges),\n"
    "  command (/dev/codec); a node is missing when its file is removed from DIR/dev\n"
    "  env DIR SUBCOMMAND [ARGS]                            the settings tool on the board (env DIR --help)\n"
    "  maint DIR SUBCOMMAND [ARGS]                          the maintenance tool on the board (maint DIR --help)\n"
    "  sibling DIR NAME                                     run a stand-in for the board's daemon NAME (ravid,\n"
    "                                                       sonod) until a signal ends it: the board's killall,\n"
    "                                                       pidof and reboot see it\n"
    "OFFSET is the register's offset in the FPGA window (0x06 is the board id); numbers are\n"
    "decimal, or hexadecimal with 0x.\n";

int usage()
{
    fputs(usageText, stderr);
    return 2;
}

int create_main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const char* dir = argv[1];
    const char* role = nullptr;
    const char* boardId = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--role") == 0 && i + 1 < argc)
            role = argv[++i];
        else if (strcmp(argv[i], "--board-id") == 0 && i + 1 < argc)
            boardId = argv[++i];
        else {
            fprintf(stderr, "boardsim create: unknown argument %s\n", argv[i]);
            return usage();
        }
    }
    SimBoardSpec kind{};
    if (role && strcmp(role, "decoder") == 0)
        kind = {true, boardIdDecoder};
    else if (role && strcmp(role, "encoder") == 0)
        kind = {false, boardId2D54};
    else {
        fprintf(stderr, "boardsim create: --role decoder or --role encoder is needed\n");
        return 2;
    }
    if (boardId) {
        unsigned long id;
        if (!parseHex(boardId, 0xFFFF, &id)) {
            fprintf(stderr, "boardsim create: --board-id takes a 16-bit hexadecimal number, not %s\n", boardId);
            return 2;
        }
        kind.boardId = static_cast<uint16_t>(id);
    }
    if (simCreateBoard(dir, kind) != 0)
        return 1;
    printf("board %s: %s, board id %04X\n", dir, kind.decoder ? "decoder" : "encoder", kind.boardId);
    return 0;
}

int daemon_main(int argc, char** argv)
{
    if (argc != 2)
        return usage();
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    return simRunDaemon();
}

bool parseSeconds(const char* text, double* seconds)
{
    char* end = nullptr;
    double v = strtod(text, &end);
    if (end == text || *end != '\0' || !(v > 0 && v <= 3600)) {
        fprintf(stderr, "boardsim: --seconds takes a number of seconds from 1 to 3600, not %s\n", text);
        return false;
    }
    *seconds = v;
    return true;
}

int hw_main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    SimAudioHwOptions options;
    const char* in = nullptr;
    bool signal = false;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--in") == 0 && i + 1 < argc)
            in = argv[++i];
        else if (strcmp(argv[i], "--signal") == 0)
            signal = true;
        else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            options.outWav = argv[++i];
        else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &options.seconds))
                return 2;
        } else {
            fprintf(stderr, "boardsim hw: unknown argument %s\n", argv[i]);
            return usage();
        }
    }
    if (in && signal) {
        fprintf(stderr, "boardsim hw: --in and --signal are two sources; give one\n");
        return 2;
    }
    std::string why;
    if (in && !wavRead(in, &options.source, &why)) {
        fprintf(stderr, "boardsim hw: %s\n", why.c_str());
        return 2;
    }
    if (signal)
        options.source = simTestSignal();
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    return simAudioHwRun(options);
}

int demo_main(int argc, char** argv)
{
    SimDemoOptions options;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--in") == 0 && i + 1 < argc)
            options.inWav = argv[++i];
        else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            options.outWav = argv[++i];
        else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &options.seconds))
                return 2;
        } else if (strcmp(argv[i], "--multicast") == 0)
            options.multicast = true;
        else if (strcmp(argv[i], "--netns") == 0)
            options.netns = true;
        else if (strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            options.keepDir = argv[++i];
        else if (strcmp(argv[i], "--quiet") == 0)
            options.progress = false;
        else {
            fprintf(stderr, "boardsim demo: unknown argument %s\n", argv[i]);
            return usage();
        }
    }
    return simRunDemo(options);
}

bool parseOffset(const char* text, uint32_t* address)
{
    unsigned long off;
    if (!parseNumber(text, fpgaBanks[1].length - 2, &off) || (off & 1)) {
        fprintf(stderr, "boardsim fpga: OFFSET must be an even offset below 0x%X, not %s\n", fpgaBanks[1].length,
                text);
        return false;
    }
    *address = FPGA_BASE + static_cast<uint32_t>(off);
    return true;
}

int fpga_main(int argc, char** argv)
{
    if (argc < 4)
        return usage();
    bool read = strcmp(argv[2], "read") == 0 && argc == 4;
    bool write = strcmp(argv[2], "write") == 0 && argc == 5;
    if (!read && !write)
        return usage();
    uint32_t address;
    unsigned long value = 0;
    if (!parseOffset(argv[3], &address))
        return 2;
    if (write && !parseNumber(argv[4], 0xFFFF, &value)) {
        fprintf(stderr, "boardsim fpga: VALUE must be a 16-bit number, not %s\n", argv[4]);
        return 2;
    }
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    mapFpgaBanks();
    if (write)
        fpgaWrite16(address, value);
    else
        printf("0x%04X\n", fpgaRead16(address));
    return 0;
}

int fault_main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    if (strcmp(argv[2], "clear") == 0 && argc == 3)
        return simClearFaults() == 0 ? 0 : 1;
    if (strcmp(argv[2], "set") == 0 && argc == 5)
        return simSetFault(argv[3], argv[4]) == 0 ? 0 : 1;
    return usage();
}

int ctl_main(int argc, char** argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "help") == 0)) {
        chipToolUsage("boardsim ctl DIR", true);
        return 0;
    }
    if (argc < 3) {
        chipToolUsage("boardsim ctl DIR", false);
        return 2;
    }
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    return chipToolMain("boardsim ctl", "boardsim ctl DIR", argc - 2, argv + 2);
}

int env_main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    std::string prefix = std::string("boardsim env ") + argv[1];
    return settingsTool(prefix.c_str(), argc - 2, argv + 2);
}

int maint_main(int argc, char** argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "help") == 0)) {
        maintToolUsage("boardsim maint DIR", true);
        return 0;
    }
    if (argc < 3) {
        maintToolUsage("boardsim maint DIR", false);
        return 2;
    }
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    return maintToolMain("boardsim maint", "boardsim maint DIR", argc - 2, argv + 2);
}

int sibling_main(int argc, char** argv)
{
    if (argc != 3)
        return usage();
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    return simRunStandIn(argv[2]);
}

struct Command {
    std::string_view name;
    int (*main)(int argc, char** argv);
};

constexpr Command commands[] = {
    {"create", create_main},
    {"daemon", daemon_main},
    {"fpga", fpga_main},
    {"fault", fault_main},
    {"hw", hw_main},
    {"demo", demo_main},
    {"ctl", ctl_main},
    {"env", env_main},
    {"maint", maint_main},
    {"sibling", sibling_main},
};

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
        return usage();
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "help") == 0) {
        fputs(usageText, stdout);
        return 0;
    }
    for (const Command& c : commands)
        if (c.name == argv[1])
            return c.main(argc - 1, argv + 1);
    fprintf(stderr, "boardsim: unknown command %s\n", argv[1]);
    return usage();
}
