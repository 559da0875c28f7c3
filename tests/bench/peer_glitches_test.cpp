// The glitch count of the peer comparison over a network: frame marks, the
// queueing device fed a receiver's hand-outs, and the demo's report read back.
#include "bench/peer_glitches.h"

#include "audio/companding.h"

#include <gtest/gtest.h>

namespace {

// Checks how late and how broken playback gets when a receiver's hand-outs are fed through a
// simulated player. The timing tests build capture ticks and matching hand-outs with the two
// helpers, disturb the hand-outs in one way, and pass both to peerCountGlitches with a 10 ms
// allowance. The other tests cover the steps around it: marks that number frames inside the audio,
// the demo's printed report parsed into counts, and the verdict that sets those counts against the
// network's own losses.
constexpr size_t frameSamples = 1536;
// Goes with frameSamples: 1536 samples in 192 ms is 8 samples per ms.
constexpr double frameMs = 192;

// Frames 0..n-1 captured at (k + 1) frame times, handed out `delay` later.
std::vector<double> ticks(size_t n)
{
    std::vector<double> t;
    for (size_t k = 0; k < n; ++k)
        t.push_back(static_cast<double>(k + 1) * frameMs);
    return t;
}

// Frame k comes exactly `delay` after its tick, one frame time after frame k - 1, so playback has
// no gap. With a delay of 60, frame 0 comes at 252 ms and frame 1 at 444 ms.
std::vector<PeerHandOut> steady(size_t n, double delay)
{
    std::vector<PeerHandOut> h;
    for (uint32_t k = 0; k < n; ++k)
        h.push_back({k, static_cast<double>(k + 1) * frameMs + delay});
    return h;
}

}   // namespace

TEST(PeerGlitches, EveryMarkSurvivesTheALawRoundTrip)
{
    std::vector<int16_t> samples(size_t{peerMostMarkedFrames} * frameSamples, 1000);
    ASSERT_TRUE(peerMarkFrames(&samples, frameSamples));
    for (uint32_t k = 0; k < peerMostMarkedFrames; ++k) {
        int16_t frame[peerMarkSamples];
        // A-law is lossy, so a mark has to be read from the values it decodes to, not from the
        // samples as written.
        for (size_t i = 0; i < peerMarkSamples; ++i)
            frame[i] = alaw2linear(linear2alaw(samples[k * frameSamples + i]));
        ASSERT_EQ(peerReadMark(frame), std::optional<uint32_t>(k));
    }
    // One frame more than the marks can number: the whole call is refused.
    samples.resize(samples.size() + frameSamples);
    EXPECT_FALSE(peerMarkFrames(&samples, frameSamples));
}

TEST(PeerGlitches, SilenceAndPlainAudioCarryNoMark)
{
    const int16_t silence[peerMarkSamples] = {0, 0, 0};
    // The result is an optional, so this checks that no mark was found; a mark for frame 0 would
    // count as true.
    EXPECT_FALSE(peerReadMark(silence));
    const int16_t audio[peerMarkSamples] = {1001, -2003, 517};
    EXPECT_FALSE(peerReadMark(audio));
}

TEST(PeerGlitches, ASteadyStreamHasNoGlitch)
{
    PeerGlitches g = peerCountGlitches(steady(50, 60), ticks(50), frameMs, 10);
    EXPECT_EQ(g.played, 50u);
    EXPECT_EQ(g.neverPlayed, 0u);
    EXPECT_EQ(g.underruns, 0u);
    EXPECT_EQ(g.repeated, 0u);
    ASSERT_EQ(g.delayMs.size(), 50u);
    for (double d : g.delayMs)
        EXPECT_DOUBLE_EQ(d, 60);
}

TEST(PeerGlitches, AMissingFrameIsOneUnderrunAndLaterFramesKeepTheirDelay)
{
    std::vector<PeerHandOut> h = steady(20, 60);
    // Frame 6 ends at 1596 ms and frame 8 comes at 1788 ms. The gap of 192 ms is one frame time of
    // silence, and frame 8 is still 60 ms behind its tick.
    h.erase(h.begin() + 7);
    PeerGlitches g = peerCountGlitches(h, ticks(20), frameMs, 10);
    EXPECT_EQ(g.neverPlayed, 1u);
    EXPECT_EQ(g.underruns, 1u);
    EXPECT_DOUBLE_EQ(g.delayMs.back(), 60);
}

TEST(PeerGlitches, AStepInTheHandOutsIsAnUnderrunAndThenALongerDelay)
{
    std::vector<PeerHandOut> h = steady(20, 60);
    // Frame 9 ends at 2172 ms and frame 10 now comes at 2222 ms: 50 ms of silence, beyond the
    // allowance of 10, and a delay of 110 from its tick at 2112.
    for (size_t k = 10; k < h.size(); ++k)
        h[k].atMs += 50;
    PeerGlitches g = peerCountGlitches(h, ticks(20), frameMs, 10);
    EXPECT_EQ(g.underruns, 1u);
    EXPECT_EQ(g.neverPlayed, 0u);
    EXPECT_DOUBLE_EQ(g.delayMs[9], 60);
    EXPECT_DOUBLE_EQ(g.delayMs[10], 110);
}

