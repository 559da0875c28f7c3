#include "boardsim/demo/demo_report.h"

#include "audio/lead_rule.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(DemoTally, NoFaultHidesAnother)
{
    struct Case {
        uint64_t captured;
        std::vector<uint32_t> played;
        uint64_t underruns;
        size_t lost, injected, repeated;
        bool ok;
    };
    for (const Case& c :
         {Case{3, {0, 1, 2}, 0, 0, 0, 0, true},
          // A frame that was never captured stands where a lost one should be.
          Case{3, {0, 7, 2}, 0, 1, 1, 0, false}, Case{3, {0, 1, 1, 2}, 0, 0, 0, 1, false},
          Case{3, {0, 1, 2}, 1, 0, 0, 0, false}, Case{3, {0}, 0, 2, 0, 0, false}, Case{0, {}, 0, 0, 0, 0, false}}) {
        SimPlayerTroubles troubles;
        troubles.underruns = c.underruns;
        SimDemoTally t = simDemoTally(c.captured, c.played, troubles);
        EXPECT_EQ(t.lost, c.lost);
        EXPECT_EQ(t.injected, c.injected);
        EXPECT_EQ(t.repeated, c.repeated);
        EXPECT_EQ(t.ok, c.ok) << c.played.size() << " played, " << c.underruns << " underruns";
    }
}

constexpr uint64_t ms = 1000000;

TEST(DemoTally, TheMachinesStallsExplainOnlyTheTroublesThatFellInThem)
{
    // Frames 0 to 5 played 192 ms apart from 1 s, with one silent tick
    // before frame 3 (at 1.576 s), and frame 6 dropped as stale at 2.344 s.
    const uint64_t t0 = 0, margin = 40 * ms;
    std::vector<SimPlayedFrame> played;
    for (uint32_t k = 0, tick = 0; k < 6; ++k, ++tick) {
        if (k == 3)
            ++tick;
        played.push_back({tick, k, 1000 * ms + tick * 192 * ms - 40 * ms, 1000 * ms + tick * 192 * ms});
    }
    std::vector<SimDroppedFrame> dropped = {{6, 2000 * ms, 2344 * ms}};
    struct Case {
        const char* what;
        std::vector<SimWakeStall> stalls;
        uint64_t machineUnderruns;
        size_t machineDropped;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"no stall", {}, 0, 0, false},
        {"a stall shorter than the margin", {{1500 * ms, 39 * ms}}, 0, 0, false},
        {"a long stall well before", {{500 * ms, 100 * ms}}, 0, 0, false},
        {"a long stall just before the silent tick", {{1500 * ms, 60 * ms}}, 1, 0, false},
        {"a long stall over both", {{1500 * ms, 800 * ms}}, 1, 1, true},
        {"a long stall after both", {{2400 * ms, 100 * ms}}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SimPlayerTroubles t = simDemoPlayerTroubles(played, dropped, c.stalls, margin, t0);
        EXPECT_EQ(t.underruns, 1u) << c.what;
        EXPECT_EQ(t.dropped, std::vector<uint32_t>{6}) << c.what;
        EXPECT_EQ(t.machineUnderruns, c.machineUnderruns) << c.what;
        EXPECT_EQ(t.machineDropped, c.machineDropped) << c.what;
        EXPECT_EQ(t.machineNotes.size(), c.machineUnderruns + c.machineDropped) << c.what;
        SimDemoTally tally = simDemoTally(7, {0, 1, 2, 3, 4, 5}, t);
        EXPECT_EQ(tally.lost, 0u) << c.what << ": a frame the player dropped is not lost on the way";
        EXPECT_EQ(tally.dropped, 1u) << c.what;
        EXPECT_EQ(tally.ok, c.ok) << c.what;
    }
    SimPlayerTroubles t = simDemoPlayerTroubles(played, dropped, {{1500 * ms, 100 * ms}}, margin, t0);
    ASSERT_FALSE(t.machineNotes.empty());
    EXPECT_EQ(t.machineNotes[0], "1 underrun while the machine held every process up for 100 ms at 1.5 s");
}

}   // namespace

namespace {

// A flood of strangers: each sender's first refusal of a second has a line
// of its own, the rest of that second one "refused N more" line.
TEST(DemoTally, RefusalsCountTheirSummaryLines)
{
    struct Case {
        std::string log;
        size_t refused;
    };
    for (const Case& c : {Case{"", 0}, Case{"audio recevied from unknown device(127.0.0.2)!\n", 1},
                          Case{"audio recevied from unknown device(127.0.0.2)!\n"
                               "refused 149 more datagrams from unknown device(127.0.0.2) since\n"
                               "audio recevied from unknown device(127.0.0.2)!\n"
                               "refused 149 more datagrams from unknown device(127.0.0.2) since\n",
                               300},
                          Case{"udpServerIp=127.0.0.1\n"
                               "audio recevied from unknown device(10.0.0.1)!\n"
                               "refused 7 more datagrams from other unknown devices since\n"
                               "recvfrom error: Resource temporarily unavailable\n",
                               8},
                          // A line cut off by the end of the log holds no count.
                          Case{"refused 12", 0}}) {
        EXPECT_EQ(simDemoCountRefused(c.log), c.refused) << c.log;
    }
}

}   // namespace

