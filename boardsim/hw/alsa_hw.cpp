#include "boardsim/hw/alsa_hw.h"

std::string simAlsaStartedLine(const SimAudioHwOptions& options)
{
    const char* what = options.alsaUse == SimAlsaUse::capture ? "capturing from"
                       : options.alsaUse == SimAlsaUse::play  ? "playing to"
                                                              : "capturing from and playing to";
    return std::string("boardsim hw: ") + what + " ALSA device " + options.alsaDevice;
}

uint64_t simCaptureLeaves(SimCaptureGrid* grid, uint64_t now)
{
    // The first frame, or one more than a frame late (a gap, a stall):
    // the frames leave from this one on.
    if (!grid->set || now > grid->next + simFrameNanos) {
        grid->set = true;
        grid->next = now;
    } else if (now > grid->next) {
        grid->next = now;   // late: the frames after it leave later with it
    } else if (grid->next - now > simCaptureGridLongestHold) {
        grid->next = now + simCaptureGridLongestHold;
    }
    const uint64_t leaves = grid->next;
    grid->next = leaves + simFrameNanos - simFrameNanos / simCaptureGridEarlier;
    return leaves;
}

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
#include "boardsim/hw/sim_stop.h"
#include "boardsim/hw/wav.h"

#include <alsa/asoundlib.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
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
    // From a frame's write-frame to its sound: the wait in the queue and the
    // card's delay, of the last frame played and the longest.
    uint64_t playLatencyNanos = 0;
    uint64_t playLatencyMaxNanos = 0;
    // The peak sample of the last frame captured and of the last played.
    uint32_t capturePeak = 0;
    uint32_t playPeak = 0;
};

struct AlsaRun {
    std::mutex lock;   // guards the counters, the figures and the stats file
    SimHwCounters c;
    CardFigures card;
    AudioRing capture, playback;
    volatile uint8_t* bank2 = nullptr;
    FILE* playedLog = nullptr;
    FILE* droppedLog = nullptr;
    FILE* overrunLog = nullptr;
    WavWriter wav;                 // what the card played, when asked to record it
    std::string outWav;
    std::string device;
};

void writeAlsaStats(AlsaRun& run)
{
    char extra[512];
    snprintf(extra, sizeof extra,
             "card_overruns %u\ncard_underruns %u\ncard_capture_delay_ns %llu\ncard_play_delay_ns %llu\n"
             "card_play_delay_max_ns %llu\nplay_latency_ns %llu\nplay_latency_max_ns %llu\ncapture_peak %u\n"
             "play_peak %u\n",
             run.card.overruns, run.card.underruns, static_cast<unsigned long long>(run.card.captureDelayNanos),
             static_cast<unsigned long long>(run.card.playDelayNanos),
             static_cast<unsigned long long>(run.card.playDelayMaxNanos),
             static_cast<unsigned long long>(run.card.playLatencyNanos),
             static_cast<unsigned long long>(run.card.playLatencyMaxNanos), run.card.capturePeak, run.card.playPeak);
    simWriteHwStats(run.c, run.capture, run.playback, extra);
}

uint32_t peakOf(const int16_t* samples)
{
    uint32_t peak = 0;
    for (size_t i = 0; i < audioFrameSamples; ++i)
        peak = std::max<uint32_t>(peak, static_cast<uint32_t>(std::abs(static_cast<int32_t>(samples[i]))));
    return peak;
}

uint64_t delayNanos(snd_pcm_t* pcm)
{
    snd_pcm_sframes_t frames = 0;
    if (snd_pcm_delay(pcm, &frames) != 0 || frames < 0)
        return 0;
    return static_cast<uint64_t>(frames) * 1000000000ull / cardRate;
}

// The card's buffer is two frames either way. Its period (the step in
// which it hands over sound) is short for capture, so that a frame is
// taken up within 24 ms of its last sample and the frames go out as evenly
// as a board's do (a sound server hands a capture over in periods); for
// playback it is the player's low-water mark (see planCard).
constexpr unsigned capturePeriodMicros = 24000;
constexpr unsigned playPeriodMicros = 96000;

