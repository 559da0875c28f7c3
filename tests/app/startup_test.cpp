/*
 * Starts talkbackMain in child processes on a simulated board and checks its output, its exit
 * status and the audio requests it issued. Start-up prints the conversion table line, maps the
 * FPGA, reports the local address, opens the audio device and then takes a role from the board id.
 * The failure tests break one of these stages and check that nothing later is printed or issued.
 * The last two tests follow each role until its long-running work begins, where the child has to
 * be stopped from outside.
 */
#include "app/talkback.h"
#include "audio/capture_send.h"
#include "board/board_paths.h"
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>
#include <sched.h>
#include <fcntl.h>
#include <cstring>
#include <csignal>

namespace {

// The lines a unit prints up to its role decision, on a new board.
std::vector<std::string> sharedStartLines(const std::string& localIp)
{
    // The fourth line is there because a new board has no device node yet; a start that finds the
    // node prints no such line.
    return {"init Conversion table.....", "local ip is " + localIp, "init Audio Device(/dev/codec_audioB)....",
            "make device .../dev/codec_audioB..."};
}

// Cuts the output to the part under test, since a unit may print more before it is stopped. Output
// shorter than n comes back as it is, so a missing line shows as a mismatch.
std::vector<std::string> firstLines(const std::string& out, size_t n)
{
    std::vector<std::string> l = lines(out);
    if (l.size() > n)
        l.resize(n);
    return l;
}

// Every unit here binds the talkback ports or opens its sending endpoint: each
// runs in a network namespace of its own (with lo only, so eth0 reads 0.0.0.0).
struct Startup : ::testing::Test {
    void SetUp() override
    {
        // Skipping here keeps the test body from running at all.
        if (!canUnshareNetwork())
            GTEST_SKIP() << "needs the right to make a network namespace";
    }
};

TEST_F(Startup, BoardIdSelectsTheRole)
{
    struct Case {
        uint16_t boardId;
        const char* roleLine;
    };
    // Only 0x2D52 makes a Decoder. The two extreme values, 0x0000 and 0xFFFF, show that an unknown
    // id falls to the Encoder and is not an error.
    for (Case c : {Case{0x2D52, "init Decoder !!!!!"}, Case{0x2D54, "init Encoders("}, Case{0x0000, "init Encoders("},
                   Case{0xFFFF, "init Encoders("}}) {
        TempBoard board({c.boardId == 0x2D52, c.boardId});
        ChildRun run = runChild(talkbackMain, {.stopAfter = c.roleLine, .timeoutSeconds = 20, .ownNetwork = true});
        EXPECT_FALSE(run.exited) << "a role path runs until it is killed\n" << run.out << run.err;
        std::vector<std::string> l = lines(run.out);
        // Fatal on purpose: the checks below index up to l[4].
        ASSERT_GE(l.size(), 5u) << run.out;
        EXPECT_EQ(l[0], "init Conversion table.....");
        EXPECT_EQ(l[1].rfind("local ip is ", 0), 0u) << l[1];
        EXPECT_EQ(l[2], "init Audio Device(/dev/codec_audioB)....");
        EXPECT_EQ(l[3], "make device .../dev/codec_audioB...");
        // Compared as a prefix, because the Encoder's line goes on with the peer address.
        EXPECT_EQ(l[4].rfind(c.roleLine, 0), 0u) << std::hex << c.boardId << ": " << l[4];
    }
}

TEST_F(Startup, WithoutEth0TheLocalAddressIsZero)
{
    TempBoard board = decoderBoard();
    ChildRun run =
        runChild(talkbackMain, {.stopAfter = "init Decoder !!!!!", .timeoutSeconds = 20, .ownNetwork = true});
    std::vector<std::string> expected = sharedStartLines("0.0.0.0");
    expected.push_back("init Decoder !!!!!");
    EXPECT_EQ(firstLines(run.out, expected.size()), expected) << run.out << run.err;
}

TEST_F(Startup, UnopenableAudioDeviceEndsWithStatusOneBeforeTheRole)
{
    TempBoard board = decoderBoard();
    simSetFault("refuse-open", pathAudioDevice);
    // There is no text to stop at, because the unit must end by itself; run.exited tells that from
    // a child that had to be stopped.
    ChildRun run = runChild(talkbackMain, {.stopAfter = {}, .timeoutSeconds = 20, .ownNetwork = true});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> l = lines(run.out);
    // Four shared lines, then one message from opening the device and one from start-up itself.
    // The exact count shows that no role line follows.
    ASSERT_EQ(l.size(), 6u) << run.out;
    EXPECT_EQ(l[4], "Error! open /dev/codec_audioB");
    EXPECT_EQ(l[5], "Error! open fd_audioDev");
    // lines() drops the carriage return, so the raw output is searched for it.
    EXPECT_NE(run.out.find("Error! open fd_audioDev\r\n"), std::string::npos);
}

// A device that refuses the set-up commands: both roles end at start-up
// with status 1 and a message, never run on half set up.
TEST_F(Startup, RefusedAudioDeviceCommandsEndStartUpWithStatusOne)
{
    for (bool decoder : {true, false}) {
        SCOPED_TRACE(decoder ? "Decoder" : "Encoder");
        TempBoard board({decoder, decoder ? boardIdDecoder : boardId2D54});
        ASSERT_EQ(simSetFault("refuse-ioctl", pathAudioDevice), 0);
        ChildRun run = runChild(talkbackMain, {.stopAfter = {}, .timeoutSeconds = 20, .ownNetwork = true});
        ASSERT_TRUE(run.exited) << "the unit runs on\n" << run.out << run.err;
        EXPECT_EQ(run.status, 1);
        // Whatever was printed before the error is cut off, but nothing may follow it: the rest
        // must match to the last newline.
        EXPECT_EQ(run.err.substr(run.err.find("Error! ")),
                  "Error! /dev/codec_audioB refused command 11 (Input/output error): the unit cannot start\n")
            << run.err;
        // The first command refused is the last one issued.
        EXPECT_EQ(lines(readFile(board.path(simAudioRequestsPath))), std::vector<std::string>{"11"});
    }
}

// Started by a shell without job control (SIGINT ignored) or by a starter
// that ignored or blocked the stopping signals: each still ends the unit.
TEST_F(Startup, TheStoppingSignalsStopTheUnitWhateverItInherited)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (bool blocked : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (blocked ? ", blocked" : ", ignored"));
            TempBoard board = encoderBoard();
            std::string log = board.path("/tmp/unit.log");
            // Output still buffered at the fork would be copied into the child, which could then
            // write it a second time.
            fflush(nullptr);
            pid_t unit = fork();
            if (unit == 0) {
                int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(fd, 1);
                dup2(fd, 2);
                // The parent polls the log for a line, and _exit does not flush stdio, so output
                // has to reach the file at once.
                setvbuf(stdout, nullptr, _IONBF, 0);
                // A new network namespace starts with its loopback interface down, and the unit's
                // peer here is 127.0.0.1.
                if (unshare(CLONE_NEWNET) != 0 || !bringLoopbackUp())
                    _exit(127);
                // Ignored in both rounds; the blocked round adds the signal mask on top. Both
                // states would also survive an exec, which is how a real unit comes to inherit
                // them.
                signal(sig, SIG_IGN);
                if (blocked) {
                    sigset_t set;
                    sigemptyset(&set);
                    sigaddset(&set, sig);
                    sigprocmask(SIG_BLOCK, &set, nullptr);
                }
                // _exit keeps the forked copy of the test program from running its exit handlers
                // or going on with the tests.
                _exit(talkbackMain());
            }
            ASSERT_GT(unit, 0);
            // Waits up to 1000 times 10 ms, about ten seconds, for the Encoder to get through
            // start-up. A signal sent earlier could arrive before the unit has dealt with its
            // inherited state.
            for (int i = 0; i < 1000 && readFile(log).find("Encoder Ip=") == std::string::npos; ++i)
                usleep(10000);
            ASSERT_NE(readFile(log).find("Encoder Ip="), std::string::npos) << readFile(log);
            ASSERT_EQ(kill(unit, sig), 0);
            int status = 0;
            pid_t ended = 0;
            // waitpid gives 0 while the unit still runs, so the loop allows it about five seconds
            // to end.
            for (int i = 0; i < 500 && (ended = waitpid(unit, &status, WNOHANG)) == 0; ++i)
                usleep(10000);
            if (ended == 0) {
                // Killed and reaped so that no unit is left behind. The status then tells of
                // SIGKILL, so the check below is passed over.
                kill(unit, SIGKILL);
                waitpid(unit, &status, 0);
                ADD_FAILURE() << "the unit ran on after the signal";
                continue;
            }
            // The unit must die of the signal itself; an ordinary exit fails here, whatever its
            // status.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << std::hex << status;
        }
    }
}

