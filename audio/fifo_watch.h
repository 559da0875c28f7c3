// When the capture thread looks at the FIFO pointers.
//
// The pointers are registers that raise no interrupt the daemon can wait
// on, so the thread has to look; but a frame can only appear once per 1536
// samples, so between two frames it sleeps. Two ways of looking:
//
// - Searching: looks on absolute deadlines, every millisecond while frames
//   came lately (fifoSearchLookEvery). Used for a stream's first frames,
//   and whenever frames come off the grid below (another rate, frames in
//   batches, a gap, a late frame, a stall, a failed read). When nothing has
//   come for fifoBackOffAfterNanos the looks thin out, to one every
//   fifoIdleLookNanos at most: an idle capture costs a few wake-ups a
//   second, and the first frame after a silence waits at most an eighth of
//   the silence beyond fifoBackOffAfterNanos, and never more than
//   fifoIdleLookNanos. The silence before the first frame counts from
//   the thread's start; until that first frame, whose time nothing can
//   tell, the looks come every fifoStartLookNanos (or sparser, as the
//   silence has it), for a fifth of the looks, and the stream's next
//   frames are found closely as below. The frames after a first frame
//   found late come early for a playing device's clock, which started
//   on it; the receiving end holds them (audio/lead_rule.h), so that none
//   waits in its device long past the device's margin.
// - On the grid: once two frames in a row have come one frame period apart,
//   the thread learns the capture clock. It keeps, for the next frame, a
//   floor (a moment before which the frame cannot be there) and bounds on
//   the clock's period, both from what its looks saw: an empty look says
//   the frame came later, a look that found it says no later. It sleeps
//   until fifoGridLookNanos past the floor and looks once; usually the frame
//   is there. The floor slides fifoGridCreepNanos a frame earlier than the
//   clock, so that now and then the look comes too early: the thread then
//   looks every fifoGridLookNanos until the frame is there, which moves the
//   floor up to the truth again and narrows the period. The creep doubles
//   with every fourth frame found at the first look (up to 16 times), so
//   that an empty look comes within a few frames even when the capture
//   jitters. A frame that came after its latest time on the clock (seen
//   closely), but within fifoGridLateNanos (the looks go on every
//   fifoGridLookNanos), is taken once for the capture's jitter and leaves
//   what was learnt as it was; a second in a row moves the grid with it
//   when it is within fifoGridGuardNanos of its time, and otherwise, as no
//   frame by then, sends the thread back to searching, the next frame
//   expected (below) a period after the earlier of the grid and the late
//   frame.
//   After the first two frames on a new grid, and then after every
//   fifoGridCheckFrames found at the first look, the thread looks once
//   fifoGridGuardNanos before the next is due: a frame already there came
//   off the grid (the capture clock changed its rate, or the two frames
//   that placed the grid both came late).
// - Expecting the grid: after a stream's first frame (the first since the
//   start, or the first after fifoBackOffAfterNanos of silence, found alone)
//   the next on the grid cannot come before one period less the guard
//   after the empty look before it. Until then the thread looks every
//   fifoExpectLookNanos, then searches as above: a stream's second frame
//   on the grid is found within a searching look, as every searching
//   frame, for a tenth of the looks; a frame found where it was expected
//   (alone, by the search that followed the expectation, before the
//   latest the grid and the looks allow) has the next expected the same
//   way, so that the thread's first frame, found by a sparse look, costs
//   the next two their sparse looks and no search of their own. A stream
//   whose second frame comes earlier (off the grid) is searched for as
//   above from then on.
//
// Bound on the wait, beyond the moment a frame reaches the FIFO (plus the
// system's wake-up latency): fifoGridLookNanos on the grid (plus the capture's own
// jitter, when its frames come late now and then), fifoSearchLookNanos
// while searching (longer after a silence, above), fifoStartLookNanos for
// the thread's first frame, fifoExpectLookNanos for a stream's second
// frame, or the one after a late frame that sent the thread searching,
// when it comes before its time on the grid (off the grid). The one exception is a
// frame more than fifoGridCreepNanos a frame ahead of the grid, which a
// capture clock that changes its rate gives: it is found at the first look,
// and the thread searches again at the next check at the latest.
//
// Plain arithmetic on times the caller passes in, so that the rules can be
// checked against any arrival pattern without a clock.
#pragma once