// Opened with ALSA's resampling allowed (a plug device converts the rate),
// at exactly 8000 Hz mono 16-bit, or refused with the reason.
snd_pcm_t* openPcm(const std::string& device, snd_pcm_stream_t stream)
{
    snd_pcm_t* pcm = nullptr;
    snd_pcm_hw_params_t* hw = nullptr;
    int rc = snd_pcm_open(&pcm, device.c_str(), stream, 0);
    const int opened = rc;
    if (rc == 0)
        rc = snd_pcm_hw_params_malloc(&hw);
    unsigned buffer = cardBufferMicros;
    unsigned period = stream == SND_PCM_STREAM_CAPTURE ? capturePeriodMicros : playPeriodMicros;
    int dir = 0;
    for (int step = 0; rc >= 0 && step < 8; ++step)   // (some calls return a positive count)
        switch (step) {
        case 0: rc = snd_pcm_hw_params_any(pcm, hw); break;
        case 1: snd_pcm_hw_params_set_rate_resample(pcm, hw, 1); break;   // not every plugin knows it
        case 2: rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); break;
        case 3: rc = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16); break;
        case 4: rc = snd_pcm_hw_params_set_channels(pcm, hw, 1); break;
        case 5: rc = snd_pcm_hw_params_set_rate(pcm, hw, cardRate, 0); break;
        case 6:
            rc = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, &dir);
            if (rc >= 0)
                rc = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, &dir);
            break;
        case 7: rc = snd_pcm_hw_params(pcm, hw); break;
        }
    if (hw)
        snd_pcm_hw_params_free(hw);
    if (opened == -ENOENT || opened == -ENODEV) {
        // ALSA's own words ("No such file or directory") do not say that
        // the device or card is what is missing, nor how to find one.
        int card = -1;
        bool noCard = snd_card_next(&card) < 0 || card < 0;
        fprintf(stderr,
                "boardsim hw: ALSA device %s cannot %s at 8000 Hz mono 16-bit: %s (%s); aplay -L lists the "
                "devices, aplay -l the sound cards\n",
                device.c_str(), stream == SND_PCM_STREAM_CAPTURE ? "capture" : "play",
                noCard ? "this machine has no sound card" : "there is no such device or card", snd_strerror(rc));
        if (pcm)
            snd_pcm_close(pcm);
        return nullptr;
    }
    if (rc < 0) {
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
    monotonicSleepUntil(t0 + k * pacedFrameNanos, &simStopSignal);
}

// A card's error: an xrun (-EPIPE: the card's buffer overran or ran dry,
// sound was lost) is counted in `xruns`, and the stream recovered; false,
// with a message, when it cannot be.
bool recoverCard(AlsaRun& run, snd_pcm_t* pcm, snd_pcm_sframes_t error, uint32_t CardFigures::*xruns,
                 const char* doing)
{
    if (error == -EPIPE) {
        std::lock_guard<std::mutex> hold(run.lock);
        ++(run.card.*xruns);
    }
    if (snd_pcm_recover(pcm, static_cast<int>(error), 1) == 0)
        return true;
    fprintf(stderr, "boardsim hw: %s %s failed: %s\n", doing, run.device.c_str(), snd_strerror(static_cast<int>(error)));
    return false;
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
        if (!recoverCard(run, pcm, n, &CardFigures::overruns, "capture from"))
            return false;
        got = 0;
    }
    return got == audioFrameSamples;
}

// `count` samples (a whole frame unless given) to the card: false when the
// card fails for good, or the run ends first (`*whole` false then).
bool writeCard(AlsaRun& run, snd_pcm_t* pcm, const int16_t* samples, bool* whole,
               size_t count = audioFrameSamples)
{
    size_t put = 0;
    while (put < count && !simStopRequested()) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples + put, count - put);
        if (n >= 0) {
            put += static_cast<size_t>(n);
            continue;
        }
        if (!recoverCard(run, pcm, n, &CardFigures::underruns, "playing to"))
            return false;
    }
    *whole = put == count;
    return *whole;
}

