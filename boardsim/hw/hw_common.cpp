/*
 * Carries a frame's bookkeeping on both sides of the board: captured frames are numbered and
 * pushed into the capture ring, while waiting playback frames are aged, dropped or recorded.
 * Everything works on one SimHwBoard, which simHwOpen must fill before the other calls and
 * simHwClose releases. Its counters do double duty, since sequence numbers and play tick numbers
 * are derived from them. On a play tick, simHwDropStale comes before the take, so that the frame
 * taken is not a stale one, and simHwPlayed follows it.
 */
#include "boardsim/hw/hw_common.h"

#include "board/sim/sim_board.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

void simSetFrameSequence(uint8_t* header, uint32_t sequence)
{
    header[0] = static_cast<uint8_t>(sequence >> 24);
    header[1] = static_cast<uint8_t>(sequence >> 16);
    header[2] = static_cast<uint8_t>(sequence >> 8);
    header[3] = static_cast<uint8_t>(sequence);
}

uint32_t simFrameSequence(const uint8_t* header)
{
    // The top byte is widened before its shift, because as a promoted int a value of 128 or more
    // would run into the sign bit.
    return (static_cast<uint32_t>(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
}

uint64_t simPlayerAllowanceNanos(uint64_t margin) { return std::max<uint64_t>(10000000, margin / 4); }

uint32_t simPlayerMaxWaiting(uint64_t margin)
{
    // A 40 ms margin gives 50 / 192 = 0, plus 1, so one frame may wait; a 200 ms margin has a 50
    // ms allowance and gives 250 / 192 = 1, plus 1, so two.
    return static_cast<uint32_t>((margin + simPlayerAllowanceNanos(margin)) / simFrameNanos) + 1;
}

size_t simPlayerStale(std::span<const uint64_t> written, uint64_t tick, uint64_t margin)
{
    // The count rule goes first and the age rule continues from there. With three frames waiting
    // at a 40 ms margin, two are stale by number alone, and the third only if it has waited more
    // than 50 ms.
    size_t stale = written.size() > simPlayerMaxWaiting(margin) ? written.size() - simPlayerMaxWaiting(margin) : 0;
    const uint64_t longest = margin + simPlayerAllowanceNanos(margin);
    // A stamp later than the tick would wrap in the unsigned subtraction and look very old, hence
    // the comparison before it.
    while (stale < written.size() && tick > written[stale] && tick - written[stale] > longest)
        ++stale;
    return stale;
}

bool simHwOpen(SimHwBoard* hw, const std::string& outWav)
{
    hw->bank2 = simFpgaBank2();
    if (!hw->bank2 || !simAudioRingMap(simCaptureRingPath, &hw->capture) ||
        !simAudioRingMap(simPlaybackQueuePath, &hw->playback)) {
        fprintf(stderr, "boardsim hw: the board's audio files cannot be mapped\n");
        return false;
    }
    hw->outWav = outWav;
    if (!outWav.empty() && !wavCreate(outWav, &hw->wav)) {
        fprintf(stderr, "boardsim hw: cannot write %s: %s\n", outWav.c_str(), strerror(errno));
        return false;
    }
    hw->playedLog = fopen(simHostPath(simHwPlayedPath).c_str(), "w");
    // Each log is opened only if the one before it was, so testing the last covers all three and
    // errno still tells of the one that failed.
    hw->droppedLog = hw->playedLog ? fopen(simHostPath(simHwDroppedPath).c_str(), "w") : nullptr;
    hw->overrunLog = hw->droppedLog ? fopen(simHostPath(simHwOverrunsPath).c_str(), "w") : nullptr;
    if (!hw->overrunLog) {
        fprintf(stderr, "boardsim hw: cannot write its play log: %s\n", strerror(errno));
        simHwClose(hw);
        return false;
    }
    return true;
}

void simHwClose(SimHwBoard* hw)
{
    // Closed logs are set to null and null ones passed over, so this also serves a half-finished
    // open and a second call.
    for (FILE** f : {&hw->playedLog, &hw->droppedLog, &hw->overrunLog})
        if (*f) {
            fclose(*f);
            *f = nullptr;
        }
    wavClose(&hw->wav);
}

void simSkipBacklog(const AudioRing& playback)
{
    // Frames written while no player ran are stale: a restarted model
    // plays from now on, not seconds behind.
    AudioFrame stale;
    uint32_t skipped = 0;
    while (simPlaybackQueueTake(playback, &stale))
        ++skipped;
    if (skipped > 0)
        printf("boardsim hw: %u frames written before this start skipped\n", skipped);
}

void simHwWriteStats(SimHwBoard* hw)
{
    hw->stats.handedOut = simCaptureRingHandedOut(hw->capture);
    hw->stats.dropped = simPlaybackQueueDropped(hw->playback);
    hw->stats.written = simPlaybackQueueWritten(hw->playback);
    simWriteHwStats(hw->stats);
}

void simHwCapture(SimHwBoard* hw, AudioFrame* frame, uint64_t stamp)
{
    // Read before either counter moves. An overrun uses up its number as well: after 5 captured
    // and 1 overrun the next frame is 6, and the far end sees the gap.
    const uint32_t sequence = static_cast<uint32_t>(hw->stats.captured + hw->stats.overruns);
    simSetFrameSequence(frame->header.data(), sequence);
    if (simCaptureRingPush(hw->capture, hw->bank2, *frame, stamp)) {
        ++hw->stats.captured;
        return;
    }
    ++hw->stats.overruns;
    fprintf(hw->overrunLog, "%u\n", sequence);
    fflush(hw->overrunLog);
}

uint32_t simHwDropStale(SimHwBoard* hw, uint64_t tick, uint64_t margin, uint64_t* oldest)
{
    std::array<uint64_t, audioRingSlots> stamps;
    // The cap keeps the stamps within the array. The count is taken once, so frames written after
    // it are left for the next tick.
    const uint32_t waiting = std::min(simPlaybackQueueWaiting(hw->playback), audioRingSlots);
    for (uint32_t i = 0; i < waiting; ++i)
        stamps[i] = simPlaybackQueueStamp(hw->playback, i);
    const size_t stale = simPlayerStale({stamps.data(), waiting}, tick, margin);
    AudioFrame frame;
    uint64_t written = 0;
    for (size_t i = stale; i > 0; --i)
        if (simPlaybackQueueTake(hw->playback, &frame, &written)) {
            ++hw->stats.playerDropped;
            fprintf(hw->droppedLog, "%u %llu %llu\n", simFrameSequence(frame.header.data()),
                    static_cast<unsigned long long>(written), static_cast<unsigned long long>(tick));
            fflush(hw->droppedLog);
        }
    *oldest = waiting > stale ? stamps[stale] : 0;
    return static_cast<uint32_t>(waiting - stale);
}

bool simHwPlayed(SimHwBoard* hw, const AudioFrame& frame, uint64_t written, uint64_t at, uint64_t silentFrames)
{
    static const std::array<int16_t, audioFrameSamples> silence{};
    bool recorded = true;
    for (; silentFrames > 0; --silentFrames) {
        ++hw->stats.underruns;
        // Once an append has failed the rest are skipped, but the loop still counts each silent
        // frame as an underrun, as it does when nothing is recorded.
        if (hw->wav.file)
            recorded = recorded && wavAppend(&hw->wav, silence.data(), silence.size());
    }
    if (hw->wav.file)
        recorded = recorded && wavAppend(&hw->wav, frame.samples.data(), frame.samples.size());
    if (!recorded) {
        fprintf(stderr, "boardsim hw: cannot write %s: %s\n", hw->outWav.c_str(), strerror(errno));
        return false;
    }
    // The tick number is taken after the silence is counted and before this frame is: the first
    // frame gets 0, and one that follows 3 played frames and 2 silent ones gets 5.
    fprintf(hw->playedLog, "%u %u %llu %llu\n", static_cast<uint32_t>(hw->stats.played + hw->stats.underruns),
            simFrameSequence(frame.header.data()), static_cast<unsigned long long>(written),
            static_cast<unsigned long long>(at));
    fflush(hw->playedLog);
    ++hw->stats.played;
    return true;
}
