// boardsim: the host simulator of the boards. One program, many commands;
// every command after `create` names the board root it works on. Here each
// command's arguments are read (their values by tools/sim_flag_values.h);
// the work is the simulator's rooms' (boardsim/boards, hw, units, demo).
#include "board/sim/fault_kinds.h"
#include "board/sim/board_processes.h"
#include "board/sim/sim_board.h"
#include "boardsim/boards/board_commands.h"
#include "boardsim/demo/demo.h"
#include "boardsim/hw/hw_command.h"
#include "boardsim/units/daemon_launch.h"
#include "boardsim/units/flood.h"
#include "boardsim/units/unit.h"
#include "tools/chip_tool.h"
#include "tools/maint_tool.h"
#include "tools/settings_tool.h"
#include "tools/sim_flag_values.h"
#include "tools/tool_args.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Declared ahead of its definition because the two need each other: the table's commands point to
// functions below that call usageOf, and usageOf searches the table.
extern const ToolTable boardsimTool;

// The one-line usage of a command, for input it cannot take: 2.
int usageOf(std::string_view name)
{
    // The usage printed is that of the matching command. A name absent from the table falls
    // through to the whole tool's usage, still with status 2.
    for (const ToolCommand& c : boardsimTool.commands)
        if (c.name == name)
            return toolWrongArgs(boardsimTool, c);
    toolUsage(boardsimTool, stderr);
    return 2;
}

// Each command's flags, in the order of its enum, as its usage shows them.
struct Create {
    // Each value is both a row of createOptions and an index into the parsed values. The last four
    // must stay consecutive and in this order, as create_main reaches them by counting on from
    // mtd1Size.
    enum { role, boardId, mtd1Size, mtd1EraseSize, mtd2Size, mtd2EraseSize };
};
// Other flash geometries, for tests: size and erase size of each partition.
constexpr ToolOption createOptions[] = {
    {Create::role, "--role", "decoder|encoder", "", ""},
    {Create::boardId, "--board-id", "HEX"},
    {Create::mtd1Size, "--mtd1-size", "BYTES", "[", "]", "--mtdN-size"},
    {Create::mtd1EraseSize, "--mtd1-erase-size", "BYTES", "[", "]", "--mtdN-erase-size"},
    {Create::mtd2Size, "--mtd2-size", "BYTES", "[", "]", ""},
    {Create::mtd2EraseSize, "--mtd2-erase-size", "BYTES", "[", "]", ""},
};

// argv[0] is the command's name and argv[1] the DIR, so flags are read from index 2. Flags that do
// not parse bring the usage; a bad value gives a plain 2.
int create_main(int argc, char** argv)
{
    ToolGiven g;
    if (!toolParseOptions("boardsim create", createOptions, argc, argv, 2, &g))
        return usageOf("create");
    SimBoardSpec kind{};
    // Called whether or not the two flags were given, so either pointer may be null. It comes
    // before the sizes, which then replace single fields of the kind it filled in.
    if (!simParseBoardKind("boardsim create", g.value[Create::role], g.value[Create::boardId], &kind))
        return 2;
    // In the order of the enum from mtd1Size on: --mtd2-size is row 4, so i is 2 and the number
    // goes to envFlash.size. A size not given leaves its field as it was.
    uint32_t* sizes[] = {&kind.mirrorFlash.size, &kind.mirrorFlash.eraseSize, &kind.envFlash.size,
                         &kind.envFlash.eraseSize};
    for (int i = 0; i < 4; ++i) {
        const ToolOption& o = createOptions[Create::mtd1Size + i];
        if (g.value[o.id] && !simParseFlashBytes("boardsim create", o.name, g.value[o.id], sizes[i]))
            return 2;
    }
    return simCreateCommand(argv[1], kind);
}

// The board is attached first because simRunDaemon is given no directory. A failed attach is
// status 1, apart from the 2 for wrong input.
int daemon_main(int, char** argv)
{
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    return simRunDaemon();
}

