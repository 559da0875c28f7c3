#include "audio/fifo_watch.h"

#include <algorithm>

uint64_t fifoSearchLookEvery(uint64_t silence)
{
    if (silence <= fifoBackOffAfterNanos)
        return fifoSearchLookNanos;
    return std::clamp((silence - fifoBackOffAfterNanos) / 8, fifoSearchLookNanos, fifoIdleLookNanos);
}

namespace {

// Until the thread's first frame nothing says where the capture's grid
// lies: sparser looks, as for a stream's second frame, and the stream's
// first frames are found closely once it has started.
uint64_t searchEvery(const FifoWatch& watch, uint64_t now)
{
    uint64_t every = fifoSearchLookEvery(now - watch.lastSeen);
    return watch.seenFrame ? every : std::max(every, fifoStartLookNanos);
}

void searchFrom(FifoWatch& watch, uint64_t now)
{
    watch.onGrid = false;
    watch.searchDeadline = now + searchEvery(watch, now);
}

// A frame expected on the grid is there by this, when it is: after the
// guard beyond the earliest, as late again as the look that found the frame
// before it could be.
uint64_t expectedUntil(const FifoWatch& watch)
{
    return watch.expectFrom + 2 * fifoGridGuardNanos + std::max(fifoExpectLookNanos, fifoStartLookNanos);
}

// Absolute deadlines, so that the looks do not slide by each wake-up's
// latency; after a stall the missed looks are skipped, not made up.
void nextSearchLook(FifoWatch& watch, uint64_t now)
{
    if (watch.expectFrom > now) {
        watch.searchDeadline = std::min(now + fifoExpectLookNanos, watch.expectFrom);
        return;
    }
    // Past the frame's time on the grid: not expected any more.
    if (watch.expectFrom != 0 && now >= expectedUntil(watch))
        watch.expectFrom = 0;
    uint64_t every = searchEvery(watch, now);
    watch.searchDeadline += every;
    if (watch.searchDeadline <= now)
        watch.searchDeadline = now + every;
}

// The silence is counted from the thread's start until the first frame:
// a capture that starts soon after the daemon has its first frame found
// within a look every millisecond, so that the stream starts evenly.
void startWatch(FifoWatch& watch, uint64_t now)
{
    if (watch.started)
        return;
    watch.started = true;
    watch.lastSeen = now;
}

bool aPeriodApart(uint64_t earlier, uint64_t later)
{
    uint64_t due = earlier + fifoFramePeriodNanos;
    return later + fifoGridGuardNanos >= due && later <= due + fifoGridGuardNanos;
}

// The check look comes before the floor; once the floor itself is that
// early (the period still loosely known) the ordinary looks cover it.
bool checkLookDue(const FifoWatch& watch)
{
    return watch.checking && watch.gridDue - fifoGridGuardNanos < watch.gridFloor;
}

// The next frame on the grid, from the arrival of this one: after `low`
// and no later than `high`.
void expectNext(FifoWatch& watch, uint64_t low, uint64_t high)
{
    // The creep doubles with each frame found at the first look, so that
    // an empty look comes within a few frames even when the period's lower
    // bound is off (a capture that jitters can push it up).
    uint64_t creep = fifoGridCreepNanos << std::min<uint32_t>(watch.hitsInARow / 4, 4);
    watch.gridFloor = low + watch.periodLow - creep;
    watch.gridDue = high + watch.periodHigh;
    watch.windowLow = 0;
    watch.windowOpen = false;
}

void enterGrid(FifoWatch& watch, uint64_t low, uint64_t high)
{
    // Two frames seen closely, one period apart: the period lies between
    // the shortest and the longest gap they allow (either may have come
    // late: the later up to the guard that let it count as a period apart,
    // the earlier up to fifoGridJitterNanos), and within the guard of the
    // nominal one.
    watch.periodLow =
        std::max(low - watch.searchArrival - fifoGridGuardNanos, fifoFramePeriodNanos - fifoGridGuardNanos);
    watch.periodHigh =
        std::min(high + fifoGridJitterNanos - watch.searchLow, fifoFramePeriodNanos + fifoGridGuardNanos);
    if (watch.periodLow > watch.periodHigh)
        std::swap(watch.periodLow, watch.periodHigh);
    watch.onGrid = true;
    watch.checking = false;
    // Both frames may have come late alike, which only the frames after
    // them can show: the first check comes after two found at the first look.
    watch.firstLookHits = fifoGridCheckFrames - 2;
    watch.hitsInARow = 0;
    watch.refLow = low;
    watch.refHigh = high;
    watch.refFrames = 0;
    watch.lowOffered = 0;
    expectNext(watch, low, high);
}

// A frame found on the grid, after `windowLow` (0: found at the first look).
void foundOnGrid(FifoWatch& watch, uint64_t now)
{
    // A frame that came after its latest time on the clock as learnt came
    // late (the capture's jitter): it says no more than that time of where
    // the grid is, so one late frame does not move the next frames' floor
    // past their arrival, where they would wait unseen.
    uint64_t measuredLow = watch.windowLow == 0 ? 0 : std::min(watch.windowLow, watch.gridDue);
    uint64_t low = std::max(watch.gridFloor, measuredLow);
    uint32_t frames = watch.refFrames + 1;
    // What the looks saw narrows the period: each bound holds whatever the
    // other frames did, give or take the capture's jitter (either frame up
    // to fifoGridJitterNanos late), which weighs less the more frames lie
    // between.
    // Should they disagree all the same, the period lies between the two,
    // and the floor comes a look earlier, so that the next frames are seen
    // closely.
    watch.periodHigh = std::min(watch.periodHigh, (now + fifoGridJitterNanos - watch.refLow) / frames);
    if (measuredLow > watch.refHigh + fifoGridJitterNanos) {
        uint64_t offered = (measuredLow - watch.refHigh - fifoGridJitterNanos) / frames;
        if (watch.lowOffered != 0)
            watch.periodLow = std::max(watch.periodLow, std::min(offered, watch.lowOffered));
        watch.lowOffered = offered;
    }
    if (watch.periodLow > watch.periodHigh) {
        std::swap(watch.periodLow, watch.periodHigh);
        watch.periodLow -= fifoGridLookNanos;
    }
    // The reference stays the grid's first frame: the jitter allowed for
    // weighs least over the longest span.
    watch.refFrames = frames;
    watch.hitsInARow = measuredLow == 0 ? watch.hitsInARow + 1 : 0;
    if (measuredLow == 0 && ++watch.firstLookHits >= fifoGridCheckFrames) {
        watch.checking = true;
        watch.firstLookHits = 0;
    } else if (measuredLow != 0) {
        watch.firstLookHits = 0;
    }
    expectNext(watch, low, now);
}

}   // namespace

