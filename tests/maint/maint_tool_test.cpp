// The maintenance tool on a new simulated board, run as a user runs it.
#include "board/sim/sim_board.h"
#include "maint/maint_paths.h"
#include "maint_testkit.h"
#include "env_testkit.h"

#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

using Entries = std::vector<std::string>;

// Every test starts with a new Decoder board made by the tool itself. The temporary directory is a
// member, so it lasts as long as the test does.
struct MaintTool : ::testing::Test {
    TempDir dir;
    // Uses dir, so it has to be declared after it: members are initialised in the order of their
    // declaration.
    std::string board = dir.path + "/unit";
    void SetUp() override { ASSERT_EQ(runBoardsim({"create", board, "--role", "decoder"}).status, 0); }
    // Puts "maint" and the board's directory in front, so {"pidof", "sonod"} runs as "maint DIR
    // pidof sonod". The list is taken by value, so the caller's own stays as it was.
    ChildRun maint(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"maint", board});
        return runBoardsim(args);
    }
    // Reads the settings file on the host directly, without the tool, so a wrong report by the
    // tool cannot hide a wrong file.
    Entries entries() const { return storedEntries(readFile(board + pathEnvData)); }
};

TEST_F(MaintTool, ImportOfTheExampleFileThenNothingLeftToChange)
{
    // Both runs must print this: a line is echoed whether or not its value is new, and only the
    // status tells the two runs apart.
    const std::string printed = ">> mac 02:00:00:00:2d:52\n>> ssid Studio Talkback\n>> ipaddress 192.168.0.162\n"
                                ">> netmask 255.255.255.0\n>> gatewayip 192.168.0.1\n"
                                ">> peer_ipaddress 192.168.0.161\n>> multicast disable\n"
                                ">> multicast_address 227.2.2.8\n>> rx_type SLAVE1\n>> mode ethernet\n";
    ChildRun first = maint({"import"});
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_EQ(first.out, printed);
    // The imported settings stand in the order of the file's lines, since each update puts its
    // entry last; company is not in the file and stays in front.
    EXPECT_EQ(entries(), (Entries{"company=korvel", "ethaddr=02:00:00:00:2d:52", "wifi_ssid=Studio Talkback",
                                  "ipaddr=192.168.0.162", "netmask=255.255.255.0", "gatewayip=192.168.0.1",
                                  "PEER_IP=192.168.0.161", "MULTICAST=DISABLE", "GRP_IP=227.2.2.8", "RX_TYPE=SLAVE1",
                                  "MODE=LAN"}));
    std::string once = readFile(board + pathEnvData);
    // The first run gave no path and this one names the factory file. The same output shows that
    // this file is the default.
    ChildRun second = maint({"import", pathFactoryConfig});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, printed);
    EXPECT_EQ(readFile(board + pathEnvData), once);
}

