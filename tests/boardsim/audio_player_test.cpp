// The simulated audio hardware's player: its delay stays bounded whatever
// the frames' arrival did (a stall, a burst, a backlog), as a talkback
// unit's must.
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/demo/demo_frames.h"
#include "boardsim/demo/demo_report.h"
#include "testkit.h"

#include <algorithm>
#include <csignal>
#include <map>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t ms = 1000000;

TEST(AudioPlayer, StaleFramesAtAPlayTick)
{
    const uint64_t tick = 10000 * ms;
    struct Case {
        const char* what;
        uint64_t margin;
        std::vector<uint64_t> writtenBeforeTick;   // oldest first
        size_t stale;
    };
    const std::vector<Case> cases = {
        {"the frame due, written the margin before", 40 * ms, {40 * ms}, 0},
        {"the frame due, within the allowance", 40 * ms, {50 * ms}, 0},
        {"the frame due, past the allowance", 40 * ms, {51 * ms}, 1},
        {"a frame written after the tick", 40 * ms, {0}, 0},
        {"a burst written at one moment: the newest is kept", 40 * ms, {40 * ms, 40 * ms, 40 * ms, 40 * ms}, 3},
        {"a backlog, oldest first", 40 * ms, {5000 * ms, 4800 * ms, 236 * ms, 44 * ms}, 3},
        {"an empty queue", 40 * ms, {}, 0},
        // A long margin holds frames for several ticks: they are not stale.
        {"a 1 s margin: six frames waiting",
         1000 * ms,
         {1040 * ms, 848 * ms, 656 * ms, 464 * ms, 272 * ms, 80 * ms},
         0},
        {"a 1 s margin: the allowance is a quarter of it", 1000 * ms, {1251 * ms, 1059 * ms}, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> written;
        for (uint64_t before : c.writtenBeforeTick)
            written.push_back(tick - before);
        EXPECT_EQ(simPlayerStale(written, tick, c.margin), c.stale) << c.what;
    }
    EXPECT_EQ(simPlayerMaxWaiting(40 * ms), 1u);
    EXPECT_EQ(simPlayerAllowanceNanos(40 * ms), 10 * ms);
}

AudioFrame numbered(uint32_t n)
{
    AudioFrame f{};
    f.header = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                static_cast<uint8_t>(n)};
    return f;
}

TEST(AudioPlayer, AStallThenABacklogLeaveNoLastingDelay)
{
    // A 1 s margin, so that no scheduling delay of this test can make a
    // frame late or stale by itself: what is dropped is the backlog.
    const uint64_t margin = 1000 * ms;
    TempBoard board = encoderBoard();
    AudioRing queue;
    ASSERT_TRUE(simAudioRingMap(simPlaybackQueuePath, &queue));
    fflush(nullptr);
    pid_t player = fork();
    if (player == 0) {
        SimAudioHwOptions options;
        options.playDelayNanos = margin;
        _exit(simAudioHwRun(options));
    }
    ASSERT_GT(player, 0);

    uint32_t sequence = 0;
    auto push = [&](int frames, bool paced) {
        for (int i = 0; i < frames; ++i) {
            if (paced)
                usleep(192000);
            ASSERT_TRUE(simPlaybackQueuePush(queue, numbered(sequence++)));
        }
    };
    push(5, true);     // the stream: 0 to 4
    usleep(2500000);   // the sender stalls: the player underruns and waits
    push(20, false);   // then its backlog at once: 5 to 24
    push(6, true);     // and the stream again: 25 to 30
    usleep(static_cast<useconds_t>((margin + 600 * ms) / 1000));
    kill(player, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(player, &status, 0), player);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<SimPlayedFrame> played = simDemoReadPlayed(board.path(simHwPlayedPath));
    std::vector<unsigned> sequences;
    for (const SimPlayedFrame& p : played) {
        sequences.push_back(p.sequence);
        EXPECT_LE(p.playedNs - p.writtenNs, margin + simPlayerAllowanceNanos(margin))
            << "frame " << p.sequence << " waited past the bound";
    }
    ASSERT_GE(sequences.size(), 11u);
    EXPECT_EQ(std::vector<unsigned>(sequences.begin(), sequences.begin() + 5), (std::vector<unsigned>{0, 1, 2, 3, 4}))
        << "the stream before the stall is played whole";
    EXPECT_EQ(std::vector<unsigned>(sequences.end() - 6, sequences.end()),
              (std::vector<unsigned>{25, 26, 27, 28, 29, 30}))
        << "the stream after the backlog is played whole";
    EXPECT_TRUE(std::is_sorted(sequences.begin(), sequences.end()));
    const SimHwStats stats = simReadHwStats(board.path(simHwStatsPath));
    EXPECT_EQ(stats.playerDropped + sequences.size(), sequence) << "every frame is played or dropped";
    EXPECT_GE(stats.playerDropped, 20u - simPlayerMaxWaiting(margin)) << "the backlog is dropped";
    EXPECT_GT(stats.underruns, 0u) << "the stall is silence";
}

}   // namespace