uint64_t fifoNextLook(FifoWatch& watch, uint64_t now)
{
    startWatch(watch, now);
    if (watch.onGrid) {
        if (watch.windowOpen)
            return watch.lastLook + fifoGridLookNanos;
        if (checkLookDue(watch))
            return watch.gridDue - fifoGridGuardNanos;
        return std::max(watch.gridFloor + fifoGridLookNanos, watch.lastLook + fifoGridLookNanos);
    }
    if (watch.searchDeadline == 0)
        watch.searchDeadline = now;
    return watch.searchDeadline;
}

void fifoLooked(FifoWatch& watch, uint64_t now, uint32_t framesRead, bool readFailed)
{
    startWatch(watch, now);
    if (framesRead == 0 && !readFailed) {
        if (watch.onGrid && now >= watch.gridDue + fifoGridLateNanos) {
            searchFrom(watch, now);   // a gap, or a frame later than the grid allows
        } else if (watch.onGrid) {
            if (!checkLookDue(watch) || now >= watch.gridFloor)
                watch.windowOpen = true;
            watch.checking = false;
            watch.firstLookHits = 0;
            watch.windowLow = now;
        } else {
            nextSearchLook(watch, now);
        }
        watch.lastLook = now;
        watch.lastLookEmpty = true;
        return;
    }

    // A stream starts with the first frame since the start or a silence,
    // and goes on with a frame found where the one before had it on the grid.
    const bool streamStarts = !watch.seenFrame || now - watch.lastSeen > fifoBackOffAfterNanos ||
                              (watch.expectFrom != 0 && now >= watch.expectFrom && now < expectedUntil(watch));
    watch.seenFrame = true;
    watch.expectFrom = 0;
    watch.lastSeen = now;
    // Only one frame, found just after an empty look, has a known arrival;
    // several at once, or one that waited through a sleep, came off the grid.
    bool single = !readFailed && framesRead == 1;
    bool known = single && watch.lastLookEmpty && now - watch.lastLook <= fifoArrivalPrecisionNanos;
    if (watch.onGrid) {
        // On the grid a frame found at the first look is where the clock
        // said; one found by the check look, or past the grid's time, is not.
        // One that came after its latest time on the clock (seen closely)
        // but within the guard is the capture's jitter the first time, and
        // the grid moving by less than the guard the second.
        // A thread that woke late finds the frame at its first look all the
        // same: that says only that the frame came before the look, as the
        // grid has it (and a check look made past the floor checks nothing).
        bool atCheck = checkLookDue(watch) && now < watch.gridFloor;
        bool late = watch.windowOpen && now >= watch.gridDue + fifoGridGuardNanos;
        bool afterDue = watch.windowOpen && watch.windowLow >= watch.gridDue;
        if (single && !atCheck && !late && !(afterDue && watch.lateFrames == 0)) {
            watch.lateFrames = 0;
            foundOnGrid(watch, now);
        } else if (single && !atCheck && watch.windowOpen && now < watch.gridDue + fifoGridLateNanos &&
                   watch.lateFrames == 0) {
            // Late, but seen closely: the capture's jitter, once; the clock
            // as learnt still places the next frame. Twice in a row, the
            // grid has moved.
            watch.lateFrames = 1;
            ++watch.refFrames;
            expectNext(watch, watch.gridFloor, watch.gridDue);
        } else {
            watch.lateFrames = 0;
            searchFrom(watch, now);
            watch.searchArrival = known && !atCheck ? now : 0;
            watch.searchLow = watch.lastLook;
            watch.checking = false;
            // A frame late again, seen alone: the next is expected as after
            // a stream's first, from the earlier of the grid as learnt and
            // this frame (the grid may have moved to it, or the frame was
            // only late). One found at the check came early: the capture's
            // rate changed, and the frames are searched for.
            if (single && !atCheck)
                watch.expectFrom = std::min(watch.gridFloor + watch.periodLow, watch.lastLook + fifoFramePeriodNanos) -
                                   fifoGridGuardNanos;
        }
    } else {
        if (known && watch.searchArrival != 0 && aPeriodApart(watch.searchArrival, now)) {
            enterGrid(watch, watch.lastLook, now);
        } else {
            // It came after the last empty look: the next on the grid, no
            // earlier than a period less the guard after that look.
            if (single && streamStarts)
                watch.expectFrom = watch.lastLook + fifoFramePeriodNanos - fifoGridGuardNanos;
            nextSearchLook(watch, now);
        }
        watch.searchArrival = known ? now : 0;
        watch.searchLow = watch.lastLook;
    }
    watch.lastLook = now;
    watch.lastLookEmpty = !readFailed;
}
