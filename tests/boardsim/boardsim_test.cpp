// The simulator's commands, run as a user runs them.
#include "board/board_paths.h"
#include "board/sim/fault_kinds.h"
#include "board/sim/sim_board.h"
#include "testkit.h"

#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace {

// Each case makes a board with the create command, then runs the daemon on it until the line that
// names its role appears. The role is therefore judged by what the daemon prints at start, not by
// the files that create left.
TEST(Boardsim, CreateThenDaemonEntersTheRolePath)
{
    // The units bind the talkback ports: each runs in a network namespace of its own.
    if (!canUnshareNetwork())
        GTEST_SKIP() << "needs the right to make a network namespace";
    struct Case {
        std::vector<std::string> createArgs;
        const char* roleLine;
    };
    // The third case asks for a decoder but gives the board id 2D54, and expects the Encoder line:
    // an explicit id outweighs --role in what the daemon becomes.
    for (const Case& c :
         {Case{{"--role", "decoder"}, "init Decoder !!!!!"}, Case{{"--role", "encoder"}, "init Encoders("},
          Case{{"--role", "decoder", "--board-id", "2D54"}, "init Encoders("}}) {
        TempDir dir;
        std::string board = dir.path + "/unit";
        std::vector<std::string> args = {"create", board};
        args.insert(args.end(), c.createArgs.begin(), c.createArgs.end());
        ChildRun created = runBoardsim(args);
        ASSERT_TRUE(created.exited && created.status == 0) << created.out << created.err;

        // The daemon does not end by itself, so the run is cut off once the role line is seen, or
        // after 20 seconds. That is why exited must be false below: a daemon that ended on its own
        // has failed to start.
        ChildRun run =
            runBoardsim({"daemon", board}, {.stopAfter = c.roleLine, .timeoutSeconds = 20, .ownNetwork = true});
        EXPECT_FALSE(run.exited) << run.out << run.err;
        std::vector<std::string> l = lines(run.out);
        // This has to be an ASSERT, since l[0] and l[4] are read next and a shorter output would
        // put them out of range.
        ASSERT_GE(l.size(), 5u) << run.out << run.err;
        EXPECT_EQ(l[0], "init Conversion table.....");
        // rfind with position 0 looks only at the start of the line, so this is a prefix test:
        // whatever follows "init Encoders(" is left open.
        EXPECT_EQ(l[4].rfind(c.roleLine, 0), 0u) << l[4];
    }
}

TEST(Boardsim, DaemonWithUnopenableAudioDeviceExitsOne)
{
    TempDir dir;
    std::string board = dir.path + "/unit";
    ASSERT_EQ(runBoardsim({"create", board, "--role", "decoder"}).status, 0);
    // The fault is a switch kept in the board's own directory, so setting it in one run of the
    // tool takes effect in the daemon's separate run below. It must be set before the daemon
    // starts, which opens the device on its way up.
    ASSERT_EQ(runBoardsim({"fault", board, "set", "refuse-open", pathAudioDevice}).status, 0);
    // No stopAfter here: the daemon has to give up and end by itself, with status 1.
    ChildRun run = runBoardsim({"daemon", board});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    // Both messages are looked for as one string, so they must come in this order with nothing
    // between them, each ended by a carriage return and a newline.
    EXPECT_NE(run.out.find("Error! open /dev/codec_audioB\r\nError! open fd_audioDev\r\n"), std::string::npos)
        << run.out;
}

TEST(Boardsim, FpgaReadAndWrite)
{
    TempDir dir;
    std::string board = dir.path + "/unit";
    ASSERT_EQ(runBoardsim({"create", board, "--role", "encoder", "--board-id", "0x1234"}).status, 0);
    // The id given to create is what offset 0x06 reads back, always printed as 0x and four digits.
    EXPECT_EQ(runBoardsim({"fpga", board, "read", "0x06"}).out, "0x1234\n");
    ChildRun w = runBoardsim({"fpga", board, "write", "0x4C", "1"});
    EXPECT_EQ(w.status, 0) << w.err;
    // 76 is 0x4C in decimal (4 * 16 + 12), so this reads the register written above and shows that
    // offsets are taken in either base. The value must outlast the command that wrote it, as each
    // command is a run of its own.
    EXPECT_EQ(runBoardsim({"fpga", board, "read", "76"}).out, "0x0001\n");
}

