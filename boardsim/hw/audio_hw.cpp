#include "boardsim/hw/audio_hw.h"

#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "boardsim/hw/sim_stop.h"
#include "boardsim/hw/wav.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

void writeStats(const SimHwCounters& c, const AudioRing& capture, const AudioRing& playback)
{
    simWriteHwStats(c, capture, playback, "");
}

AudioFrame captureFrame(const std::vector<int16_t>& source, uint32_t sequence)
{
    AudioFrame frame{};
    simSetFrameSequence(frame.header.data(), sequence);
    size_t start = static_cast<size_t>(sequence) * audioFrameSamples;
    for (size_t j = 0; j < audioFrameSamples; ++j)
        frame.samples[j] = source[(start + j) % source.size()];
    return frame;
}

} // namespace

void simSetFrameSequence(uint8_t* header, uint32_t sequence)
{
    header[0] = static_cast<uint8_t>(sequence >> 24);
    header[1] = static_cast<uint8_t>(sequence >> 16);
    header[2] = static_cast<uint8_t>(sequence >> 8);
    header[3] = static_cast<uint8_t>(sequence);
}

// Rewritten whole and renamed into place, so a reader never sees half of it.
void simWriteHwStats(const SimHwCounters& c, const AudioRing& capture, const AudioRing& playback,
                     const std::string& extra)
{
    std::string path = simHostPath(simHwStatsPath);
    std::string tmp = path + ".new";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f)
        return;
    fprintf(f,
            "capture_t0_ns %llu\nframe_ns %llu\ncaptured %u\noverruns %u\nhanded_out %u\nplayed %u\nunderruns %u\n"
            "dropped %u\nplayer_dropped %u\nwritten %u\ncapture_done %d\n",
            static_cast<unsigned long long>(c.captureT0), static_cast<unsigned long long>(simFrameNanos), c.captured,
            c.overruns, simCaptureRingHandedOut(capture), c.played, c.underruns, simPlaybackQueueDropped(playback),
            c.playerDropped, simPlaybackQueueWritten(playback), c.captureDone ? 1 : 0);
    fputs(extra.c_str(), f);
    if (fclose(f) == 0)
        rename(tmp.c_str(), path.c_str());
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

uint64_t simPlayerAllowanceNanos(uint64_t margin) { return std::max<uint64_t>(10000000, margin / 4); }

uint32_t simPlayerMaxWaiting(uint64_t margin)
{
    return static_cast<uint32_t>((margin + simPlayerAllowanceNanos(margin)) / simFrameNanos) + 1;
}

size_t simPlayerStale(std::span<const uint64_t> written, uint64_t tick, uint64_t margin)
{
    size_t stale = written.size() > simPlayerMaxWaiting(margin) ? written.size() - simPlayerMaxWaiting(margin) : 0;
    const uint64_t longest = margin + simPlayerAllowanceNanos(margin);
    while (stale < written.size() && tick > written[stale] && tick - written[stale] > longest)
        ++stale;
    return stale;
}

double simCapturePeriodNanos(double ppm) { return static_cast<double>(simFrameNanos) / (1.0 + ppm * 1e-6); }