void captureLoop(AlsaRun& run, snd_pcm_t* pcm, bool* failed)
{
    AudioFrame frame{};
    SimCaptureGrid grid;
    const uint64_t t0 = monotonicNanos();
    for (uint64_t k = 1; !simStopRequested(); ++k) {
        if (!readCard(run, pcm, frame.samples.data())) {
            *failed = !simStopRequested();
            return;
        }
        pace(t0, k);
        uint64_t now = monotonicNanos();
        const uint64_t leaves = simCaptureLeaves(&grid, now);
        if (leaves > now) {
            monotonicSleepUntil(leaves, &simStopSignal);
            now = leaves;
        }
        std::lock_guard<std::mutex> hold(run.lock);
        uint32_t sequence = run.c.captured + run.c.overruns;
        simSetFrameSequence(frame.header.data(), sequence);
        if (simCaptureRingPush(run.capture, run.bank2, frame, now)) {
            ++run.c.captured;
        } else {
            ++run.c.overruns;
            fprintf(run.overrunLog, "%u\n", sequence);
            fflush(run.overrunLog);
        }
        run.card.captureDelayNanos = delayNanos(pcm);
        run.card.capturePeak = peakOf(frame.samples.data());
        writeAlsaStats(run);
    }
}

// Plays silence until the card is running and has played some of it: a
// card (or a sound server) can take a second to start, and a frame that
// waited that long in the queue would be stale. False, with a message, when
// it fails or does not start within 10 s.
bool primeCard(AlsaRun& run, snd_pcm_t* pcm)
{
    const std::array<int16_t, audioFrameSamples> silence{};
    bool whole = false;
    for (int frames = 0; frames < 2; ++frames)
        if (!writeCard(run, pcm, silence.data(), &whole))
            return false;
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
        snd_pcm_start(pcm);   // a buffer larger than two frames would wait to be full
    const uint64_t giveUp = monotonicNanos() + 10000000000ull;
    while (!simStopRequested()) {
        // Running, and room for a frame: it has played one, the other is
        // still ahead of whatever comes next.
        if (snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING &&
            snd_pcm_avail_update(pcm) >= static_cast<snd_pcm_sframes_t>(audioFrameSamples))
            return true;
        if (monotonicNanos() > giveUp) {
            fprintf(stderr, "boardsim hw: ALSA device %s did not start playing within 10 s\n", run.device.c_str());
            return false;
        }
        snd_pcm_wait(pcm, 50);
    }
    return false;
}

// Waits until the card has `room` samples free (the sound it still holds
// is down to its low-water mark), so that the next frame is taken from the
// queue as late as it can be; false when the card fails for good or the
// run ends. A PCM without a clock always has room (pace() holds it back).
bool waitForRoom(AlsaRun& run, snd_pcm_t* pcm, snd_pcm_uframes_t room)
{
    while (!simStopRequested()) {
        snd_pcm_sframes_t free = snd_pcm_avail_update(pcm);
        if (free >= static_cast<snd_pcm_sframes_t>(room))
            return true;
        if (free < 0) {
            if (!recoverCard(run, pcm, free, &CardFigures::underruns, "playing to"))
                return false;
            continue;
        }
        snd_pcm_wait(pcm, 50);   // wakes once `room` is free (the PCM's avail_min)
    }
    return false;
}

// Records a block the card played into the output WAV, if any. A full disk
// ends the run: the recording is no longer whole.
bool record(AlsaRun& run, const int16_t* samples)
{
    if (!run.wav.file || wavAppend(&run.wav, samples, audioFrameSamples))
        return true;
    fprintf(stderr, "boardsim hw: cannot write %s: %s\n", run.outWav.c_str(), strerror(errno));
    return false;
}

// How the player meets the card, learnt once it is primed.
struct CardPlan {
    // A card with a clock reports a delay once it holds sound; a PCM without
    // one (null, file) plays everything at once and reports none.
    bool clocked = false;
    // The room the card has when the sound it still holds is down to its
    // low-water mark: then the next frame is handed over.
    snd_pcm_uframes_t room = audioFrameSamples;
    // The silence the player hands over at a time while no stream plays: a
    // frame without a clock; on a clock the low-water mark, so that a
    // stream's first frame is seen within that of its arrival.
    size_t silence = audioFrameSamples;
};

// The low-water mark is one of the card's periods (the steps in which its
// position moves), from 48 ms to a frame: the frame after it has a period
// to be handed over before the card runs dry. The card wakes the player
// (its avail_min) when that much room is free. The buffer must hold the
// mark, a stream's lead silence (less than the mark) and a frame; a card
// whose buffer does not is met a frame at a time.
CardPlan planCard(snd_pcm_t* pcm)
{
    CardPlan plan;
    plan.clocked = delayNanos(pcm) > 0;
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_sw_params_t* sw = nullptr;
    if (!plan.clocked || snd_pcm_get_params(pcm, &buffer, &period) != 0 || snd_pcm_sw_params_malloc(&sw) != 0)
        return plan;
    const snd_pcm_uframes_t lowWater = std::clamp<snd_pcm_uframes_t>(period, audioFrameSamples / 4, audioFrameSamples);
    if (buffer >= 2 * lowWater + audioFrameSamples && snd_pcm_sw_params_current(pcm, sw) == 0 &&
        snd_pcm_sw_params_set_avail_min(pcm, sw, buffer - lowWater) == 0 && snd_pcm_sw_params(pcm, sw) == 0) {
        plan.room = buffer - lowWater;
        plan.silence = lowWater;
    }
    snd_pcm_sw_params_free(sw);
    return plan;
}