struct Hw {
    enum { in, signal, out, seconds, margin, player, drift, alsa };
};
// The brackets and bars are only for the usage text; the parse does not enforce them, so hw_main
// checks by hand which flags exclude each other.
constexpr ToolOption hwOptions[] = {
    {Hw::in, "--in", "IN.wav", "[", " |"},
    {Hw::signal, "--signal", nullptr, "", "]"},
    {Hw::out, "--out", "OUT.wav"},
    {Hw::seconds, "--seconds", "N"},
    {Hw::margin, "--margin-ms", "N"},
    {Hw::player, "--player", "drop|queue"},
    {Hw::drift, "--drift-ppm", "N"},
    {Hw::alsa, "--alsa", "DEVICE", "| DIR ", ""},
    // The sound card's form: its flags shown again.
    {Hw::out, {}},
    {Hw::margin, {}},
};

int hw_main(int argc, char** argv)
{
    constexpr const char* name = "boardsim hw";
    ToolGiven g;
    if (!toolParseOptions(name, hwOptions, argc, argv, 2, &g))
        return usageOf("hw");
    const auto& v = g.value;
    SimAudioHwOptions options;
    // A parser runs just for a flag that was given, so the others keep the defaults of
    // SimAudioHwOptions. The first bad value ends the chain.
    if ((v[Hw::seconds] && !simParseSeconds(name, v[Hw::seconds], &options.seconds)) ||
        (v[Hw::player] && !simParsePlayer(name, v[Hw::player], &options.player)) ||
        (v[Hw::drift] && !simParseDrift(name, v[Hw::drift], &options.driftPpm)))
        return 2;
    // Both flags are refused with --alsa instead of being ignored, so nobody takes a run on a
    // sound card for one with a set player or drift.
    if (v[Hw::alsa] && (v[Hw::player] || v[Hw::drift])) {
        fprintf(stderr,
                "boardsim hw: --player and --drift-ppm are for the file model; a sound card keeps its own clock "
                "and its player drops what is stale\n");
        return 2;
    }
    if (v[Hw::margin] && !simParseMargin(name, v[Hw::margin], &options.playDelayNanos))
        return 2;
    if (v[Hw::out])
        options.outWav = v[Hw::out];
    // --signal takes no value, so its entry in v stays null even when given; its presence has to
    // be read from g.given.
    if (v[Hw::in] && g.given[Hw::signal]) {
        fprintf(stderr, "boardsim hw: --in and --signal are two sources; give one\n");
        return 2;
    }
    // What remains allowed beside --alsa is --out and --margin-ms, the two flags the table shows
    // again for the sound card's form.
    if (v[Hw::alsa] && (v[Hw::in] || g.given[Hw::signal] || v[Hw::seconds])) {
        fprintf(stderr, "boardsim hw: --alsa captures from and plays to the sound card; --in, --signal and "
                        "--seconds are for files\n");
        return 2;
    }
    if (v[Hw::alsa] && !simAlsaNameGiven(name, v[Hw::alsa]))
        return 2;
    if (v[Hw::alsa])
        options.alsaDevice = v[Hw::alsa];
    // The source travels as a path, null when --in is absent, and a flag for the signal. Both may
    // be unset, but not both set.
    return simHwCommand(argv[1], options, v[Hw::in], g.given[Hw::signal]);
}

struct Unit {
    enum { role, peer, alsa, board, realNetwork, seconds, margin };
};
constexpr ToolOption unitOptions[] = {
    {Unit::role, "--role", "decoder|encoder", "", ""},
    {Unit::peer, "--peer", "ADDRESS", "", ""},
    {Unit::alsa, "--alsa", "DEVICE"},
    {Unit::board, "--board", "DIR"},
    {Unit::realNetwork, "--real-network"},
    {Unit::seconds, "--seconds", "N"},
    {Unit::margin, "--margin-ms", "N"},
};

