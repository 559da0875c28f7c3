// The settings tool on a simulated board, run as a user runs it.
#include "board/sim/bus_trace.h"
#include "board/sim/sim_board.h"
#include "env_testkit.h"
#include "settings/env_file.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Entries = std::vector<std::string>;

// Gives each test its own simulated decoder board in a temporary directory and runs the tool
// against it as a child process. Expected results are checked two ways: through the child's output
// and exit status, and by reading the board's files straight from the host, so that a mistake in
// the tool's printing cannot hide one in what it stored.
struct SettingsTool : ::testing::Test {
    TempDir dir;
    // Built from dir, so dir has to stay declared above it. Two tests point this at another board
    // for each case, and env() and entries() follow because they read it on each call.
    std::string board = dir.path + "/unit";
    // A fatal failure here makes gtest skip the test body, so no test runs against a board that
    // was not created.
    void SetUp() override { ASSERT_EQ(runBoardsim({"create", board, "--role", "decoder"}).status, 0); }
    // Takes the arguments by value because it puts its own two in front; the caller's list, often
    // a row of a table, stays as it was.
    ChildRun env(std::vector<std::string> args)
    {
        // A call with {"set", "A", "1"} thus runs as: env, the board's path, set, A, 1.
        args.insert(args.begin(), {"env", board});
        return runBoardsim(args);
    }
    // Reads the stored list from the host side without running the tool. The argument is a path as
    // the board sees it; the board's directory is put in front.
    Entries entries(const std::string& boardPath = pathEnvData) const
    {
        return storedEntries(readFile(board + boardPath));
    }
};

