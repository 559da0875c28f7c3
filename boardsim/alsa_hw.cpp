#include "boardsim/alsa_hw.h"

#ifndef TB_HAVE_ALSA

#include <cstdio>

bool simAlsaAvailable() { return false; }

int simAlsaHwRun(const SimAudioHwOptions&)
{
    fprintf(stderr, "boardsim hw: this build has no ALSA backend (libasound was not found when it was built)\n");
    return 2;
}

#else

#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"

#include <alsa/asoundlib.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr unsigned cardRate = 8000;
constexpr unsigned cardBufferMicros = 2 * simFrameNanos / 1000;   // two frames
// The pace of a PCM without a clock: 1000 frames in the time of 998.
constexpr uint64_t pacedFrameNanos = simFrameNanos * 998 / 1000;

struct CardFigures {
    uint32_t overruns = 0;         // the card's capture buffer overran (samples lost)
    uint32_t underruns = 0;        // the card's playback buffer ran dry
    uint64_t captureDelayNanos = 0;
    uint64_t playDelayNanos = 0;   // last measured: from a frame's take to its sound
    uint64_t playDelayMaxNanos = 0;
};

struct AlsaRun {
    std::mutex lock;   // guards the counters, the figures and the stats file
    SimHwCounters c;
    CardFigures card;
    AudioRing capture, playback;
    volatile uint8_t* bank2 = nullptr;
    FILE* playedLog = nullptr;
    FILE* droppedLog = nullptr;
    std::string device;
};

void writeAlsaStats(AlsaRun& run)
{
    char extra[256];
    snprintf(extra, sizeof extra,
             "card_overruns %u\ncard_underruns %u\ncard_capture_delay_ns %llu\ncard_play_delay_ns %llu\n"
             "card_play_delay_max_ns %llu\n",
             run.card.overruns, run.card.underruns, static_cast<unsigned long long>(run.card.captureDelayNanos),
             static_cast<unsigned long long>(run.card.playDelayNanos),
             static_cast<unsigned long long>(run.card.playDelayMaxNanos));
    simWriteHwStats(run.c, run.capture, run.playback, extra);
}

uint64_t delayNanos(snd_pcm_t* pcm)
{
    snd_pcm_sframes_t frames = 0;
    if (snd_pcm_delay(pcm, &frames) != 0 || frames < 0)
        return 0;
    return static_cast<uint64_t>(frames) * 1000000000ull / cardRate;
}

snd_pcm_t* openPcm(const std::string& device, snd_pcm_stream_t stream)
{
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, device.c_str(), stream, 0);
    if (rc == 0)
        rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, cardRate, 1,
                                cardBufferMicros);
    if (rc != 0) {
        fprintf(stderr, "boardsim hw: ALSA device %s cannot %s at 8000 Hz mono 16-bit: %s\n", device.c_str(),
                stream == SND_PCM_STREAM_CAPTURE ? "capture" : "play", snd_strerror(rc));
        if (pcm)
            snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

// Holds frame k of a direction to no earlier than its paced time.
void pace(uint64_t t0, uint64_t k)
{
    simSleepUntil(t0 + k * pacedFrameNanos);
}

// One whole frame from the card; false when the run ends first. A card
// overrun loses samples: counted, and the frame is read again from the
// recovered stream.
bool readCard(AlsaRun& run, snd_pcm_t* pcm, int16_t* samples)
{
    size_t got = 0;
    while (got < audioFrameSamples && !simStopRequested()) {
        snd_pcm_sframes_t n = snd_pcm_readi(pcm, samples + got, audioFrameSamples - got);
        if (n >= 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == -EPIPE) {
            std::lock_guard<std::mutex> hold(run.lock);
            ++run.card.overruns;
        }
        if (snd_pcm_recover(pcm, static_cast<int>(n), 1) != 0) {
            fprintf(stderr, "boardsim hw: capture from %s failed: %s\n", run.device.c_str(),
                    snd_strerror(static_cast<int>(n)));
            return false;
        }
        got = 0;
    }
    return got == audioFrameSamples;
}

// One whole frame to the card: false when the card fails for good, or the
// run ends first (`*whole` false then).
bool writeCard(AlsaRun& run, snd_pcm_t* pcm, const int16_t* samples, bool* whole)
{
    size_t put = 0;
    while (put < audioFrameSamples && !simStopRequested()) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples + put, audioFrameSamples - put);
        if (n >= 0) {
            put += static_cast<size_t>(n);
            continue;
        }
        if (n == -EPIPE) {
            std::lock_guard<std::mutex> hold(run.lock);
            ++run.card.underruns;
        }
        if (snd_pcm_recover(pcm, static_cast<int>(n), 1) != 0) {
            fprintf(stderr, "boardsim hw: playing to %s failed: %s\n", run.device.c_str(),
                    snd_strerror(static_cast<int>(n)));
            return false;
        }
    }
    *whole = put == audioFrameSamples;
    return *whole;
}

void captureLoop(AlsaRun& run, snd_pcm_t* pcm, bool* failed)
{
    AudioFrame frame{};
    const uint64_t t0 = monotonicNanos();
    for (uint64_t k = 1; !simStopRequested(); ++k) {
        if (!readCard(run, pcm, frame.samples.data())) {
            *failed = !simStopRequested();
            return;
        }
        pace(t0, k);
        uint64_t now = monotonicNanos();
        std::lock_guard<std::mutex> hold(run.lock);
        uint32_t sequence = run.c.captured + run.c.overruns;
        simSetFrameSequence(frame.header.data(), sequence);
        if (simCaptureRingPush(run.capture, run.bank2, frame, now))
            ++run.c.captured;
        else
            ++run.c.overruns;
        run.card.captureDelayNanos = delayNanos(pcm);
        writeAlsaStats(run);
    }
}