TEST_F(MaintTool, DefaultsRestoreTheRoleAndKeepTheIdentity)
{
    // The import supplies the MAC address and the Wi-Fi name, and the next line the hostname, so
    // that all three parts of the identity have a value to keep.
    ASSERT_EQ(maint({"import"}).status, 1);
    ASSERT_EQ(runBoardsim({"env", board, "set", "hostname", "studio-dec"}).status, 0);
    ChildRun run = maint({"defaults"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "backup ethaddr,ssid.......!\nethaddr  is 02:00:00:00:2d:52\nhostname is studio-dec\n"
                       "ssid     is Studio Talkback\nload default env .........!\nwrite ethaddr,ssid........!\n");
    std::map<std::string, std::string> settings;
    for (const std::string& e : entries())
        settings[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    EXPECT_EQ(settings["ethaddr"], "02:00:00:00:2d:52");
    EXPECT_EQ(settings["hostname"], "studio-dec");
    EXPECT_EQ(settings["wifi_ssid"], "Studio Talkback");
    // From here on the values are the Decoder's defaults and no longer the unit's identity.
    EXPECT_EQ(settings["ipaddr"], "192.168.0.162");
    EXPECT_EQ(settings["PEER_IP"], "192.168.0.161");
    EXPECT_EQ(settings["RX_TYPE"], "SLAVE1");
    EXPECT_EQ(settings["FACTORY_RESET"], "1");
}

TEST_F(MaintTool, RebootIsRecordedAndEndsOnlyTheBoardsProcesses)
{
    // The test process joins the board first, so that the processes it starts next can count as
    // the board's own.
    ASSERT_EQ(simAttachBoard(board.c_str()), 0);
    pid_t ravid = startProcessNamed("ravid");
    pid_t sonod = startProcessNamed("sonod");
    // It has the name of a board process but is not one of the board's, so a reboot that went by
    // the name alone would end it too.
    pid_t lookalike = startProcessNamed("ravid", false);
    ChildRun pid = maint({"pidof", "sonod"});
    EXPECT_EQ(pid.out, std::to_string(sonod) + "\n");
    EXPECT_EQ(pid.status, 0);
    ChildRun run = maint({"reboot"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(endingSignal(ravid), SIGTERM);
    EXPECT_EQ(endingSignal(sonod), SIGTERM);
    EXPECT_TRUE(stillRunning(lookalike));
    EXPECT_EQ(lines(readFile(board + simRebootsPath)).size(), 1u);
    // The lookalike is still running under this name, so the 0 also shows that pidof counts only
    // the board's processes.
    ChildRun none = maint({"pidof", "ravid"});
    EXPECT_EQ(none.out, "0\n");
    EXPECT_EQ(none.status, 1);
    // The reboot spared this process, so the test has to end it, and the call after it collects
    // it.
    kill(lookalike, SIGKILL);
    endingSignal(lookalike);
}

// Exit status 1 means a setting changed; a failure has a status of its own
// (3), never 1 and never the 0 of "nothing to change".
TEST_F(MaintTool, ImportFailuresAreNeitherAChangeNorNothingToChange)
{
    // An empty fault sets none. removeSettings deletes the settings file instead, and then there
    // is no old content to compare.
    struct Case {
        const char* what;
        std::vector<std::string> fault;   // KIND PATH, or none
        bool removeSettings;
        std::string err;   // a line the import prints on standard error
    };
    for (const Case& c : {
             Case{"the settings file's replacement refused",
                  {"refuse-rename", "/etc/app_env.data"},
                  false,
                  "Line 4: mac could not be written to ethaddr\n"},
             Case{"the settings file missing", {}, true, "Line 4: mac could not be written to ethaddr\n"},
             Case{"the FPGA window refused",
                  {"refuse-map-f8000000", "/dev/mem"},
                  false,
                  "boardsim maint: the FPGA window cannot be mapped: nothing imported\n"},
         }) {
        // A board for each case, so that a fault set for one cannot reach the next.
        TempDir own;
        std::string unit = own.path + "/unit";
        ASSERT_EQ(runBoardsim({"create", unit, "--role", "decoder"}).status, 0);
        std::string before = readFile(unit + pathEnvData);
        if (!c.fault.empty()) {
            ASSERT_EQ(runBoardsim({"fault", unit, "set", c.fault[0], c.fault[1]}).status, 0) << c.what;
        }
        if (c.removeSettings) {
            ASSERT_EQ(unlink((unit + pathEnvData).c_str()), 0);
        }
        ChildRun run = runBoardsim({"maint", unit, "import"});
        EXPECT_EQ(run.status, 3) << c.what << "\n" << run.out << run.err;
        // Only this line is looked for, as other settings of the file may be reported as well.
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << "\n" << run.err;
        if (!c.removeSettings) {
            EXPECT_EQ(readFile(unit + pathEnvData), before) << c.what;
        }
    }
}

TEST_F(MaintTool, CopyOntoItselfSaysWhy)
{
    // Written on the host under the board's directory; the command is given the path as the board
    // sees it.
    writeFile(board + "/tmp/same", "keep me\n");
    ChildRun run = maint({"copy", "/tmp/same", "/tmp/same"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "boardsim maint: copy of /tmp/same to /tmp/same failed: result 1 (the source cannot be "
                       "opened, or is the destination itself)\n");
    // Opening the destination for writing would have emptied the source, so the copy has to notice
    // that both are one file before it does that.
    EXPECT_EQ(readFile(board + "/tmp/same"), "keep me\n");
}

TEST_F(MaintTool, HelpFromTheTableAndBadInput)
{
    ChildRun help = maint({"--help"});
    EXPECT_EQ(help.status, 0);
    // Each name is looked for with two spaces before it and one after it, as it stands in the
    // table, so "mac" is not found inside another word.
    for (const char* sub : {"import [PATH]", "defaults", "mac", "pidof NAME", "reboot", "sleep SECONDS", "wait SECONDS",
                            "copy SOURCE DEST", "stamp VALUE PATH", "listed PATH", "grep TEXT PATH", "shell COMMAND",
                            "run COMMAND", "dump HEXBYTES", "dump-tagged HEXBYTES"})
        EXPECT_NE(help.out.find(std::string("  ") + sub + " "), std::string::npos) << sub;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The order matters: the first copy creates /tmp/copy, which the two failing copies after it
    // must leave alone. Status 2 stands for wrong usage, such as an unknown subcommand or the odd
    // number of digits in "0A1". The shell case prints the raw wait status, 3 * 256 = 768, while
    // the tool itself ends with 3.
    for (const Case& c : {
             Case{{"frobnicate"}, 2, ""},
             Case{{"pidof"}, 2, ""},
             Case{{"import", "a", "b"}, 2, ""},
             Case{{"stamp", "xyz", "/etc/default.env"}, 2, ""},
             Case{{"dump", "0A1"}, 2, ""},
             Case{{"dump", "0A1B2C"}, 0, "\n0A 1B 2C \n"},
             Case{{"shell", "exit 3"}, 3, "768\n"},
             Case{{"listed", "/etc/default.env"}, 1, "1\n"},
             Case{{"grep", "mac=", "/tftpboot/config.fac"}, 1, "1\n"},
             Case{{"copy", "/etc/default.env", "/tmp/copy"}, 0, ""},
             Case{{"copy", "/etc/none", "/tmp/copy"}, 1, ""},
             Case{{"copy", "/tmp/copy", "/tmp/copy"}, 1, ""},
         }) {
        ChildRun run = maint(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0];
        EXPECT_EQ(run.out, c.out) << c.args[0];
    }
    // Checked after all the cases, so it covers the good copy and the two refused ones that
    // followed it.
    EXPECT_EQ(readFile(board + "/tmp/copy"), readFile(board + pathDefaultEnv));

    // A subcommand's usage names the board argument the user must give too.
    EXPECT_EQ(maint({"pidof"}).err, "usage: boardsim maint DIR pidof NAME\n");
    ChildRun subHelp = maint({"copy", "--help"});
    EXPECT_EQ(subHelp.status, 0);
    // rfind at position 0 checks the beginning only: the usage line, then the start of the
    // description.
    EXPECT_EQ(subHelp.out.rfind("usage: boardsim maint DIR copy SOURCE DEST\n  copy a file;", 0), 0u) << subHelp.out;
}

}   // namespace
