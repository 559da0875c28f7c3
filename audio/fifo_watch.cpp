#include "audio/fifo_watch.h"

namespace {

void searchFrom(FifoWatch& watch, uint64_t now)
{
    watch.onGrid = false;
    watch.searchDeadline = now + fifoSearchLookNanos;
}

// Absolute deadlines, so that the looks do not slide by each wake-up's
// latency; after a stall the missed looks are skipped, not made up.
void nextSearchLook(FifoWatch& watch, uint64_t now)
{
    watch.searchDeadline += fifoSearchLookNanos;
    if (watch.searchDeadline <= now)
        watch.searchDeadline = now + fifoSearchLookNanos;
}

bool aPeriodApart(uint64_t earlier, uint64_t later)
{
    uint64_t due = earlier + fifoFramePeriodNanos;
    return later + fifoGridGuardNanos >= due && later <= due + fifoGridGuardNanos;
}

} // namespace

uint64_t fifoNextLook(FifoWatch& watch, uint64_t now)
{
    if (watch.onGrid) {
        uint64_t opens = watch.gridAnchor + fifoFramePeriodNanos - fifoGridGuardNanos;
        return watch.lastLook < opens ? opens : watch.lastLook + fifoGridLookNanos;
    }
    if (watch.searchDeadline == 0)
        watch.searchDeadline = now;
    return watch.searchDeadline;
}

void fifoLooked(FifoWatch& watch, uint64_t now, uint32_t framesRead, bool readFailed)
{
    if (framesRead == 0 && !readFailed) {
        if (watch.onGrid && now >= watch.gridAnchor + fifoFramePeriodNanos + fifoGridGuardNanos)
            searchFrom(watch, now);   // a gap, or a frame later than the grid allows
        else if (!watch.onGrid)
            nextSearchLook(watch, now);
        watch.lastLook = now;
        watch.lastLookEmpty = true;
        return;
    }

    // Only one frame, found just after an empty look, has a known arrival;
    // several at once, or one that waited through a sleep, came off the grid.
    bool known = !readFailed && framesRead == 1 && watch.lastLookEmpty &&
                 now - watch.lastLook <= fifoArrivalPrecisionNanos;
    uint64_t arrival = known ? now : 0;
    if (watch.onGrid) {
        if (known && aPeriodApart(watch.gridAnchor, arrival)) {
            watch.gridAnchor = arrival;
        } else {
            searchFrom(watch, now);
            watch.searchArrival = arrival;
        }
    } else {
        if (known && watch.searchArrival != 0 && aPeriodApart(watch.searchArrival, arrival)) {
            watch.onGrid = true;
            watch.gridAnchor = arrival;
        } else {
            nextSearchLook(watch, now);
        }
        watch.searchArrival = arrival;
    }
    watch.lastLook = now;
    watch.lastLookEmpty = !readFailed;
}
