// boardsim: the host simulator of the boards. One program, many commands;
// every command after `create` names the board root it works on.
#include "app/talkback.h"
#include "board/sim/fault_kinds.h"
#include "board/sim/board_processes.h"
#include "board/sim/device_models.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "boardsim/hw/alsa_hw.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/boards/board_create.h"
#include "boardsim/units/daemon_launch.h"
#include "boardsim/demo/demo.h"
#include "boardsim/boards/flash_dump.h"
#include "boardsim/units/flood.h"
#include "boardsim/net/net_model.h"
#include "boardsim/hw/test_signal.h"
#include "boardsim/units/unit.h"
#include "boardsim/hw/wav.h"
#include "tools/chip_tool.h"
#include "tools/maint_tool.h"
#include "tools/settings_tool.h"
#include "tools/tool_args.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

extern const ToolTable boardsimTool;

// The one-line usage of a command, for input it cannot take: 2.
int usageOf(std::string_view name)
{
    for (const ToolCommand& c : boardsimTool.commands)
        if (c.name == name)
            return toolWrongArgs(boardsimTool, c);
    toolUsage(boardsimTool, stderr);
    return 2;
}

// A flash size flag's value into *bytes: false after a message.
bool parseFlashBytes(const char* flag, const char* text, uint32_t* bytes)
{
    unsigned long v;
    if (!parseNumber(text, 0xFFFFFFFFul, &v)) {
        fprintf(stderr, "boardsim create: %s takes a number of bytes (decimal, or hexadecimal with 0x), not %s\n",
                flag, text);
        return false;
    }
    *bytes = static_cast<uint32_t>(v);
    return true;
}

int create_main(int argc, char** argv)
{
    const char* dir = argv[1];
    const char* role = nullptr;
    const char* boardId = nullptr;
    // Other flash geometries, for tests: size and erase size of each partition.
    const char* flash[4] = {};
    const ToolFlag flags[] = {{"--role", &role, nullptr},
                              {"--board-id", &boardId, nullptr},
                              {"--mtd1-size", &flash[0], nullptr},
                              {"--mtd1-erase-size", &flash[1], nullptr},
                              {"--mtd2-size", &flash[2], nullptr},
                              {"--mtd2-erase-size", &flash[3], nullptr}};
    if (!toolParseFlags("boardsim create", flags, argc, argv, 2))
        return usageOf("create");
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
    uint32_t* sizes[4] = {&kind.mirrorFlash.size, &kind.mirrorFlash.eraseSize, &kind.envFlash.size,
                          &kind.envFlash.eraseSize};
    for (int i = 0; i < 4; ++i)
        if (flash[i] && !parseFlashBytes(flags[i + 2].name.data(), flash[i], sizes[i]))
            return 2;
    if (std::string why = simBoardFlashProblem(kind); !why.empty()) {
        fprintf(stderr, "boardsim create: %s\n", why.c_str());
        return 2;
    }
    if (simCreateBoard(dir, kind) != 0)
        return 1;
    printf("board %s: %s, board id %04X\n", dir, kind.decoder ? "decoder" : "encoder", kind.boardId);
    return 0;
}

int daemon_main(int, char** argv)
{
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    return simRunDaemon();
}

bool parseSeconds(const char* tool, const char* text, double* seconds)
{
    char* end = nullptr;
    double v = strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= 1 && v <= 3600)) {
        fprintf(stderr, "%s: --seconds takes a number of seconds from 1 to 3600, not %s\n", tool, text);
        return false;
    }
    *seconds = v;
    return true;
}

// The player's margin, from a frame's write-frame to its play-out.
bool parseMargin(const char* tool, const char* text, uint64_t* nanos)
{
    unsigned long msValue = 0;
    if (!parseNumber(text, 10000, &msValue) || msValue < 1) {
        fprintf(stderr, "%s: --margin-ms takes a whole number of milliseconds from 1 to 10000, not %s\n", tool, text);
        return false;
    }
    *nanos = msValue * 1000000ull;
    return true;
}

// --player drop|queue: what the played side does with frames that waited too long.
bool parsePlayer(const char* tool, const char* text, SimPlayer* player)
{
    if (strcmp(text, "drop") == 0 || strcmp(text, "queue") == 0) {
        *player = strcmp(text, "queue") == 0 ? SimPlayer::queue : SimPlayer::drop;
        return true;
    }
    fprintf(stderr, "%s: --player takes drop or queue, not %s\n", tool, text);
    return false;
}

