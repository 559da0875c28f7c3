// When the capture thread looks at the FIFO: the rules run against arrival
// patterns on a clock of the test's own, so each frame's wait can be checked
// exactly, whatever the machine is doing.
#include "audio/fifo_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t us = 1'000;
constexpr uint64_t period = fifoFramePeriodNanos;

struct Watched {
    std::vector<uint64_t> foundAt;   // per frame, when a look found it
    uint64_t looks = 0;
};

// Plays the thread: sleeps until each next look (woken `lateBy` after it),
// reads every frame that has arrived, and reports the look. A read fails
// while the clock lies inside `failing`. A stall keeps the thread from
// looking between its two times.
struct Arrivals {
    std::vector<uint64_t> arrivals;
    uint64_t lateBy = 0;
    std::pair<uint64_t, uint64_t> failing{0, 0};
    std::pair<uint64_t, uint64_t> stall{0, 0};
};

Watched watch(const Arrivals& run)
{
    Watched w;
    FifoWatch fifo;
    size_t next = 0;
    uint64_t now = run.arrivals.front() > 50 * ms ? run.arrivals.front() - 50 * ms : 0;
    uint64_t end = run.arrivals.back() + 3 * period;
    while (now < end) {
        now = std::max(now, fifoNextLook(fifo, now)) + run.lateBy;
        if (now >= run.stall.first && now < run.stall.second)
            now = run.stall.second;
        ++w.looks;
        bool failed = false;
        uint32_t read = 0;
        while (next < run.arrivals.size() && run.arrivals[next] <= now) {
            if (now >= run.failing.first && now < run.failing.second) {
                failed = true;
                break;
            }
            w.foundAt.push_back(now);
            ++next;
            ++read;
        }
        fifoLooked(fifo, now, read, failed);
    }
    return w;
}

std::vector<uint64_t> grid(uint64_t first, size_t count, uint64_t step = period)
{
    std::vector<uint64_t> t;
    for (size_t k = 0; k < count; ++k)
        t.push_back(first + k * step);
    return t;
}

uint64_t longestWait(const Arrivals& run, const Watched& w, size_t from = 0)
{
    uint64_t longest = 0;
    for (size_t k = from; k < w.foundAt.size(); ++k)
        longest = std::max(longest, w.foundAt[k] - run.arrivals[k]);
    return longest;
}

TEST(FifoWatch, EveryPatternHasEachFrameFoundWithinItsBound)
{
    // The bound holds from the first frame, whatever the pattern: a look
    // every millisecond while searching, every 0.1 ms on the grid, plus the
    // thread's own lateness in waking.
    struct Case {
        std::string name;
        Arrivals run;
    };
    std::vector<Case> cases;
    cases.push_back({"on the grid", {grid(1234567 * us, 60)}});
    std::vector<uint64_t> late = grid(1 * 1000 * ms, 30);
    for (size_t k = 10; k < late.size(); ++k)
        late[k] += 5 * ms;   // one frame 5 ms late, the grid moves with it
    cases.push_back({"a late frame", {late}});
    std::vector<uint64_t> gap = grid(1 * 1000 * ms, 10);
    for (uint64_t t : grid(gap.back() + 2 * 1000 * ms + 77 * ms, 10))
        gap.push_back(t);
    cases.push_back({"a gap, then another phase", {gap}});
    std::vector<uint64_t> batches;
    for (uint64_t t : grid(1000 * ms, 20, 2 * period)) {
        batches.push_back(t);
        batches.push_back(t);
    }
    cases.push_back({"frames in pairs", {batches}});
    cases.push_back({"another rate", {grid(1000 * ms, 60, 96 * ms)}});
    cases.push_back({"a slow capture clock (1 %)", {grid(1000 * ms, 60, period + period / 100)}});
    cases.push_back({"a fast capture clock (1 %)", {grid(1000 * ms, 60, period - period / 100)}});
    cases.push_back({"a thread that wakes 0.3 ms late", {grid(1000 * ms, 60), 300 * us}});
    cases.push_back({"a thread that wakes 1.2 ms late", {grid(1000 * ms, 60), 1200 * us}});

    for (const Case& c : cases) {
        Watched w = watch(c.run);
        ASSERT_EQ(w.foundAt.size(), c.run.arrivals.size()) << c.name << ": a frame was never found";
        EXPECT_TRUE(std::is_sorted(w.foundAt.begin(), w.foundAt.end())) << c.name;
        EXPECT_LE(longestWait(c.run, w), fifoSearchLookNanos + c.run.lateBy) << c.name;
    }
}

TEST(FifoWatch, OnTheGridTheThreadSleepsBetweenFramesAndLooksTightlyAtEach)
{
    Arrivals run{grid(1000 * ms, 100)};
    Watched w = watch(run);
    ASSERT_EQ(w.foundAt.size(), run.arrivals.size());
    // From the third frame on, the grid is known.
    EXPECT_LE(longestWait(run, w, 2), fifoGridLookNanos);
    double seconds = static_cast<double>(run.arrivals.back() - run.arrivals.front()) / 1e9;
    EXPECT_LT(static_cast<double>(w.looks) / seconds, 200) << "looks a second";
}

TEST(FifoWatch, ASearchingThreadLooksAboutOnceAMillisecond)
{
    Arrivals run{grid(1000 * ms, 60, 96 * ms)};   // never the grid of 1536 samples at 8000 Hz
    Watched w = watch(run);
    double seconds = static_cast<double>(run.arrivals.back() + 3 * period - (run.arrivals.front() - 50 * ms)) / 1e9;
    EXPECT_NEAR(static_cast<double>(w.looks) / seconds, 1000, 50) << "looks a second";
}

TEST(FifoWatch, AStallOrFailingReadsLoseNoFrameAndTheGridIsFoundAgain)
{
    struct Case {
        std::string name;
        Arrivals run;
    };
    std::vector<uint64_t> frames = grid(1000 * ms, 80);
    std::vector<Case> cases = {
        {"a 5 s stall", {frames, 0, {0, 0}, {3000 * ms, 8000 * ms}}},
        {"2 s of failing reads", {frames, 0, {3000 * ms, 5000 * ms}, {0, 0}}},
    };
    for (const Case& c : cases) {
        Watched w = watch(c.run);
        ASSERT_EQ(w.foundAt.size(), c.run.arrivals.size()) << c.name;
        EXPECT_TRUE(std::is_sorted(w.foundAt.begin(), w.foundAt.end())) << c.name;
        // Past the stall or the failures (and two frames to find the grid):
        // found within a look on the grid again.
        size_t after = 0;
        while (c.run.arrivals[after] < std::max(c.run.stall.second, c.run.failing.second))
            ++after;
        EXPECT_LE(longestWait(c.run, w, after + 2), fifoGridLookNanos) << c.name;
    }
}

TEST(FifoWatch, AFrameFarAheadOfTheGridIsFoundWhenTheWindowOpens)
{
    // Only a capture clock that changes its rate makes this: the thread
    // sleeps through the early frame, finds it as the window opens, and
    // searches from then on.
    std::vector<uint64_t> frames = grid(1000 * ms, 20);
    for (size_t k = 10; k < frames.size(); ++k)
        frames[k] -= 20 * ms;
    Arrivals run{frames};
    Watched w = watch(run);
    ASSERT_EQ(w.foundAt.size(), frames.size());
    EXPECT_EQ(w.foundAt[10], w.foundAt[9] + period - fifoGridGuardNanos) << "found as the window opened";
    EXPECT_LE(longestWait(run, w, 11), fifoSearchLookNanos);
}

} // namespace