namespace {

// Frames numbered by frame time around an overrun, frames still queued at
// the end, and strangers among the played: each counted for what it is.
TEST(DemoTally, OverrunsQueuedFramesAndStrangersAreNotLost)
{
    // Frame times 0 to 5, the one at 2 lost to an overrun: captured 0, 1, 3, 4, 5.
    std::vector<uint32_t> captured = simDemoCapturedSequences(5, {2});
    ASSERT_EQ(captured, (std::vector<uint32_t>{0, 1, 3, 4, 5}));
    struct Case {
        std::vector<uint32_t> played, queued;
        size_t lost, notYetPlayed, injected;
        bool ok;
    };
    for (const Case& c : {Case{{0, 1, 3, 4, 5}, {}, 0, 0, 0, true},
                          // Before: 2 counted lost, 5 never had a row.
                          Case{{0, 1, 3}, {4, 5}, 0, 2, 0, false}, Case{{0, 1, 3}, {5}, 1, 1, 0, false},
                          // A number the overrun left unused was never captured.
                          Case{{0, 1, 2, 3, 4, 5}, {}, 0, 0, 1, false}}) {
        SimDemoTally t = simDemoTally(captured, c.played, SimPlayerTroubles{}, c.queued);
        EXPECT_EQ(t.lost, c.lost);
        EXPECT_EQ(t.notYetPlayed, c.notYetPlayed);
        EXPECT_EQ(t.injected, c.injected);
        EXPECT_EQ(t.ok, c.ok);
    }
}

}   // namespace

namespace {

// A spoofed frame whose number lies far beyond the capture has no capture
// tick: it must not pull the latency figures to minus millions of ms.
TEST(DemoTally, LatencyIsMeasuredOverCapturedFramesOnly)
{
    const uint64_t t0 = 1000000000, frame = 192000000;
    std::vector<SimPlayedFrame> played = {{0, 0, t0 + frame + 1000000, t0 + frame + 41000000},
                                          {1, 0xF00000, t0 + 2 * frame, t0 + 2 * frame + 40000000},
                                          {2, 1, t0 + 2 * frame + 2000000, t0 + 2 * frame + 42000000}};
    std::vector<double> playOut, writeFrame;
    simDemoLatencies(played, simDemoCapturedSequences(2, {}), t0, &playOut, &writeFrame);
    EXPECT_EQ(playOut, (std::vector<double>{41, 42}));
    EXPECT_EQ(writeFrame, (std::vector<double>{1, 2}));
}

}   // namespace

namespace {

// The verdict names what failed, and only that.
TEST(DemoTally, TheVerdictNamesWhatFailed)
{
    SimPlayerTroubles troubles;
    troubles.underruns = 3;
    troubles.machineUnderruns = 2;   // two of them the machine's
    troubles.dropped = {4, 5};
    troubles.machineDropped = 2;
    SimDemoTally tally;
    tally.lost = 2;
    tally.notYetPlayed = 1;
    EXPECT_EQ(simDemoFailures(tally, troubles, true),
              (std::vector<std::string>{"2 lost", "1 not yet played", "1 underrun", "output differs from the input"}));
    EXPECT_EQ(simDemoFailures(SimDemoTally{}, SimPlayerTroubles{}, false), std::vector<std::string>{});
}

// Each whole line of the Encoder's stand-ins counts once; the same words
// inside another line do not.
TEST(DemoReport, TheEncodersStandInsAreCountedByTheirLines)
{
    const std::string line = std::string(leadStoodInLine) + "\n";
    struct Case {
        std::string log;
        size_t stoodIn;
    };
    for (const Case& c :
         {Case{"", 0}, Case{line, 1},
          Case{"Encoder Ip=127.0.0.1\n" + line + "dropped 1 late frames after a gap of 400 ms\n" + line, 2},
          Case{"x" + line, 0}, Case{std::string(leadStoodInLine), 0}})
        EXPECT_EQ(simDemoCountStoodIn(c.log), c.stoodIn) << c.log;
}

}   // namespace

namespace {

// The output line says "equals" only of an output that is the input's
// round trip as a whole: with underruns or frames missing it says that
// each frame played is exact, and what is between them.
TEST(DemoReport, TheOutputLineNamesTheGapsBesideExactFrames)
{
    struct Case {
        bool exact;
        size_t played;
        uint64_t underruns;
        size_t missing;
        const char* said;
    };
    for (const Case& c : {
             Case{true, 52, 0, 0, "o.wav: equals the A-law round trip of the input, sample for sample"},
             Case{true, 141, 9, 0,
                  "o.wav: each of the 141 frames played equals the A-law round trip of its input, sample for sample, "
                  "with 9 underruns of silence between"},
             Case{true, 50, 1, 2,
                  "o.wav: each of the 50 frames played equals the A-law round trip of its input, sample for sample, "
                  "with 1 underrun of silence and 2 frames missing between"},
             Case{true, 51, 0, 1,
                  "o.wav: each of the 51 frames played equals the A-law round trip of its input, sample for sample, "
                  "with 1 frame missing between"},
             Case{false, 52, 0, 0, "o.wav: DIFFERS FROM the A-law round trip of the input, sample for sample"},
             Case{false, 40, 9, 3, "o.wav: DIFFERS FROM the A-law round trip of the input, sample for sample"},
         }) {
        EXPECT_EQ(simDemoOutputVerdict("o.wav", c.exact, c.played, c.underruns, c.missing), c.said);
    }
}

}   // namespace
