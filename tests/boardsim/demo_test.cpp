// The two-unit demo end to end: frames cross a real link and the played
// output is checked sample for sample against the captured input.
#include "board/board_paths.h"
#include "settings/env_update.h"
#include "board/sim/audio_ring.h"
#include "boardsim/daemon_launch.h"
#include "boardsim/demo.h"
#include "boardsim/wav.h"
#include "testkit.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct Demo : ::testing::Test {
    void SetUp() override
    {
        if (geteuid() != 0 || !canUnshareNetwork())
            GTEST_SKIP() << "needs root to make network namespaces";
    }
    TempDir dir;
};

bool reportSays(const ChildRun& run, const std::string& text) { return run.out.find(text) != std::string::npos; }

// The median of a latency line of the report, in ms; NAN when it is missing.
double reportedMedian(const ChildRun& run, const std::string& line)
{
    size_t at = run.out.find(line + ": median ");
    if (at == std::string::npos)
        return NAN;
    return std::strtod(run.out.c_str() + at + line.size() + 9, nullptr);
}

// An underrun is the player finding no frame at its tick: on a machine
// busy with other work a unit can be descheduled for longer than the 40 ms
// play-out delay. The report then fails the run, rightly; these tests are
// about what crosses the link, so such a run is tried once more, and only
// for that reason (a lost, injected or differing frame is never retried).
ChildRun runDemo(const std::vector<std::string>& args, const ChildOptions& options)
{
    ChildRun run = runBoardsim(args, options);
    size_t at = run.out.find(", underruns ");
    bool underran = at != std::string::npos && std::strtoul(run.out.c_str() + at + 12, nullptr, 10) > 0;
    if (run.exited && run.status == 1 && underran && reportSays(run, "lost 0, injected 0, repeated 0") &&
        reportSays(run, "equals the A-law round trip")) {
        std::cout << "the player underran (a busy machine); once more:\n" << run.out;
        run = runBoardsim(args, options);
    }
    return run;
}

TEST_F(Demo, AcrossNetworkNamespaces)
{
    struct Case {
        std::vector<std::string> mode;
        const char* title;
    };
    std::vector<Case> cases = {Case{{"--netns"}, "two network namespaces, 3.0 s"}};
    if (multicastInterfaceSettable())
        cases.push_back(Case{{"--netns", "--multicast"}, "two network namespaces, multicast 227.2.2.8"});
    else
        std::cout << "multicast left out: IP_MULTICAST_IF cannot be set here (qemu-user)\n";
    for (const Case& c : cases) {
        std::string out = dir.path + "/out.wav";
        std::vector<std::string> args = {"demo", "--seconds", "3", "--quiet", "--out", out};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        ChildRun run = runDemo(args, {.stopAfter = {}, .timeoutSeconds = 60});
        ASSERT_TRUE(run.exited) << run.out << run.err;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(reportSays(run, c.title)) << run.out;
        EXPECT_TRUE(reportSays(run, "frames   captured 15, sent 15, received 15, refused 0, played 15")) << run.out;
        EXPECT_TRUE(reportSays(run, "lost 0, injected 0, repeated 0")) << run.out;
        EXPECT_TRUE(reportSays(run, "equals the A-law round trip of the input, sample for sample")) << run.out;
        std::vector<int16_t> samples;
        std::string why;
        ASSERT_TRUE(wavRead(out, &samples, &why)) << why;
        EXPECT_EQ(samples.size(), 15u * 1536u);
    }
}

TEST_F(Demo, OnLoopbackInANamespaceOfItsOwn)
{
    std::string out = dir.path + "/out.wav";
    ChildRun run = runDemo({"demo", "--seconds", "2", "--quiet", "--out", out},
                           {.stopAfter = {}, .timeoutSeconds = 60, .ownNetwork = true});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(reportSays(run, "talkback demo: loopback")) << run.out;
    EXPECT_TRUE(reportSays(run, "played 10")) << run.out;
    // A frame reaches the Encoder's device after its capture tick and before its play-out.
    double link = reportedMedian(run, "capture tick to write-frame on the Encoder");
    double playOut = reportedMedian(run, "capture tick to play-out");
    EXPECT_GE(link, 0.0) << run.out;
    EXPECT_LT(link, playOut) << run.out;
}

TEST_F(Demo, AnOutputThatCannotBeWrittenStopsTheDemo)
{
    ChildRun run = runBoardsim({"demo", "--seconds", "2", "--quiet", "--out", "/dev/full", "--keep", dir.path + "/kept"},
                               {.stopAfter = {}, .timeoutSeconds = 60, .ownNetwork = true});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("boardsim hw: cannot write /dev/full: No space left on device"), std::string::npos) << run.err;
    EXPECT_TRUE(reportSays(run, "  ended    Encoder hardware (exit status 1) before the demo stopped it")) << run.out;
    EXPECT_TRUE(reportSays(run, "result   FAILED")) << run.out;
}

TEST_F(Demo, RefusesWhatCannotWork)
{
    writeFile(dir.path + "/stereo.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x40\x1f\0\0\0\x7d\0\0\x04\0\x10\0"
                                                    "data\0\0\0\0",
                                                    44));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Case& c : {Case{{"demo", "--multicast"}, "--multicast needs --netns"},
                          Case{{"demo", "--seconds", "0"}, "--seconds takes"},
                          Case{{"demo", "--in", dir.path + "/stereo.wav"}, "accepted is a WAV file of 16-bit PCM, mono, 8000 Hz"},
                          Case{{"demo", "--in", dir.path + "/missing.wav"}, "missing.wav"},
                          Case{{"demo", "--in", "/dev/zero"}, "/dev/zero: larger than 60 minutes of 8000 Hz audio"}}) {
        ChildRun run = runBoardsim(c.args);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2) << c.args.back();
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST(AudioHw, ARestartedPlayerSkipsTheBacklog)
{
    TempBoard board = encoderBoard();
    AudioRing queue;
    ASSERT_TRUE(simAudioRingMap(simPlaybackQueuePath, &queue));
    AudioFrame f{};
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(simPlaybackQueuePush(queue, f));
    std::string out = board.path("/tmp/out.wav");
    // A second of playing time: the backlog would fill about five frames.
    ChildRun run = runBoardsim({"hw", board.root, "--out", out},
                               {.stopAfter = "skipped", .timeoutSeconds = 20});
    EXPECT_NE(run.out.find("boardsim hw: 5 frames written before this start skipped"), std::string::npos) << run.out;
    std::vector<int16_t> samples;
    std::string why;
    EXPECT_FALSE(wavRead(out, &samples, &why)) << samples.size() << " samples played from before the start";
    EXPECT_NE(why.find("it holds no samples"), std::string::npos) << why;
}

TEST(DaemonSafety, RefusesASecondDaemonOnTheBoard)
{
    TempBoard board = decoderBoard();
    int held = open(board.path(simDaemonLockPath).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);   // as a running daemon holds it
    ChildRun run = runBoardsim({"daemon", board.root});
    close(held);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("a daemon already runs on " + board.root), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "nothing of the daemon ran";
}

TEST(DaemonSafety, RefusesANonLoopbackPeerInTheMachinesNetwork)
{
    TempBoard board = decoderBoard();
    ASSERT_EQ(env_set_at(pathEnvData, "PEER_IP", "192.168.0.161"), 0);
    ChildRun run = runBoardsim({"daemon", board.root});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("not a loopback address"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "nothing of the daemon ran";
}

} // namespace