// The player: at each frame the card has room for, the next frame written
// (stale ones dropped first) or silence.
bool playLoop(AlsaRun& run, snd_pcm_t* pcm, uint64_t margin)
{
    const std::array<int16_t, audioFrameSamples> silence{};
    // The card starts with a frame of silence, so that the first frame
    // written finds room without the card running dry meanwhile.
    bool whole = false;
    if (!writeCard(run, pcm, silence.data(), &whole))
        return !whole && simStopRequested();
    const uint64_t t0 = monotonicNanos();
    const uint64_t longest = simFrameNanos + margin;
    bool started = false;   // a frame has been played: silence from then on may be an underrun
    uint32_t pendingSilence = 0;
    for (uint64_t k = 1; !simStopRequested(); ++k) {
        uint64_t now = monotonicNanos();
        AudioFrame frame;
        uint64_t written = 0;
        bool have = false;
        {
            std::lock_guard<std::mutex> hold(run.lock);
            std::array<uint64_t, audioRingSlots> stamps;
            uint32_t waiting = std::min(simPlaybackQueueWaiting(run.playback), audioRingSlots);
            for (uint32_t i = 0; i < waiting; ++i)
                stamps[i] = simPlaybackQueueStamp(run.playback, i);
            for (size_t stale = simPlayerStale({stamps.data(), waiting}, now, longest); stale > 0; --stale)
                if (simPlaybackQueueTake(run.playback, &frame, &written)) {
                    ++run.c.playerDropped;
                    fprintf(run.droppedLog, "%u %llu %llu\n", simFrameSequence(frame.header.data()),
                            static_cast<unsigned long long>(written), static_cast<unsigned long long>(now));
                    fflush(run.droppedLog);
                }
            have = simPlaybackQueueTake(run.playback, &frame, &written);
            run.card.playDelayNanos = delayNanos(pcm);
            run.card.playDelayMaxNanos = std::max(run.card.playDelayMaxNanos, run.card.playDelayNanos);
        }
        // Counted once the card has the whole frame: a frame cut short by
        // the end of the run was not played.
        if (!writeCard(run, pcm, have ? frame.samples.data() : silence.data(), &whole))
            return !whole && simStopRequested();
        {
            std::lock_guard<std::mutex> hold(run.lock);
            if (have) {
                started = true;
                run.c.underruns += pendingSilence;   // silence inside the stream, now known
                pendingSilence = 0;
                fprintf(run.playedLog, "%u %u %llu %llu\n", run.c.played + run.c.underruns,
                        simFrameSequence(frame.header.data()), static_cast<unsigned long long>(written),
                        static_cast<unsigned long long>(now));
                fflush(run.playedLog);
                ++run.c.played;
            } else if (started) {
                ++pendingSilence;   // an underrun only once a frame follows, not the stream's end
            }
            writeAlsaStats(run);
        }
        pace(t0, k);
    }
    return true;
}

} // namespace

bool simAlsaAvailable() { return true; }

int simAlsaHwRun(const SimAudioHwOptions& options)
{
    AlsaRun run;
    run.device = options.alsaDevice;
    run.bank2 = simFpgaBank2();
    if (!run.bank2 || !simAudioRingMap(simCaptureRingPath, &run.capture) ||
        !simAudioRingMap(simPlaybackQueuePath, &run.playback)) {
        fprintf(stderr, "boardsim hw: the board's audio files cannot be mapped\n");
        return 1;
    }
    run.playedLog = fopen(simHostPath(simHwPlayedPath).c_str(), "w");
    run.droppedLog = run.playedLog ? fopen(simHostPath(simHwDroppedPath).c_str(), "w") : nullptr;
    if (!run.playedLog || !run.droppedLog) {
        fprintf(stderr, "boardsim hw: cannot write its play log: %s\n", strerror(errno));
        return 1;
    }
    snd_pcm_t* capturePcm = openPcm(run.device, SND_PCM_STREAM_CAPTURE);
    snd_pcm_t* playPcm = capturePcm ? openPcm(run.device, SND_PCM_STREAM_PLAYBACK) : nullptr;
    if (!playPcm) {
        if (capturePcm)
            snd_pcm_close(capturePcm);
        fclose(run.playedLog);
        fclose(run.droppedLog);
        return 1;
    }
    simCatchStop();
    simSkipBacklog(run.playback);
    run.c.captureT0 = monotonicNanos();
    writeAlsaStats(run);
    printf("boardsim hw: capturing from and playing to ALSA device %s\n", run.device.c_str());

    bool captureFailed = false;
    std::thread capturer(captureLoop, std::ref(run), capturePcm, &captureFailed);
    bool played = playLoop(run, playPcm, options.playDelayNanos);
    if (!played)
        raise(SIGTERM);   // ends the capture thread too
    capturer.join();
    snd_pcm_drop(playPcm);
    snd_pcm_close(playPcm);
    snd_pcm_close(capturePcm);
    {
        std::lock_guard<std::mutex> hold(run.lock);
        writeAlsaStats(run);
    }
    fclose(run.playedLog);
    fclose(run.droppedLog);
    return played && !captureFailed ? 0 : 1;
}

#endif