// The player: each time the card is down to its low-water mark, the next
// frame written (stale ones dropped first) or silence. As with files,
// play-out starts (and, after silence, starts again) with a frame that has
// waited the margin, so that the frames after it, each coming a frame later
// with the network's jitter, are there when the card wants them. On a card
// with a clock the stream is set on that moment: while no stream plays the
// card gets silence a low-water mark at a time, and a stream's first frame
// goes after just the silence that has it handed over when it has waited
// the margin; so the queue adds the margin, the card its low-water mark and
// whatever delay it has of its own. Silence inside a stream counts as
// underruns, one for each frame's worth begun.
bool playLoop(AlsaRun& run, snd_pcm_t* pcm, uint64_t margin)
{
    const std::array<int16_t, audioFrameSamples> silence{};
    bool whole = false;
    const CardPlan plan = planCard(pcm);
    const uint64_t chunkNanos = plan.silence * 1000000000ull / cardRate;
    const uint64_t t0 = monotonicNanos();
    const uint64_t longest = simFrameNanos + margin;
    bool started = false;     // a frame has been played: silence from then on may be an underrun
    bool streaming = false;   // the last block the card got was a frame
    uint64_t silentSamples = 0;   // played since the last frame, once started
    for (uint64_t k = 1; !simStopRequested(); ++k) {
        if (!waitForRoom(run, pcm, plan.room))
            return simStopRequested();
        uint64_t now = monotonicNanos();
        AudioFrame frame;
        uint64_t written = 0;
        bool have = false;
        size_t lead = 0;   // samples of silence ahead of a stream's first frame
        {
            std::lock_guard<std::mutex> hold(run.lock);
            std::array<uint64_t, audioRingSlots> stamps;
            uint32_t waiting = std::min(simPlaybackQueueWaiting(run.playback), audioRingSlots);
            for (uint32_t i = 0; i < waiting; ++i)
                stamps[i] = simPlaybackQueueStamp(run.playback, i);
            size_t stale = simPlayerStale({stamps.data(), waiting}, now, longest);
            for (size_t i = stale; i > 0; --i)
                if (simPlaybackQueueTake(run.playback, &frame, &written)) {
                    ++run.c.playerDropped;
                    fprintf(run.droppedLog, "%u %llu %llu\n", simFrameSequence(frame.header.data()),
                            static_cast<unsigned long long>(written), static_cast<unsigned long long>(now));
                    fflush(run.droppedLog);
                }
            bool due = false;
            if (waiting > stale) {
                const uint64_t at = stamps[stale] + margin;
                due = streaming || now >= at;
                if (!due && plan.clocked && at - now < chunkNanos) {
                    lead = static_cast<size_t>((at - now) * cardRate / 1000000000ull);
                    due = true;
                }
            }
            have = due && simPlaybackQueueTake(run.playback, &frame, &written);
            run.card.playDelayNanos = delayNanos(pcm);
            run.card.playDelayMaxNanos = std::max(run.card.playDelayMaxNanos, run.card.playDelayNanos);
        }
        if (have && lead > 0 && !writeCard(run, pcm, silence.data(), &whole, lead))
            return !whole && simStopRequested();
        // Counted once the card has the whole frame: a frame cut short by
        // the end of the run was not played.
        if (!writeCard(run, pcm, have ? frame.samples.data() : silence.data(), &whole,
                       have ? audioFrameSamples : plan.silence))
            return !whole && simStopRequested();
        // The frame's first sample sounds once the card has played what
        // was ahead of it.
        const uint64_t after = monotonicNanos();
        const uint64_t ahead = delayNanos(pcm);
        const uint64_t sounds = std::max(now, ahead >= simFrameNanos ? after + ahead - simFrameNanos : after);
        streaming = have;
        {
            std::lock_guard<std::mutex> hold(run.lock);
            if (have) {
                bool recorded = true;
                if (started)   // silence inside the stream, now known
                    for (silentSamples += lead; silentSamples > 0;
                         silentSamples -= std::min<uint64_t>(silentSamples, audioFrameSamples)) {
                        ++run.c.underruns;
                        recorded = recorded && record(run, silence.data());
                    }
                started = true;
                if (!recorded || !record(run, frame.samples.data()))
                    return false;
                fprintf(run.playedLog, "%u %u %llu %llu\n", run.c.played + run.c.underruns,
                        simFrameSequence(frame.header.data()), static_cast<unsigned long long>(written),
                        static_cast<unsigned long long>(sounds));
                fflush(run.playedLog);
                ++run.c.played;
                run.card.playLatencyNanos = sounds - std::min(sounds, written);
                run.card.playLatencyMaxNanos = std::max(run.card.playLatencyMaxNanos, run.card.playLatencyNanos);
                run.card.playPeak = peakOf(frame.samples.data());
            } else if (started) {
                silentSamples += plan.silence;   // underruns only once a frame follows, not the stream's end
            }
            writeAlsaStats(run);
        }
        // A card with a clock keeps the time itself.
        if (!plan.clocked)
            pace(t0, k);
    }
    return true;
}

