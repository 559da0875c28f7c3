// The system helpers on a simulated board, where killall, pidof and the
// reboot reach the board's own processes and nothing else of the machine.
#include "board/sim/sim_board.h"
#include "maint/system_helpers.h"
#include "maint_testkit.h"
#include "testkit.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the maintenance helpers by comparing what each returns with what it leaves behind on a
// simulated board and, for processes, on the machine around it. Helpers are given board paths, and
// the checks turn the same path into a host path with board.path before looking at it. A helper
// that ends the process, prints, or needs a network of its own runs in a child, so its exit status
// and output can be compared afterwards. Processes started with false as second argument belong to
// the machine; they must outlive what a helper does to the board, so the tests kill them
// themselves.
bool exists(const std::string& hostPath) { return access(hostPath.c_str(), F_OK) == 0; }

TEST(SystemHelpers, PidOfReadsTheBoardsOwnProcessesInDecimal)
{
    TempBoard board = decoderBoard();
    pid_t ravid = startProcessNamed("ravid");
    pid_t lookalike = startProcessNamed("sonod", false);   // the machine's, not the board's
    struct Case {
        std::string name;
        int pid;
    };
    // A name has to match as one whole word: quotes, a second name, an option or shell syntax must
    // give 0, even while ravid is running.
    for (const Case& c : {
             Case{"ravid", static_cast<int>(ravid)},
             Case{"sonod", 0},
             Case{"init", 0},
             Case{"talkbackd", 0},
             Case{"ravid; touch /tmp/ran", 0},
             Case{"ravid sonod", 0},
             Case{"'ravid'", 0},
             Case{"-s", 0},
             Case{std::string(121, 'r'), 0},
             Case{std::string(122, 'r'), 0},
             Case{"", 0},
         }) {
        EXPECT_EQ(pidOf(c.name.c_str()), c.pid) << c.name;
    }
    // Had the name with the semicolon reached a shell as text, touch would have made this file,
    // either inside the board or on the machine, so both places are checked.
    EXPECT_FALSE(exists(board.path("/tmp/ran")));
    EXPECT_FALSE(exists("/tmp/ran"));
    kill(ravid, SIGKILL);
    kill(lookalike, SIGKILL);
    endingSignal(ravid);
    endingSignal(lookalike);
    // An ended process is no longer found.
    EXPECT_EQ(pidOf("ravid"), 0);
}

TEST(SystemHelpers, KillallThroughTheShellSignalsOnlyTheBoardsProcesses)
{
    TempBoard board = decoderBoard();
    pid_t ravid = startProcessNamed("ravid");
    pid_t lookalike = startProcessNamed("ravid", false);
    // runShell returns a wait status, with the exit code in the second byte: 0 is success, 1 << 8
    // (256) is exit code 1 and 127 << 8 (32512) is exit code 127.
    EXPECT_EQ(runShell("killall ravid"), 0);
    EXPECT_EQ(endingSignal(ravid), SIGTERM);
    EXPECT_TRUE(stillRunning(lookalike));
    EXPECT_EQ(runShell("killall ravid"), 1 << 8);   // no process found
    // A line that hides a process command in a longer line is refused, never run by the machine.
    pid_t sonod = startProcessNamed("sonod");
    EXPECT_EQ(runShell("true; killall sonod"), 127 << 8);
    EXPECT_EQ(runShell("/usr/bin/killall -9 sonod x"), 1 << 8);   // x: no process found
    // SIGKILL also proves that the refused line did nothing: had its killall run, sonod would
    // already have ended with the default SIGTERM.
    EXPECT_EQ(endingSignal(sonod), SIGKILL);
    EXPECT_TRUE(stillRunning(lookalike));
    kill(lookalike, SIGKILL);
    endingSignal(lookalike);
}

