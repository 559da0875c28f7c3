// Which frames the Encoder hands to its device: the rule runs against
// arrival patterns on a clock of the test's own, feeding a device that plays
// every frame it is given (a plain queue, 40 ms margin), so that each
// frame's delay from capture to play-out can be checked exactly.
#include "audio/lead_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000 * ms;
constexpr uint64_t period = leadFramePeriodNanos;
constexpr uint64_t margin = 40 * ms;
constexpr uint64_t start = 10 * s;   // the first capture; earlier times stay clear of 0

struct Arrival {
    uint32_t seq;
    uint64_t captured;   // on the sender's clock
    uint64_t at;         // when it reached the Encoder's socket
};

struct Played {
    std::map<uint32_t, uint64_t> delay;   // seq: from capture to play-out
    std::vector<uint32_t> order;          // seqs as played
    uint64_t dropped = 0;
    uint64_t repeated = 0;
    uint64_t stoodIn = 0;                              // the last frame again, in a missing frame's slot
    uint64_t underruns = 0;                            // the device ran dry with the stream still coming
    uint64_t longestWait = 0;                          // of a frame in the device, from its write to its play-out
    std::vector<std::pair<uint32_t, uint64_t>> runs;   // reported: frames, gap
};

// The loop: wakes at each arrival (or, while stopped, when it runs again),
// keeps the newest leadWaitingMax of what is waiting, and hands what the
// rule admits to a device that queues: a frame there by its play tick plays
// at it; otherwise the device has run dry and plays it the margin after it
// is written. A write-frame that starts the device lands `startingWrite`
// after the loop decided on it (a slow first write); the loop tells the
// rule when it returned.
Played play(std::vector<Arrival> arrivals, std::pair<uint64_t, uint64_t> encoderStall = {0, 0},
            uint64_t deviceMargin = margin, uint64_t startingWrite = 0)
{
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    auto wakeFor = [&](uint64_t at) {
        return at >= encoderStall.first && at < encoderStall.second ? encoderStall.second : at;
    };
    Played p;
    LeadRule rule;
    rule.margin = deviceMargin;
    bool devicePlaying = false;
    uint64_t nextTick = 0;
    std::vector<size_t> waiting;   // indices into arrivals, oldest first
    uint32_t pushedOut = 0;
    uint64_t offerAgain = 0;
    size_t i = 0;
    // A frame at the device: played at its tick when it is there by then,
    // otherwise (the device has run dry) the margin after it is written.
    uint64_t lastWritten = 0;
    auto deviceTakes = [&](uint64_t now) {
        uint64_t at;
        if (devicePlaying && now <= nextTick) {
            at = nextTick;
        } else {
            p.underruns += devicePlaying;
            now += startingWrite;
            at = now + deviceMargin;
        }
        lastWritten = now;
        devicePlaying = true;
        nextTick = at + period;
        p.longestWait = std::max(p.longestWait, at - now);
        return at;
    };
    while (i < arrivals.size() || !waiting.empty()) {
        uint64_t now = i < arrivals.size() ? wakeFor(arrivals[i].at) : UINT64_MAX;
        if (offerAgain != 0)
            now = std::min(now, wakeFor(offerAgain));
        uint64_t repeatAt = leadRepeatDue(rule);
        if (repeatAt != 0 && waiting.empty() && wakeFor(repeatAt) < now) {
            if (leadRepeat(rule, wakeFor(repeatAt))) {
                deviceTakes(wakeFor(repeatAt));
                ++p.repeated;
            }
            continue;
        }
        for (; i < arrivals.size() && arrivals[i].at <= now; ++i) {
            waiting.push_back(i);
            if (waiting.size() > leadWaitingMax) {
                waiting.erase(waiting.begin());
                ++pushedOut;
            }
        }
        std::vector<uint64_t> stamps;
        for (size_t k : waiting)
            stamps.push_back(arrivals[k].at);
        LeadVerdict v = leadAdmit(rule, stamps, now, pushedOut);
        offerAgain = v.waitUntil;
        if (offerAgain != 0)
            continue;
        for (uint32_t k = 0; k < v.standIns; ++k) {
            deviceTakes(now);
            ++p.stoodIn;
        }
        for (size_t k = waiting.size() - v.hand; k < waiting.size(); ++k) {
            uint64_t at = deviceTakes(now);
            p.delay[arrivals[waiting[k]].seq] = at - arrivals[waiting[k]].captured;
            p.order.push_back(arrivals[waiting[k]].seq);
        }
        if (v.restarts)
            leadStarted(rule, lastWritten);
        waiting.clear();
        pushedOut = 0;
        uint32_t n;
        uint64_t gap;
        if (leadRunEnded(rule, &n, &gap))
            p.runs.push_back({n, gap});
    }
    p.dropped = rule.dropped;
    return p;
}

