// The two-unit demo end to end: frames cross a real link and the played
// output is checked sample for sample against the captured input.
#include "board/board_paths.h"
#include "settings/env_update.h"
#include "sim/wav.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

namespace {

// Fixture for the demo runs. A skip raised in SetUp keeps the test body from running, so without
// root or network namespaces the argument checks in RefusesWhatCannotWork are skipped too.
// GoogleTest builds a new fixture for each test, so no test finds another's files in dir.
struct Demo : ::testing::Test {
    void SetUp() override
    {
        if (geteuid() != 0 || !canUnshareNetwork())
            GTEST_SKIP() << "needs root to make network namespaces";
    }
    TempDir dir;
};

bool reportSays(const ChildRun& run, const std::string& text) { return run.out.find(text) != std::string::npos; }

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
    // Both cases name the same out.wav, so each turn has to read its samples before the next run
    // starts.
    for (const Case& c : cases) {
        std::string out = dir.path + "/out.wav";
        std::vector<std::string> args = {"demo", "--seconds", "3", "--quiet", "--out", out};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        ChildRun run = runBoardsim(args, {.stopAfter = {}, .timeoutSeconds = 60});
        ASSERT_TRUE(run.exited) << run.out << run.err;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(reportSays(run, c.title)) << run.out;
        // Only whole frames count: 3 s at 8000 Hz is 24000 samples, and 24000 / 1536 = 15.6, hence
        // 15 frames and the 15 * 1536 = 23040 samples expected in the file below.
        EXPECT_TRUE(reportSays(run, "frames   captured 15, sent 15, received 15, refused 0, played 15")) << run.out;
        EXPECT_TRUE(reportSays(run, "lost 0, repeated 0")) << run.out;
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
    // Without --netns the demo reports loopback as its link; ownNetwork is what sets this run
    // apart from the machine's network.
    ChildRun run = runBoardsim({"demo", "--seconds", "2", "--quiet", "--out", out},
                               {.stopAfter = {}, .timeoutSeconds = 60, .ownNetwork = true});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(reportSays(run, "talkback demo: loopback")) << run.out;
    // 2 s is 16000 samples, which hold ten whole frames of 1536.
    EXPECT_TRUE(reportSays(run, "played 10")) << run.out;
}

TEST_F(Demo, RefusesWhatCannotWork)
{
    // The length 44 must be given: the header contains zero bytes, and a string built from the
    // bare literal would end at the first one. Rate and sample width are the accepted ones, so
    // only the two channels can cause the refusal.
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
                          Case{{"demo", "--in", dir.path + "/missing.wav"}, "missing.wav"}}) {
        ChildRun run = runBoardsim(c.args);
        ASSERT_TRUE(run.exited);
        // The last argument labels a failure, since all four cases share these checks.
        EXPECT_EQ(run.status, 2) << c.args.back();
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// A plain TEST, not a Demo one, so it also runs without root.
TEST(DaemonSafety, RefusesANonLoopbackPeerInTheMachinesNetwork)
{
    TempBoard board = decoderBoard();
    // Asserted because the refusal below depends on this peer address being stored.
    ASSERT_EQ(env_set_at(pathEnvData, "PEER_IP", "192.168.0.161"), 0);
    ChildRun run = runBoardsim({"daemon", board.root});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("not a loopback address"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "nothing of the daemon ran";
}

} // namespace
