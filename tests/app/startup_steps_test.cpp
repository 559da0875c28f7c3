/*
 * Runs small step tables through runStartupSteps and checks what ran, what was printed and which
 * entry is returned as failed. Function steps leave their names in ran, while device requests are
 * read back from the simulated board's request log, so a test checks the two records side by side.
 * The fixture opens the audio device first, because the requests go to it.
 */
#include "app/startup_steps.h"
#include "audio/audio_device.h"
#include "board/board.h"
#include "board/board_paths.h"
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "testkit.h"

#include <gtest/gtest.h>

namespace {

// What the steps did, in order: a function step's name, or the device's
// request log (read after the run).
std::vector<std::string> ran;

bool first()
{
    ran.push_back("first");
    return true;
}
bool second()
{
    ran.push_back("second");
    return true;
}
// Fails without printing, so the test below can show that the loop adds no message for a function
// step.
bool refuses()
{
    ran.push_back("refuses");
    return false;
}

struct StartupSteps : ::testing::Test {
    TempBoard board = encoderBoard();
    void SetUp() override
    {
        // ran outlives a single test, so names left by an earlier one would spoil the comparison.
        ran.clear();
        printedBy([] { fd_audioDev = initAudioDevice(); });
        ASSERT_GE(fd_audioDev, 0);
    }
    void TearDown() override
    {
        boardClose(fd_audioDev);
        fd_audioDev = -1;
    }
    std::vector<std::string> requests() { return lines(readFile(board.path(simAudioRequestsPath))); }
};

TEST_F(StartupSteps, EveryStepRunsInOrder)
{
    constexpr StartupStep steps[] = {
        {"first", first},
        {"playback", AudioSetupRequest::playback},
        {"second", second},
        {"common", AudioSetupRequest::common},
        {"before frames", AudioSetupRequest::beforeFrames},
    };
    const StartupStep* failed = nullptr;
    Printed printed = printedBy([&] { failed = runStartupSteps(steps); });
    // The message is evaluated only when the check fails, so failed is not null when its name is
    // read.
    EXPECT_EQ(failed, nullptr) << failed->name;
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    // playback, common and beforeFrames reach the device as commands 13, 11 and 12, in table
    // order.
    EXPECT_EQ(requests(), (std::vector<std::string>{"13", "11", "12"}));
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err, "");
}

// The loop stops at the step that fails and names it to its caller; what
// follows it is never run or issued.
TEST_F(StartupSteps, TheFirstFailingStepEndsTheRun)
{
    constexpr StartupStep ownFails[] = {
        {"first", first},
        {"common", AudioSetupRequest::common},
        {"refuses", refuses},
        {"second", second},
        {"before frames", AudioSetupRequest::beforeFrames},
    };
    const StartupStep* failed = nullptr;
    Printed printed = printedBy([&] { failed = runStartupSteps(ownFails); });
    // The result is the address of the failing entry in the caller's own table, here the third
    // one.
    EXPECT_EQ(failed, &ownFails[2]);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "refuses"}));
    EXPECT_EQ(requests(), std::vector<std::string>{"11"});
    EXPECT_EQ(printed.err, "") << "a step of the role's own says why itself";
}

TEST_F(StartupSteps, ARefusedRequestIsSaidAndEndsTheRun)
{
    constexpr StartupStep steps[] = {
        {"first", first},
        {"before frames", AudioSetupRequest::beforeFrames},
        {"second", second},
        {"common", AudioSetupRequest::common},
    };
    // The fault refuses a request but still lets it be logged, so 12 shows up below.
    ASSERT_EQ(simSetFault("refuse-ioctl", pathAudioDevice), 0);
    const StartupStep* failed = nullptr;
    Printed printed = printedBy([&] { failed = runStartupSteps(steps); });
    EXPECT_EQ(failed, &steps[1]);
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
    EXPECT_EQ(requests(), std::vector<std::string>{"12"}) << "the refused one is the last one issued";
    EXPECT_EQ(printed.err, "Error! /dev/codec_audioB refused command 12 (Input/output error): the unit cannot start\n");
}

}   // namespace