// --drift-ppm N: a whole number of parts per million, -10000 to 10000.
bool parseDrift(const char* tool, const char* text, double* ppm)
{
    char* end = nullptr;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || n < -10000 || n > 10000) {
        fprintf(stderr, "%s: --drift-ppm takes a whole number of parts per million from -10000 to 10000, not %s\n",
                tool, text);
        return false;
    }
    *ppm = static_cast<double>(n);
    return true;
}

// An --alsa value names a device; an empty one is refused.
bool alsaNameGiven(const char* tool, const char* alsa)
{
    if (*alsa != '\0')
        return true;
    fprintf(stderr, "%s: --alsa takes an ALSA device name (aplay -L lists them), such as default\n", tool);
    return false;
}

int hw_main(int argc, char** argv)
{
    SimAudioHwOptions options;
    const char* in = nullptr;
    const char* out = nullptr;
    const char* seconds = nullptr;
    const char* margin = nullptr;
    const char* alsa = nullptr;
    const char* player = nullptr;
    const char* drift = nullptr;
    bool signal = false;
    const ToolFlag flags[] = {{"--in", &in, nullptr},
                              {"--signal", nullptr, &signal},
                              {"--alsa", &alsa, nullptr},
                              {"--out", &out, nullptr},
                              {"--seconds", &seconds, nullptr},
                              {"--margin-ms", &margin, nullptr},
                              {"--player", &player, nullptr},
                              {"--drift-ppm", &drift, nullptr}};
    if (!toolParseFlags("boardsim hw", flags, argc, argv, 2))
        return usageOf("hw");
    if (seconds && !parseSeconds("boardsim hw", seconds, &options.seconds))
        return 2;
    if (player && !parsePlayer("boardsim hw", player, &options.player))
        return 2;
    if (drift && !parseDrift("boardsim hw", drift, &options.driftPpm))
        return 2;
    if (alsa && (player || drift)) {
        fprintf(stderr, "boardsim hw: --player and --drift-ppm are for the file model; a sound card keeps its own clock "
                        "and its player drops what is stale\n");
        return 2;
    }
    if (margin && !parseMargin("boardsim hw", margin, &options.playDelayNanos))
        return 2;
    if (out)
        options.outWav = out;
    if (in && signal) {
        fprintf(stderr, "boardsim hw: --in and --signal are two sources; give one\n");
        return 2;
    }
    if (alsa && (in || signal || seconds)) {
        fprintf(stderr, "boardsim hw: --alsa captures from and plays to the sound card; --in, --signal and "
                        "--seconds are for files\n");
        return 2;
    }
    if (alsa) {
        if (!alsaNameGiven("boardsim hw", alsa))
            return 2;
        if (!simAlsaAvailable())
            return simAlsaHwRun(options);   // says why
        options.alsaDevice = alsa;
        if (simAttachBoard(argv[1]) != 0)
            return 1;
        return simAlsaHwRun(options);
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

int unit_main(int argc, char** argv)
{
    SimUnitOptions options;
    const char* role = nullptr;
    const char* peer = nullptr;
    const char* alsa = nullptr;
    const char* board = nullptr;
    const char* seconds = nullptr;
    const char* margin = nullptr;
    const ToolFlag flags[] = {{"--role", &role, nullptr},
                              {"--peer", &peer, nullptr},
                              {"--alsa", &alsa, nullptr},
                              {"--board", &board, nullptr},
                              {"--seconds", &seconds, nullptr},
                              {"--margin-ms", &margin, nullptr},
                              {"--real-network", nullptr, &options.realNetwork}};
    if (!toolParseFlags("boardsim unit", flags, argc, argv, 1))
        return usageOf("unit");
    if (!role || (strcmp(role, "decoder") != 0 && strcmp(role, "encoder") != 0)) {
        fprintf(stderr, "boardsim unit: --role decoder or --role encoder is needed\n");
        return 2;
    }
    if (!peer || *peer == '\0') {
        fprintf(stderr, "boardsim unit: --peer ADDRESS is needed: the other unit's address\n");
        return 2;
    }
    if (alsa && !alsaNameGiven("boardsim unit", alsa))
        return 2;
    if (seconds && !parseSeconds("boardsim unit", seconds, &options.seconds))
        return 2;
    if (margin && !parseMargin("boardsim unit", margin, &options.playMarginNanos))
        return 2;
    options.decoder = strcmp(role, "decoder") == 0;
    options.peer = peer;
    if (alsa)
        options.alsaDevice = alsa;
    if (board)
        options.board = board;
    return simRunUnit(options);
}

int demo_main(int argc, char** argv)
{
    SimDemoOptions options;
    const char* in = nullptr;
    const char* out = nullptr;
    const char* seconds = nullptr;
    const char* keep = nullptr;
    const char* csv = nullptr;
    const char* encoders = nullptr;
    const char* margin = nullptr;
    const char* alsa = nullptr;
    const char* player = nullptr;
    const char* drift = nullptr;
    const char* network = nullptr;
    const char* seed = nullptr;
    bool quiet = false, normalPriority = false;
    const ToolFlag flags[] = {{"--in", &in, nullptr},
                              {"--out", &out, nullptr},
                              {"--alsa", &alsa, nullptr},
                              {"--seconds", &seconds, nullptr},
                              {"--margin-ms", &margin, nullptr},
                              {"--player", &player, nullptr},
                              {"--drift-ppm", &drift, nullptr},
                              {"--no-realtime", nullptr, &normalPriority},
                              {"--multicast", nullptr, &options.multicast},
                              {"--netns", nullptr, &options.netns},
                              {"--encoders", &encoders, nullptr},
                              {"--network", &network, nullptr},
                              {"--seed", &seed, nullptr},
                              {"--csv", &csv, nullptr},
                              {"--keep", &keep, nullptr},
                              {"--quiet", nullptr, &quiet}};
    if (!toolParseFlags("boardsim demo", flags, argc, argv, 1))
        return usageOf("demo");
    if (seconds && !parseSeconds("boardsim demo", seconds, &options.seconds))
        return 2;
    if (margin && !parseMargin("boardsim demo", margin, &options.playMarginNanos))
        return 2;
    SimPlayer played = SimPlayer::drop;
    if (player && !parsePlayer("boardsim demo", player, &played))
        return 2;
    options.queuePlayer = played == SimPlayer::queue;
    if (drift && !parseDrift("boardsim demo", drift, &options.driftPpm))
        return 2;
    if (encoders) {
        unsigned long n = 0;
        if (!parseNumber(encoders, simDemoMaxEncoders, &n) || n < 1) {
            fprintf(stderr, "boardsim demo: --encoders takes a number of Encoders from 1 to %d, not %s\n",
                    simDemoMaxEncoders, encoders);
            return 2;
        }
        options.encoders = static_cast<int>(n);
    }
    if (network) {
        std::string why;
        if (!netParseProfile(network, &options.networkProfile, &why)) {
            fprintf(stderr, "boardsim demo: --network %s\n", why.c_str());
            return 2;
        }
        options.network = network;
    }
    if (seed) {
        unsigned long n = 0;
        if (!network) {
            fprintf(stderr, "boardsim demo: --seed needs --network: it seeds the network model's random draws\n");
            return 2;
        }
        if (!parseNumber(seed, 0xFFFFFFFFul, &n)) {
            fprintf(stderr, "boardsim demo: --seed takes a whole number from 0 to 4294967295, not %s\n", seed);
            return 2;
        }
        options.networkSeed = n;
    }
    if (csv)
        options.csvPath = csv;
    if (in)
        options.inWav = in;
    if (out)
        options.outWav = out;
    if (keep)
        options.keepDir = keep;
    if (alsa && !alsaNameGiven("boardsim demo", alsa))
        return 2;
    if (alsa)
        options.alsaDevice = alsa;
    if (quiet)
        options.progress = false;
    options.realtime = !normalPriority;
    return simRunDemo(options);
}

int flood_main(int argc, char** argv)
{
    SimFloodOptions options;
    const char* values[3] = {};
    const ToolFlag flags[] = {{"--rate", &values[0], nullptr},
                              {"--seconds", &values[1], nullptr},
                              {"--frames", &values[2], nullptr}};
    if (!toolParseFlags("boardsim flood", flags, argc, argv, 1))
        return usageOf("flood");
    double* targets[3] = {&options.rate, &options.seconds, &options.framesPerSecond};
    for (int i = 0; i < 3; ++i) {
        if (!values[i])
            continue;
        char* end = nullptr;
        double v = strtod(values[i], &end);
        if (end == values[i] || *end != '\0') {
            fprintf(stderr, "boardsim flood: %.*s takes a number, not %s\n", static_cast<int>(flags[i].name.size()),
                    flags[i].name.data(), values[i]);
            return usageOf("flood");
        }
        *targets[i] = v;
    }
    return simRunFlood(options);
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
    bool read = strcmp(argv[2], "read") == 0 && argc == 4;
    bool write = strcmp(argv[2], "write") == 0 && argc == 5;
    if (!read && !write)
        return usageOf("fpga");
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

// A power cut acts on the writes of a flash node or of a board file; a chip
// node's writes (or /dev/mem's mapping) it cannot cut, and a switch that
// does nothing is refused, naming what the kind acts on.
bool powerCutActsOn(const char* path)
{
    std::string boardPath = simBoardPath(path);
    bool cuttable = true;
    for (const SimDeviceModel& n : simDeviceNodes())
        if (n.path == boardPath)
            cuttable = n.data == &simFlashData;
    if (cuttable)
        return true;
    fputs("boardsim fault: power-cut-after-BYTES acts on the flash nodes (", stderr);
    bool first = true;
    for (const SimDeviceModel& n : simDeviceNodes())
        if (n.data == &simFlashData) {
            fprintf(stderr, "%s%.*s", first ? "" : " ", static_cast<int>(n.path.size()), n.path.data());
            first = false;
        }
    fprintf(stderr, ") and the board's regular files, not on %s\n", path);
    return false;
}

// power-cut-at-STEP counts the calls that replace a board file: a device
// node is not replaced, and the kind would inject nothing there.
bool powerCutStepActsOn(const char* path)
{
    std::string boardPath = simBoardPath(path);
    for (const SimDeviceModel& n : simDeviceNodes())
        if (n.path == boardPath) {
            fprintf(stderr, "boardsim fault: power-cut-at-STEP acts on the board's regular files, not on %s\n", path);
            return false;
        }
    return true;
}

int fault_main(int argc, char** argv)
{
    bool clear = strcmp(argv[2], "clear") == 0 && argc == 3;
    bool set = strcmp(argv[2], "set") == 0 && argc == 5;
    if (!clear && !set)
        return usageOf("fault");
    // A kind that nothing reads would inject nothing, silently.
    if (set && !simFaultKindKnown(argv[3])) {
        fprintf(stderr, "boardsim fault: unknown fault kind %s; the kinds are", argv[3]);
        for (const SimFaultKind& k : simFaultKinds)
            fprintf(stderr, " %.*s", static_cast<int>(k.kind.size()), k.kind.data());
        fputs("\n", stderr);
        return 2;
    }
    if (set && std::string_view(argv[3]).starts_with(simFaultPowerCutPrefix) && !powerCutActsOn(argv[4]))
        return 2;
    if (set && std::string_view(argv[3]).starts_with(simFaultPowerCutStepPrefix) && !powerCutStepActsOn(argv[4]))
        return 2;
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    if (clear)
        return simClearFaults() == 0 ? 0 : 1;
    return simSetFault(argv[3], argv[4]) == 0 ? 0 : 1;
}

int ctl_main(int argc, char** argv)
{
    if (argc >= 2 && (toolAsksHelp(argv[1]) || strcmp(argv[1], "help") == 0)) {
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
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    std::string prefix = std::string("boardsim env ") + argv[1];
    return settingsTool(prefix.c_str(), argc - 2, argv + 2);
}

int maint_main(int argc, char** argv)
{
    if (argc >= 2 && (toolAsksHelp(argv[1]) || strcmp(argv[1], "help") == 0)) {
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

int flash_main(int argc, char** argv)
{
    // The node as a board path, or by its name alone: /dev/mtd1 or mtd1.
    std::string node = argv[2];
    if (node.find('/') == std::string::npos)
        node = "/dev/" + node;
    unsigned long offset = 0;
    unsigned long length = 0xFFFFFFFFul;
    if ((argc > 3 && !parseNumber(argv[3], 0xFFFFFFFFul, &offset)) ||
        (argc > 4 && !parseNumber(argv[4], 0xFFFFFFFFul, &length))) {
        fprintf(stderr, "boardsim flash: OFFSET and LENGTH are numbers of bytes (decimal, or hexadecimal with 0x)\n");
        return 2;
    }
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    return simFlashDump(node, offset, length, stdout) == 0 ? 0 : 2;
}

int sibling_main(int argc, char** argv)
{
    if (argc != 3)
        return usageOf("sibling");
    if (simAttachBoard(argv[1]) != 0)
        return 1;
    return simRunStandIn(argv[2]);
}

constexpr ToolCommand commands[] = {
    {"create", "DIR --role decoder|encoder [--board-id HEX] [--mtdN-size BYTES] [--mtdN-erase-size BYTES]",
     "make a new simulated board in DIR; its flash partitions mtd1 (1 MiB) and mtd2 (64 KiB), in 64 KiB erase "
     "blocks, unless given", 1, -1, create_main},
    {"daemon", "DIR", "run the talkback daemon on the board", 1, 1, daemon_main},
    {"fpga", "DIR read OFFSET | DIR write OFFSET VALUE", "read or write a 16-bit FPGA register", 3, 4, fpga_main},
    {"fault", "DIR set KIND PATH | DIR clear",
     "make calls on PATH fail (KIND: one of those boardsim --help lists), or remove every fault switch", 2, 4,
     fault_main},
    {"hw", "DIR [--in IN.wav | --signal] [--out OUT.wav] [--seconds N] [--margin-ms N] [--player drop|queue] "
     "[--drift-ppm N] | DIR --alsa DEVICE [--out OUT.wav] [--margin-ms N]",
     "run the board's audio hardware: capture from IN.wav or the built-in signal, play into OUT.wav, each frame N ms "
     "(default 40) after it was written; --player queue plays every frame it is handed, in order, however late "
     "(default drop: a frame that waited well past the margin is dropped); --drift-ppm N runs the capture clock N "
     "ppm fast (negative: slow); or capture from and play to the ALSA device DEVICE (aplay -L lists them; "
     "\"default\" is the machine's own), timed by its clock, a stream starting with a frame that has waited N ms, "
     "OUT.wav recording what it played",
     1, -1, hw_main},
    {"unit",
     "--role decoder|encoder --peer ADDRESS [--alsa DEVICE] [--board DIR] [--real-network] [--seconds N] "
     "[--margin-ms N]",
     "one unit on this machine's sound card (ALSA DEVICE, default: default): a board (a temporary one unless "
     "given), its PEER_IP, the audio hardware and the daemon, a line of figures a second, until Ctrl-C or N "
     "seconds; --real-network lets it send to a peer off loopback from this machine's own network; an Encoder "
     "starts to play with a frame that has waited N ms (default 40)",
     0, -1, unit_main},
    {"demo",
     "[--in IN.wav] [--out OUT.wav] [--alsa DEVICE] [--seconds N] [--margin-ms N] [--player drop|queue] "
     "[--drift-ppm N] [--no-realtime] [--netns [--multicast [--encoders N]] [--network PROFILE [--seed N]]] "
     "[--csv FILE] [--keep DIR] [--quiet]",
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
     0, -1, demo_main},
    {"flood", "[--rate N] [--seconds N] [--frames N]",
     "an Encoder unit on loopback receiving its peer's frames (N a second, default one a frame time, 5.2) among N "
     "flood datagrams a second, with a report; frames faster than one a frame time are more than the device can "
     "play on time, and the Encoder drops the surplus as late",
     0, -1, flood_main},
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
    for (const SimFaultKind& k : simFaultKinds)
        kindColumn = std::max(kindColumn, k.kind.size() + 1);
    for (const SimFaultKind& k : simFaultKinds) {
        std::string kind(k.kind);
        kind.resize(kindColumn, ' ');
        notes += "  " + kind + " " + std::string(k.effect) + "\n";
    }
    notes += "OFFSET is the register's offset in the FPGA window (0x06 is the board id); numbers are\n"
             "decimal, or hexadecimal with 0x.\n";
    return notes;
}
const std::string notes = notesText();

const ToolTable boardsimTool = {"boardsim", "command", "boardsim", "COMMAND DIR [ARGS]", commands, notes.c_str(), 52};

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return toolDispatch(boardsimTool, argc - 1, argv + 1);
}