// A sender capturing one frame a period (its clock `ppm` off), over a
// network of constant delay.
std::vector<Arrival> stream(uint64_t seconds, double ppm = 0, uint64_t delay = 1 * ms)
{
    std::vector<Arrival> a;
    uint64_t frames = seconds * s / period;
    for (uint32_t seq = 0; seq < frames; ++seq) {
        uint64_t captured = start + static_cast<uint64_t>(std::llround(seq * (period / (1 + ppm * 1e-6))));
        a.push_back({seq, captured, captured + delay});
    }
    return a;
}

// The delay of the frames captured in [from, to) on the sender's clock.
std::vector<uint64_t> delaysBetween(const std::vector<Arrival>& sent, const Played& p, uint64_t from, uint64_t to)
{
    std::vector<uint64_t> d;
    for (const Arrival& a : sent) {
        if (a.captured >= from && a.captured < to && p.delay.count(a.seq))
            d.push_back(p.delay.at(a.seq));
    }
    return d;
}

// A steady stream, whole or with frames lost on the way: every frame that
// arrives is handed, and all at the same delay (a loss costs only its own
// frame). The first frame waits out the quiet time; the rest follow it.
// Each frame up to `jitter` late, in a fixed pseudo-random pattern.
std::vector<Arrival> jittered(std::vector<Arrival> sent, uint64_t jitter)
{
    uint64_t x = 88172645463325252ull;
    for (Arrival& a : sent) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        if (jitter > 0)
            a.at += x % jitter;
    }
    return sent;
}

TEST(LeadRule, EveryFrameThatArrivesIsHandedAtTheSameDelay)
{
    std::vector<Arrival> lossy = stream(60);
    lossy.erase(lossy.begin() + 50);
    lossy.erase(lossy.begin() + 120, lossy.begin() + 123);
    for (const auto& [name, sent] : {std::pair{"steady", stream(120)}, std::pair{"frames lost", lossy}}) {
        SCOPED_TRACE(name);
        Played p = play(sent);
        EXPECT_EQ(p.dropped, 0u);
        EXPECT_EQ(p.order.size(), sent.size());
        for (auto [seq, d] : p.delay)
            ASSERT_EQ(d, 1 * ms + leadRestartQuietNanos + margin) << seq;
        EXPECT_EQ(p.longestWait, margin + leadRestartQuietNanos);
    }
}