TEST(SystemHelpers, RebootStopsTheSiblingsAndIsRecordedInTheBoard)
{
    TempBoard board = decoderBoard();
    pid_t ravid = startProcessNamed("ravid");
    pid_t sonod = startProcessNamed("sonod");
    pid_t unit = startProcessNamed("talkbackd");
    pid_t lookalike = startProcessNamed("talkbackd", false);
    // The reboot ends the process that calls it, so it runs in a child. Status 0 can only come
    // from inside rebootDevice, because a call that returned would give 1.
    ChildRun run = runChild([] {
        rebootDevice();
        return 1;   // a reboot that returned
    });
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(endingSignal(ravid), SIGTERM);
    EXPECT_EQ(endingSignal(sonod), SIGTERM);
    EXPECT_EQ(endingSignal(unit), SIGKILL);   // the restart itself ends what is left
    EXPECT_TRUE(stillRunning(lookalike));
    std::vector<std::string> rows = lines(readFile(board.path(simRebootsPath)));
    // This has to stop the test on a mismatch, since rows[0] is read next. The comparison after it
    // is a prefix test: rfind with position 0 can match only at the start, and the pid that
    // follows differs from run to run.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("reboot RB_AUTOBOOT pid ", 0), 0u) << rows[0];
    kill(lookalike, SIGKILL);
    endingSignal(lookalike);
}

TEST(SystemHelpers, CopyFileResults)
{
    TempBoard board = decoderBoard();
    std::string big(11 * 1024 * 1024 + 7, '\0');   // more than the 10 MiB buffer
    // Each 4 KiB block is the one before it with every byte raised by one, so swapped neighbours
    // show up: byte 0 is 0, while byte 4096 is 4096 * 7 + 1, which is 1 in its low eight bits.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 4096);
    writeFile(board.path("/tmp/big"), big);
    writeFile(board.path("/tmp/empty"), "");
    writeFile(board.path("/tmp/src"), "source\n");
    struct Case {
        const char* what;
        std::string source, destination;
        int result;
        bool destinationLeft;
        std::string contents;
    };
    // The read error comes from a directory, which can be opened for reading but not read. In each
    // failing case no destination may remain, not even a partly written or empty one.
    for (const Case& c : {
             Case{"whole copy", "/tmp/big", "/tmp/big.copy", copyDone, true, big},
             Case{"empty source", "/tmp/empty", "/tmp/empty.copy", copyDone, true, ""},
             Case{"missing source", "/tmp/none", "/tmp/none.copy", copySourceUnopened, false, ""},
             Case{"destination in a missing directory", "/tmp/src", "/nodir/x", copyDestinationUnopened, false, ""},
             Case{"read error", "/etc", "/tmp/dir.copy", copyReadFailed, false, ""},
             Case{"write error", "/tmp/src", "/tmp/full", copyWriteFailed, false, ""},
         }) {
        // A write error: a file-size limit of 0 makes every write of the copy fail.
        bool full = c.result == copyWriteFailed;
        struct rlimit before {};
        if (full) {
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
            // By default SIGXFSZ ends the process that writes past the limit. While it is ignored,
            // the write returns an error instead, which is the path copyFile is tested on.
            signal(SIGXFSZ, SIG_IGN);
            // Only the soft limit drops to 0. The hard limit keeps its value, because an
            // unprivileged process could not raise it again afterwards.
            struct rlimit none = {0, before.rlim_max};
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
        }
        int result = copyFile(c.source.c_str(), c.destination.c_str());
        if (full) {
            // The limit is lifted before any check runs, as it holds for the whole process and
            // would also stop the test's own writes to regular files, such as a redirected log.
            setrlimit(RLIMIT_FSIZE, &before);
            signal(SIGXFSZ, SIG_DFL);
        }
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(exists(board.path(c.destination)), c.destinationLeft) << c.what;
        if (c.destinationLeft) {
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 11 MiB strings.
            EXPECT_TRUE(readFile(board.path(c.destination)) == c.contents) << c.what;
        }
    }
    EXPECT_EQ(readFile(board.path("/tmp/src")), "source\n");
}

// A destination that is the source itself, by its name or through a link,
// would be emptied before anything was read from it.
TEST(SystemHelpers, CopyOntoItselfIsRefusedAndKeepsTheFile)
{
    TempBoard board = decoderBoard();
    writeFile(board.path("/tmp/same"), "keep me\n");
    ASSERT_EQ(link(board.path("/tmp/same").c_str(), board.path("/tmp/hard").c_str()), 0);
    ASSERT_EQ(symlink("same", board.path("/tmp/soft").c_str()), 0);
    // The four names reach one file in different ways: the same text, a second hard link, a
    // symbolic link and a path with a detour. Comparing the path texts would catch only the first.
    for (const char* destination : {"/tmp/same", "/tmp/hard", "/tmp/soft", "/tmp/../tmp/same"}) {
        EXPECT_EQ(copyFile("/tmp/same", destination), copySourceUnopened) << destination;
        EXPECT_EQ(readFile(board.path("/tmp/same")), "keep me\n") << destination;
    }
    // The link is now the source, so the check has to work in both directions. The copy to
    // /tmp/other that follows shows that an ordinary copy of the same file still succeeds.
    EXPECT_EQ(copyFile("/tmp/soft", "/tmp/same"), copySourceUnopened);
    EXPECT_EQ(readFile(board.path("/tmp/same")), "keep me\n");
    EXPECT_EQ(copyFile("/tmp/same", "/tmp/other"), copyDone);
    EXPECT_EQ(readFile(board.path("/tmp/other")), "keep me\n");
}

