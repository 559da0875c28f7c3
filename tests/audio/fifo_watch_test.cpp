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
// The thread starts this long before the first frame: off the grid of its
// sparse looks, so that none finds a frame the moment it comes.
constexpr uint64_t watchLead = 53'700 * us;
// The frames before this one place the grid: the first, found by a sparse
// look, gives the time of the next, and the next two, seen closely, the
// grid itself.
constexpr size_t gridFrom = 3;

struct Watched {
    std::vector<uint64_t> foundAt;         // per frame, when a look found it
    std::vector<uint32_t> looksPerFrame;   // per frame, the looks since the one before was found
    uint64_t looks = 0;
};

// Plays the thread: starts `lead` before the first frame, sleeps until
// each next look (woken `lateBy` after it), reads every frame that has
// arrived, and reports the look. A read fails while the clock lies inside
// `failing`. A stall keeps the thread from looking between its two times.
struct Arrivals {
    std::vector<uint64_t> arrivals;
    uint64_t lateBy = 0;
    std::pair<uint64_t, uint64_t> failing{0, 0};
    std::pair<uint64_t, uint64_t> stall{0, 0};
    uint64_t lead = watchLead;
};

uint64_t watchStart(const Arrivals& run)
{
    return run.arrivals.front() > run.lead ? run.arrivals.front() - run.lead : 0;
}