// There is no DIR here, so flags start at index 1; a board directory comes through --board
// instead.
int unit_main(int argc, char** argv)
{
    constexpr const char* name = "boardsim unit";
    ToolGiven g;
    if (!toolParseOptions(name, unitOptions, argc, argv, 1, &g))
        return usageOf("unit");
    const auto& v = g.value;
    SimUnitOptions options;
    // Role and peer are checked in one call, made even when a flag is missing, so it may be handed
    // nulls. The optional values are parsed after it and only when given.
    if (!simParseUnitRole(name, v[Unit::role], v[Unit::peer], &options.decoder) ||
        (v[Unit::alsa] && !simAlsaNameGiven(name, v[Unit::alsa])) ||
        (v[Unit::seconds] && !simParseSeconds(name, v[Unit::seconds], &options.seconds)) ||
        (v[Unit::margin] && !simParseMargin(name, v[Unit::margin], &options.playMarginNanos)))
        return 2;
    options.peer = v[Unit::peer];
    options.realNetwork = g.given[Unit::realNetwork];
    if (v[Unit::alsa])
        options.alsaDevice = v[Unit::alsa];
    if (v[Unit::board])
        options.board = v[Unit::board];
    return simRunUnit(options);
}

struct Demo {
    enum {
        in,
        out,
        alsa,
        seconds,
        margin,
        player,
        drift,
        noRealtime,
        netns,
        multicast,
        encoders,
        network,
        seed,
        csv,
        keep,
        quiet
    };
};
// Brackets nest across rows, so they must balance over the table and not within a row. From
// --netns to --seed the usage reads [--netns [--multicast [--encoders N]] [--network PROFILE
// [--seed N]]]: five opened, and the last three closed by the seed row.
constexpr ToolOption demoOptions[] = {
    {Demo::in, "--in", "IN.wav"},
    {Demo::out, "--out", "OUT.wav"},
    {Demo::alsa, "--alsa", "DEVICE"},
    {Demo::seconds, "--seconds", "N"},
    {Demo::margin, "--margin-ms", "N"},
    {Demo::player, "--player", "drop|queue"},
    {Demo::drift, "--drift-ppm", "N"},
    {Demo::noRealtime, "--no-realtime"},
    {Demo::netns, "--netns", nullptr, "[", ""},
    {Demo::multicast, "--multicast", nullptr, "[", ""},
    {Demo::encoders, "--encoders", "N", "[", "]]"},
    {Demo::network, "--network", "PROFILE", "[", ""},
    {Demo::seed, "--seed", "N", "[", "]]]"},
    {Demo::csv, "--csv", "FILE"},
    {Demo::keep, "--keep", "DIR"},
    {Demo::quiet, "--quiet"},
};

int demo_main(int argc, char** argv)
{
    constexpr const char* name = "boardsim demo";
    ToolGiven g;
    if (!toolParseOptions(name, demoOptions, argc, argv, 1, &g))
        return usageOf("demo");
    const auto& v = g.value;
    // The fields csvPath, inWav, outWav, keepDir and alsaDevice must keep one common type: the
    // loop over text flags below lists them as pairs in one braced list, whose elements have to be
    // of equal type.
    SimDemoOptions options;
    // Parsed into a local because the demo's options hold a yes or no instead of a SimPlayer.
    // Without --player it stays drop, and queuePlayer becomes false.
    SimPlayer played = SimPlayer::drop;
    if ((v[Demo::seconds] && !simParseSeconds(name, v[Demo::seconds], &options.seconds)) ||
        (v[Demo::margin] && !simParseMargin(name, v[Demo::margin], &options.playMarginNanos)) ||
        (v[Demo::player] && !simParsePlayer(name, v[Demo::player], &played)) ||
        (v[Demo::drift] && !simParseDrift(name, v[Demo::drift], &options.driftPpm)) ||
        (v[Demo::encoders] && !simParseEncoders(name, v[Demo::encoders], &options.encoders)))
        return 2;
    options.queuePlayer = played == SimPlayer::queue;
    if (v[Demo::network] && !simParseNetwork(name, v[Demo::network], &options.network, &options.networkProfile))
        return 2;
    // A seed without a network model would change nothing, so it is refused before its value is
    // even parsed.
    if (v[Demo::seed] && !v[Demo::network]) {
        fprintf(stderr, "boardsim demo: --seed needs --network: it seeds the network model's random draws\n");
        return 2;
    }
    if ((v[Demo::seed] && !simParseSeed(name, v[Demo::seed], &options.networkSeed)) ||
        (v[Demo::alsa] && !simAlsaNameGiven(name, v[Demo::alsa])))
        return 2;
    // Each text flag into its option, when given.
    for (auto [flag, option] : {std::pair{Demo::csv, &options.csvPath}, std::pair{Demo::in, &options.inWav},
                                std::pair{Demo::out, &options.outWav}, std::pair{Demo::keep, &options.keepDir},
                                std::pair{Demo::alsa, &options.alsaDevice}})
        if (v[flag])
            *option = v[flag];
    options.multicast = g.given[Demo::multicast];
    options.netns = g.given[Demo::netns];
    // These last two flags switch something off, hence the negation: without --quiet and
    // --no-realtime both options are true.
    options.progress = !g.given[Demo::quiet];
    options.realtime = !g.given[Demo::noRealtime];
    return simRunDemo(options);
}