#include <cstdint>

// One frame of 1536 samples at 8000 Hz.
inline constexpr uint64_t fifoFramePeriodNanos = 192'000'000;
inline constexpr uint64_t fifoSearchLookNanos = 1'000'000;
inline constexpr uint64_t fifoGridLookNanos = 100'000;
inline constexpr uint64_t fifoGridGuardNanos = 2'000'000;
inline constexpr uint64_t fifoGridLateNanos = 10'000'000;
inline constexpr uint64_t fifoGridCreepNanos = 5'000;
// What the looks say of the capture clock's period allows for either frame
// to have come this late (the capture's own jitter): the larger, the more
// frames it takes to learn the period, a look every 0.1 ms of what is not
// yet known. The lower bound, which places the floor, rises only when two
// frames seen closely in a row allow it, so that one frame later than this
// cannot push the floor past the frames after it.
inline constexpr uint64_t fifoGridJitterNanos = 500'000;
inline constexpr uint32_t fifoGridCheckFrames = 16;
// A frame found at a look that followed an empty look at most this long
// before arrived between the two: its arrival is known well enough to
// place the grid (the guard still covers the error).
inline constexpr uint64_t fifoArrivalPrecisionNanos = 1'500'000;
// The search's back-off: a look every millisecond for two frame periods
// after the last frame seen, then an eighth of the silence beyond that,
// up to the ceiling.
inline constexpr uint64_t fifoBackOffAfterNanos = 2 * fifoFramePeriodNanos;
inline constexpr uint64_t fifoIdleLookNanos = 125'000'000;
// After a stream's first frame, until the next can be due on the grid.
inline constexpr uint64_t fifoExpectLookNanos = 10'000'000;
// From the thread's start until its first frame: below the receiving
// end's allowance for frames that come early for its device's clock
// (leadHandAheadNanos, with its restart's quiet wait), so that a stream
// whose first frame a look found late still has its frames handed at once.
inline constexpr uint64_t fifoStartLookNanos = 5'000'000;

struct FifoWatch {
    uint64_t lastLook = 0;        // when the pointers were last read
    bool lastLookEmpty = false;   // and found equal
    bool onGrid = false;
    bool started = false;
    uint64_t lastSeen = 0;   // the last look that saw frames waiting (or the first look)
    // On the grid, for the next frame:
    uint64_t gridFloor = 0;       // it cannot be there before this
    uint64_t gridDue = 0;         // it is there by this, if the clock keeps its period
    uint64_t windowLow = 0;       // the last empty look at it; 0 before the first
    bool windowOpen = false;      // a look at it was made
    bool checking = false;        // the next look is the check fifoGridGuardNanos early
    uint32_t firstLookHits = 0;   // frames found at the first look since the last check or empty look
    uint32_t hitsInARow = 0;      // frames found at the first look since the last empty look
    uint32_t lateFrames = 0;      // 1 after a frame found late but within fifoGridLateNanos
    uint64_t lowOffered = 0;      // the last frame seen closely: the lower bound on the period it allowed; 0: none
    uint64_t periodLow = 0;       // the capture clock's period lies between these
    uint64_t periodHigh = 0;
    uint64_t refLow = 0;      // a frame whose arrival was seen closely: after this
    uint64_t refHigh = 0;     // and no later than this,
    uint32_t refFrames = 0;   // this many frames before the next
    // While searching:
    uint64_t searchArrival = 0;    // the last frame's known arrival; 0 when not known
    uint64_t searchLow = 0;        // and the empty look before it
    uint64_t searchDeadline = 0;   // the next look
    bool seenFrame = false;        // a frame was seen since the start
    uint64_t expectFrom = 0;       // after a stream's first frame: the next's earliest on the grid; 0: not expecting
};

// The gap between two searching looks after `silence` with nothing seen.
uint64_t fifoSearchLookEvery(uint64_t silence);

// The moment of the next look (may be now or past: look at once).
uint64_t fifoNextLook(FifoWatch& watch, uint64_t now);

// After a look at `now`: frames read (all that were waiting, the FIFO empty
// again) or, when readFailed, the read failed with frames still waiting.
void fifoLooked(FifoWatch& watch, uint64_t now, uint32_t framesRead, bool readFailed);