// One board is carried through all the steps, so their order matters: a step may rely on what an
// earlier one stored, and inserting one can change the listings expected further down.
TEST_F(SettingsTool, SubcommandsInTurn)
{
    // Output, error text and status are compared whole, so a step with an empty err also demands
    // silence on standard error.
    struct Step {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    // Follow MODE: a plain get finds nothing and still exits 0; get with the default LAN prints
    // LAN and stores it, as the later print shows; compare finds LA at the start of LAN and gives
    // 1, both printed and as exit status; set without a value removes it. A print of several names
    // goes on past the undefined NONE, prints the rest and exits 1.
    for (const Step& s : {
             Step{{"print"}, "company=korvel\nPEER_IP=127.0.0.1\n", "", 0},
             Step{{"get", "PEER_IP"}, "127.0.0.1\n", "", 0},
             Step{{"get", "MODE"}, "", "", 0},
             Step{{"get", "MODE", "LAN"}, "LAN\n", "", 0},
             Step{{"set", "TTL", "4"}, "", "", 0},
             Step{{"print", "TTL", "NONE", "MODE"}, "4\nLAN\n", "## Error: \"NONE\" not defined\n", 1},
             Step{{"print-at", pathEnvData, "MODE"}, "MODE=LAN\n", "", 0},
             Step{{"compare", "MODE", "LA"}, "1\n", "", 1},
             Step{{"compare", "MODE", "WIFI"}, "0\n", "", 0},
             Step{{"set", "MODE"}, "", "", 0},
             Step{{"set-at", "/etc/app_env.data", "V", "x y"}, "", "", 0},
             Step{{"print-at", pathEnvData}, "company=korvel\nPEER_IP=127.0.0.1\nTTL=4\nV=x y\n", "", 0},
             Step{{"set-at", "/etc/app_env.data"}, "", "", 22},
             Step{{"set"}, "", "", 22},
             Step{{"print-at"}, "", "", 22},
             Step{{"print-at", "/etc/none"}, "\r\ncan't find /etc/none !!!\r\n", "", 2},
             Step{{"set-at", "/etc/none", "a", "1"}, "\r\ncan't find /etc/none !!!\r\n", "", 2},
             Step{{"reset-file", "/tmp/fresh"}, "", "", 0},
             Step{{"print-at", "/tmp/fresh"}, "company=korvel\n", "", 0},
         }) {
        ChildRun run = env(s.args);
        // Names the failing step by its first two words, such as "get MODE", since a failure
        // inside the loop would otherwise not tell which row it came from.
        std::string what = s.args[0] + (s.args.size() > 1 ? " " + s.args[1] : "");
        EXPECT_TRUE(run.exited) << what;
        EXPECT_EQ(run.out, s.out) << what;
        EXPECT_EQ(run.err, s.err) << what;
        EXPECT_EQ(run.status, s.status) << what;
    }
    // The order counts as well as the content: TTL and V stand behind the two first settings in
    // the order they were added, and removing MODE from between them left no gap.
    EXPECT_EQ(entries(), (Entries{"company=korvel", "PEER_IP=127.0.0.1", "TTL=4", "V=x y"}));
    // The listing alone would not show a stale checksum, so the CRC stored by the last update is
    // checked against the data on its own.
    EXPECT_TRUE(crcMatches(readFile(board + pathEnvData)));
    // Read by a separate process after the tool has ended, so this is the state left on the board,
    // not one remembered by the tool.
    EXPECT_EQ(runBoardsim({"fpga", board, "read", "0x4C"}).out, "0x0000\n");
}

// Checks the exact messages and statuses of refused updates, and that a refusal leaves the stored
// value readable.
TEST_F(SettingsTool, FailuresCarryTheirResultsAndMessages)
{
    // The CRC is worked out over the same 'u' bytes and therefore matches. Without that the file
    // would be refused as damaged, and the check for a missing terminator would never be reached.
    writeFile(board + pathEnvData, storedImage(std::string(env_size, 'u'), referenceCrc32(std::string(env_size, 'u'))));
    ChildRun run = env({"set-at", pathEnvData, "a", "1"});
    EXPECT_EQ(run.status, 22);
    EXPECT_EQ(run.err, "## Error: environment not terminated\n");

    // Leaves exactly 17 bytes free: "f=" and env_size - 20 characters make env_size - 18, the
    // entry's closing NUL makes env_size - 17. The message below quotes that number, so a change
    // to the filler changes the expected text.
    std::string filler = "f=" + std::string(env_size - 20, 'x');
    writeFile(board + pathEnvData, storedImage(entryList({filler})));
    run = env({"set-at", pathEnvData, "NAME", "0123456789"});
    // An exit status keeps the low eight bits, which turns a result of -1 into 255.
    EXPECT_EQ(run.status, 255);   // -1
    EXPECT_EQ(run.err,
              "Error: environment overflow: \"NAME\" does not fit (it asks for 22 bytes, 17 are free); nothing "
              "written\n");

    // A value as long as the data area, in place of a stored one: refused,
    // saying what happened, and the old value is kept.
    writeFile(board + pathEnvData, storedImage(entryList({"company=korvel", "PEER_IP=127.0.0.1", "BIG=small"})));
    run = env({"set", "BIG", std::string(8160, 'b')});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Error: environment overflow: \"BIG\" does not fit (it asks for 8170 bytes, 8155 are free); "
                       "nothing written, the stored value is kept\n");
    // Guards against an update that deletes the old entry first and only then finds that the new
    // one does not fit.
    EXPECT_EQ(env({"get", "BIG"}).out, "small\n");

    // Without its device table the tool cannot find the settings. The get that follows must then
    // fail and print nothing, not fall back on the default it was given.
    ASSERT_EQ(unlink((board + pathEnvConfig).c_str()), 0);
    run = env({"get", "PEER_IP", "1.2.3.4"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 can match only at the start, so this is a "begins with" test. It is
    // used where the rest of the message, here the reason, is not pinned down.
    EXPECT_EQ(run.err.rfind("Cannot parse config file: ", 0), 0u) << run.err;
    run = env({"print"});
    EXPECT_EQ(run.status, 1);
}

// Keeps the help text in step with the subcommands: one added to the tool should be added to the
// list here too.
TEST_F(SettingsTool, UsageNamesEverySubcommand)
{
    // --help (and -h) on standard output with 0.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}}) {
        ChildRun run = env(args);
        EXPECT_EQ(run.status, 0) << args[0];
        // The space in "set " matters: without it, set-at or set-mirror in the help text would
        // satisfy the search for set.
        for (const char* sub :
             {"print ", "print-at", "set-at", "set ", "get", "compare", "reset-file", "flash-print", "flash-import",
              "flash-export", "flash-from-file", "flash-to-file", "restore-from-flash", "set-mirror", "mirror "})
            EXPECT_NE(run.out.find(sub), std::string::npos) << args[0] << " " << sub;
    }
    // An unknown subcommand is bad input: one line, and where to look.
    ChildRun run = env({"frobnicate"});
    EXPECT_EQ(run.status, 2);
    // Exactly one line end means one line of output, so the whole help text must not be poured out
    // after a mistyped word.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The message quotes a command between these two fragments. Checking the text on either side
    // of it keeps the test free of how that command is spelled.
    EXPECT_NE(run.err.find("unknown subcommand frobnicate (\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" --help\" lists them)"), std::string::npos) << run.err;
}

// Covers both too few arguments, such as get without a name, and too many, such as flash-export
// with two paths.
TEST_F(SettingsTool, AWrongArgumentCountGivesThatSubcommandsUsage)
{
    struct Case {
        std::vector<std::string> args;
        std::string usage;
    };
    // Status 2 with a usage text is for a count the subcommand cannot take. It differs from a bare
    // set or print-at, which give 22 and print nothing, as the first test of this fixture expects.
    for (const Case& c :
         {Case{{"get"}, "get NAME [DEFAULT]"}, Case{{"get", "A", "B", "C"}, "get NAME [DEFAULT]"},
          Case{{"compare", "A"}, "compare NAME TEXT"}, Case{{"reset-file"}, "reset-file PATH"},
          Case{{"set", "A", "1", "2"}, "set NAME [VALUE]"}, Case{{"set-mirror"}, "set-mirror NAME [VALUE]"},
          Case{{"flash-import"}, "flash-import PATH [--drop-identity]"},
          Case{{"flash-export", "/tmp/a", "/tmp/b"}, "flash-export PATH"},
          Case{{"flash-from-file", "/tmp/a"}, "flash-from-file"}, Case{{"mirror", "now"}, "mirror"}}) {
        ChildRun run = env(c.args);
        EXPECT_EQ(run.status, 2) << c.usage;
        EXPECT_EQ(run.out, "") << c.usage;
        EXPECT_NE(run.err.find("usage: "), std::string::npos) << run.err;
        // The line end behind the usage makes it match to the end of its line, so
        // "flash-from-file" is not satisfied by a usage that goes on with further arguments.
        EXPECT_NE(run.err.find(c.usage + "\n"), std::string::npos) << run.err;
    }
}

// An absurd data area with a valid CRC neither reaches the flash nor, from
// there, the settings file: the unit keeps its identity and its settings.
TEST_F(SettingsTool, AnAbsurdCopyNeverWipesTheUnitsIdentity)
{
    // ethaddr and wifi_ssid are the two settings the refusal below lists as the unit's identity;
    // company is in the flash copy as well and so is not listed.
    std::string unit = storedImage(entryList({"company=korvel", "ethaddr=02:00:00:00:2d:52", "wifi_ssid=Studio"}));
    writeFile(board + pathEnvData, unit);
    // flash-import takes a bare data area without a CRC in front, here of the full env_size. It
    // holds no NUL byte at all, so no entry ends and the list has no end either.
    writeFile(board + "/tmp/absurd", std::string(env_size, '\x7f'));
    ChildRun run = env({"flash-import", "/tmp/absurd"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "/tmp/absurd is not a settings image: its entry list is not terminated; the flash copy on "
                       "/dev/mtd2 is left as it is\n");
    // The flash still holds the new board's image, which lacks the
    // identity that the file holds.
    for (const char* read : {"restore-from-flash", "flash-to-file"}) {
        run = env({read});
        EXPECT_EQ(run.status, 255) << read;
        EXPECT_EQ(run.err, "The flash copy on /dev/mtd2 lacks the unit's identity that /etc/app_env.data holds "
                           "(ethaddr, wifi_ssid); /etc/app_env.data is left as it is (--drop-identity replaces it "
                           "all the same)\n")
            << read;
        EXPECT_EQ(readFile(board + pathEnvData), unit) << read;
    }
    run = env({"print", "ethaddr"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "02:00:00:00:2d:52\n");
    // An argument that is not known is refused before anything is copied; the file still holds the
    // identity when the next call drops it on purpose.
    run = env({"restore-from-flash", "--keep"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "restore-from-flash: unknown argument --keep\n");
    run = env({"restore-from-flash", "--drop-identity"});
    EXPECT_EQ(run.status, 0) << run.err;
    // With --drop-identity the copy goes ahead: what remains is the new board's list from the
    // flash, without ethaddr and wifi_ssid.
    EXPECT_EQ(entries(), (Entries{"company=korvel", "PEER_IP=127.0.0.1"}));
}

// A damaged settings file: every reader and writer says so, none signs it
// afresh, and the repair offered puts the flash copy back.
TEST_F(SettingsTool, ADamagedFileIsNeverSignedAfresh)
{
    std::string good = storedImage(entryList({"company=korvel", "ethaddr=02:00:00:00:2d:52", "PEER_IP=10.0.0.9"}));
    ASSERT_EQ(runBoardsim({"env", board, "reset-file", "/tmp/x"}).status, 0);
    writeFile(board + pathEnvData, good);
    // Copies the good image to the flash while the file is still whole. The repair message tested
    // first depends on that copy, and flash-from-file would refuse once the file is damaged.
    ASSERT_EQ(env({"flash-from-file"}).status, 0);
    std::string damaged = good;
    // The offset of 4 skips the stored CRC, so one bit changes in the data while the CRC stays as
    // it was. A CRC-32 detects any single flipped bit, so the mismatch is certain.
    damaged[4 + 18] = static_cast<char>(damaged[4 + 18] ^ 1);   // ethaddr=03:...
    writeFile(board + pathEnvData, damaged);
    // The second line depends on the state of the flash copy: here it is whole and is offered.
    // Further down, where it is damaged too, reset-file is offered instead.
    const std::string said = "## Error: /etc/app_env.data is damaged (bad CRC): nothing is read from it or written "
                             "to it\n## Repair: restore-from-flash puts back the flash copy on /dev/mtd2, which is "
                             "whole\n";
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The statuses differ by subcommand although the message is the same. Updates and listings
    // give env_damaged_file, get gives 1 and still prints a default it was handed, compare answers
    // 0 as for no match, and flash-from-file gives 255. set-mirror has already printed its star
    // when it fails.
    for (const Step& s : {
             Step{{"set", "X", "1"}, env_damaged_file, ""},
             Step{{"set", "default"}, env_damaged_file, ""},
             Step{{"set-at", pathEnvData, "X", "1"}, env_damaged_file, ""},
             Step{{"print"}, env_damaged_file, ""},
             Step{{"print", "ethaddr"}, env_damaged_file, ""},
             Step{{"print-at", pathEnvData}, env_damaged_file, ""},
             Step{{"get", "ethaddr"}, 1, ""},
             Step{{"get", "PEER_IP", "192.168.0.162"}, 1, "192.168.0.162\n"},   // the default, not stored
             Step{{"compare", "ethaddr", "03"}, 0, "0\n"},
             Step{{"flash-from-file"}, 255, ""},
             Step{{"set-mirror", "X", "1"}, env_damaged_file, "*\n"},
         }) {
        ChildRun run = env(s.args);
        std::string what = s.args[0] + (s.args.size() > 1 ? " " + s.args[1] : "");
        EXPECT_EQ(run.status, s.status) << what;
        EXPECT_EQ(run.out, s.out) << what;
        // Only the beginning is compared, so a subcommand may add a message of its own behind the
        // two common lines.
        EXPECT_EQ(run.err.substr(0, said.size()), said) << what;
        // Compared with the damaged bytes, not the good ones: neither a repair nor a new CRC may
        // slip in while a step merely reads or refuses.
        EXPECT_EQ(readFile(board + pathEnvData), damaged) << what;
    }
    // Neither flash-from-file nor set-mirror let the damaged list through to the flash copy. Only
    // the first env_stored_size bytes are the image; the device goes on behind it.
    EXPECT_EQ(storedEntries(readFile(board + "/sim/flash/mtd2").substr(0, env_stored_size)), storedEntries(good));
    // The repair, and the file is whole again.
    ChildRun run = env({"restore-from-flash"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The restored file equals the good one in every byte, CRC included.
    EXPECT_EQ(readFile(board + pathEnvData), good);
    // An update succeeding again shows that the refusals came from the file's state and left
    // nothing behind that blocks writers.
    EXPECT_EQ(env({"set", "X", "1"}).status, 0);
    // With the flash copy damaged too, the default settings are offered.
    writeFile(board + pathEnvData, damaged);
    // Takes away the copy that the repair relied on, so the advice has to change: offering
    // restore-from-flash now would send the user to a second damaged image.
    writeFile(board + "/sim/flash/mtd2", damaged);
    run = env({"print"});
    EXPECT_EQ(run.status, env_damaged_file);
    EXPECT_EQ(run.err, "## Error: /etc/app_env.data is damaged (bad CRC): nothing is read from it or written to "
                       "it\n## Repair: the flash copy on /dev/mtd2 is not whole either; reset-file "
                       "/etc/app_env.data writes the default settings\n");
    // A short file is damaged too.
    writeFile(board + pathEnvData, good.substr(0, 100));
    run = env({"get", "PEER_IP"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("## Error: /etc/app_env.data is damaged (it holds 100 of the image's 8192 bytes): "
                            "nothing is read from it or written to it\n",
                            0),
              0u)
        << run.err;
}

// Every writer of the settings file takes the settings lock, so that one
// whose lock file cannot be used writes nothing; a file of the user's own
// (another path) is written without it.
TEST_F(SettingsTool, EveryWriterOfTheSettingsFileTakesTheLock)
{
    // The lock file may or may not exist yet, so the result is ignored; it only has to be out of
    // the way for mkdir.
    unlink((board + pathEnvLockFile).c_str());
    // A directory cannot be opened for writing, whoever runs the test: open fails with EISDIR even
    // for root, which a file without permissions would not ensure.
    ASSERT_EQ(mkdir((board + pathEnvLockFile).c_str(), 0755), 0);
    std::string before = readFile(board + pathEnvData);
    // The link's target is a path as the board sees it. set-at through it must be recognised as
    // writing the settings file, so comparing the spelling of the path would not be enough.
    ASSERT_EQ(symlink(pathEnvData, (board + "/tmp/link").c_str()), 0);
    // The reason is taken from strerror here too, so the expected text follows the C library's
    // wording on the machine that runs the test.
    const std::string cannot =
        "Cannot open the settings lock file /var/run/app_env.lock: " + std::string(strerror(EISDIR)) +
        "\n## Error: the settings lock cannot be taken: ";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"set-at", pathEnvData, "A", "1"},
                                                 {"set-at", "/tmp/link", "A", "1"},
                                                 {"reset-file", pathEnvData},
                                                 {"flash-to-file"},
                                                 {"restore-from-flash"},
                                                 {"set", "A", "1"}}) {
        ChildRun run = env(args);
        // The exit status is the error number of the failed open itself, not a general 1.
        EXPECT_EQ(run.status, EISDIR) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(run.err.rfind(cannot, 0), 0u) << args[0] << ": " << run.err;
        EXPECT_EQ(run.out, "") << args[0];
        // Checked after each writer, so that one which complains about the lock but writes all the
        // same is caught and named.
        EXPECT_EQ(readFile(board + pathEnvData), before) << args[0];
    }
    // The lock is still unusable at this point. Success here shows that a file at another path
    // does not depend on it.
    ASSERT_EQ(env({"reset-file", "/tmp/own"}).status, 0);
    ChildRun own = env({"set-at", "/tmp/own", "A", "1"});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(storedEntries(readFile(board + "/tmp/own")), (Entries{"company=korvel", "A=1"}));
}

// The flash subcommands on a new board, as a user tries them: what they
// print, their exit statuses, what reached the flash in the bus trace and in
// the hex dump.
TEST_F(SettingsTool, FlashSubcommandsInTurn)
{
    // The steps share one board, and each builds on the file, flash and mirror left by those
    // before it.
    struct Step {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    // Follow MODE through the three places. The flash copy and /tmp/saved are taken before
    // MODE=LAN is set, so restore-from-flash drops it. set-mirror then puts MODE=WIFI in the file
    // and the mirror. flash-import changes only the flash, so mirror still copies a file with
    // WIFI; flash-to-file finally replaces that file by the saved settings, and the last print
    // shows no MODE.
    for (const Step& s : {
             Step{{"flash-print"}, "company=korvel\nPEER_IP=127.0.0.1\n", "", 0},
             Step{{"set", "PEER_IP", "127.0.0.2"}, "", "", 0},
             Step{{"flash-from-file"}, "env_size : 1ffc\n", "", 0},
             Step{{"flash-print", "PEER_IP", "MODE"}, "PEER_IP=127.0.0.2\n", "## Error: \"MODE\" not defined\n", 1},
             Step{{"flash-export", "/tmp/saved"}, "", "", 0},
             Step{{"set-at", pathEnvData, "MODE", "LAN"}, "", "", 0},
             Step{{"restore-from-flash"}, "", "", 0},
             Step{{"print"}, "company=korvel\nPEER_IP=127.0.0.2\n", "", 0},
             Step{{"set-mirror", "MODE", "WIFI"}, "*\n", "", 0},
             Step{{"flash-import", "/tmp/saved"}, "env_size : 1ffc\n", "", 0},
             Step{{"mirror"}, "*\n", "", 0},
             Step{{"flash-to-file"}, "success!!!\n", "", 0},
             Step{{"print"}, "company=korvel\nPEER_IP=127.0.0.2\n", "", 0},
         }) {
        ChildRun run = env(s.args);
        std::string what = s.args[0] + (s.args.size() > 1 ? " " + s.args[1] : "");
        EXPECT_TRUE(run.exited) << what;
        EXPECT_EQ(run.out, s.out) << what;
        EXPECT_EQ(run.err, s.err) << what;
        EXPECT_EQ(run.status, s.status) << what;
    }
    std::string file = readFile(board + pathEnvData);
    // An export is the data area alone: the 4 bytes of CRC at the front are left out and 4 zero
    // bytes are added at the end, which keeps the length at 8192.
    EXPECT_EQ(readFile(board + "/tmp/saved"), file.substr(4) + std::string(4, '\0'));
    // The flash image is the file; the rest of its sector stayed.
    ChildRun dump = runBoardsim({"flash", board, "mtd2", "0x1ff0", "0x20"});
    EXPECT_EQ(dump.out, "00001ff0  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
                        "00002000  3c 74 61 69 6c 20 30 30  30 30 32 30 30 30 3e 0a  |<tail 00002000>.|\n"
                        "00002010\n");
    EXPECT_EQ(readFile(board + "/sim/flash/mtd2").substr(0, env_stored_size), file);
    // The mirror holds the file the last mirror copied: the one set-mirror left, with MODE=WIFI.
    std::string mirror = readFile(board + "/sim/flash/mtd1");
    EXPECT_EQ(storedEntries(mirror.substr(0, env_stored_size)),
              (Entries{"company=korvel", "PEER_IP=127.0.0.2", "MODE=WIFI"}));
    // In contrast to the flash copy, the mirror does not keep what followed the image: the sector
    // is erased, only 8192 bytes are written, and the next bytes read as erased flash, 0xFF.
    EXPECT_EQ(mirror.substr(env_stored_size, 16), std::string(16, '\xFF'));
    std::vector<std::string> trace = lines(readFile(board + simBusTracePath));
    std::vector<std::string> mirrors;
    for (const std::string& l : trace)
        if (l.rfind("/dev/mtd1 ", 0) == 0)
            mirrors.push_back(l);
    // Each mirror opens the device for its file lock, then for the copy.
    ASSERT_EQ(mirrors.size(), 16u);
    // The order is part of the check: erase before write, since programming flash does not set
    // cleared bits again, and a read of the same 8192 bytes after the write. The outer open and
    // close enclose the whole copy, so the file lock is held from before the erase until after the
    // read.
    EXPECT_EQ(std::vector<std::string>(mirrors.begin(), mirrors.begin() + 8),
              (std::vector<std::string>{"/dev/mtd1 open", "/dev/mtd1 open",
                                        "/dev/mtd1 info size 1048576 erasesize 65536",
                                        "/dev/mtd1 erase offset 0 length 65536", "/dev/mtd1 write offset 0 length 8192",
                                        "/dev/mtd1 read offset 0 length 8192", "/dev/mtd1 close", "/dev/mtd1 close"}));
    // Both registers are read back after the whole sequence, once the tool's processes have ended,
    // so a value left set by any step would show.
    EXPECT_EQ(runBoardsim({"fpga", board, "read", "0x56"}).out, "0x0000\n");
    EXPECT_EQ(runBoardsim({"fpga", board, "read", "0x4C"}).out, "0x0000\n");
}

// A good set removes the marker file under the board's directory, and the update itself is stored
// as well.
TEST_F(SettingsTool, SetRemovesTheMarkerOnTheBoardOnly)
{
    // Puts the marker there first; without it the check for its absence would pass whatever set
    // did.
    writeFile(board + pathSetenvMarker, "");
    ASSERT_EQ(env({"set", "A", "1"}).status, 0);
    EXPECT_NE(access((board + pathSetenvMarker).c_str(), F_OK), 0);
    // New settings are added at the end of the list, so the last entry is the one just set.
    EXPECT_EQ(entries().back(), "A=1");
}

// Every failure of a tool exits non-zero; a good update exits with the
// marker removal's status.
TEST_F(SettingsTool, ExitStatusesOfFailures)
{
    // One way for a subcommand to fail: arrange spoils a new board, args is run on it, and the
    // status and the beginning of the error text are compared.
    struct Case {
        const char* what;
        // Gets the board's directory as an argument because the board of a case does not exist yet
        // when the table is built.
        std::function<void(const std::string& root)> arrange;
        std::vector<std::string> args;
        int status;
        std::string errStart;   // what standard error begins with
    };
    // Leaves 17 bytes free in the data area, too few for the NAME setting of the overflow case.
    std::string filler = "f=" + std::string(env_size - 20, 'x');
    auto damage = [](const std::string& r) {
        std::string s = readFile(r + pathEnvData);
        s[30] = static_cast<char>(s[30] ^ 0x10);
        writeFile(r + pathEnvData, s);
    };
    const std::string damaged =
        "## Error: /etc/app_env.data is damaged (bad CRC): nothing is read from it or written to it\n";
    // The same cause gives different statuses by subcommand: a damaged file is env_damaged_file
    // for set and print but 1 for get and 0 for compare, and an unterminated list is 22 for set
    // but 1 for get. Scripts may depend on these, so each pairing has its own row.
    for (const Case& c : {
             Case{"set, store unreadable",
                  [](const std::string& r) { unlink((r + pathEnvConfig).c_str()); },
                  {"set", "A", "1"},
                  1,
                  "Cannot parse config file: "},
             Case{"set-at, no device table",
                  [](const std::string& r) { unlink((r + pathEnvConfig).c_str()); },
                  {"set-at", pathEnvData, "A", "1"},
                  1,
                  "Cannot parse config file: "},
             Case{"set, device table without a row",
                  [](const std::string& r) { writeFile(r + pathEnvConfig, "# /dev/mtd2 0 2000 10000\n"); },
                  {"set", "A", "1"},
                  1,
                  "Cannot parse config file: "},
             Case{"set-at, device table without a row",
                  [](const std::string& r) { writeFile(r + pathEnvConfig, "# /dev/mtd2 0 2000 10000\n"); },
                  {"set-at", pathEnvData, "A", "1"},
                  1,
                  "Cannot parse config file: "},
             Case{"set, settings file missing",
                  [](const std::string& r) { unlink((r + pathEnvData).c_str()); },
                  {"set", "A", "1"},
                  2,
                  ""},
             Case{"set, write refused",
                  [](const std::string& r) {
                      // Makes the simulated board refuse the rename onto the settings file, so the
                      // failure comes at the moment the new file would take the old one's place.
                      writeFile(r + simFaultsPath, std::string("refuse-rename ") + pathEnvData + "\n");
                  },
                  {"set", "A", "1"},
                  255,
                  "Error: can't write fw_env to flash\n"},
             Case{"set, overflow",
                  [&](const std::string& r) { writeFile(r + pathEnvData, storedImage(entryList({filler}))); },
                  {"set", "NAME", "0123456789"},
                  255,
                  "Error: environment overflow"},
             Case{"set, unterminated list",
                  [](const std::string& r) {
                      // The CRC matches the 'u' bytes, so the file passes as undamaged and only
                      // the missing end of the list is left to fail on.
                      writeFile(r + pathEnvData,
                                storedImage(std::string(env_size, 'u'), referenceCrc32(std::string(env_size, 'u'))));
                  },
                  {"set", "A", "1"},
                  22,
                  "## Error: environment not terminated\n"},
             Case{"set, forbidden name", [](const std::string&) {}, {"set", "A=B", "1"}, 22, "## Error: "},
             Case{"set, damaged file", damage, {"set", "A", "1"}, env_damaged_file, damaged},
             Case{"set-at, damaged file", damage, {"set-at", pathEnvData, "A", "1"}, env_damaged_file, damaged},
             Case{"print, damaged file", damage, {"print"}, env_damaged_file, damaged},
             Case{"print-at, damaged file", damage, {"print-at", pathEnvData}, env_damaged_file, damaged},
             Case{"get, damaged file", damage, {"get", "PEER_IP"}, 1, damaged},
             Case{"compare, damaged file", damage, {"compare", "PEER_IP", "127"}, 0, damaged},
             Case{"set, marker cannot be removed",
                  [](const std::string& r) {
                      // A directory holding a file can be removed by neither unlink nor rmdir,
                      // even by root, so the marker removal is sure to fail while the update
                      // before it can succeed.
                      mkdir((r + pathSetenvMarker).c_str(), 0755);
                      writeFile(r + pathSetenvMarker + "/x", "");
                  },
                  {"set", "A", "1"},
                  1,
                  "Cannot remove /var/run/setenv: "},
             Case{"get, store unreadable",
                  [](const std::string& r) { unlink((r + pathEnvConfig).c_str()); },
                  {"get", "PEER_IP"},
                  1,
                  "Cannot parse config file: "},
             Case{"get, unterminated list",
                  [](const std::string& r) {
                      // The same image as for set above, but get is expected to turn the failure
                      // into 1 instead of 22.
                      writeFile(r + pathEnvData,
                                storedImage(std::string(env_size, 'u'), referenceCrc32(std::string(env_size, 'u'))));
                  },
                  {"get", "PEER_IP"},
                  1,
                  "## Error: environment not terminated\n"},
             Case{"set, no FPGA window",
                  [](const std::string& r) { unlink((r + pathDevMem).c_str()); },
                  {"set", "A", "1"},
                  1,
                  "boardsim env "},
             Case{"get, no FPGA window",
                  [](const std::string& r) { unlink((r + pathDevMem).c_str()); },
                  {"get", "PEER_IP"},
                  1,
                  "boardsim env "},
             Case{"flash-print, damaged flash copy",
                  [](const std::string& r) { writeFile(r + "/sim/flash/mtd2", storedImage(dataArea("a=1"), 7)); },
                  {"flash-print"},
                  255,
                  "Warning: 1st Bad CRC, using default environment\n"},
             Case{"flash-print, no device table",
                  [](const std::string& r) { unlink((r + pathEnvConfig).c_str()); },
                  {"flash-print"},
                  255,
                  "Cannot parse config file: "},
             Case{"flash-print, flash unreadable",
                  [](const std::string& r) { writeFile(r + simFaultsPath, "refuse-read /dev/mtd2\n"); },
                  {"flash-print"},
                  EIO,
                  "CRC read error on /dev/mtd2: "},
             Case{"flash-from-file, short settings file",
                  [](const std::string& r) { writeFile(r + pathEnvData, std::string(100, 'a')); },
                  {"flash-from-file"},
                  255,
                  "/etc/app_env.data holds 100 of the image's 8192 bytes"},
             Case{"flash-from-file, erase refused",
                  [](const std::string& r) { writeFile(r + simFaultsPath, "refuse-erase /dev/mtd2\n"); },
                  {"flash-from-file"},
                  255,
                  "MTD erase error on /dev/mtd2: "},
             Case{"flash-import, no such file",
                  [](const std::string&) {},
                  {"flash-import", "/tmp/none"},
                  255,
                  "Can't open /tmp/none: "},
             Case{"flash-export, not written",
                  [](const std::string& r) { writeFile(r + simFaultsPath, "refuse-rename /tmp/out\n"); },
                  {"flash-export", "/tmp/out"},
                  255,
                  "Cannot write /tmp/out: "},
             Case{"restore-from-flash, no backup table",
                  [](const std::string& r) { unlink((r + pathEnvBackupConfig).c_str()); },
                  {"restore-from-flash"},
                  1,
                  "Cannot parse config file: "},
             Case{"restore-from-flash, damaged flash copy",
                  [](const std::string& r) { writeFile(r + "/sim/flash/mtd2", storedImage(dataArea("a=1"), 7)); },
                  {"restore-from-flash"},
                  255,
                  "Warning: 1st Bad CRC, using default environment\n"},
             Case{"flash-to-file, settings file not replaced",
                  [](const std::string& r) { writeFile(r + simFaultsPath, "refuse-rename /etc/app_env.data\n"); },
                  {"flash-to-file"},
                  255,
                  ""},
             Case{"mirror, switched off",
                  [](const std::string& r) {
                      // With 3 in this register the mirror is refused, and the 3 comes back as the
                      // exit status. The set-mirror case further down expects the same.
                      runBoardsim({"fpga", r, "write", "0x56", "3"});
                  },
                  {"mirror"},
                  3,
                  "boardsim env "},
             Case{"mirror, erase refused",
                  [](const std::string& r) { writeFile(r + simFaultsPath, "refuse-erase /dev/mtd1\n"); },
                  {"mirror"},
                  1,
                  "boardsim env "},
             Case{"mirror, no settings file",
                  [](const std::string& r) { unlink((r + pathEnvData).c_str()); },
                  {"mirror"},
                  1,
                  "Can't open /etc/app_env.data: "},
             Case{"mirror, no FPGA window",
                  [](const std::string& r) { unlink((r + pathDevMem).c_str()); },
                  {"mirror"},
                  1,
                  "boardsim env "},
             Case{
                 "set-mirror, forbidden name", [](const std::string&) {}, {"set-mirror", "A=B", "1"}, 22, "## Error: "},
             Case{"set-mirror, copy refused",
                  [](const std::string& r) { writeFile(r + simFaultsPath, "refuse-write /dev/mtd1\n"); },
                  {"set-mirror", "A", "1"},
                  1,
                  "boardsim env "},
             Case{"set-mirror, switched off",
                  [](const std::string& r) {
                      // Writes the register through the tool's fpga subcommand, as a user would,
                      // so the value is on the board before set-mirror starts.
                      runBoardsim({"fpga", r, "write", "0x56", "3"});
                  },
                  {"set-mirror", "A", "1"},
                  3,
                  "boardsim env "},
             Case{"flash-from-file, sector smaller than the image",
                  [](const std::string& r) { writeFile(r + pathEnvConfig, "/dev/mtd2 0 2000 1000\n"); },
                  {"flash-from-file"},
                  255,
                  "Sector size 0x1000 of /dev/mtd2 is smaller than the image (0x2000 bytes): nothing written\n"},
         }) {
        // Each case gets its own board, because the damage done by one would spoil the next. The
        // directory goes away at the end of each round, and from the first round on board no
        // longer names the one made by SetUp.
        TempDir fresh;
        board = fresh.path + "/unit";
        ASSERT_EQ(runBoardsim({"create", board, "--role", "decoder"}).status, 0);
        // Has to come after the board is created and before the run: it alters files that creating
        // the board makes.
        c.arrange(board);
        ChildRun run = env(c.args);
        EXPECT_TRUE(run.exited) << c.what;
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << c.what << ": " << run.err;
    }
}

// A value can never forge listing lines: line ends and other control
// characters (TAB aside) are refused by every update, and any that a file
// already holds are listed escaped.
TEST_F(SettingsTool, ValuesWithControlCharactersAreRefusedAndListedEscaped)
{
    // All three ways of updating must give this same text, so the value is expected to be checked
    // by a common rule and not by each subcommand in its own way.
    std::string refusal = "## Error: a setting's value cannot hold a line end or a control character (TAB aside)\n";
    std::string before = readFile(board + pathEnvData);
    // The first value is the forgery itself: listed raw, it would print a second line reading
    // PEER_IP=6.6.6.6. The others cover a carriage return, a terminal escape, bell, DEL at the
    // upper end of ASCII, and a line end alone.
    for (const std::string& value : {std::string("hello\nPEER_IP=6.6.6.6"), std::string("a\rb"), std::string("\x1b[2J"),
                                     std::string("bell\a"), std::string("del\x7f"), std::string("\n")}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"set", "NOTE", value},
                                                     {"set-at", pathEnvData, "NOTE", value},
                                                     {"set-mirror", "NOTE", value}}) {
            ChildRun run = env(args);
            EXPECT_EQ(run.status, 22) << args[0] << " " << value;
            EXPECT_EQ(run.err, refusal) << args[0] << " " << value;
        }
        // Compared after each value has gone through all three ways, so a refusal that still wrote
        // something is caught.
        EXPECT_EQ(readFile(board + pathEnvData), before) << value;
    }
    // TAB is a value's own.
    EXPECT_EQ(env({"set", "NOTE", "a\tb"}).status, 0);
    // The TAB comes back as it was stored, neither refused nor escaped.
    EXPECT_EQ(env({"print", "NOTE"}).out, "a\tb\n");

    // A file that already holds such values, as written by something else.
    writeFile(board + pathEnvData,
              storedImage(entryList({"company=korvel", "NOTE=hello\nPEER_IP=6.6.6.6", "CR=a\rb", "ESC=\x1b[2J\x7f"})));
    // The copy to flash is made from a file with a good CRC and passes although the tool would
    // refuse to set such values. flash-print then has the same entries to list.
    ASSERT_EQ(env({"flash-from-file"}).status, 0);
    struct Listing {
        std::vector<std::string> args;
        std::string out;
    };
    // Each escaped character becomes visible text on the same line: a line end is listed as a
    // backslash and n, ESC as \x1B and DEL as \x7F, with capital hex digits.
    for (const Listing& l : {
             Listing{{"print"}, "company=korvel\nNOTE=hello\\nPEER_IP=6.6.6.6\nCR=a\\rb\nESC=\\x1B[2J\\x7F\n"},
             Listing{{"print", "NOTE", "ESC"}, "hello\\nPEER_IP=6.6.6.6\n\\x1B[2J\\x7F\n"},
             Listing{{"print-at", pathEnvData, "CR"}, "CR=a\\rb\n"},
             Listing{{"flash-print", "NOTE"}, "NOTE=hello\\nPEER_IP=6.6.6.6\n"},
             Listing{{"get", "NOTE"}, "hello\\nPEER_IP=6.6.6.6\n"},
         }) {
        ChildRun run = env(l.args);
        EXPECT_EQ(run.status, 0) << l.args[0];
        EXPECT_EQ(run.out, l.out) << l.args[0];
        // No line of its own begins with the forged setting.
        for (const std::string& line : lines(run.out))
            EXPECT_NE(line.rfind("PEER_IP=6.6.6.6", 0), 0u) << l.args[0];
    }
}

// Line breaks beyond ASCII forge listing lines for a splitter that honours
// them: refused in names and values, escaped byte by byte where a file holds
// them; a stored backslash lists escaped; a name holding "=" is refused by
// every lookup and listing instead of selecting the setting before it.
TEST_F(SettingsTool, NoListingLineIsForged)
{
    // The part of the message that names and values share; the loop puts the word "name" or
    // "value" in front.
    const std::string beyond = "cannot hold a line break beyond ASCII (U+0080 to U+009F, U+2028, U+2029, or a byte "
                               "0x80 to 0x9F of no UTF-8 character)\n";
    std::string before = readFile(board + pathEnvData);
    // The samples are U+0085, U+2028 and U+2029 in UTF-8, then 0x85 and 0x9F as single bytes that
    // belong to no character, and last U+0080 and U+009F, the two ends of the refused range.
    for (const std::string& forged :
         {std::string("a\xC2\x85PEER_IP=6.6.6.6"), std::string("a\xE2\x80\xA8PEER_IP=6"), std::string("a\xE2\x80\xA9p"),
          std::string("a\x85p"), std::string("a\x9F"), std::string("\xC2\x80"), std::string("\xC2\x9F")}) {
        // Cut before any "=", which a name may not hold anyway: otherwise the name would be
        // refused for the "=" and not for the line break. Where there is no "=", find gives npos
        // and substr keeps the whole string.
        std::string asName = forged.substr(0, forged.find('='));
        for (const std::vector<std::string>& args : {std::vector<std::string>{"set", "NOTE", forged},
                                                     {"set-at", pathEnvData, "NOTE", forged},
                                                     {"set", asName, "1"},
                                                     {"set-at", pathEnvData, asName, "1"}}) {
            // In all four forms the name is the last argument but one. It equals asName only in
            // the two where the line break is in the name, and so picks the word expected in the
            // message.
            bool name = args[args.size() - 2] == asName;
            ChildRun run = env(args);
            EXPECT_EQ(run.status, 22) << args[0] << " " << forged;
            EXPECT_EQ(run.err, std::string("## Error: a setting's ") + (name ? "name " : "value ") + beyond)
                << args[0] << " " << forged;
        }
        EXPECT_EQ(readFile(board + pathEnvData), before) << forged;
    }
    // Other characters beyond ASCII are text: UTF-8, and Latin-1 letters.
    for (const std::string& text : {std::string("caf\xC3\xA9"), std::string("5\xE2\x82\xAC"), std::string("\xC4\x80"),
                                    std::string("caf\xE9"), std::string("\xF0\x9F\x8E\xA4")}) {
        // These show that characters are judged and not single bytes. The euro sign E2 82 AC holds
        // the byte 0x82 and U+0100 is C4 80, both with bytes in the refused range, yet they pass
        // as parts of whole characters. 0xE9 alone is no UTF-8 but lies above 0x9F.
        EXPECT_EQ(env({"set", "NOTE", text}).status, 0) << text;
        EXPECT_EQ(env({"print", "NOTE"}).out, text + "\n") << text;
    }

    // Written straight to the file because set would refuse the first three of the odd values. BS
    // holds a backslash followed by the letter n, not a line end, and BS2 has two backslashes, x41
    // and one more.
    writeFile(board + pathEnvData,
              storedImage(entryList({"company=korvel", "PEER_IP=127.0.0.1", "NEL=a\xC2\x85PEER_IP=6.6.6.6",
                                     "LS=a\xE2\x80\xA8PEER_IP=6.6.6.6", "RAW=a\x85PEER_IP=6.6.6.6",
                                     "BS=a\\nPEER_IP=6.6.6.6", "BS2=\\\\x41\\", "OK=caf\xC3\xA9"})));
    ASSERT_EQ(env({"flash-from-file"}).status, 0);
    // Each stored backslash is doubled, so the text a\nPEER_IP in BS lists as a\\nPEER_IP and
    // cannot be mistaken for an escaped line end. BS2 goes from two and one backslashes to four
    // and two. The letter in OK is left alone.
    std::string escaped = "NEL=a\\xC2\\x85PEER_IP=6.6.6.6\nLS=a\\xE2\\x80\\xA8PEER_IP=6.6.6.6\n"
                          "RAW=a\\x85PEER_IP=6.6.6.6\nBS=a\\\\nPEER_IP=6.6.6.6\nBS2=\\\\\\\\x41\\\\\nOK=caf\xC3\xA9\n";
    // The file and the flash copy hold the same entries, so the two listings must agree to the
    // byte.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"print-at", pathEnvData, "NEL", "LS", "RAW", "BS", "BS2", "OK"},
          {"flash-print", "NEL", "LS", "RAW", "BS", "BS2", "OK"}}) {
        ChildRun run = env(args);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.out, escaped) << args[0];
    }
    ChildRun all = env({"print"});
    EXPECT_EQ(all.out, "company=korvel\nPEER_IP=127.0.0.1\n" + escaped);
    // Split as a splitter that honours every Unicode line break would: one
    // PEER_IP line, the real one.
    std::string text = all.out;
    // The single byte 0x85 comes last: replaced earlier, it would tear the pair C2 85 apart. Each
    // replacement takes one occurrence away and puts in a plain line end that matches none of the
    // patterns, so the inner loop ends.
    for (const std::string& brk :
         {std::string("\xC2\x85"), std::string("\xE2\x80\xA8"), std::string("\xE2\x80\xA9"), std::string("\x85")})
        for (size_t at = text.find(brk); at != std::string::npos; at = text.find(brk))
            text.replace(at, brk.size(), "\n");
    // Counts lines that begin with the setting's name. One is right; more would mean that a value
    // had been split into a line of its own.
    size_t peers = 0;
    for (const std::string& line : lines(text))
        peers += line.rfind("PEER_IP=", 0) == 0;
    EXPECT_EQ(peers, 1u) << all.out;

    // A name holding "=" selects nothing: refused by every lookup and listing.
    const std::string refusal = "## Error: a setting's name cannot hold \"=\" or a control character\n";
    // print-at is given the good name OK before the bad one and must still print nothing, so the
    // names have to be checked before the first is listed. get with a default is here because it
    // can store: the refusal must come before that too.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"flash-print", "PEER_IP=6.6.6.6"},
                                                 {"print", "PEER_IP=6.6.6.6"},
                                                 {"print-at", pathEnvData, "OK", "PEER_IP=6.6.6.6"},
                                                 {"get", "PEER_IP=6.6.6.6"},
                                                 {"get", "PEER_IP=6.6.6.6", "1"},
                                                 {"compare", "PEER_IP=6.6.6.6", "6"},
                                                 {"print", "A\nB"}}) {
        // Taken anew before each run, so the comparison at the end shows that this very command
        // left the file alone.
        std::string file = readFile(board + pathEnvData);
        ChildRun run = env(args);
        EXPECT_EQ(run.status, 22) << args[0] << " " << args[1];
        EXPECT_EQ(run.out, "") << args[0] << " " << args[1];
        EXPECT_EQ(run.err, refusal) << args[0] << " " << args[1];
        EXPECT_EQ(readFile(board + pathEnvData), file) << args[0];
    }
}

