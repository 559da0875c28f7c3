// How far ahead of its own play-out the Encoder hands frames to the device.
//
// The audio device may be a plain queue that plays every frame it is given,
// one per 192 ms, in order, and starts again on the next frame after it ran
// dry. Handed every datagram however late, such a device turns a stall of
// either unit, a network that holds frames and releases them at once, a
// socket backlog or a sender whose clock runs fast into delay that never
// goes away. So the loop keeps a model of the device on its own frame clock
// and decides, for the frames waiting at each wake-up, which to hand over:
//
// - The device plays a handed frame at the later of the moment it is handed
//   and one period after the frame before it (its play-out margin left
//   aside). It has run dry when a frame comes more than its margin after its
//   slot: a device that plays each frame its margin after the write-frame
//   still finds a frame written that late in its queue at the frame's tick.
//   The margin is the device's own (the rule's `margin`, from the unit's
//   settings; leadDefaultMarginNanos when none is set): the larger it is,
//   the more jitter and the longer a hold the device rides out on its own
//   clock, as a jitter buffer of that depth would.
// - A frame's lag is how much later than its arrival (the kernel's time
//   stamp) the device would begin to play it, beyond its margin. No frame
//   is handed with a lag beyond leadMaxLateNanos: one period and 40 ms,
//   whatever the margin, so the device never holds more than two frames
//   beyond those its margin keeps, and the play-out delay never exceeds the
//   device's margin plus one frame and 40 ms. Of several frames waiting at once the
//   newest are handed and the oldest dropped; a device that has run dry is
//   given the newest alone, once no datagram has come for
//   leadRestartQuietNanos: a sender that stalled sends its backlog back to
//   back, and the first of it to arrive is the oldest audio, the last the
//   freshest.
// - A lag that steps up and stays (a hold released at once, a restart on a
//   late frame) is trimmed: when leadTrimFrames frames in a row were handed
//   with a lag more than the trim threshold above the run's baseline, the
//   next frame is dropped, the device runs dry once and starts again on the
//   frame after, on time. The baseline follows the lowest recent lag and
//   rises by at most leadBaselineRiseNanos a frame, so that a sender's clock
//   running apart (a lag that creeps, 0.2 ms a frame at 1000 ppm) is
//   followed, not trimmed: it is dropped one frame at a time when it
//   reaches leadMaxLateNanos, as often as the clocks' difference makes a
//   frame too many. The threshold is leadTrimNanos, or four times the
//   stream's jitter when that is larger, so that a jittery network is not
//   trimmed for its own jitter.
//
// - A frame is handed at most leadHandAheadNanos before the device's slot
//   for it begins. One that came earlier (the stream's first frame came
//   late, and the frames after it come early for the device's clock) waits
//   in the loop until then: a device may drop a frame that waited long past
//   its margin, and one that waited its margin and that much is still
//   within what the plainest device gives. Only a frame that waits alone is
//   held: one that comes with others, or while one is held, is decided as
//   below at once. A device that starts again starts on its write-frame,
//   which may end well after the rule decided (a slow machine, a first write
//   that pages its code in): the caller tells the rule when that write
//   returned (leadStarted), and the device's clock starts there, so that the
//   frames after it are held for the device's slots, not the decision's.
//
// - A stream's first frame may itself come late (the sender's capture
//   thread looked sparsely after a silence, or its machine was slow to
//   start); the frames after it, on time, then wait behind it. That lag is
//   the stream's from its start, not a step: its baseline is the lag of the
//   stream's second frame, and no frame is dropped for it. A stream starts
//   with a frame that comes alone (no other waiting with it or let go
//   before it) as the first the rule has seen or after leadStreamSilenceNanos
//   with none: a hold or a stall ends in a burst, and its lag is trimmed.
//
// - A sender whose clock runs slow leaves the device a little shorter of
//   frames each time, until it runs dry, again and again, each time the
//   margin is eaten. So the rule measures the sender's clock against its own
//   (the earliest arrivals of each leadDriftBlockFrames, which no one-sided
//   network delay moves), and once two blocks in a row find the sender more
//   than leadSlowSenderNanos a frame slow, a frame that has not come
//   leadRepeatAfter(margin) after its slot is stood in for by the last frame
//   handed, played again: one repeat each time the clocks have drifted a
//   frame apart, and the device never runs dry for it.
//
// - A device whose margin reaches past the next frame's slot would play
//   the frame after a lost one in the lost one's place, a frame early, and
//   ride out a frame less of jitter from then on. So when the newest waiting
//   frame came too late for the slot the device would give it and no more
//   than the jitter's tolerance (four times the jitter, 10 ms at least, half
//   a period at most) early for the slot after, the slot between is stood
//   in for by the last frame handed, played again, and the device stays on
//   its clock: the loss costs its own frame and nothing after it. At most
//   leadStandInMax slots at once; a longer gap lets the device run dry.
//
// In a steady stream every datagram is handed over; frames are dropped only
// after a gap, a burst, a duplicate, or a fast sender's extra frame, and
// repeated only for a slow sender.
//
// Plain arithmetic on times the caller passes in (nanoseconds on one
// monotonic clock), so that the rules can be checked against any arrival
// pattern without a clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint64_t leadFramePeriodNanos = 192'000'000;
// The device's margin when the unit's settings give none: the least that a
// plain device waits before it plays silence.
inline constexpr uint64_t leadDefaultMarginNanos = 40'000'000;
inline constexpr uint64_t leadMaxLateNanos = leadFramePeriodNanos + 40'000'000;
inline constexpr uint64_t leadRestartQuietNanos = 2'000'000;
// Above the restart's quiet wait and a sender's first look's lateness, so
// that a stream whose first frame came on time has none of its frames held.
inline constexpr uint64_t leadHandAheadNanos = 8'000'000;
inline constexpr uint64_t leadTrimNanos = 10'000'000;
inline constexpr uint32_t leadTrimFrames = 3;
inline constexpr uint64_t leadBaselineRiseNanos = 1'000'000;
inline constexpr uint64_t leadStreamSilenceNanos = 1'000'000'000;
inline constexpr uint32_t leadDriftBlockFrames = 64;
inline constexpr int64_t leadSlowSenderNanos = 50'000;   // a frame: 260 ppm
inline constexpr uint64_t leadDriftSpacingNanos = 20'000'000;
// A slow sender's missing frame is stood in for this long before the
// device would run dry: the wake-up's own lateness must fit in it.
inline constexpr uint64_t leadRepeatBeforeDryNanos = 10'000'000;
// The most frames the loop keeps waiting between two wake-ups: one more
// than the device may be handed at once. Older ones are dropped unread.
inline constexpr size_t leadWaitingMax = 3;
inline constexpr uint32_t leadStandInMax = 1;
// The Encoder's line for each stand-in; the simulator's report counts them.
inline constexpr const char* leadStoodInLine = "repeated the last frame in place of a missing one";
// Each arrival's distance from one period after the one before counts
// towards the jitter up to this much: a gap or a burst is not jitter.
inline constexpr uint64_t leadJitterClampNanos = 48'000'000;