struct Flood {
    enum { rate, seconds, frames };
};
constexpr ToolOption floodOptions[] = {
    {Flood::rate, "--rate", "N"},
    {Flood::seconds, "--seconds", "N"},
    {Flood::frames, "--frames", "N"},
};

int flood_main(int argc, char** argv)
{
    ToolGiven g;
    if (!toolParseOptions("boardsim flood", floodOptions, argc, argv, 1, &g))
        return usageOf("flood");
    SimFloodOptions options;
    // Indexed by the option's id, so the order must follow the enum: --frames is 2 and lands in
    // framesPerSecond. Adding a flag needs an entry here as well.
    double* targets[] = {&options.rate, &options.seconds, &options.framesPerSecond};
    // A number that is refused brings the command's usage after the parser's answer, where the
    // other commands return a plain 2.
    for (const ToolOption& o : floodOptions)
        if (g.value[o.id] && !simParseFloodNumber("boardsim flood", o.name, g.value[o.id], targets[o.id]))
            return usageOf("flood");
    return simRunFlood(options);
}

// Every lookup such as v[Hw::out] relies on a named row standing at the index equal to its id.
// Checking it at compile time means a row inserted out of place stops the build instead of handing
// one flag's value to another.
static_assert(toolOptionsInOrder(createOptions) && toolOptionsInOrder(hwOptions) && toolOptionsInOrder(unitOptions) &&
              toolOptionsInOrder(demoOptions) && toolOptionsInOrder(floodOptions));

// argv[2] is read before argc is tested, which relies on the minimum of 3 arguments in the
// commands table. argc counts the command's name too: "fpga DIR read 0x06" has 4, a write 5.
int fpga_main(int argc, char** argv)
{
    bool read = strcmp(argv[2], "read") == 0 && argc == 4;
    bool write = strcmp(argv[2], "write") == 0 && argc == 5;
    if (!read && !write)
        return usageOf("fpga");
    uint32_t address;
    unsigned long value = 0;
    if (!simParseFpgaOffset("boardsim fpga", argv[3], &address))
        return 2;
    // The limit of 0xFFFF is what makes the narrowing to uint16_t below lossless. For a read,
    // value stays 0.
    if (write && !parseNumber(argv[4], 0xFFFF, &value)) {
        fprintf(stderr, "boardsim fpga: VALUE must be a 16-bit number, not %s\n", argv[4]);
        return 2;
    }
    return simFpgaCommand(argv[1], address, write, static_cast<uint16_t>(value));
}

// The table admits 2 to 4 arguments, but 3 fit neither form: "fault DIR set KIND" has an argc of 4
// and gets the usage.
int fault_main(int argc, char** argv)
{
    bool clear = strcmp(argv[2], "clear") == 0 && argc == 3;
    bool set = strcmp(argv[2], "set") == 0 && argc == 5;
    if (!clear && !set)
        return usageOf("fault");
    // Clearing is expressed as two null pointers, so a set must pass both its kind and its path.
    return simFaultCommand(argv[1], set ? argv[3] : nullptr, set ? argv[4] : nullptr);
}