uint32_t simFrameSequence(const uint8_t* header)
{
    return (static_cast<uint32_t>(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
}

int simAudioHwRun(const SimAudioHwOptions& options)
{
    volatile uint8_t* bank2 = simFpgaBank2();
    AudioRing capture, playback;
    if (!bank2 || !simAudioRingMap(simCaptureRingPath, &capture) || !simAudioRingMap(simPlaybackQueuePath, &playback)) {
        fprintf(stderr, "boardsim hw: the board's audio files cannot be mapped\n");
        return 1;
    }
    WavWriter wav;
    if (!options.outWav.empty() && !wavCreate(options.outWav, &wav)) {
        fprintf(stderr, "boardsim hw: cannot write %s: %s\n", options.outWav.c_str(), strerror(errno));
        return 1;
    }
    FILE* playedLog = fopen(simHostPath(simHwPlayedPath).c_str(), "w");
    FILE* droppedLog = playedLog ? fopen(simHostPath(simHwDroppedPath).c_str(), "w") : nullptr;
    FILE* overrunLog = droppedLog ? fopen(simHostPath(simHwOverrunsPath).c_str(), "w") : nullptr;
    if (!playedLog || !droppedLog || !overrunLog) {
        fprintf(stderr, "boardsim hw: cannot write its play log: %s\n", strerror(errno));
        return 1;
    }
    simCatchStop();

    simSkipBacklog(playback);

    const bool capturing = !options.source.empty();
    const uint32_t framesToCapture =
        options.seconds > 0 ? static_cast<uint32_t>(options.seconds * wavRate / audioFrameSamples) : UINT32_MAX;
    SimHwCounters c;
    c.captureT0 = monotonicNanos();
    // Frame k is whole at t0 + (k+1) periods: 192 ms on a clock that keeps
    // time, each frame's moment reckoned from t0 so that the error of a
    // period held in nanoseconds does not add up.
    const double capturePeriod = simCapturePeriodNanos(options.driftPpm);
    auto captureMoment = [&](uint32_t k) {
        return c.captureT0 + static_cast<uint64_t>(static_cast<double>(k + 1) * capturePeriod + 0.5);
    };
    uint64_t nextCapture = captureMoment(0);
    // The next play tick: 0 until the first frame is written. While the
    // player waits for the stream to come back after an underrun, its ticks
    // go on, each recording silence.
    uint64_t nextPlay = 0;
    bool playing = false;
    const uint64_t margin = options.playDelayNanos;
    std::array<int16_t, audioFrameSamples> silence{};
    uint32_t pendingSilence = 0;
    writeStats(c, capture, playback);

    while (!simStopRequested()) {
        if (capturing && c.captured + c.overruns >= framesToCapture && !c.captureDone) {
            c.captureDone = true;
            break;
        }
        uint64_t now = monotonicNanos();
        // Play-out starts (again) the margin after the next frame was written.
        if (!playing && simPlaybackQueueWaiting(playback) > 0) {
            playing = true;
            nextPlay = std::max(simPlaybackQueueStamp(playback, 0) + margin, now);
        }
        // While no frame is due, look for one every quarter of the margin
        // (1 to 10 ms): a frame found within it still plays on time, and a
        // fan-out's many players waiting for the stream cost the machine
        // little.
        const uint64_t idleLook = std::clamp<uint64_t>(margin / 4, 1000000, 10000000);
        uint64_t wake = playing ? nextPlay : nextPlay != 0 ? std::min(nextPlay, now + idleLook) : now + idleLook;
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
            uint32_t sequence = c.captured + c.overruns;
            if (simCaptureRingPush(capture, bank2, captureFrame(options.source, sequence), nextCapture))
                ++c.captured;
            else {
                ++c.overruns;
                fprintf(overrunLog, "%u\n", sequence);
                fflush(overrunLog);
            }
            nextCapture = captureMoment(c.captured + c.overruns);
        }
        if (nextPlay != 0 && now >= nextPlay) {
            ticked = true;
            AudioFrame frame;
            uint64_t written = 0;
            if (playing && options.player == SimPlayer::drop) {
                std::array<uint64_t, audioRingSlots> stamps;
                uint32_t waiting = std::min(simPlaybackQueueWaiting(playback), audioRingSlots);
                for (uint32_t i = 0; i < waiting; ++i)
                    stamps[i] = simPlaybackQueueStamp(playback, i);
                for (size_t stale = simPlayerStale({stamps.data(), waiting}, nextPlay, margin); stale > 0; --stale)
                    if (simPlaybackQueueTake(playback, &frame, &written)) {
                        ++c.playerDropped;
                        fprintf(droppedLog, "%u %llu %llu\n", simFrameSequence(frame.header.data()),
                                static_cast<unsigned long long>(written), static_cast<unsigned long long>(nextPlay));
                        fflush(droppedLog);
                    }
            }
            if (playing && simPlaybackQueueTake(playback, &frame, &written)) {
                // Silence played since the last frame is now known to lie inside the stream.
                bool recorded = true;
                for (; pendingSilence > 0; --pendingSilence) {
                    ++c.underruns;
                    if (wav.file)
                        recorded = recorded && wavAppend(&wav, silence.data(), silence.size());
                }
                if (wav.file)
                    recorded = recorded && wavAppend(&wav, frame.samples.data(), frame.samples.size());
                // A full disk ends the run: the recording is no longer whole.
                if (!recorded) {
                    fprintf(stderr, "boardsim hw: cannot write %s: %s\n", options.outWav.c_str(), strerror(errno));
                    writeStats(c, capture, playback);
                    fclose(playedLog);
                    fclose(droppedLog);
                    fclose(overrunLog);
                    wavClose(&wav);
                    return 1;
                }
                fprintf(playedLog, "%u %u %llu %llu\n", c.played + c.underruns, simFrameSequence(frame.header.data()),
                        static_cast<unsigned long long>(written), static_cast<unsigned long long>(nextPlay));
                fflush(playedLog);
                ++c.played;
            } else {
                // An underrun plays silence and ends play-out until the next
                // frame; after the stream's last frame it is only the stream
                // having ended, and is neither counted nor recorded.
                ++pendingSilence;
                playing = false;
            }
            nextPlay += simFrameNanos;
        }
        // Rewriting the file every millisecond would cost the machine's
        // file system dearly once many units wait for their first frame.
        if (ticked)
            writeStats(c, capture, playback);
    }
    writeStats(c, capture, playback);
    fclose(playedLog);
    fclose(droppedLog);
    fclose(overrunLog);
    wavClose(&wav);
    return 0;
}