TEST_F(Startup, MissingDevMemEndsWithStatusOne)
{
    TempBoard board = encoderBoard();
    ASSERT_EQ(unlink(board.path(pathDevMem).c_str()), 0);
    ChildRun run = runChild(talkbackMain);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    // The whole output is compared: start-up ends before it reports a local address or touches the
    // audio device.
    EXPECT_EQ(run.out, "init Conversion table.....\nError: /dev/kmem does not exist\n");
}

TEST_F(Startup, RefusedBank2EndsBeforeTheRole)
{
    for (bool decoder : {true, false}) {
        TempBoard board({decoder, decoder ? boardIdDecoder : boardId2D54});
        ASSERT_EQ(simSetFault("refuse-map-f8000000", pathDevMem), 0);
        ChildRun run =
            runChild(talkbackMain, {.stopAfter = "init Encoders(", .timeoutSeconds = 20, .ownNetwork = true});
        ASSERT_TRUE(run.exited) << run.out << run.err;
        EXPECT_EQ(run.status, 1);
        // Bank 2 is mapped before the local address is read, so neither that line nor the audio
        // device's appears, in either role.
        EXPECT_EQ(run.out,
                  "init Conversion table.....\nCan't match Bank2(38000000)\nError: FPGA Bank2 cannot be mapped\n");
    }
}