TEST(PeerGlitches, FramesHandedOutTogetherQueueBehindEachOther)
{
    // A stall: frames 5 to 9 all come out at once, 600 ms after frame 4 was due to end.
    std::vector<PeerHandOut> h = steady(12, 60);
    // Frame 4 comes at 1020 ms and ends at 1212, so the burst is at 1812 ms.
    const double burst = h[4].atMs + frameMs + 600;
    for (size_t k = 5; k < 10; ++k)
        h[k].atMs = burst;
    PeerGlitches g = peerCountGlitches(h, ticks(12), frameMs, 10);
    // 590 / 192 is 3.07, and a part of a frame time counts as a whole one.
    EXPECT_EQ(g.underruns, 4u);   // 590 ms beyond the allowance: four frame times of silence
    EXPECT_DOUBLE_EQ(g.delayMs[5], burst - ticks(12)[5]);
    // Frame 6 waits for frame 5 to end: 2004 - 1344 = 660 ms, the same delay as frame 5, though
    // its hand-out was only 468 ms late.
    EXPECT_DOUBLE_EQ(g.delayMs[6], burst + frameMs - ticks(12)[6]);
    // Handed out together, played one after the other.
    EXPECT_DOUBLE_EQ(g.handOutMs[6], burst - ticks(12)[6]);
}

TEST(PeerGlitches, ASecondHandOutOfAFrameIsRepeated)
{
    std::vector<PeerHandOut> h = steady(10, 60);
    h.insert(h.begin() + 4, PeerHandOut{3, h[3].atMs + 1});
    // Frame 77 has no tick among the ten, and such a hand-out counts as repeated too, not as
    // played.
    h.push_back({77, h.back().atMs + frameMs});
    PeerGlitches g = peerCountGlitches(h, ticks(10), frameMs, 10);
    EXPECT_EQ(g.repeated, 2u);
    EXPECT_EQ(g.played, 10u);
}

TEST(PeerGlitches, TheDemoReportIsReadBack)
{
    const std::string report =
        "talkback demo: veth pair, 30.0 s of the built-in test signal\n"
        "  frames   captured 156, sent 156, received 150, refused 0, played 149\n"
        "           lost 7, not yet played 0, injected 0, repeated 2, overruns 0, underruns 9, dropped by the player "
        "3\n"
        "           dropped late by the Encoder 1 (of the lost: too late to be played on time)\n"
        "           stood in by the Encoder 2 (of the repeated: the last frame again, in the slot of a missing one)\n"
        "  machine  a thread waking every 1 ms (SCHED_FIFO 50) woke late by: median 50 us, p99 230 us, max 21.1 ms; "
        "units at SCHED_FIFO 50\n"
        "  network  wifi (seed 4): 156 datagrams (312 frames), held 12, lost 5, duplicated 0, reordered 0\n";
    PeerDemoCounts c;
    ASSERT_TRUE(peerParseDemoReport(report, &c));
    // The frames' loss of 7 and the network line's loss of 5 are separate counts and must not be
    // mixed up.
    EXPECT_EQ(c.lost, 7u);
    EXPECT_EQ(c.repeated, 2u);
    EXPECT_EQ(c.underruns, 9u);
    EXPECT_EQ(c.droppedByPlayer, 3u);
    EXPECT_EQ(c.droppedLate, 1u);
    EXPECT_EQ(c.stoodIn, 2u);
    EXPECT_TRUE(c.network);
    EXPECT_EQ(c.networkDatagrams, 156u);
    EXPECT_EQ(c.networkLost, 5u);
    EXPECT_EQ(c.machine.rfind("a thread waking every 1 ms", 0), 0u);
    EXPECT_FALSE(peerParseDemoReport("talkback demo: interrupted\n", &c));
}

TEST(PeerGlitches, OnlyTheNetworksOwnLossesAreAllowed)
{
    PeerGlitchCounts c;
    c.measured = true;
    c.networkLost = 2;
    c.neverPlayed = 2;
    c.underruns = 2;
    EXPECT_TRUE(peerGlitchFree(c));
    c.underruns = 3;
    EXPECT_FALSE(peerGlitchFree(c));
    c.underruns = 2;
    c.droppedLate = 1;
    EXPECT_FALSE(peerGlitchFree(c));
    c.droppedLate = 0;
    c.repeated = 1;
    EXPECT_FALSE(peerGlitchFree(c));
    c.repeated = 0;
    // Without a measurement even counts within the allowance are no pass.
    c.measured = false;
    EXPECT_FALSE(peerGlitchFree(c));
}

// A frame played again in a lost frame's slot is that loss's cost, as an
// underrun would be; any other repeat, or more of them than the network
// lost, is a glitch.
TEST(PeerGlitches, AStandInCountsAgainstTheNetworksLosses)
{
    struct Case {
        unsigned long long underruns, repeated, stoodIn;
        bool free;
        unsigned long long glitches;
    };
    for (Case k : {Case{0, 2, 2, true, 0}, Case{1, 1, 1, true, 0}, Case{1, 2, 2, false, 1}, Case{0, 3, 2, false, 1},
                   Case{0, 3, 3, false, 1}, Case{5, 0, 0, false, 3}}) {
        PeerGlitchCounts c;
        c.measured = true;
        c.networkLost = 2;
        c.neverPlayed = 2;
        c.underruns = k.underruns;
        c.repeated = k.repeated;
        c.stoodIn = k.stoodIn;
        EXPECT_EQ(peerGlitchCount(c), k.glitches);
        EXPECT_EQ(peerGlitchFree(c), k.free)
            << k.underruns << " underruns, " << k.repeated << " repeated, " << k.stoodIn << " stood in";
    }
}