// After each event the delay is back within 10 ms of its value before
// within a second of the stream's return, every frame from then on is
// played, and none waits more than the margin and a frame.
TEST(LeadRule, TheDelayComesBackAfterStallsHoldsAndBursts)
{
    struct Case {
        const char* name;
        std::vector<Arrival> sent;
        std::pair<uint64_t, uint64_t> encoderStall{0, 0};
        uint64_t resumes;   // when the stream is back
    };
    auto held = [](uint64_t from, uint64_t length) {
        std::vector<Arrival> a = stream(60);
        for (Arrival& x : a)
            if (x.at >= from && x.at < from + length)
                x.at = from + length;
        return a;
    };
    auto senderStalled = [](uint64_t from, uint64_t length) {
        // The sender's FIFO keeps what it captured; all of it goes at once.
        std::vector<Arrival> a = stream(60);
        uint64_t sent = from + length + 1 * ms;
        for (Arrival& x : a)
            if (x.captured >= from && x.captured < from + length)
                x.at = sent += 200'000;
        return a;
    };
    auto duplicated = [](uint32_t seq) {
        std::vector<Arrival> a = stream(60);
        Arrival again = a[seq];
        again.at += 3 * ms;
        a.push_back(again);
        return a;
    };
    const std::vector<Case> cases = {
        {"Encoder stalled 5 s",
         stream(60),
         {start + 20 * s + 50 * ms, start + 25 * s + 50 * ms},
         start + 25 * s + 50 * ms},
        {"Encoder stalled 5.1 s",
         stream(60),
         {start + 20 * s + 50 * ms, start + 25 * s + 150 * ms},
         start + 25 * s + 150 * ms},
        {"held 300 ms", held(start + 20 * s + 10 * ms, 300 * ms), {}, start + 20 * s + 310 * ms},
        {"held 250 ms", held(start + 20 * s + 10 * ms, 250 * ms), {}, start + 20 * s + 260 * ms},
        {"held 1 s", held(start + 20 * s + 10 * ms, 1 * s), {}, start + 21 * s + 10 * ms},
        {"Decoder stalled 5 s", senderStalled(start + 20 * s, 5 * s), {}, start + 25 * s},
        {"a duplicate", duplicated(100), {}, start + 100 * period},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Played p = play(c.sent, c.encoderStall);
        std::vector<uint64_t> before = delaysBetween(c.sent, p, start, start + 19 * s);
        ASSERT_FALSE(before.empty());
        uint64_t usual = before.back();
        std::vector<uint64_t> after = delaysBetween(c.sent, p, c.resumes + 1 * s, start + 59 * s);
        ASSERT_FALSE(after.empty());
        for (uint64_t d : after) {
            EXPECT_LE(d, usual + 10 * ms);
            EXPECT_GE(d + 10 * ms, usual);
        }
        size_t expected = 0;
        for (const Arrival& a : c.sent)
            expected += a.at >= c.resumes + 1 * s + period && a.captured < start + 59 * s;
        EXPECT_GE(after.size(), expected) << "frames after the recovery were dropped";
        for (const Arrival& a : c.sent) {
            if (a.at >= c.resumes && p.delay.count(a.seq)) {
                EXPECT_LE(p.delay.at(a.seq) - (a.at - a.captured), margin + leadMaxLateNanos) << a.seq;
            }
        }
    }
}

// The sender finds its first frame late (its capture thread had backed
// off, or its machine was slow to start): the device starts on it, and the
// frames after it, on time, wait behind it. That lag is the stream's own
// from the start, not a step to trim: every frame is played, at one delay.
// So too for a stream that starts again after a silence. The frames wait
// in the loop, not in the device: a device that drops what waited long
// past its margin would lose them. So too when the write that starts the
// device lands late: the device's clock starts on it, not on the decision.
TEST(LeadRule, AStreamWhoseFirstFrameCameLateLosesNoFrame)
{
    struct Case {
        uint64_t late;    // the first frame's, at the socket
        uint64_t write;   // the write-frame that starts the device takes this long
    };
    for (Case c : {Case{5 * ms, 0}, Case{30 * ms, 0}, Case{80 * ms, 0}, Case{125 * ms, 0}, Case{0, 8 * ms},
                   Case{5 * ms, 4 * ms}, Case{30 * ms, 12 * ms}}) {
        const uint64_t late = c.late;
        SCOPED_TRACE(std::to_string(late / ms) + " ms late, a write of " + std::to_string(c.write / ms) + " ms");
        std::vector<Arrival> sent = stream(60);
        sent[0].at += late;
        std::vector<Arrival> again = stream(30);
        for (Arrival& a : again) {
            a.seq += 1000;
            a.captured += 70 * s;
            a.at += 70 * s;
        }
        again[0].at += late;
        std::vector<Arrival> both = sent;
        both.insert(both.end(), again.begin(), again.end());
        Played p = play(both, {0, 0}, margin, c.write);
        EXPECT_EQ(p.dropped + p.repeated + p.stoodIn, 0u) << p.dropped << " dropped";
        EXPECT_EQ(p.underruns, 1u) << "the device ran dry other than between the streams";
        EXPECT_EQ(p.order.size(), both.size());
        uint64_t first = p.delay.at(1);
        for (uint32_t seq = 1; seq < sent.size(); ++seq)
            ASSERT_EQ(p.delay.at(seq), first) << seq;
        EXPECT_LE(first, 1 * ms + late + leadRestartQuietNanos + c.write + margin);
        EXPECT_LE(p.longestWait, margin + leadHandAheadNanos);
        for (uint32_t seq = 1001; seq < 1000 + again.size(); ++seq)
            ASSERT_EQ(p.delay.at(seq), p.delay.at(1001)) << seq;
    }
}