TEST(SystemHelpers, FileStampDiffers)
{
    TempBoard board = decoderBoard();
    struct Case {
        const char* contents;   // null: no file
        uint32_t value;
        int result;
    };
    // The stamp is the value as eight upper-case hex digits, so 0x1A2B is 00001A2B. Lower case or
    // a missing digit counts as different, text after the eighth digit is ignored, and an empty or
    // missing file differs too.
    for (const Case& c : {
             Case{"00001A2B\n", 0x1A2B, 0},
             Case{"00001a2b\n", 0x1A2B, 1},
             Case{"00001A2BXYZ", 0x1A2B, 0},
             Case{"00001A2", 0x1A2B, 1},
             Case{"", 0x1A2B, 1},
             Case{"FFFFFFFF\n", 0xFFFFFFFF, 0},
             Case{nullptr, 0x1A2B, 1},
         }) {
        // Without this the row with null contents would find the stamp written by the row before
        // it.
        unlink(board.path("/tmp/stamp").c_str());
        if (c.contents)
            writeFile(board.path("/tmp/stamp"), c.contents);
        EXPECT_EQ(fileStampDiffers(c.value, "/tmp/stamp"), c.result) << (c.contents ? c.contents : "(none)");
    }
}

TEST(SystemHelpers, PathListedAndGrepFileTakeTheirArgumentsWhole)
{
    TempBoard board = decoderBoard();
    writeFile(board.path("/tmp/a file"), "two words here\n-v flag\n");
    std::string xs(240, 'x');
    writeFile(board.path("/tmp/plain"), xs + "\n");
    // "ls PATH" fills the 128-byte command buffer with 124 characters of path.
    std::string fitting = "/tmp/" + std::string(119, 'p');
    // "ls " takes 3 characters and the fitting path 124, which with the closing NUL makes 128. One
    // more character no longer fits, and the path must then be refused rather than cut to a
    // different name.
    std::string tooLong = fitting + "p";
    writeFile(board.path(fitting), "");
    writeFile(board.path(tooLong), "");
    struct Listed {
        std::string path;
        int result;
    };
    for (const Listed& c : {
             Listed{"/tmp/plain", 1},
             // ls prints the path as it was given, not as it resolves.
             Listed{"/tmp/../etc/fw_env.config", 1}, Listed{"/tmp/./plain", 1}, Listed{"/tmp/a file", 1},
             Listed{"/tmp/none", 0}, Listed{"/tmp/plain; touch /tmp/ran", 0}, Listed{"$(touch /tmp/ran)", 0},
             Listed{fitting, 1}, Listed{tooLong, 0},   // refused, although it exists
         }) {
        EXPECT_EQ(pathListed(c.path.c_str()), c.result) << c.path;
    }
    struct Grep {
        std::string text, path;
        int result;
    };
    // "grep " (5), 239 characters of text and " /tmp/plain" (11) make 255, plus the NUL 256. The
    // file's line holds 240 x's, so the last row would match if the text were shortened; 0 shows
    // that it was refused.
    for (const Grep& c : {
             Grep{"two words", "/tmp/a file", 1},
             Grep{"-v", "/tmp/a file", 1},
             Grep{"three", "/tmp/a file", 0},
             Grep{"x", "/tmp/none", 0},
             Grep{"x' /tmp/plain; touch /tmp/ran; echo '", "/tmp/plain", 0},
             // "grep TEXT /tmp/plain" fills the 256-byte command buffer with 239 characters of text.
             Grep{xs.substr(0, 239), "/tmp/plain", 1},
             Grep{xs, "/tmp/plain", 0},
         }) {
        EXPECT_EQ(grepFile(c.text.c_str(), c.path.c_str()), c.result) << c.text;
    }
    EXPECT_FALSE(exists(board.path("/tmp/ran")));
}