// The statuses keep two kinds of refusal apart: 2 for a command line that is wrong in itself, 1
// for a proper one that the directory's state rules out, as when create finds it not empty or
// daemon finds no board in it.
TEST(Boardsim, RefusesBadInputWithAMessage)
{
    TempDir dir;
    std::string board = dir.path + "/unit";
    struct Case {
        std::vector<std::string> args;
        int status;
        // A fragment is enough here: it is searched for anywhere in the error output.
        const char* message;
    };
    // The board must exist before the cases run. The "not empty" case depends on it, and the fpga,
    // fault and hw cases name it so that their refusal comes from the bad argument and not from an
    // absent board.
    ASSERT_EQ(runBoardsim({"create", board, "--role", "decoder"}).status, 0);
    // Several values sit just past a limit: 0x10000 is 65536, one more than 16 bits hold; 12345
    // has five hexadecimal digits; 0x07 is odd; 0 seconds is one below the least allowed.
    for (const Case& c : {
             Case{{"create", dir.path + "/x", "--role", "mixer"}, 2, "--role decoder or --role encoder"},
             Case{{"create", dir.path + "/y", "--role", "encoder", "--board-id", "12345"}, 2, "16-bit hexadecimal"},
             Case{{"create", board, "--role", "decoder"}, 1, "not empty"},
             Case{{"daemon", dir.path}, 1, "holds no simulated board"},
             Case{{"fpga", board, "read", "0x07"}, 2, "even offset"},
             Case{{"fpga", board, "read", "zz"}, 2, "even offset"},
             Case{{"fpga", board, "write", "0x4C", "0x10000"}, 2, "16-bit number"},
             Case{{"frobnicate"}, 2, "boardsim: unknown command frobnicate (\"boardsim --help\" lists them)\n"},
             Case{{"create", dir.path + "/z", "--role"}, 2, "boardsim create: --role needs a value"},
             Case{{"demo", "--seconds=0"},
                  2,
                  "boardsim demo: --seconds takes a number of seconds from 1 to 3600, not 0"},
             Case{{"demo", "--quiet=yes"}, 2, "boardsim demo: --quiet takes no value"},
             Case{{"demo", "--out"}, 2, "boardsim demo: --out needs a value"},
             Case{{"hw", board, "--loud"}, 2, "unknown argument --loud"},
             Case{{"hw", board, "--alsa", "default", "--signal"}, 2, "--signal and --seconds are for files"},
             Case{{"hw", board, "--alsa", "default", "--seconds", "3"}, 2, "are for files"},
             Case{{"hw", board, "--alsa", ""}, 2, "--alsa takes an ALSA device name"},
             Case{{"unit", "--peer", "127.0.0.1"}, 2, "--role decoder or --role encoder is needed"},
             Case{{"unit", "--role", "decoder"}, 2, "--peer ADDRESS is needed"},
             Case{{"unit", "--role", "encoder", "--peer", "127.0.0.1", "--seconds", "0"}, 2, "from 1 to 3600"},
             Case{{"unit", "--role", "encoder", "--peer", "127.0.0.1", "--margin-ms", "0"}, 2, "from 1 to 10000"},
             Case{{"demo", "--seconds", "0"}, 2, "from 1 to 3600"},
             Case{{"demo", "--alsa", ""}, 2, "--alsa takes an ALSA device name"},
             Case{{"demo", "--netns", "--multicast", "--encoders", "2", "--alsa", "default"},
                  2,
                  "--alsa plays one Encoder to the sound card, not 2"},
             Case{{"daemon", board, "extra"}, 2, "usage: boardsim daemon DIR\n"},
             Case{{"fault", board, "set", "refuse-opne", "/dev/codec"}, 2, "unknown fault kind refuse-opne"},
         }) {
        ChildRun run = runBoardsim(c.args);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status) << c.args[0];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args[0] << ": " << run.err;
    }
    // An unknown command is one line, not the whole usage.
    EXPECT_EQ(runBoardsim({"frobnicate"}).err,
              "boardsim: unknown command frobnicate (\"boardsim --help\" lists them)\n");
}

