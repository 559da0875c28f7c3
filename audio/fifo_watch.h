// When the capture thread looks at the FIFO pointers.
//
// The pointers are registers that raise no interrupt the daemon can wait
// on, so the thread has to look; but a frame can only appear once per 1536
// samples, so between two frames it sleeps. Two ways of looking:
//
// - Searching: a look every millisecond on absolute deadlines. Used for the
//   first frames, and whenever frames come off the grid below (another rate,
//   frames in batches, a gap, a late frame, a stall, a failed read).
// - On the grid: once two frames in a row have come one frame period apart,
//   the next is due one period after the last. The thread sleeps until
//   fifoGridGuardNanos before that, then looks every fifoGridLookNanos
//   until the frame is there; if it is not there by fifoGridGuardNanos after
//   its time, the thread searches again.
//
// Bound on the wait, beyond the moment a frame reaches the FIFO (plus the
// system's wake-up latency): fifoGridLookNanos on the grid, fifoSearchLookNanos
// while searching. The one exception is a frame more than fifoGridGuardNanos
// ahead of the grid, which a capture clock running at another rate than the
// 8000 Hz the daemon sets gives once: it is found when the look window opens,
// and the thread searches from then on.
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
// A frame found at a look that followed an empty look at most this long
// before arrived between the two: its arrival is known well enough to
// place the grid (the guard still covers the error).
inline constexpr uint64_t fifoArrivalPrecisionNanos = 1'500'000;

struct FifoWatch {
    uint64_t lastLook = 0;        // when the pointers were last read
    bool lastLookEmpty = false;   // and found equal
    bool onGrid = false;
    uint64_t gridAnchor = 0;      // arrival of the last frame on the grid
    uint64_t searchArrival = 0;   // while searching: the last frame's known arrival; 0 when not known
    uint64_t searchDeadline = 0;  // while searching: the next look
};

// The moment of the next look (may be now or past: look at once).
uint64_t fifoNextLook(FifoWatch& watch, uint64_t now);

// After a look at `now`: frames read (all that were waiting, the FIFO empty
// again) or, when readFailed, the read failed with frames still waiting.
void fifoLooked(FifoWatch& watch, uint64_t now, uint32_t framesRead, bool readFailed);