// A tool of the board's on the board DIR (chip, maintenance): its own usage
// for "help" and for no subcommand.
int boardTool(int argc, char** argv, const char* name, void (*usage)(const char*, bool),
              int (*run)(const char*, const char*, int, char**))
{
    std::string usageName = std::string(name) + " DIR";
    // Asked before the board is attached, so "boardsim ctl help" works without any board. It also
    // means a directory named plainly help cannot be given as DIR.
    if (argc >= 2 && (toolAsksHelp(argv[1]) || strcmp(argv[1], "help") == 0)) {
        usage(usageName.c_str(), true);
        return 0;
    }
    if (argc < 3) {
        usage(usageName.c_str(), false);
        return 2;
    }
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    // Two entries are dropped so that the tool finds its subcommand at argv[0], just as the
    // standalone boardctl and boardmaint hand it over.
    return run(name, usageName.c_str(), argc - 2, argv + 2);
}

int ctl_main(int argc, char** argv) { return boardTool(argc, argv, "boardsim ctl", chipToolUsage, chipToolMain); }

int env_main(int argc, char** argv)
{
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    // Holds the directory actually given, where boardTool puts the word DIR. The string must live
    // until settingsTool returns, since only its characters are passed.
    std::string prefix = std::string("boardsim env ") + argv[1];
    return settingsTool(prefix.c_str(), argc - 2, argv + 2);
}

int maint_main(int argc, char** argv) { return boardTool(argc, argv, "boardsim maint", maintToolUsage, maintToolMain); }

int flash_main(int argc, char** argv)
{
    unsigned long offset = 0;
    // Stands for the whole partition when LENGTH is left out: partition sizes are 32-bit, so none
    // can be longer.
    unsigned long length = 0xFFFFFFFFul;
    // An argument is parsed only when present, and OFFSET first; either one failing gives the same
    // message.
    if ((argc > 3 && !parseNumber(argv[3], 0xFFFFFFFFul, &offset)) ||
        (argc > 4 && !parseNumber(argv[4], 0xFFFFFFFFul, &length))) {
        fprintf(stderr, "boardsim flash: OFFSET and LENGTH are numbers of bytes (decimal, or hexadecimal with 0x)\n");
        return 2;
    }
    return simFlashCommand(argv[1], argv[2], offset, length);
}

int sibling_main(int argc, char** argv)
{
    if (argc != 3)
        return usageOf("sibling");
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    return simRunStandIn(argv[2]);
}