// -h is --help, for the tool and each command; --name=value is --name value.
TEST(Boardsim, ShortHelpAndInlineValues)
{
    // The two outputs are compared with each other, not with a fixed text, so the help can be
    // reworded without touching this check.
    ChildRun help = runBoardsim({"--help"}), shortHelp = runBoardsim({"-h"});
    EXPECT_EQ(shortHelp.status, 0);
    EXPECT_EQ(shortHelp.out, help.out);
    ChildRun demoHelp = runBoardsim({"demo", "--help"}), demoShort = runBoardsim({"demo", "-h"});
    EXPECT_EQ(demoShort.status, 0);
    EXPECT_EQ(demoShort.out, demoHelp.out);
    EXPECT_NE(demoShort.out.find("usage: boardsim demo"), std::string::npos) << demoShort.out;

    TempDir dir;
    ChildRun made = runBoardsim({"create", dir.path + "/unit", "--role=encoder"});
    EXPECT_EQ(made.status, 0) << made.err;
    // Reading a register shows that the inline --role=encoder made a board that works, not just
    // that create returned 0.
    EXPECT_EQ(runBoardsim({"fpga", dir.path + "/unit", "read", "0x00"}).status, 0);
}

TEST(Boardsim, NewBoardHasItsTreeAndASparseWindow)
{
    TempDir dir;
    std::string board = dir.path + "/unit";
    ASSERT_EQ(runBoardsim({"create", board, "--role", "decoder"}).status, 0);
    for (const char* sub : {"/etc", "/dev", "/var/run", "/tmp", "/tftpboot"}) {
        struct stat st;
        EXPECT_EQ(stat((board + sub).c_str(), &st), 0) << sub;
    }
    struct stat mem;
    ASSERT_EQ(stat((board + pathDevMem).c_str(), &mem), 0);
    // The file's apparent size is 4269801472 bytes, 24 MiB short of 4 GiB, while the next check
    // bounds what it really takes on disk.
    EXPECT_EQ(static_cast<uint64_t>(mem.st_size), 0xFE800000ull);
    // st_blocks counts units of 512 bytes whatever the file system's own block size, so the bound
    // of 1 MiB allows at most 2047 of them. A window written out in full would need over eight
    // million.
    EXPECT_LT(static_cast<uint64_t>(mem.st_blocks) * 512, 1u << 20);   // sparse
}

TEST(Boardsim, FaultKindsAreCheckedAgainstTheirTable)
{
    TempDir dir;
    std::string board = dir.path + "/unit";
    ASSERT_EQ(runBoardsim({"create", board, "--role", "decoder"}).status, 0);
    // The misspelt kind must be refused with every valid kind named in the error, so that the user
    // can pick the right one.
    ChildRun typo = runBoardsim({"fault", board, "set", "refuse-opne", pathAudioDevice});
    EXPECT_EQ(typo.status, 2);
    for (const SimFaultKind& k : simFaultKinds)
        EXPECT_NE(typo.err.find(" " + std::string(k.kind)), std::string::npos) << k.kind << ": " << typo.err;
    // Refused before anything is written: the board holds no switch.
    EXPECT_EQ(readFile(board + simFaultsPath), "");

    ChildRun set = runBoardsim({"fault", board, "set", "refuse-rename", "/etc/app_env.data"});
    EXPECT_EQ(set.status, 0) << set.err;
    // The whole file is compared: one line of kind, space, path and newline. Anything left behind
    // by the refused attempt would show here too.
    EXPECT_EQ(readFile(board + simFaultsPath), "refuse-rename /etc/app_env.data\n");
}

