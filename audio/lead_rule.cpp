#include "audio/lead_rule.h"

#include <algorithm>

namespace {

constexpr uint64_t period = leadFramePeriodNanos;

// Each arrival's phase against a grid of one frame time. The earliest
// phase of a block of frames against that of the block before, over the
// frames between the blocks' middles, tells how far the sender's frames
// drift per frame: network delay only ever adds, so the earliest arrivals
// are those it delayed least, and where in its block the earliest falls
// (first for a slow sender, last for a fast one) is the same from block to
// block. Only frames a frame time after the one before (within
// leadDriftSpacingNanos) count: a burst or a backlog says nothing of the
// sender's clock.
void noteSenderClock(LeadRule& rule, uint64_t arrival, uint64_t previous)
{
    if (rule.driftAnchor == 0) {
        rule.driftAnchor = arrival;
        return;
    }
    uint64_t spacing = arrival > previous ? arrival - previous : 0;
    if (spacing + leadDriftSpacingNanos < period || spacing > period + leadDriftSpacingNanos)
        return;
    const int64_t p = static_cast<int64_t>(period);
    int64_t since = static_cast<int64_t>(arrival) - static_cast<int64_t>(rule.driftAnchor);
    int64_t frame = since >= 0 ? (since + p / 2) / p : -((-since + p / 2) / p);
    int64_t phase = since - frame * p;
    if (rule.blockFrames == 0) {
        rule.blockFirstFrame = frame;
        rule.blockEarliest = phase;
    }
    rule.blockEarliest = std::min(rule.blockEarliest, phase);
    if (++rule.blockFrames < leadDriftBlockFrames)
        return;
    rule.blockFrames = 0;
    int64_t middle = (rule.blockFirstFrame + frame) / 2;
    if (rule.driftBlocks > 0 && middle > rule.lastBlockMiddle) {
        // The last block's earliest is the anchor's phase 0.
        rule.senderSlowNanos = rule.blockEarliest / (middle - rule.lastBlockMiddle);
        rule.slowBlocks = rule.senderSlowNanos > leadSlowSenderNanos ? rule.slowBlocks + 1 : 0;
    }
    ++rule.driftBlocks;
    rule.lastBlockMiddle = middle;
    // Moved by a phase only, so frame numbers keep their meaning.
    rule.driftAnchor = static_cast<uint64_t>(static_cast<int64_t>(rule.driftAnchor) + rule.blockEarliest);
}

// RFC 3550's running mean of each arrival's distance from its expected
// spacing, over about 16 frames.
void noteArrival(LeadRule& rule, uint64_t arrival)
{
    if (rule.lastArrival != 0) {
        uint64_t spacing = arrival > rule.lastArrival ? arrival - rule.lastArrival : 0;
        uint64_t off = spacing > period ? spacing - period : period - spacing;
        off = std::min(off, leadJitterClampNanos);
        int64_t step = (static_cast<int64_t>(off) - static_cast<int64_t>(rule.jitter)) / 16;
        rule.jitter = static_cast<uint64_t>(static_cast<int64_t>(rule.jitter) + step);
    }
    uint64_t previous = rule.lastArrival;
    rule.lastArrival = std::max(rule.lastArrival, arrival);
    noteSenderClock(rule, arrival, previous);
}

int64_t lagOf(uint64_t start, uint64_t arrival) { return static_cast<int64_t>(start) - static_cast<int64_t>(arrival); }

// The most of the newest waiting frames whose lags all stay within bounds
// when they are handed one after the other from `start`.
uint32_t newestWithinBounds(std::span<const uint64_t> arrivals, uint64_t start, size_t most)
{
    const size_t n = arrivals.size();
    for (size_t h = std::min(n, most); h > 0; --h) {
        bool within = true;
        for (size_t k = 0; k < h && within; ++k)
            within = lagOf(start + k * period, arrivals[n - h + k]) <= static_cast<int64_t>(leadMaxLateNanos);
        if (within)
            return static_cast<uint32_t>(h);
    }
    return 0;
}

// How many slots from `start` the waiting frames leave empty before them.
// The newest is taken for a later slot only when it came after the slot
// before has begun, and no more than the jitter's tolerance earlier than
// frames of the later slot come at the latest (the baseline lag before
// it). A frame that merely comes early, as a fast sender's do after a drop,
// stays in its slot.
uint32_t slotsMissed(const LeadRule& rule, std::span<const uint64_t> arrivals, uint64_t start)
{
    const int64_t p = static_cast<int64_t>(period);
    const int64_t tolerance = static_cast<int64_t>(std::min(period / 2, std::max(leadTrimNanos, 4 * rule.jitter)));
    const int64_t newest = static_cast<int64_t>(arrivals.back());
    int64_t slotStart = static_cast<int64_t>(start);
    uint32_t slot = 0;
    while (slot < arrivals.size() - 1 + leadStandInMax && newest > slotStart &&
           newest >= slotStart + p - rule.baseline - tolerance) {
        slotStart += p;
        ++slot;
    }
    const uint32_t older = static_cast<uint32_t>(arrivals.size() - 1);
    return slot > older ? slot - older : 0;
}

}   // namespace

