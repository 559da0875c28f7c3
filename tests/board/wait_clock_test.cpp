// The simulated board's pauses and the clock a test may run on them.
#include "board/board.h"
#include "board/posix_calls.h"
#include "board/sim/sim_board.h"
#include "chip_testkit.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct WaitClock : ::testing::Test {
    TempBoard board = decoderBoard();
    void TearDown() override
    {
        simOnPause(nullptr);
        simRunClockOnPauses(false);
    }
};

// On the clock that runs on pauses, the clocks move by the pauses and by
// nothing else; each pause is counted, traced and told to the hook.
TEST_F(WaitClock, PausesMoveTheClockThatRunsOnThem)
{
    simRunClockOnPauses();
    ASSERT_TRUE(simClockRunsOnPauses());
    clearBusTrace(board);
    time_t monotonic = boardMonotonicSeconds();
    time_t wall = boardWallSeconds();
    SimPauses before = simPauses();
    std::vector<uint64_t> told;
    simOnPause([&](const SimPauses& p) { told.push_back(p.micros - before.micros); });
    struct Step {
        unsigned micros;
        time_t seconds;   // whole seconds of the clock since the start, after the pause
    };
    uint64_t total = 0;
    for (const Step& s : {Step{400000, 0}, Step{700000, 1}, Step{1000000, 2}, Step{0, 2}, Step{3900000, 6}}) {
        EXPECT_EQ(boardUsleep(s.micros), 0);
        total += s.micros;
        EXPECT_EQ(boardMonotonicSeconds() - monotonic, s.seconds) << s.micros;
        EXPECT_EQ(boardWallSeconds() - wall, s.seconds) << s.micros;
    }
    // The wall clock steps alone; the monotonic clock does not follow.
    simStepWallClock(-3600);
    EXPECT_EQ(boardWallSeconds() - wall, 6 - 3600);
    EXPECT_EQ(boardMonotonicSeconds() - monotonic, 6);
    simStepWallClock(3600);
    EXPECT_EQ(simPauses().count - before.count, 5u);
    EXPECT_EQ(simPauses().micros - before.micros, total);
    EXPECT_EQ(told, (std::vector<uint64_t>{400000, 1100000, 2100000, 2100000, 6000000}));
    EXPECT_EQ(busTrace(board), (std::vector<std::string>{"usleep 400000", "usleep 700000", "usleep 1000000", "usleep 0",
                                                         "usleep 3900000"}));
    TracedPauses traced = tracedPauses(board);
    EXPECT_EQ(traced.count, 5u);
    EXPECT_EQ(traced.micros, total);
    EXPECT_EQ(tracedPauses(board, 1000000).count, 1u);
}

// A child forked on that clock goes on from where it stands.
TEST_F(WaitClock, AForkedChildGoesOnWithTheClock)
{
    simRunClockOnPauses();
    boardUsleep(5000000);
    time_t monotonic = boardMonotonicSeconds();
    ChildRun r = runChild([monotonic] {
        if (boardMonotonicSeconds() != monotonic)
            return 1;
        boardUsleep(2000000);
        return boardMonotonicSeconds() == monotonic + 2 ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(boardMonotonicSeconds(), monotonic);   // the child's pauses are its own
}

// By default, and once switched back, the clocks are the machine's: a pause
// moves them only by the real time it takes.
TEST_F(WaitClock, TheMachinesClockByDefault)
{
    for (bool before : {true, false}) {
        if (!before) {
            simRunClockOnPauses();
            boardUsleep(100000000);   // 100 s on the clock that runs on pauses
            simRunClockOnPauses(false);
        }
        EXPECT_FALSE(simClockRunsOnPauses());
        time_t machine = posixMonotonicSeconds();
        time_t b = boardMonotonicSeconds();
        EXPECT_GE(b, machine);
        EXPECT_LE(b, posixMonotonicSeconds());
        SimPauses p = simPauses();
        EXPECT_EQ(boardUsleep(1000), 0);
        EXPECT_EQ(simPauses().count, p.count + 1);
    }
}

}   // namespace