void closeLogs(AlsaRun& run)
{
    for (FILE* f : {run.playedLog, run.droppedLog, run.overrunLog})
        if (f)
            fclose(f);
    wavClose(&run.wav);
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
    run.outWav = options.outWav;
    if (!run.outWav.empty() && !wavCreate(run.outWav, &run.wav)) {
        fprintf(stderr, "boardsim hw: cannot write %s: %s\n", run.outWav.c_str(), strerror(errno));
        return 1;
    }
    run.playedLog = fopen(simHostPath(simHwPlayedPath).c_str(), "w");
    run.droppedLog = run.playedLog ? fopen(simHostPath(simHwDroppedPath).c_str(), "w") : nullptr;
    run.overrunLog = run.droppedLog ? fopen(simHostPath(simHwOverrunsPath).c_str(), "w") : nullptr;
    const bool capturing = options.alsaUse != SimAlsaUse::play;
    const bool playing = options.alsaUse != SimAlsaUse::capture;
    snd_pcm_t* capturePcm = nullptr;
    snd_pcm_t* playPcm = nullptr;
    bool opened = false;
    if (!run.overrunLog)
        fprintf(stderr, "boardsim hw: cannot write its play log: %s\n", strerror(errno));
    else
        opened = (!capturing || (capturePcm = openPcm(run.device, SND_PCM_STREAM_CAPTURE))) &&
                 (!playing || (playPcm = openPcm(run.device, SND_PCM_STREAM_PLAYBACK)));
    if (!opened) {
        for (snd_pcm_t* pcm : {capturePcm, playPcm})
            if (pcm)
                snd_pcm_close(pcm);
        closeLogs(run);
        return 1;
    }
    simCatchStop();
    if (playPcm && !primeCard(run, playPcm)) {
        for (snd_pcm_t* pcm : {capturePcm, playPcm})
            if (pcm)
                snd_pcm_close(pcm);
        closeLogs(run);
        return simStopRequested() ? 0 : 1;
    }
    simSkipBacklog(run.playback);
    run.c.captureT0 = monotonicNanos();
    writeAlsaStats(run);
    printf("%s\n", simAlsaStartedLine(options).c_str());
    fflush(stdout);

    bool captureFailed = false, played = true;
    if (capturing && playing) {
        std::thread capturer(captureLoop, std::ref(run), capturePcm, &captureFailed);
        played = playLoop(run, playPcm, options.playDelayNanos);
        if (!played)
            raise(SIGTERM);   // ends the capture thread too
        capturer.join();
    } else if (playing) {
        played = playLoop(run, playPcm, options.playDelayNanos);
    } else {
        captureLoop(run, capturePcm, &captureFailed);
    }
    if (playPcm) {
        snd_pcm_drop(playPcm);
        snd_pcm_close(playPcm);
    }
    if (capturePcm)
        snd_pcm_close(capturePcm);
    {
        std::lock_guard<std::mutex> hold(run.lock);
        writeAlsaStats(run);
    }
    closeLogs(run);
    return played && !captureFailed ? 0 : 1;
}

#endif
