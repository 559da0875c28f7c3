// The hardware models' figures: one struct written as the stats file's
// "key value" lines (whose text README gives and scripts read) and read
// back from them.
#include "boardsim/hw/hw_stats.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Every figure a value of its own, beyond 32 bits, so that a figure written
// or read into another's place, or cut to 32 bits, shows.
SimHwStats distinctFigures(bool card)
{
    // The caller's flag is kept apart from the figures, because it decides whether the card's
    // lines are written at all.
    SimHwStats s;
    s.card = card;
    // Position decides value: the nth entry gets 4294967296 + n, and the expected texts below
    // spell out those same numbers. The first eleven entries belong to the lines written in both
    // cases, the last nine to the card's lines, so an entry moved or inserted here shifts the
    // numbers in both texts.
    uint64_t* figures[] = {&s.captureT0Nanos,     &s.frameNanos,
                           &s.captured,           &s.overruns,
                           &s.handedOut,          &s.played,
                           &s.underruns,          &s.dropped,
                           &s.playerDropped,      &s.written,
                           &s.captureDone,        &s.cardOverruns,
                           &s.cardUnderruns,      &s.cardCaptureDelayNanos,
                           &s.cardPlayDelayNanos, &s.cardPlayDelayMaxNanos,
                           &s.playLatencyNanos,   &s.playLatencyMaxNanos,
                           &s.capturePeak,        &s.playPeak};
    // This is 2^32 + 1, or 4294967297. Cut to 32 bits it would come back as 1, and the following
    // ones as 2, 3 and so on.
    uint64_t v = 0x100000001ull;
    for (uint64_t* f : figures)
        *f = v++;
    return s;
}

const char* const fileLines =
    "capture_t0_ns 4294967297\nframe_ns 4294967298\ncaptured 4294967299\noverruns 4294967300\n"
    "handed_out 4294967301\nplayed 4294967302\nunderruns 4294967303\ndropped 4294967304\n"
    "player_dropped 4294967305\nwritten 4294967306\ncapture_done 4294967307\n";
// Numbering runs on from the text above: cardOverruns is the twelfth entry, hence 4294967308.
const char* const cardLines =
    "card_overruns 4294967308\ncard_underruns 4294967309\ncard_capture_delay_ns 4294967310\n"
    "card_play_delay_ns 4294967311\ncard_play_delay_max_ns 4294967312\nplay_latency_ns 4294967313\n"
    "play_latency_max_ns 4294967314\ncapture_peak 4294967315\nplay_peak 4294967316\n";

bool same(const SimHwStats& a, const SimHwStats& b)
{
    // Compared field by field, the card flag included. A figure added to the struct goes unchecked
    // until it is added here, in distinctFigures and in the expected text.
    return a.captureT0Nanos == b.captureT0Nanos && a.frameNanos == b.frameNanos && a.captured == b.captured &&
           a.overruns == b.overruns && a.handedOut == b.handedOut && a.played == b.played &&
           a.underruns == b.underruns && a.dropped == b.dropped && a.playerDropped == b.playerDropped &&
           a.written == b.written && a.captureDone == b.captureDone && a.card == b.card &&
           a.cardOverruns == b.cardOverruns && a.cardUnderruns == b.cardUnderruns &&
           a.cardCaptureDelayNanos == b.cardCaptureDelayNanos && a.cardPlayDelayNanos == b.cardPlayDelayNanos &&
           a.cardPlayDelayMaxNanos == b.cardPlayDelayMaxNanos && a.playLatencyNanos == b.playLatencyNanos &&
           a.playLatencyMaxNanos == b.playLatencyMaxNanos && a.capturePeak == b.capturePeak && a.playPeak == b.playPeak;
}

TEST(HwStats, TheFileHoldsEachFigureOnItsKeysLineAndReadsBack)
{
    // simWriteHwStats is given no path, so the board has to exist before the first write; the file
    // is then looked up through it.
    TempBoard board = encoderBoard();
    for (bool card : {false, true}) {
        const SimHwStats written = distinctFigures(card);
        ASSERT_TRUE(simWriteHwStats(written));
        // The whole text is compared, so the order of the lines counts too, and on the second
        // round nothing of the first round's file may remain.
        EXPECT_EQ(readFile(board.path(simHwStatsPath)), std::string(fileLines) + (card ? cardLines : ""))
            << "the model on " << (card ? "a card" : "files");
        SimHwStats read = simReadHwStats(board.path(simHwStatsPath));
        if (!card) {
            // A file without the card's lines reads 0 for them.
            SimHwStats expected = written;
            expected.cardOverruns = expected.cardUnderruns = expected.cardCaptureDelayNanos = 0;
            expected.cardPlayDelayNanos = expected.cardPlayDelayMaxNanos = expected.playLatencyNanos = 0;
            expected.playLatencyMaxNanos = expected.capturePeak = expected.playPeak = 0;
            EXPECT_TRUE(same(read, expected));
        } else {
            EXPECT_TRUE(same(read, written));
        }
    }
}

TEST(HwStats, AMissingFigureReadsZeroAndAnUnknownKeyIsPassedOver)
{
    TempDir dir;
    const SimHwStats none = simReadHwStats(dir.path + "/no_such_file");
    SimHwStats zero;
    // Set by hand so that the expectation does not rest on the struct's own initial value: a
    // figure missing from the file must read 0.
    zero.frameNanos = 0;
    EXPECT_TRUE(same(none, zero)) << "no file yet: every figure 0";
    EXPECT_FALSE(none.card);

    writeFile(dir.path + "/stats", "captured 7\nsome_newer_figure 99\nplayer_dropped 3\ncard_underruns 2\n");
    const SimHwStats some = simReadHwStats(dir.path + "/stats");
    SimHwStats expected = zero;
    expected.captured = 7;
    expected.playerDropped = 3;
    expected.cardUnderruns = 2;
    // No line states the flag itself. The single card_underruns line is enough for the reader to
    // report a card, while the missing file above gives false.
    expected.card = true;
    EXPECT_TRUE(same(some, expected));
}

}   // namespace