// The two numbers are the least and greatest count of arguments after the command's name, -1
// setting no upper bound; commands with flags use that and let the parse refuse what it does not
// know. Handlers read argv[1] and argv[2] on the strength of the minimum, so lowering one means
// checking its handler.
const ToolCommand commands[] = {
    {"create", "DIR",
     "make a new simulated board in DIR; its flash partitions mtd1 (1 MiB) and mtd2 (64 KiB), in 64 KiB erase "
     "blocks, unless given",
     1, -1, create_main, false, createOptions},
    {"daemon", "DIR", "run the talkback daemon on the board", 1, 1, daemon_main},
    {"fpga", "DIR read OFFSET | DIR write OFFSET VALUE", "read or write a 16-bit FPGA register", 3, 4, fpga_main},
    {"fault", "DIR set KIND PATH | DIR clear",
     "make calls on PATH fail (KIND: one of those boardsim --help lists), or remove every fault switch", 2, 4,
     fault_main},
    {"hw", "DIR",
     "run the board's audio hardware: capture from IN.wav or the built-in signal, play into OUT.wav, each frame N ms "
     "(default 40) after it was written; --player queue plays every frame it is handed, in order, however late "
     "(default drop: a frame that waited well past the margin is dropped); --drift-ppm N runs the capture clock N "
     "ppm fast (negative: slow); or capture from and play to the ALSA device DEVICE (aplay -L lists them; "
     "\"default\" is the machine's own), timed by its clock, a stream starting with a frame that has waited N ms, "
     "OUT.wav recording what it played",
     1, -1, hw_main, false, hwOptions},
    {"unit", "",
     "one unit on this machine's sound card (ALSA DEVICE, default: default): a board (a temporary one unless "
     "given), its PEER_IP, the audio hardware and the daemon, a line of figures a second, until Ctrl-C or N "
     "seconds; --real-network lets it send to a peer off loopback from this machine's own network; an Encoder "
     "starts to play with a frame that has waited N ms (default 40)",
     0, -1, unit_main, false, unitOptions},
    {"demo", "",
     "two units streaming talkback audio, with a report and a picture OUT.svg beside OUT.wav; --alsa: the Encoder "
     "plays to the ALSA device DEVICE too, timed by its clock; --encoders N (1 to 64): one Decoder and N Encoders on "
     "a multicast group, playing into OUT-1.wav to OUT-N.wav (OUT.wav for one); --player and --drift-ppm as for hw: "
     "the Encoders' players, the Decoder's capture clock; --network: a model of the network "
     "between the Decoder and the Encoders, PROFILE lan, wifi or bad-wifi, or KEY=VALUE items after a profile or "
     "alone: delay=TIME (every packet's least delay), jitter=TIME (up to that much more), loss=RATE%, "
     "loss-burst=PACKETS (mean run of losses), dup=RATE%, reorder=RATE% (overtaken by the next packet), "
     "hold=TIME/TIME (nothing passes for the first TIME once in the second, then all at once); TIME with its unit "
     "(ns, us, ms, s); --seed N (default 1): its random draws, the same on every machine; --csv: one row per frame; "
     "--keep DIR: the boards and logs kept in DIR; --quiet: no progress line each second, only the report",
     0, -1, demo_main, false, demoOptions},
    {"flood", "",
     "an Encoder unit on loopback receiving its peer's frames (N a second, default one a frame time, 5.2) among N "
     "flood datagrams a second, with a report; frames faster than one a frame time are more than the device can "
     "play on time, and the Encoder drops the surplus as late",
     0, -1, flood_main, false, floodOptions},
    {"ctl", "DIR SUBCOMMAND [ARGS]", "the chip tool on the board (ctl DIR --help lists the subcommands)", 1, -1,
     ctl_main, true},
    {"env", "DIR SUBCOMMAND [ARGS]", "the settings tool on the board (env DIR --help lists the subcommands)", 2, -1,
     env_main},
    {"maint", "DIR SUBCOMMAND [ARGS]", "the maintenance tool on the board (maint DIR --help lists the subcommands)", 1,
     -1, maint_main, true},
    {"flash", "DIR NODE [OFFSET [LENGTH]]",
     "a hex dump of the flash partition NODE (mtd1, mtd2), whole or LENGTH bytes from OFFSET", 2, 4, flash_main},
    {"sibling", "DIR NAME",
     "run a stand-in for the board's daemon NAME (ravid, sonod) until a signal ends it: the board's killall, pidof and "
     "reboot see it",
     2, 2, sibling_main},
};

// After the commands: the fault kinds, from their table.
std::string notesText()
{
    std::string notes = "Fault KINDs (a node is missing when its file is removed from DIR/dev):\n";
    // Built as a string: an effect may be longer than any fixed row. The
    // kinds in a column as wide as the longest, so none runs into its effect.
    size_t kindColumn = 0;
    // One more than the longest kind. With a longest of 9 the column is 10, and each effect starts
    // after 2 + 10 + 1 = 13 characters.
    for (const SimFaultKind& k : simFaultKinds)
        kindColumn = std::max(kindColumn, k.kind.size() + 1);
    for (const SimFaultKind& k : simFaultKinds) {
        std::string kind(k.kind);
        // Pads with spaces; the column is wider than each kind, so resize cannot cut one short.
        kind.resize(kindColumn, ' ');
        notes += "  " + kind + " " + std::string(k.effect) + "\n";
    }
    notes += "OFFSET is the register's offset in the FPGA window (0x06 is the board id); numbers are\n"
             "decimal, or hexadecimal with 0x.\n";
    return notes;
}
// Must stay above boardsimTool: objects in one source file are initialised in order of definition,
// and the table takes this string's c_str(). The text must not change afterwards, as that could
// leave the pointer dangling.
const std::string notes = notesText();

const ToolTable boardsimTool = {"boardsim", "command", "boardsim", "COMMAND DIR [ARGS]", commands, notes.c_str(), 52};

}   // namespace

int main(int argc, char** argv)
{
    // Line buffering makes each line appear at once even when output goes to a pipe or a log. It
    // has to be set before anything is written to stdout.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Dropping the program's name puts the command at argv[0] for the handlers, which is why they
    // find DIR at argv[1].
    return toolDispatch(boardsimTool, argc - 1, argv + 1);
}