LeadVerdict leadAdmit(LeadRule& rule, std::span<const uint64_t> arrivals, uint64_t now, uint32_t olderDropped)
{
    LeadVerdict v;
    if (arrivals.empty() && olderDropped == 0)
        return v;

    // A device that has run dry starts again on the newest frame, once the
    // burst it may belong to is over.
    const bool chainedNow = rule.playing && now <= rule.clock + period + rule.margin;
    if (!chainedNow && !arrivals.empty() && now < arrivals.back() + leadRestartQuietNanos) {
        v.waitUntil = arrivals.back() + leadRestartQuietNanos;
        return v;
    }

    // Early for its slot: it waits here, not in the device. One too early
    // to be handed at all is dropped at once.
    if (chainedNow && arrivals.size() == 1 && olderDropped == 0 && now + leadHandAheadNanos < rule.clock + period &&
        lagOf(rule.clock + period, arrivals.front()) <= static_cast<int64_t>(leadMaxLateNanos)) {
        v.waitUntil = rule.clock + period - leadHandAheadNanos;
        return v;
    }

    uint64_t gap = 0;
    if (!arrivals.empty() && rule.lastArrival != 0 && arrivals.front() > rule.lastArrival)
        gap = arrivals.front() - rule.lastArrival;
    const bool streamStarts = !chainedNow && arrivals.size() == 1 && olderDropped == 0 &&
                              (rule.lastArrival == 0 || gap >= leadStreamSilenceNanos);
    if (rule.lastHandedAt != 0 && now > rule.lastHandedAt)
        gap = std::max(gap, now - rule.lastHandedAt);
    for (uint64_t a : arrivals)
        noteArrival(rule, a);

    // Still playing the frames handed before, or run dry and starting again
    // on the first frame handed now.
    const bool chained = chainedNow;
    uint32_t standIns = chained && !arrivals.empty() ? slotsMissed(rule, arrivals, rule.clock + period) : 0;
    const uint64_t start = chained ? rule.clock + period * (1 + standIns) : now;
    // A device that ran dry starts again on the newest frame alone: an
    // older one with it would keep the device a frame behind from then on.
    uint32_t hand = newestWithinBounds(arrivals, start, chained ? arrivals.size() : 1);

    const int64_t threshold = static_cast<int64_t>(std::max(leadTrimNanos, 4 * rule.jitter));
    if (hand > 0 && rule.laggingFrames >= leadTrimFrames) {
        // A standing lag: the device runs dry once and starts again on time.
        hand = 0;
        rule.laggingFrames = 0;
    }

    const size_t first = arrivals.size() - hand;
    for (uint32_t k = 0; k < hand; ++k) {
        // A frame after its slot (within the grace) is no better than one
        // on time: the trim looks only at lag the stream keeps.
        int64_t lag = std::max<int64_t>(0, lagOf(start + k * period, arrivals[first + k]));
        if ((!rule.playing || rule.rebase) && k == 0) {
            rule.baseline = lag;
            rule.laggingFrames = 0;
            rule.rebase = false;
        }
        rule.laggingFrames = lag > rule.baseline + threshold ? rule.laggingFrames + 1 : 0;
        rule.baseline = std::min(lag, rule.baseline + static_cast<int64_t>(leadBaselineRiseNanos));
    }
    if (hand == 0)
        standIns = 0;
    rule.stoodIn += standIns;
    if (hand > 0) {
        // The first frame's own lag is the restart's quiet wait alone; what
        // it came late by shows in the next frame's.
        if (streamStarts)
            rule.rebase = true;
        rule.repeatedSinceHanded = false;
        rule.playing = true;
        rule.clock = start + (hand - 1) * period;
        rule.lastHandedAt = now;
    }

    v.standIns = standIns;
    v.hand = hand;
    v.restarts = hand > 0 && !chained;
    v.dropped = static_cast<uint32_t>(arrivals.size()) - hand;
    uint32_t lost = v.dropped + olderDropped;
    if (lost > 0) {
        rule.dropped += lost;
        rule.runDropped += lost;
        rule.runGap = std::max(rule.runGap, gap);
    }
    rule.runOver = rule.runOver || (hand > 0 && rule.runDropped > 0);
    return v;
}

void leadStarted(LeadRule& rule, uint64_t writtenAt)
{
    if (!rule.playing || writtenAt <= rule.clock)
        return;
    // The restart's frame waited in the loop that much longer than reckoned:
    // its lag is the baseline the frames after it are measured against
    // (unless the next frame's lag is to be the baseline anyway).
    if (!rule.rebase)
        rule.baseline += static_cast<int64_t>(writtenAt - rule.clock);
    rule.clock = writtenAt;
}

uint64_t leadRepeatAfter(uint64_t margin)
{
    return margin > 2 * leadRepeatBeforeDryNanos ? margin - leadRepeatBeforeDryNanos : margin / 2;
}

uint64_t leadRepeatDue(const LeadRule& rule)
{
    if (!rule.playing || rule.repeatedSinceHanded || rule.slowBlocks < 2)
        return 0;
    return rule.clock + period + leadRepeatAfter(rule.margin);
}

bool leadRepeat(LeadRule& rule, uint64_t now)
{
    uint64_t due = leadRepeatDue(rule);
    // Past the grace the device has run dry already: a repeat would only
    // start it again late.
    if (due == 0 || now < due || now > rule.clock + period + rule.margin)
        return false;
    rule.clock += period;
    rule.repeatedSinceHanded = true;
    rule.rebase = true;
    ++rule.repeated;
    return true;
}

bool leadRunEnded(LeadRule& rule, uint32_t* dropped, uint64_t* gapNanos)
{
    // A run ends with the first frame handed after it.
    if (!rule.runOver)
        return false;
    *dropped = rule.runDropped;
    *gapNanos = rule.runGap;
    rule.runDropped = 0;
    rule.runGap = 0;
    rule.runOver = false;
    return true;
}