Watched watch(const Arrivals& run)
{
    Watched w;
    FifoWatch fifo;
    size_t next = 0;
    uint64_t now = watchStart(run);
    uint64_t end = run.arrivals.back() + 3 * period;
    uint32_t looksSinceFrame = 0;
    while (now < end) {
        now = std::max(now, fifoNextLook(fifo, now)) + run.lateBy;
        if (now >= run.stall.first && now < run.stall.second)
            now = run.stall.second;
        ++w.looks;
        ++looksSinceFrame;
        bool failed = false;
        uint32_t read = 0;
        while (next < run.arrivals.size() && run.arrivals[next] <= now) {
            if (now >= run.failing.first && now < run.failing.second) {
                failed = true;
                break;
            }
            w.foundAt.push_back(now);
            w.looksPerFrame.push_back(looksSinceFrame);
            looksSinceFrame = 0;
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

// Each arrival up to `most` late, in a fixed pseudo-random pattern of `seed`.
void jitter(std::vector<uint64_t>& arrivals, uint64_t most, uint32_t seed)
{
    for (uint64_t& t : arrivals) {
        seed = seed * 1103515245u + 12345u;
        t += most == 0 ? 0 : (seed >> 8) % most;
    }
}

// A frame's bound while searching: a look every millisecond, thinned out
// after a silence. The silence is counted from the frame found before it
// (from the start of the watch for the first).
uint64_t searchBound(const Arrivals& run, const Watched& w, size_t k)
{
    uint64_t start = watchStart(run);
    uint64_t seen = start;
    for (size_t j = 0; j < k; ++j)
        if (w.foundAt[j] < run.arrivals[k])
            seen = w.foundAt[j];
    uint64_t silence = run.arrivals[k] > seen ? run.arrivals[k] - seen : 0;
    // Until the first frame nothing places the grid: sparser looks.
    if (seen == start)
        return std::max(fifoSearchLookEvery(silence), fifoStartLookNanos) + run.lateBy;
    // The second frame of a stream, when it comes before its time on the
    // grid, is found by the sparser looks of a thread expecting the grid.
    bool streamStartedBefore = k == 1 || (k >= 2 && w.foundAt[k - 1] - w.foundAt[k - 2] > fifoBackOffAfterNanos);
    if (streamStartedBefore && w.foundAt[k - 1] < run.arrivals[k])
        return std::max(fifoSearchLookEvery(silence), fifoExpectLookNanos) + run.lateBy;
    return fifoSearchLookEvery(silence) + run.lateBy;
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
        for (size_t k = 0; k < w.foundAt.size(); ++k)
            EXPECT_LE(w.foundAt[k] - c.run.arrivals[k], searchBound(c.run, w, k)) << c.name << ", frame " << k;
    }
}

TEST(FifoWatch, AfterAStreamsFirstFrameTheNextIsExpectedOnTheGrid)
{
    // A stream's first frame places the grid: the thread looks sparsely
    // until the next can be due, then searches. On the grid the second frame
    // is found within a searching look; one that comes off the grid waits at
    // most a sparse look, and the frames after it are searched for closely.
    struct Case {
        std::string name;
        std::vector<uint64_t> arrivals;
        uint64_t secondWaitsAtMost;
        uint32_t looksForTheSecondAtMost;
        uint64_t thirdOnWaitAtMost;
    };
    std::vector<uint64_t> offGrid = {1000 * ms, 1000 * ms + 97 * ms};
    for (uint64_t t : grid(offGrid.back() + 96 * ms, 20, 96 * ms))
        offGrid.push_back(t);
    std::vector<uint64_t> afterSilence = grid(1000 * ms, 5);
    for (uint64_t t : grid(afterSilence.back() + 3 * 1000 * ms + 7 * ms, 20))
        afterSilence.push_back(t);
    // The sparse looks until it can be due, from the empty look before the
    // first (a start look before it at most), then the search's.
    const auto secondOnTheGrid =
        static_cast<uint32_t>(period / fifoExpectLookNanos + fifoStartLookNanos / fifoSearchLookNanos) + 4;
    const Case cases[] = {
        {"on the grid", grid(1000 * ms + 3 * ms, 20), fifoSearchLookNanos, secondOnTheGrid, fifoSearchLookNanos},
        {"a clock 0.5 % fast", grid(1000 * ms, 20, period - period / 200), fifoSearchLookNanos, secondOnTheGrid,
         fifoSearchLookNanos},
        {"a second frame 97 ms after the first, then every 96 ms", offGrid, fifoExpectLookNanos,
         static_cast<uint32_t>(97 * ms / fifoExpectLookNanos) + 2, fifoSearchLookNanos},
    };
    for (const Case& c : cases) {
        Arrivals run{c.arrivals};
        Watched w = watch(run);
        ASSERT_EQ(w.foundAt.size(), run.arrivals.size()) << c.name;
        EXPECT_LE(w.foundAt[1] - run.arrivals[1], c.secondWaitsAtMost) << c.name;
        EXPECT_LE(w.looksPerFrame[1], c.looksForTheSecondAtMost) << c.name;
        EXPECT_LE(longestWait(run, w, gridFrom), c.thirdOnWaitAtMost) << c.name;
    }
    // After a silence the stream starts again: its second frame too is
    // expected, from the empty look before the first (a sparse look's gap
    // earlier at most), for fewer looks than a search.
    Arrivals run{afterSilence};
    Watched w = watch(run);
    ASSERT_EQ(w.foundAt.size(), run.arrivals.size());
    EXPECT_LE(w.looksPerFrame[6],
              static_cast<uint32_t>(period / fifoExpectLookNanos + fifoIdleLookNanos / fifoSearchLookNanos) + 4);
    EXPECT_LT(w.looksPerFrame[6], static_cast<uint32_t>(period / fifoSearchLookNanos));
    EXPECT_LE(w.foundAt[6] - run.arrivals[6], fifoSearchLookNanos);
    for (size_t k = 8; k < run.arrivals.size(); ++k)
        EXPECT_LE(w.foundAt[k] - run.arrivals[k], fifoGridLookNanos) << "frame " << k;
}

TEST(FifoWatch, OnTheGridTheThreadSleepsBetweenFramesAndLooksTightlyAtEach)
{
    Arrivals run{grid(1000 * ms, 100)};
    Watched w = watch(run);
    ASSERT_EQ(w.foundAt.size(), run.arrivals.size());
    // Once placed, the grid is known.
    EXPECT_LE(longestWait(run, w, gridFrom), fifoGridLookNanos);
    double seconds = static_cast<double>(run.arrivals.back() - run.arrivals.front()) / 1e9;
    EXPECT_LT(static_cast<double>(w.looks) / seconds, 200) << "looks a second";
}

TEST(FifoWatch, ASearchingThreadLooksAboutOnceAMillisecond)
{
    Arrivals run{grid(1000 * ms, 60, 96 * ms)};   // never the grid of 1536 samples at 8000 Hz
    Watched w = watch(run);
    double seconds = static_cast<double>(run.arrivals.back() + 3 * period - watchStart(run)) / 1e9;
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

TEST(FifoWatch, AThreadThatWakesLateOnceKeepsTheGrid)
{
    // The thread wakes a few milliseconds late for one frame's look (the
    // system's own latency, at any frame, the check look's included): the
    // frame is found at that look, and the next are looked for on the grid
    // as before, not searched for.
    for (uint64_t oversleep : {2500 * us, 8 * ms}) {
        for (size_t k = 30; k < 30 + fifoGridCheckFrames + 2; ++k) {
            SCOPED_TRACE(std::to_string(oversleep / us) + " us at frame " + std::to_string(k));
            std::vector<uint64_t> frames = grid(1000 * ms, 80);
            Arrivals run{frames};
            run.stall = {frames[k] - 2 * fifoGridGuardNanos, frames[k] + oversleep};
            Watched w = watch(run);
            ASSERT_EQ(w.foundAt.size(), frames.size());
            EXPECT_LE(w.foundAt[k] - frames[k], oversleep + fifoGridLookNanos);
            for (size_t j = k + 1; j < frames.size(); ++j)
                ASSERT_LE(w.looksPerFrame[j], 3u) << "frame " << j << ": on the grid still";
            EXPECT_LE(longestWait(run, w, k + 1), fifoGridLookNanos);
        }
    }
}

TEST(FifoWatch, AFrameFarAheadOfTheGridIsFoundAtTheFirstLookAndTheCheckSendsTheThreadSearching)
{
    // Only a capture clock that changes its rate makes this: the thread
    // finds the early frame at the look it planned for it, cannot tell it
    // came early, and goes on; the check look, due after a few frames found
    // at the first look, sees the next one early and the thread searches,
    // then finds the new grid.
    std::vector<uint64_t> frames = grid(1000 * ms, 40);
    constexpr size_t early = 20;
    for (size_t k = early; k < frames.size(); ++k)
        frames[k] -= 20 * ms;
    Arrivals run{frames};
    Watched w = watch(run);
    ASSERT_EQ(w.foundAt.size(), frames.size());
    EXPECT_TRUE(std::is_sorted(w.foundAt.begin(), w.foundAt.end()));
    EXPECT_LE(w.foundAt[early], w.foundAt[early - 1] + period) << "no later than the grid had it";
    // From the check on: searching, then the grid again.
    size_t checked = early + fifoGridCheckFrames + 1;
    EXPECT_LE(longestWait(run, w, checked), fifoSearchLookNanos);
    EXPECT_LE(longestWait(run, w, checked + 3), fifoGridLookNanos);
}

TEST(FifoWatch, OnTheGridTheFirstLookUsuallyFindsTheFrame)
{
    // Whatever the capture clock's error within the grid's guard, the thread
    // learns its phase and period: after a few frames about one look a frame
    // (a second look now and then, as the floor creeps early), each frame
    // within a look on the grid of its arrival.
    struct Case {
        std::string name;
        uint64_t step;
        uint64_t lateBy;
        uint64_t jitter = 0;   // frames come up to this late, at random
    };
    const Case cases[] = {
        {"the nominal clock", period, 0},
        {"a clock 100 ppm slow", period + period / 10000, 0},
        {"a clock 100 ppm fast", period - period / 10000, 0},
        {"a clock 0.5 % slow", period + period / 200, 0},
        {"a clock 0.5 % fast", period - period / 200, 0},
        {"a thread that wakes 0.3 ms late", period, 300 * us},
        {"a capture that jitters by 50 us", period, 0, 50 * us},
        {"a capture that jitters by 300 us", period - period / 10000, 0, 300 * us},
    };
    for (const Case& c : cases) {
        Arrivals run{grid(1000 * ms + 333 * us, 300, c.step), c.lateBy};
        jitter(run.arrivals, c.jitter, 12345);
        Watched w = watch(run);
        ASSERT_EQ(w.foundAt.size(), run.arrivals.size()) << c.name;
        constexpr size_t learnt = 30;
        EXPECT_LE(longestWait(run, w, gridFrom), fifoGridLookNanos + c.lateBy + c.jitter) << c.name;
        uint32_t looks = 0;
        size_t atFirst = 0;
        for (size_t k = learnt; k < w.looksPerFrame.size(); ++k) {
            looks += w.looksPerFrame[k];
            atFirst += w.looksPerFrame[k] == 1;
        }
        size_t counted = w.looksPerFrame.size() - learnt;
        // A capture that jitters costs a few more: its late frames are seen closely.
        size_t tenths = c.jitter == 0 ? 14 : 15;
        EXPECT_LE(looks, counted * tenths / 10) << c.name << ": at most " << tenths << " tenths of a look a frame";
        EXPECT_GE(atFirst, counted * 2 / 3) << c.name << ": the first look finds most frames";
    }
}

TEST(FifoWatch, AMinutesStreamCostsAboutALookAFrameItsStartIncluded)
{
    // From the thread's start to the end of a minute's stream: the first
    // frame's sparse looks, the grid found and learnt, then a look a frame
    // with an empty one now and then. At most nine looks a second (a
    // frame is five and a fifth), whatever the capture's phase against the
    // start, its jitter or the thread's lateness in waking.
    struct Case {
        std::string name;
        uint64_t firstAfter;   // the first frame, after the thread's start
        uint64_t lateBy;
        uint64_t jitter = 0;
    };
    const Case cases[] = {
        {"a capture started with the thread", 192 * ms, 0},
        {"a capture running before it", 57 * ms + 300 * us, 0},
        {"a thread that wakes 0.3 ms late", 120 * ms, 300 * us},
        {"a capture that jitters by 300 us", 192 * ms, 50 * us, 300 * us},
        {"a capture that jitters by 1 ms", 10 * ms, 50 * us, 1 * ms},
    };
    for (const Case& c : cases) {
        Arrivals run{grid(1000 * ms, 313), c.lateBy};
        jitter(run.arrivals, c.jitter, 777);
        run.lead = run.arrivals.front() - (1000 * ms - c.firstAfter);
        Watched w = watch(run);
        ASSERT_EQ(w.foundAt.size(), run.arrivals.size()) << c.name;
        uint64_t looks = 0;
        for (uint32_t n : w.looksPerFrame)
            looks += n;
        double seconds = static_cast<double>(w.foundAt.back() - watchStart(run)) / 1e9;
        EXPECT_LE(static_cast<double>(looks) / seconds, 9.0) << c.name << ": " << looks << " looks";
    }
}

TEST(FifoWatch, OneLateFrameIsTakenForJitterAndTheGridStays)
{
    // One frame late, the others on the grid: the looks go on closely until
    // it is there, and the next are looked for where the clock has them, not
    // where the late one was: none waits unseen behind a floor it moved, and
    // none is searched for. Late by less than the guard or by more.
    for (uint64_t lateBy : {800 * us, 1900 * us, 5 * ms}) {
        SCOPED_TRACE(lateBy / us);
        std::vector<uint64_t> frames = grid(1000 * ms, 80);
        constexpr size_t late = 40;
        frames[late] += lateBy;
        Arrivals run{frames};
        Watched w = watch(run);
        ASSERT_EQ(w.foundAt.size(), frames.size());
        EXPECT_LE(longestWait(run, w, gridFrom), fifoGridLookNanos);
        EXPECT_LE(w.looksPerFrame[late], (lateBy + fifoGridGuardNanos) / fifoGridLookNanos + 3);
        for (size_t k = late + 1; k < frames.size(); ++k)
            EXPECT_LE(w.looksPerFrame[k], 3u) << "frame " << k << ": on the grid still";
    }
}

TEST(FifoWatch, TheSearchBacksOffToItsCeilingAfterASilence)
{
    // The gap between looks, by the silence before them: a look every
    // millisecond for two frame periods, then an eighth of the silence
    // beyond that, never more than the ceiling.
    struct Row {
        uint64_t silence;
        uint64_t every;
    };
    const Row rows[] = {
        {0, fifoSearchLookNanos},
        {period, fifoSearchLookNanos},
        {fifoBackOffAfterNanos, fifoSearchLookNanos},
        {fifoBackOffAfterNanos + 8 * ms, fifoSearchLookNanos},
        {fifoBackOffAfterNanos + 16 * ms, 2 * ms},
        {fifoBackOffAfterNanos + 400 * ms, 50 * ms},
        {fifoBackOffAfterNanos + 8 * fifoIdleLookNanos, fifoIdleLookNanos},
        {60 * 1000 * ms, fifoIdleLookNanos},
        {uint64_t{3600} * 1000 * ms, fifoIdleLookNanos},
    };
    for (const Row& r : rows)
        EXPECT_EQ(fifoSearchLookEvery(r.silence), r.every) << "after " << r.silence << " ns";

    // Played out: frames on the grid, ten seconds of nothing, frames again.
    std::vector<uint64_t> frames = grid(1000 * ms, 10);
    uint64_t silentFrom = frames.back();
    for (uint64_t t : grid(silentFrom + 10 * 1000 * ms + 12345 * us, 10))
        frames.push_back(t);
    Arrivals run{frames};
    FifoWatch fifo;
    std::vector<uint64_t> looks;   // times of the looks in the silence
    std::vector<uint64_t> foundAt;
    size_t next = 0;
    for (uint64_t now = 950 * ms; now < frames.back() + 3 * period;) {
        now = std::max(now, fifoNextLook(fifo, now));
        uint32_t read = 0;
        while (next < frames.size() && frames[next] <= now) {
            foundAt.push_back(now);
            ++next;
            ++read;
        }
        if (now > silentFrom && now < frames[10])
            looks.push_back(now);
        fifoLooked(fifo, now, read, false);
    }
    ASSERT_EQ(foundAt.size(), frames.size());
    // Looks in each second of the silence: falling, to the ceiling's rate.
    std::vector<size_t> perSecond(10, 0);
    for (uint64_t t : looks)
        if (t - silentFrom < 10 * 1000 * ms)
            ++perSecond[(t - silentFrom) / (1000 * ms)];
    EXPECT_GE(perSecond[0], 150u) << "searching closely at first";
    for (size_t s = 1; s < perSecond.size(); ++s)
        EXPECT_LE(perSecond[s], perSecond[s - 1]) << "second " << s;
    for (size_t s = 2; s < perSecond.size(); ++s)
        EXPECT_LE(perSecond[s], 1000 * ms / fifoIdleLookNanos + 1) << "second " << s;
    // The first frame after the silence waits at most the ceiling; the next
    // are found closely again, and the grid comes back.
    EXPECT_LE(foundAt[10] - frames[10], fifoIdleLookNanos);
    EXPECT_GT(foundAt[10] - frames[10], fifoSearchLookNanos) << "this arrival falls between two sparse looks";
    EXPECT_LE(foundAt[11] - frames[11], fifoSearchLookNanos);
    for (size_t k = 13; k < frames.size(); ++k)
        EXPECT_LE(foundAt[k] - frames[k], fifoGridLookNanos) << "frame " << k;
}

TEST(FifoWatch, AnIdleCaptureIsLookedAtAFewTimesASecond)
{
    // No frame ever: after the first two frame periods, the ceiling's rate.
    FifoWatch fifo;
    uint64_t start = 5 * 1000 * ms;
    uint64_t now = start;
    uint64_t earlyLooks = 0;    // the first two frame periods
    uint64_t middleLooks = 0;   // from then to 2 s
    uint64_t lateLooks = 0;
    while (now < start + 60 * 1000 * ms) {
        now = std::max(now, fifoNextLook(fifo, now));
        if (now < start + fifoBackOffAfterNanos)
            ++earlyLooks;
        else if (now < start + 2 * 1000 * ms)
            ++middleLooks;
        else
            ++lateLooks;
        fifoLooked(fifo, now, 0, false);
    }
    EXPECT_LE(lateLooks, 58 * (1000 * ms / fifoIdleLookNanos) + 1);
    EXPECT_GE(lateLooks, 58 * (1000 * ms / fifoIdleLookNanos) - 1) << "still looking";
    // Sparsely for two frame periods from the start (no frame yet places the
    // grid), then thinning out.
    EXPECT_LE(earlyLooks, fifoBackOffAfterNanos / fifoStartLookNanos + 1);
    EXPECT_GE(earlyLooks + 1, fifoBackOffAfterNanos / fifoStartLookNanos);
    EXPECT_LT(middleLooks, earlyLooks) << "not thinning out";
    EXPECT_GT(middleLooks, (2 * 1000 * ms - fifoBackOffAfterNanos) / fifoIdleLookNanos);
}

}   // namespace