TEST_F(Startup, DecoderPathRunsToItsCaptureThread)
{
    TempBoard board = decoderBoard();
    ChildRun run = runChild(talkbackMain, {.stopAfter = captureStartedLine, .timeoutSeconds = 20, .ownNetwork = true});
    EXPECT_FALSE(run.exited) << run.out << run.err;
    std::vector<std::string> expected = sharedStartLines("0.0.0.0");
    // The empty strings stand for blank lines the unit prints; they count in the comparison like
    // the others.
    for (const char* l :
         {"init Decoder !!!!!", "", "", "init ADC(2):AK5701 (8000Hz),Port:1 ", "Encoder ip address = 127.0.0.1",
          "init Decoders", "udpServerIp=127.0.0.1", "Server-socket() sockfd is OK...", "multicast=7F000001", "",
          "init socket for RTSP Server !!", ">>407... "})
        expected.push_back(l);
    EXPECT_EQ(firstLines(run.out, expected.size()), expected) << run.out << run.err;
    // All four after the sending endpoint, before the capture thread starts.
    EXPECT_EQ(lines(readFile(board.path(simAudioRequestsPath))), (std::vector<std::string>{"11", "11", "11", "12"}));
}

TEST_F(Startup, EncoderPathRunsToItsReceiveLoop)
{
    TempBoard board = encoderBoard();
    ChildRun run = runChild(talkbackMain, {.stopAfter = "Encoder Ip=", .timeoutSeconds = 20, .ownNetwork = true});
    EXPECT_FALSE(run.exited) << run.out << run.err;
    std::vector<std::string> expected = sharedStartLines("0.0.0.0");
    for (const char* l : {"init Encoders(127.0.0.1)", "init MAX9850 (8000Hz) ", "Server-socket() sockfd is OK...",
                          "Encoder Ip=127.0.0.1"})
        expected.push_back(l);
    EXPECT_EQ(firstLines(run.out, expected.size()), expected) << run.out << run.err;
    // A common request before the bind, the other four after it.
    EXPECT_EQ(lines(readFile(board.path(simAudioRequestsPath))),
              (std::vector<std::string>{"11", "13", "11", "12", "11"}));
}

}   // namespace