TEST(LeadRule, AfterASenderStallTheFreshestFrameIsPlayedNotTheOldest)
{
    // The Decoder stops for 5 s, then sends what its FIFO kept, back to
    // back, 0.2 ms apart: the first to arrive was captured 5 s ago.
    std::vector<Arrival> sent = stream(30);
    uint64_t at = start + 15 * s;
    for (Arrival& x : sent)
        if (x.captured >= start + 10 * s && x.captured < start + 15 * s)
            x.at = at += 200'000;
    Played p = play(sent);
    for (auto [seq, d] : p.delay)
        EXPECT_LE(d, margin + leadMaxLateNanos) << "frame " << seq << " played with its stall's age";
    EXPECT_GE(p.dropped, 24u);
}

// Ten minutes at 1000 ppm either way: the delay at the end is that of the
// start within a frame, and the glitches (frames dropped, frames repeated,
// the device running dry) are no more than the frames the clocks drift
// apart, plus one. Without the repeats a slow sender's stream would run the
// device dry each time the margin was eaten, five times as often.
TEST(LeadRule, ClocksApartCostOnlyTheirOwnFrames)
{
    struct Case {
        double ppm;
        uint64_t jitter;   // each frame up to this much late, in a fixed pseudo-random pattern
    };
    for (Case c : {Case{1000, 0}, Case{-1000, 0}, Case{100, 0}, Case{1000, 20 * ms}, Case{-1000, 20 * ms}}) {
        SCOPED_TRACE(std::to_string(c.ppm) + " ppm, jitter " + std::to_string(c.jitter / ms) + " ms");
        std::vector<Arrival> sent = jittered(stream(600, c.ppm), c.jitter);
        Played p = play(sent);
        double drifted = 600.0 * std::fabs(c.ppm) * 1e-6 * s / period;
        uint64_t glitches = p.dropped + p.repeated + p.stoodIn + p.underruns;
        EXPECT_LE(static_cast<double>(glitches), drifted + 1)
            << p.dropped << " dropped, " << p.repeated << " repeated, " << p.stoodIn << " stood in, " << p.underruns
            << " underruns";
        std::vector<uint64_t> first = delaysBetween(sent, p, start, start + 60 * s);
        std::vector<uint64_t> last = delaysBetween(sent, p, start + 540 * s, start + 600 * s);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(last.empty());
        auto median = [](std::vector<uint64_t> v) {
            std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        int64_t drift = static_cast<int64_t>(median(last)) - static_cast<int64_t>(median(first));
        EXPECT_LE(std::llabs(drift), static_cast<int64_t>(period));
        for (uint64_t d : last)
            EXPECT_LE(d, 1 * ms + c.jitter + margin + leadMaxLateNanos);
    }
}

// A sender on time over a jittery network is not taken for a slow one:
// nothing is repeated, however late single frames come.
TEST(LeadRule, JitterIsNotTakenForASlowSender)
{
    for (uint64_t jitter : {30 * ms, 60 * ms, 90 * ms}) {
        SCOPED_TRACE(jitter / ms);
        Played p = play(jittered(stream(300), jitter));
        EXPECT_EQ(p.repeated + p.stoodIn, 0u);
    }
}

// A network with jitter: frames come up to 30 ms late, in a fixed
// pseudo-random pattern. The jitter is not trimmed away frame by frame.
TEST(LeadRule, JitterAloneDropsLittle)
{
    std::vector<Arrival> sent = jittered(stream(300), 30 * ms);
    Played p = play(sent);
    EXPECT_LE(p.dropped, sent.size() / 100) << "more than 1 % dropped";
    EXPECT_EQ(p.repeated + p.stoodIn, 0u) << "a sender on time taken for a slow one";
    for (auto [seq, d] : p.delay)
        EXPECT_LE(d, 1 * ms + 30 * ms + margin + period) << seq;
}

TEST(LeadRule, EachRunOfDropsIsReportedOnceWithItsGap)
{
    // The Encoder stops for 5 s: its socket's backlog is dropped as one
    // run, reported when the first frame after it is handed.
    std::vector<Arrival> sent = stream(30);
    Played p = play(sent, {start + 10 * s + 50 * ms, start + 15 * s + 50 * ms});
    ASSERT_FALSE(p.runs.empty());
    EXPECT_GE(p.runs[0].first, 20u);
    EXPECT_GE(p.runs[0].second, 5 * s);
    uint64_t reported = 0;
    for (auto [n, gap] : p.runs)
        reported += n;
    EXPECT_EQ(reported, p.dropped);
}

TEST(LeadRule, NoMoreThanTwoFramesAreHandedAtOnce)
{
    LeadRule rule;
    // A device that has run dry starts on the newest frame alone, once the
    // burst is over.
    std::vector<uint64_t> burst(3, start);
    LeadVerdict v = leadAdmit(rule, burst, start + 1 * ms);
    EXPECT_EQ(v.hand, 0u);
    EXPECT_EQ(v.dropped, 0u);
    EXPECT_EQ(v.waitUntil, start + leadRestartQuietNanos);
    v = leadAdmit(rule, burst, start + leadRestartQuietNanos);
    EXPECT_EQ(v.hand, 1u);
    EXPECT_EQ(v.dropped, 2u);
    // One more behind it is taken; a third at once would wait behind both.
    v = leadAdmit(rule, std::vector<uint64_t>{start + 3 * ms, start + 3 * ms}, start + 3 * ms);
    EXPECT_EQ(v.hand, 1u);
    v = leadAdmit(rule, std::vector<uint64_t>{start + 4 * ms}, start + 4 * ms);
    EXPECT_EQ(v.hand, 0u);
    EXPECT_EQ(v.waitUntil, 0u);
}

}   // namespace