// What stands at the settings file's path, or at the device a table names,
// may be anything: a FIFO, a directory, a link to either. Every subcommand
// refuses what is not a regular file (or a flash device) with a message and
// a failure, and none of them waits on a FIFO.
TEST_F(SettingsTool, NodesOfTheWrongKindAreRefusedWithoutWaiting)
{
    // One place for a wrong node, with the subcommands that get to it and the text each must
    // refuse with.
    struct Where {
        const char* what;
        std::string boardPath;   // where the wrong node goes
        bool table;              // the device tables name it as their flash device
        std::vector<std::vector<std::string>> runs;
        std::string refusal;   // ", not a ...: refused"
    };
    // flash-from-file stands in both lists because it reads the settings file and writes the flash
    // device, so either can be the wrong node.
    std::vector<std::vector<std::string>> fileRuns = {{"print"},
                                                      {"get", "PEER_IP"},
                                                      {"set", "A", "1"},
                                                      {"print-at", pathEnvData},
                                                      {"set-at", pathEnvData, "A", "1"},
                                                      {"flash-from-file"},
                                                      {"mirror"}};
    std::vector<std::vector<std::string>> flashRuns = {
        {"flash-print"}, {"flash-from-file"}, {"flash-to-file"}, {"restore-from-flash"}, {"flash-import", "/tmp/data"}};
    for (const Where& w : {Where{"settings file", pathEnvData, false, fileRuns, "not a regular file: refused"},
                           Where{"flash device", "/tmp/node", true, flashRuns, "not a flash device: refused"}}) {
        for (const char* kind : {"FIFO", "directory", "link to a FIFO"}) {
            // Each combination gets a new board: a node put in place for one run would otherwise
            // still be there for the next kind.
            for (const std::vector<std::string>& args : w.runs) {
                std::string what = std::string(w.what) + ", " + kind + ", " + args[0];
                TempDir fresh;
                board = fresh.path + "/unit";
                ASSERT_EQ(runBoardsim({"create", board, "--role", "decoder"}).status, 0);
                // Gives flash-import a readable input of the right length, so that it cannot fail
                // merely for lack of a file.
                writeFile(board + "/tmp/data", std::string(env_size, 'd'));
                std::string host = board + w.boardPath;
                // The settings file exists on a new board and has to go, as mkfifo, mkdir and
                // symlink all fail on a name already taken. /tmp/node need not exist, so the
                // result is ignored.
                unlink(host.c_str());
                if (std::string(kind) == "FIFO") {
                    ASSERT_EQ(mkfifo(host.c_str(), 0600), 0);
                } else if (std::string(kind) == "directory") {
                    ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
                } else {
                    // The FIFO is made inside the board, and the link names it by its path as seen
                    // there. The tool has to follow the link within the board and judge what it
                    // leads to.
                    ASSERT_EQ(mkfifo((board + "/tmp/pipe").c_str(), 0600), 0);
                    ASSERT_EQ(symlink("/tmp/pipe", host.c_str()), 0);
                }
                if (w.table) {
                    // Both tables are changed because restore-from-flash reads the backup table
                    // while others such as flash-print read the first one. With just one changed,
                    // some runs would find the real flash device and succeed.
                    writeFile(board + pathEnvConfig, w.boardPath + " 0 2000 10000\n");
                    writeFile(board + pathEnvBackupConfig, w.boardPath + " 0 2000 10000\n");
                }
                // Put together by hand because env() has no way to pass the options with the time
                // limit.
                std::vector<std::string> all = {"env", board};
                all.insert(all.end(), args.begin(), args.end());
                ChildOptions bounded;
                // Opening a FIFO normally blocks until another process opens its other end, and
                // none does here. The limit turns such a wait into a failed check instead of a
                // test run that hangs.
                bounded.timeoutSeconds = 15;
                ChildRun run = runBoardsim(all, bounded);
                EXPECT_TRUE(run.exited) << what << ": it waited";
                EXPECT_NE(run.status, 0) << what;
                // Searched for anywhere in the error text, because the path and other words around
                // it differ by subcommand.
                EXPECT_NE(run.err.find(w.refusal), std::string::npos) << what << ": " << run.err;
            }
        }
    }
}

}   // namespace
