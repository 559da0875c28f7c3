#include "boardsim/hw/audio_hw.h"

#include "board/monotonic_clock.h"
#include "boardsim/hw/sim_stop.h"

#include <algorithm>

namespace {

AudioFrame captureFrame(const std::vector<int16_t>& source, uint64_t sequence)
{
    AudioFrame frame{};
    size_t start = static_cast<size_t>(sequence) * audioFrameSamples;
    for (size_t j = 0; j < audioFrameSamples; ++j)
        frame.samples[j] = source[(start + j) % source.size()];
    return frame;
}

// The player's state between its ticks.
struct Player {
    // The next play tick: 0 until the first frame is written. While the
    // player waits for the stream to come back after an underrun, its ticks
    // go on, each recording silence.
    uint64_t nextPlay = 0;
    bool playing = false;
    uint64_t pendingSilence = 0;   // silent ticks since the last frame
};

// A play tick: stale frames dropped (a dropping player), then the next
// frame played, or silence. False when the recording cannot be written.
bool playTick(SimHwBoard& hw, Player& p, const SimAudioHwOptions& options)
{
    const uint64_t margin = options.playDelayNanos;
    uint64_t oldest = 0;
    if (p.playing && options.player == SimPlayer::drop)
        simHwDropStale(&hw, p.nextPlay, margin, &oldest);
    AudioFrame frame;
    uint64_t written = 0;
    if (p.playing && simPlaybackQueueTake(hw.playback, &frame, &written)) {
        // Silence played since the last frame is now known to lie inside the stream.
        if (!simHwPlayed(&hw, frame, written, p.nextPlay, p.pendingSilence))
            return false;
        p.pendingSilence = 0;
    } else {
        // An underrun plays silence and ends play-out until the next
        // frame; after the stream's last frame it is only the stream
        // having ended, and is neither counted nor recorded.
        ++p.pendingSilence;
        p.playing = false;
    }
    p.nextPlay += simFrameNanos;
    return true;
}

}   // namespace

double simCapturePeriodNanos(double ppm) { return static_cast<double>(simFrameNanos) / (1.0 + ppm * 1e-6); }

int simAudioHwRun(const SimAudioHwOptions& options)
{
    SimHwBoard hw;
    if (!simHwOpen(&hw, options.outWav))
        return 1;
    simCatchStop();

    simSkipBacklog(hw.playback);

    const bool capturing = !options.source.empty();
    const uint32_t framesToCapture =
        options.seconds > 0 ? static_cast<uint32_t>(options.seconds * wavRate / audioFrameSamples) : UINT32_MAX;
    SimHwStats& c = hw.stats;
    c.captureT0Nanos = monotonicNanos();
    // Frame k is whole at t0 + (k+1) periods: 192 ms on a clock that keeps
    // time, each frame's moment reckoned from t0 so that the error of a
    // period held in nanoseconds does not add up.
    const double capturePeriod = simCapturePeriodNanos(options.driftPpm);
    auto captureMoment = [&](uint64_t k) {
        return c.captureT0Nanos + static_cast<uint64_t>(static_cast<double>(k + 1) * capturePeriod + 0.5);
    };
    uint64_t nextCapture = captureMoment(0);
    Player p;
    const uint64_t margin = options.playDelayNanos;
    simHwWriteStats(&hw);

    int status = 0;
    while (!simStopRequested()) {
        if (capturing && c.captured + c.overruns >= framesToCapture && !c.captureDone) {
            c.captureDone = 1;
            break;
        }
        uint64_t now = monotonicNanos();
        // Play-out starts (again) the margin after the next frame was written.
        if (!p.playing && simPlaybackQueueWaiting(hw.playback) > 0) {
            p.playing = true;
            p.nextPlay = std::max(simPlaybackQueueStamp(hw.playback, 0) + margin, now);
        }
        // While no frame is due, look for one every quarter of the margin
        // (1 to 10 ms): a frame found within it still plays on time, and a
        // fan-out's many players waiting for the stream cost the machine
        // little.
        const uint64_t idleLook = std::clamp<uint64_t>(margin / 4, 1000000, 10000000);
        uint64_t wake = p.playing         ? p.nextPlay
                        : p.nextPlay != 0 ? std::min(p.nextPlay, now + idleLook)
                                          : now + idleLook;
        if (capturing && !c.captureDone)
            wake = std::min(wake, nextCapture);
        monotonicSleepUntil(wake, &simStopSignal);
        if (simStopRequested())
            break;
        now = monotonicNanos();
        // Only a tick changes the figures; a look for a frame does not.
        bool ticked = false;

        if (capturing && !c.captureDone && now >= nextCapture) {
            ticked = true;
            AudioFrame frame = captureFrame(options.source, c.captured + c.overruns);
            simHwCapture(&hw, &frame, nextCapture);
            nextCapture = captureMoment(c.captured + c.overruns);
        }
        if (p.nextPlay != 0 && now >= p.nextPlay) {
            ticked = true;
            if (!playTick(hw, p, options)) {
                status = 1;
                break;
            }
        }
        // Rewriting the file every millisecond would cost the machine's
        // file system dearly once many units wait for their first frame.
        if (ticked)
            simHwWriteStats(&hw);
    }
    simHwWriteStats(&hw);
    simHwClose(&hw);
    return status;
}