TEST(SystemHelpers, ShellRunners)
{
    TempBoard board = decoderBoard();
    // Exit code 3 in the second byte of the wait status is 3 * 256 = 768.
    EXPECT_EQ(runShell("exit 3"), 768);
    EXPECT_EQ(runShell(nullptr), 1);
    // runCommand answers differently from runShell: 1 for this command that ran, 0 for null or a
    // line that is too long.
    EXPECT_EQ(runCommand("touch /tmp/ran"), 1);
    EXPECT_TRUE(exists(board.path("/tmp/ran")));
    EXPECT_EQ(runCommand(nullptr), 0);
    std::string tooLong = "touch /tmp/long " + std::string(120, 'x');   // 136 characters
    EXPECT_EQ(runCommand(tooLong.c_str()), 0);
    // A line cut short would still have touched /tmp/long, so the missing file shows that nothing
    // ran at all.
    EXPECT_FALSE(exists(board.path("/tmp/long")));
}

TEST(SystemHelpers, SleepingAndWaiting)
{
    EXPECT_EQ(sleepSeconds(0), 0u);
    // The empty handler keeps SIGALRM from ending the process, so the alarm merely interrupts the
    // sleep.
    signal(SIGALRM, [](int) {});
    alarm(1);
    unsigned left = sleepSeconds(5);
    // The alarm comes after about one second of five, which leaves about 4. The wide range allows
    // for a loaded machine, while 0 would mean that the sleep was never cut short.
    EXPECT_GE(left, 1u);
    EXPECT_LE(left, 4u);
    EXPECT_EQ(waitSeconds(0), 0);
    // The wait is counted on the time of day, so it is measured on it: a
    // step of this machine's clock shortens or lengthens it, as it would on
    // a board.
    auto start = std::chrono::system_clock::now();
    EXPECT_EQ(waitSeconds(1), 0);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::system_clock::now() - start).count(), 0.999);
}

TEST(SystemHelpers, MacAddressWithoutEth0IsZero)
{
    if (!canUnshareNetwork())
        GTEST_SKIP() << "needs a network namespace of its own (root)";
    // A new network namespace holds only a loopback interface, so eth0 is surely absent whatever
    // the machine has. The child alone enters it.
    ChildOptions own;
    own.ownNetwork = true;
    ChildRun run = runChild(
        [] {
            uint8_t mac[6];
            // Filled with a non-zero pattern first, so that zeros afterwards can only have been
            // written by getMacAddr.
            memset(mac, 0xAA, sizeof mac);
            getMacAddr(mac);
            for (uint8_t b : mac)
                if (b != 0)
                    return 1;
            return 0;
        },
        own);
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(SystemHelpers, HexDumps)
{
    struct Case {
        std::vector<uint8_t> bytes;
        std::string hex, tagged;
    };
    std::vector<uint8_t> sixteen(16), seventeen(17);
    // The seventeenth byte starts a second row, and 0xAB shows that the digits are upper case.
    for (size_t i = 0; i < seventeen.size(); ++i)
        seventeen[i] = static_cast<uint8_t>(i < 16 ? i : 0xAB);
    for (size_t i = 0; i < sixteen.size(); ++i)
        sixteen[i] = static_cast<uint8_t>(i);
    std::string row = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ";
    // The two dumps differ at the end. dumpHex adds a newline even after a full row, so 16 bytes
    // end in two and no bytes give two; dumpHexTagged adds one only after a partly filled row.
    for (const Case& c : {
             Case{{1, 2, 3}, "\n01 02 03 \n", ">>\n\n01 02 03 \n"},
             Case{sixteen, "\n" + row + "\n\n", ">>\n\n" + row + "\n"},
             Case{seventeen, "\n" + row + "\nAB \n", ">>\n\n" + row + "\nAB \n"},
             Case{{}, "\n\n", ">>\n\n"},
         }) {
        ChildRun hex = runChild([&] {
            dumpHex(c.bytes.data(), c.bytes.size());
            return 0;
        });
        ChildRun tagged = runChild([&] {
            dumpHexTagged(c.bytes.data(), c.bytes.size());
            return 0;
        });
        EXPECT_EQ(hex.out, c.hex) << c.bytes.size();
        EXPECT_EQ(tagged.out, c.tagged) << c.bytes.size();
    }
}

}   // namespace