struct LeadRule {
    uint64_t margin = leadDefaultMarginNanos;   // the device's: from its write-frame to its play-out
    bool playing = false;                       // a frame has been handed
    uint64_t clock = 0;                         // when the device begins to play the last frame handed
    int64_t baseline = 0;                       // the lowest recent lag, rising slowly
    uint64_t jitter = 0;                        // mean distance of arrivals from the period
    uint64_t lastArrival = 0;                   // of the last frame seen; 0: none yet
    uint64_t lastHandedAt = 0;                  // when the last frame was handed
    uint32_t laggingFrames = 0;                 // frames handed in a row above the threshold
    // The run of drops not yet reported: its frames, and the longest gap
    // before or within it (between arrivals, or between hand-overs).
    uint32_t runDropped = 0;
    uint64_t runGap = 0;
    bool runOver = false;   // a frame was handed after the run
    uint64_t dropped = 0;   // all frames dropped
    // The sender's clock: arrivals on a grid of one frame time from
    // driftAnchor; the earliest of each block of frames, against the last.
    uint64_t driftAnchor = 0;   // 0: none yet; moved to each block's earliest phase
    uint32_t blockFrames = 0;
    int64_t blockFirstFrame = 0;   // on the anchor's grid
    int64_t blockEarliest = 0;     // phase of the block's earliest arrival against the grid
    uint32_t driftBlocks = 0;
    int64_t lastBlockMiddle = 0;
    int64_t senderSlowNanos = 0;   // per frame, the sender's frames come this much later than one a frame time
    uint32_t slowBlocks = 0;       // blocks in a row that found the sender slow: two before it counts as slow
    bool repeatedSinceHanded = false;
    bool rebase = false;   // a repeat moved the device a frame ahead: the next lag is the new baseline
    uint64_t repeated = 0;
    uint64_t stoodIn = 0;   // slots of missing frames filled with the last frame handed
};

struct LeadVerdict {
    // Before them, the last frame handed goes to the device this many
    // times again, in place of missing frames.
    uint32_t standIns = 0;
    uint32_t hand = 0;      // the newest this many of the waiting frames go to the device, oldest first
    uint32_t dropped = 0;   // the others
    // The device had run dry and starts again on the frame handed: the
    // caller passes leadStarted the moment its write-frame returned.
    bool restarts = false;
    // Not yet decided: the frames keep waiting until this moment or the
    // next datagram, whichever comes first, and are offered again; 0 when
    // decided.
    uint64_t waitUntil = 0;
};

// The frames waiting at `now` (their arrivals, oldest first) and the number
// of still older ones the caller had to let go unread: which are handed, or
// when to ask again. Frames offered again are offered with those that came
// since, and the count of those let go since.
LeadVerdict leadAdmit(LeadRule& rule, std::span<const uint64_t> arrivals, uint64_t now, uint32_t olderDropped = 0);

// After a verdict that `restarts` the device: its write-frame returned at
// `writtenAt`. The device began no later than that; the rule's clock, and
// the lag of the frame it started on, move to it when it is later than the
// moment the rule decided.
void leadStarted(LeadRule& rule, uint64_t writtenAt);

// How long after its slot a slow sender's frame is stood in for: as late
// as the device's margin lets the repeat still come in time
// (leadRepeatBeforeDryNanos before it would run dry), half the margin when
// that is less.
uint64_t leadRepeatAfter(uint64_t margin);

// When the last frame handed is to be played again if no frame has come
// by then (a slow sender), or 0.
uint64_t leadRepeatDue(const LeadRule& rule);
// Asked at `now` with no frame waiting: true when the last frame handed is
// to be handed again now.
bool leadRepeat(LeadRule& rule, uint64_t now);

// After frames were handed following a run of drops: the run's count and
// gap, once; the run starts afresh. False when there is nothing to report.
bool leadRunEnded(LeadRule& rule, uint32_t* dropped, uint64_t* gapNanos);