// A device with a larger margin rides out on its own clock whatever is
// late by less than its margin: the rule, told the margin, hands such
// frames on instead of taking the device for run dry and trimming. Told
// only the plainest device's 40 ms, it drops frames over the same network.
TEST(LeadRule, AMarginLongerThanTheHoldsAndTheJitterCostsNothing)
{
    auto heldAt = [](std::vector<Arrival> a, uint64_t from, uint64_t length) {
        for (Arrival& x : a)
            if (x.at >= from && x.at < from + length)
                x.at = from + length;
        return a;
    };
    std::vector<Arrival> sent = jittered(stream(60), 20 * ms);
    sent = heldAt(sent, start + 15 * s + 50 * ms, 140 * ms);
    sent = heldAt(sent, start + 40 * s + 120 * ms, 140 * ms);
    for (uint64_t m : {160 * ms, 200 * ms, 300 * ms}) {
        SCOPED_TRACE(m / ms);
        Played p = play(sent, {}, m);
        EXPECT_EQ(p.dropped + p.repeated + p.stoodIn + p.underruns, 0u)
            << p.dropped << " dropped, " << p.stoodIn << " stood in, " << p.underruns << " underruns";
        EXPECT_EQ(p.order.size(), sent.size());
        // On the device's own clock: every frame at the first one's delay.
        for (auto [seq, d] : p.delay)
            ASSERT_EQ(d, p.delay.begin()->second) << seq;
    }
    Played plain = play(sent, {}, 40 * ms);
    EXPECT_GT(plain.dropped + plain.underruns, 0u) << "the holds are longer than the plainest margin";
}

// On a device whose margin reaches past the next slot, a lost frame's slot
// is filled with the frame before it, played again: the next frame is not
// played a frame early, the delay stays, and the device keeps the margin
// for the jitter that follows.
TEST(LeadRule, ALostFrameCostsItsOwnSlotOnADeviceWithAMarginOfAFrame)
{
    std::vector<Arrival> sent = jittered(stream(60), 20 * ms);
    const std::vector<uint32_t> lost = {40, 90, 91 + 50, 250};
    std::vector<Arrival> lossy;
    for (const Arrival& a : sent)
        if (std::find(lost.begin(), lost.end(), a.seq) == lost.end())
            lossy.push_back(a);
    for (uint64_t m : {200 * ms, 300 * ms}) {
        SCOPED_TRACE(m / ms);
        Played p = play(lossy, {}, m);
        EXPECT_EQ(p.stoodIn, lost.size());
        EXPECT_EQ(p.dropped + p.repeated + p.underruns, 0u) << p.dropped << " dropped, " << p.underruns << " underruns";
        EXPECT_EQ(p.order.size(), lossy.size());
        for (auto [seq, d] : p.delay)
            ASSERT_EQ(d, p.delay.begin()->second) << seq;
    }
}

TEST(LeadRule, TheRepeatComesAsLateAsTheMarginLets)
{
    struct Case {
        uint64_t margin, after;
    };
    for (Case c : {Case{40 * ms, 30 * ms}, Case{300 * ms, 290 * ms}, Case{20 * ms, 10 * ms}, Case{8 * ms, 4 * ms}})
        EXPECT_EQ(leadRepeatAfter(c.margin), c.after) << c.margin / ms;
}
