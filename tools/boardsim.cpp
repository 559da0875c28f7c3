// boardsim: the host simulator of the boards. One program, many commands;
// every command after `create` names the board root it works on.
#include "app/talkback.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "sim/board_create.h"
#include "tools/settings_tool.h"
#include "tools/tool_args.h"

#include <array>
#include <cstdio>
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
    "  env DIR SUBCOMMAND [ARGS]                            the settings tool on the board (env DIR --help)\n"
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
    SimBoardSpec spec{};
    if (role && strcmp(role, "decoder") == 0)
        spec = {true, boardIdDecoder};
    else if (role && strcmp(role, "encoder") == 0)
        spec = {false, boardId2D54};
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
        spec.boardId = static_cast<uint16_t>(id);
    }
    if (simCreateBoard(dir, spec) != 0)
        return 1;
    printf("board %s: %s, board id %04X\n", dir, spec.decoder ? "decoder" : "encoder", spec.boardId);
    return 0;
}

int daemon_main(int argc, char** argv)
{
    if (argc != 2)
        return usage();
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    return talkbackMain();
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

int env_main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    std::string prefix = std::string("boardsim env ") + argv[1];
    return settingsTool(prefix.c_str(), argc - 2, argv + 2);
}

struct Command {
    std::string_view name;
    int (*main)(int argc, char** argv);
};

constexpr std::array<Command, 5> commands = {{
    {"create", create_main},
    {"daemon", daemon_main},
    {"fpga", fpga_main},
    {"fault", fault_main},
    {"env", env_main},
}};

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
