// Shell commands on the simulated board reach the board root, never the machine's own files.
#include "board/board.h"
#include "board/sim/sim_board.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(SimShell, BoardPathsMoveIntoTheRoot)
{
    TempBoard board = decoderBoard();
    const std::string& r = board.root;
    struct Case {
        std::string command;
        std::string onBoard;
    };
    for (const Case& c : {
             Case{"rm -f /var/run/setenv", "rm -f " + r + "/var/run/setenv"},
             Case{"cp /etc/default.env /etc/app_env.data", "cp " + r + "/etc/default.env " + r + "/etc/app_env.data"},
             Case{"/bin/echo x>/tmp/y", "/bin/echo x>" + r + "/tmp/y"},
             Case{"ls '/dev/../../etc' --x=/etc/a", "ls '" + r + "/etc' --x=" + r + "/etc/a"},
             Case{"/usr/bin/killall ravid", "/usr/bin/killall ravid"},
             Case{"a/etc/b", "a/etc/b"},
         }) {
        std::string got;
        ASSERT_TRUE(simShellCommand(c.command, &got)) << c.command;
        EXPECT_EQ(got, c.onBoard) << c.command;
    }
}

TEST(SimShell, RunsAgainstTheBoardAndReportsTheRawStatus)
{
    TempBoard board = decoderBoard();
    writeFile(board.path("/var/run/setenv"), "");
    EXPECT_EQ(boardRunShell("rm -f /var/run/setenv"), 0);
    EXPECT_NE(access(board.path("/var/run/setenv").c_str(), F_OK), 0);
    EXPECT_EQ(boardRunShell("exit 3"), 3 << 8);
    EXPECT_EQ(boardRunShell(nullptr), 1);
}

// Quoting does not hide a program that signals processes from the guard:
// each line below would run the machine's kill if it reached the shell.
TEST(SimShell, QuotedProcessProgramsAreRefusedToo)
{
    TempBoard board = decoderBoard();
    for (const char* line : {"k''ill -0 $$", "k\\ill -0 $$", "\"kill\" -0 $$", "'kill' -0 $$", "ki\"\"ll -0 $$",
                             "/bin/k'i'll -0 $$", "echo x; k\\\nill -0 $$"}) {
        EXPECT_EQ(boardRunShell(line), 127 << 8) << line;
    }
    // Quotes around anything else change nothing.
    EXPECT_EQ(boardRunShell("test 'a b' = \"a b\""), 0);
}

}   // namespace
