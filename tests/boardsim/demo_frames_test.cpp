// The per-frame records of a demo run and their table (--csv).
#include "boardsim/hw/audio_hw.h"
#include "boardsim/demo/demo_frames.h"
#include "boardsim/demo/demo_report.h"
#include "testkit.h"

#include <gtest/gtest.h>

namespace {

// Played records for the sequence numbers given: written 1 ms and played
// 40 ms after each frame's capture tick, one play tick after another.
std::vector<SimPlayedFrame> playedOf(uint64_t t0, const std::vector<uint32_t>& sequences)
{
    std::vector<SimPlayedFrame> out;
    for (size_t i = 0; i < sequences.size(); ++i) {
        uint64_t tick = simDemoCaptureTick(t0, sequences[i]);
        out.push_back({static_cast<uint32_t>(i), sequences[i], tick + 1000000, tick + 40000000});
    }
    return out;
}

TEST(DemoFrames, AgreeWithTheTally)
{
    struct Case {
        uint64_t captured;
        std::vector<uint32_t> played;
        std::vector<SimFrameFate> fates;   // in the records' order
    };
    using F = SimFrameFate;
    for (const Case& c :
         {Case{3, {0, 1, 2}, {F::played, F::played, F::played}},
          Case{3, {0, 7, 2}, {F::played, F::lost, F::played, F::injected}},
          Case{3, {0, 1, 1, 2}, {F::played, F::played, F::repeated, F::played}},
          Case{3, {2, 0}, {F::played, F::lost, F::played}},
          Case{2, {9, 0, 9, 8, 1}, {F::played, F::played, F::injected, F::repeated, F::injected}}, Case{0, {}, {}}}) {
        std::vector<SimDemoFrame> frames = simDemoFrames(c.captured, playedOf(5000, c.played));
        SimDemoTally tally = simDemoTally(c.captured, c.played, SimPlayerTroubles{});
        std::vector<SimFrameFate> fates;
        size_t count[5] = {};
        for (const SimDemoFrame& f : frames) {
            fates.push_back(f.fate);
            ++count[static_cast<int>(f.fate)];
            EXPECT_EQ(f.captured, f.sequence < c.captured) << f.sequence;
        }
        EXPECT_EQ(fates, c.fates) << c.played.size() << " played of " << c.captured;
        EXPECT_EQ(count[static_cast<int>(F::lost)], tally.lost);
        EXPECT_EQ(count[static_cast<int>(F::injected)], tally.injected);
        EXPECT_EQ(count[static_cast<int>(F::repeated)], tally.repeated);
        // Every captured frame once, and every play beyond those.
        EXPECT_EQ(frames.size(), c.captured + tally.injected + tally.repeated);
    }
}

TEST(DemoFrames, CsvHasAHeaderAndARowPerRecord)
{
    TempDir dir;
    const uint64_t t0 = 1000000000;
    // Encoder 1 loses frame 1; Encoder 2 plays frame 0 twice and a frame 5 never captured.
    std::vector<std::vector<SimDemoFrame>> encoders = {simDemoFrames(3, playedOf(t0, {0, 2})),
                                                       simDemoFrames(3, playedOf(t0, {0, 0, 1, 2, 5}))};
    std::string path = dir.path + "/frames.csv", why;
    ASSERT_TRUE(simDemoWriteCsv(path, t0, encoders, &why)) << why;
    std::vector<std::string> rows = lines(readFile(path));
    std::vector<std::string> expected = {
        "encoder,sequence,capture_tick_ms,write_frame_ms,play_out_ms,status",
        "1,0,192.000,193.000,232.000,played",
        "1,1,384.000,,,lost",
        "1,2,576.000,577.000,616.000,played",
        "2,0,192.000,193.000,232.000,played",
        "2,0,192.000,193.000,232.000,repeated",
        "2,1,384.000,385.000,424.000,played",
        "2,2,576.000,577.000,616.000,played",
        "2,5,,1153.000,1192.000,injected",
    };
    EXPECT_EQ(rows, expected);
}

TEST(DemoFrames, ACsvThatCannotBeWrittenSaysWhy)
{
    TempDir dir;
    struct Case {
        std::string path;
        const char* reason;
    };
    for (const Case& c : {Case{dir.path + "/no/such/dir/frames.csv", "No such file or directory"},
                          Case{"/dev/full", "No space left on device"}}) {
        std::string why;
        // Enough rows that the buffered writes reach the device.
        std::vector<uint32_t> many(5000);
        for (size_t i = 0; i < many.size(); ++i)
            many[i] = static_cast<uint32_t>(i);
        EXPECT_FALSE(simDemoWriteCsv(c.path, 0, {simDemoFrames(many.size(), playedOf(0, many))}, &why)) << c.path;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(why.rfind(c.path, 0), 0u) << why;
    }
}

}   // namespace

namespace {

// Around an overrun the capture's numbers leave a gap: every captured frame
// has its row under its own number, and a frame still queued at the end is
// not yet played, not lost.
TEST(DemoFrames, RowsFollowTheCapturedNumbersAndNameQueuedFrames)
{
    TempDir dir;
    const uint64_t t0 = 1000000000;
    std::vector<uint32_t> captured = simDemoCapturedSequences(4, {1});   // 0, 2, 3, 4
    std::vector<SimDemoFrame> frames = simDemoFrames(captured, playedOf(t0, {0, 2}), {3});
    std::string path = dir.path + "/frames.csv", why;
    ASSERT_TRUE(simDemoWriteCsv(path, t0, {frames}, &why)) << why;
    std::vector<std::string> rows = lines(readFile(path));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].substr(0, 4), "1,0,");
    EXPECT_EQ(rows[2].substr(0, 4), "1,2,");
    EXPECT_EQ(rows[3], "1,3,768.000,,,not_yet_played");
    EXPECT_EQ(rows[4], "1,4,960.000,,,lost");
}

}   // namespace