TEST(Boardsim, HelpListsEveryCommandAndFaultKindFromTheTables)
{
    ChildRun help = runBoardsim({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: boardsim COMMAND DIR [ARGS]\n", 0), 0u) << help.out;
    // The newline, two spaces and closing space tie each name to the start of its own row, so a
    // command merely mentioned in another's description does not count.
    for (const char* command : {"create", "daemon", "fpga", "fault", "hw", "demo", "ctl", "env"})
        EXPECT_NE(help.out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
    // Each kind on a line of its own with its whole effect, however long.
    for (const SimFaultKind& k : simFaultKinds)
        EXPECT_NE(help.out.find("  " + std::string(k.kind) + " "), std::string::npos) << k.kind;
    // The newline straight after the effect proves that the text is neither cut short nor followed
    // by anything on its line.
    for (const SimFaultKind& k : simFaultKinds)
        EXPECT_NE(help.out.find(" " + std::string(k.effect) + "\n"), std::string::npos) << k.kind;
    // The kinds in one column, their effects in the next: none runs into its effect.
    std::set<size_t> effectColumns;
    for (const SimFaultKind& k : simFaultKinds) {
        size_t line = help.out.find("\n  " + std::string(k.kind) + " ");
        ASSERT_NE(line, std::string::npos) << k.kind;
        // The search starts at the kind's own row, so the same words earlier in the help cannot
        // stand in for its effect.
        size_t effect = help.out.find(std::string(k.effect), line);
        ASSERT_NE(effect, std::string::npos) << k.kind;
        // Offsets are taken from the row's start, so equal columns give equal numbers and the set
        // keeps one of them. A row at 100 with its effect at 130 and one at 200 with its effect at
        // 230 both give 30.
        effectColumns.insert(effect - line);
    }
    EXPECT_EQ(effectColumns.size(), 1u) << help.out;
    // Every option the demo takes is in its usage, whole however long.
    ChildRun demo = runBoardsim({"demo", "--help"});
    std::string usage = demo.out.substr(0, demo.out.find('\n'));
    for (const char* option :
         {"--in IN.wav", "--out OUT.wav", "--alsa DEVICE", "--seconds N", "--margin-ms N", "--player drop|queue",
          "--drift-ppm N", "--no-realtime", "--netns", "--multicast", "--encoders N", "--network PROFILE", "--seed N",
          "--csv FILE", "--keep DIR", "--quiet"}) {
        // Only the opening bracket is matched, which leaves room for text between the option and
        // its closing bracket.
        EXPECT_NE(usage.find(std::string("[") + option), std::string::npos) << option << " in " << usage;
        EXPECT_NE(help.out.find(std::string("[") + option), std::string::npos) << option << " in boardsim --help";
    }
    // With its "usage: boardsim demo " prefix dropped, the demo's usage line must reappear
    // unbroken as the demo row of the general help.
    EXPECT_NE(help.out.find("\n  demo " + usage.substr(strlen("usage: boardsim demo ")) + "\n"), std::string::npos)
        << "boardsim --help cuts the demo's usage";
    ChildRun none = runBoardsim({});
    EXPECT_EQ(none.status, 2);
    // With no command the same help goes to the error stream with status 2, whereas a requested
    // --help goes to standard output with status 0.
    EXPECT_EQ(none.err, help.out);
}

// "COMMAND --help" prints that command's row and exits 0, touching nothing;
// the tools on a board list their own subcommands.
TEST(Boardsim, CommandHelpPrintsItsOwnUsage)
{
    struct Case {
        std::vector<std::string> args;
        std::string first;
    };
    for (const Case& c : {Case{{"create", "--help"}, "usage: boardsim create DIR --role decoder|encoder"},
                          Case{{"daemon", "--help"}, "usage: boardsim daemon DIR\n  run the talkback daemon"},
                          Case{{"demo", "--help"}, "usage: boardsim demo [--in IN.wav]"},
                          Case{{"flood", "--help"}, "usage: boardsim flood [--rate N]"},
                          Case{{"ctl", "--help"}, "usage: boardsim ctl DIR SUBCOMMAND"},
                          Case{{"maint", "--help"}, "usage: boardsim maint DIR SUBCOMMAND"}}) {
        ChildRun run = runBoardsim(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        EXPECT_EQ(run.out.rfind(c.first, 0), 0u) << c.args[0] << ": " << run.out;
        EXPECT_EQ(run.err, "") << c.args[0];
    }
    // The board tools list their subcommands, not boardsim's one row.
    EXPECT_NE(runBoardsim({"maint", "--help"}).out.find("\n  pidof NAME"), std::string::npos);
}

// README's list of fault kinds is the table's: each kind documented, and no
// documented kind that the simulator does not know.
TEST(Boardsim, ReadmeDocumentsExactlyTheFaultKinds)
{
    std::string readme = readFile(std::string(TB_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(readme.empty());
    for (const SimFaultKind& k : simFaultKinds)
        EXPECT_NE(readme.find("`" + std::string(k.kind) + "`"), std::string::npos) << k.kind;
    // Only names in backquotes that begin with refuse-, power-cut- or worn- are taken for fault
    // kinds; group 1 is the name without its quotes. A kind with a new prefix needs that prefix
    // added here, or the check from README back to the table passes over it.
    std::regex documented("`((?:refuse|power-cut|worn)-[A-Za-z0-9-]+)`");
    int seen = 0;
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), documented); it != std::sregex_iterator(); ++it) {
        ++seen;
        std::string kind = (*it)[1].str();
        bool inTable = false;
        for (const SimFaultKind& k : simFaultKinds)
            inTable = inTable || k.kind == kind;
        // A documented name passes as a row of the table or when simFaultKindKnown accepts it.
        EXPECT_TRUE(inTable || simFaultKindKnown(kind)) << kind;
    }
    // Every mention counts, repeats included. The floor keeps the loop above from passing merely
    // because the pattern matched nothing.
    EXPECT_GE(seen, static_cast<int>(simFaultKinds.size()));
}

}   // namespace

namespace {

// `make help` names every target a user runs, and a bare `make` (the
// default goal, else the first target) is the one it says: the list itself.
TEST(Makefile, HelpListsEveryTargetAndTheDefault)
{
    std::string makefile = readFile(std::string(TB_SOURCE_DIR) + "/Makefile");
    ASSERT_FALSE(makefile.empty());
    size_t phony = makefile.find(".PHONY:");
    ASSERT_NE(phony, std::string::npos);
    // The 7 is the length of ".PHONY:", and the names end at that line's newline. Targets have to
    // stand on this one line to be checked.
    std::string names = makefile.substr(phony + 7, makefile.find('\n', phony) - phony - 7);
    std::smatch first;
    // In make an explicit .DEFAULT_GOAL wins over the order of the rules. Without one, the first
    // target counts; names starting with a dot, such as .PHONY, do not match the pattern, just as
    // make passes over them.
    if (!std::regex_search(makefile, first, std::regex("\n\\.DEFAULT_GOAL := ([a-z][a-z-]*)\n"))) {
        ASSERT_TRUE(std::regex_search(makefile, first, std::regex("\n([a-z][a-z-]*):")));
    }
    EXPECT_EQ(first[1].str(), "help") << "a bare make runs the 25-minute make test";
    size_t help = makefile.find("\nhelp:");
    ASSERT_NE(help, std::string::npos);
    // The help rule is read up to the first blank line, so its recipe must not contain one. If
    // none follows, the length is far too large and substr stops at the end of the file.
    std::string helpText = makefile.substr(help, makefile.find("\n\n", help) - help);
    EXPECT_NE(helpText.find("\"make                this list (as make help)\""), std::string::npos) << helpText;
    std::istringstream each(names);
    for (std::string target; each >> target;) {
        if (target.rfind("deps", 0) == 0 || target.find('%') != std::string::npos)
            continue;   // installers the others run, and the per-preset steps
        // The space after the name keeps a longer target from answering for a shorter one: an
        // entry for demo-x would not satisfy demo.
        EXPECT_NE(helpText.find("\"make " + target + " "), std::string::npos) << target;
    }
}

// A target that installs only the demo's packages builds in a preset that
// needs no more: one without the tests, whose GoogleTest is not among them.
TEST(Makefile, TargetsOnTheDemosPackagesBuildWithoutTheTests)
{
    std::string makefile = readFile(std::string(TB_SOURCE_DIR) + "/Makefile");
    std::string presets = readFile(std::string(TB_SOURCE_DIR) + "/CMakePresets.json");
    ASSERT_FALSE(makefile.empty());
    ASSERT_FALSE(presets.empty());
    // The first pattern takes a rule whose sole prerequisite is deps-demo, with its tab-indented
    // recipe as group 2. Each match uses up the recipe's last newline, so the blank line between
    // rules supplies the one that the next match begins with.
    std::regex rule("\n([a-z][a-z-]*): deps-demo\n((?:\t[^\n]*\n)+)"), preset("cmake --preset ([a-z-]+)");
    int seen = 0;
    for (auto r = std::sregex_iterator(makefile.begin(), makefile.end(), rule); r != std::sregex_iterator(); ++r) {
        // The recipe is copied into a named string because the inner iterator keeps pointing into
        // it for the whole loop.
        std::string target = (*r)[1], body = (*r)[2];
        for (auto p = std::sregex_iterator(body.begin(), body.end(), preset); p != std::sregex_iterator();
             ++p, ++seen) {
            // The brace-free stretches hold the match inside one preset: it cannot run from this
            // name into another preset's cacheVariables. BUILD_TESTING must therefore be set OFF
            // in the named preset itself; a value it only inherits is not found.
            std::regex withoutTests("\"name\": \"" + (*p)[1].str() +
                                    "\"[^{}]*\"cacheVariables\": \\{[^}]*\"BUILD_TESTING\": \"OFF\"");
            EXPECT_TRUE(std::regex_search(presets, withoutTests)) << "make " << target << ": preset " << (*p)[1];
        }
    }
    // This counts cmake --preset calls, not targets, and fails if the patterns stop matching the
    // Makefile's layout.
    EXPECT_GE(seen, 3) << "make demo, make man and make stock";
}

}   // namespace
