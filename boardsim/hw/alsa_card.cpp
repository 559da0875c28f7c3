#include "boardsim/hw/alsa_card.h"

#include "board/monotonic_clock.h"
#include "boardsim/hw/sim_stop.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr unsigned cardBufferMicros = 2 * simFrameNanos / 1000;   // two frames

// The card's buffer is two frames either way. Its period (the step in
// which it hands over sound) is short for capture, so that a frame is
// taken up within 24 ms of its last sample and the frames go out as evenly
// as a board's do (a sound server hands a capture over in periods); for
// playback it is the player's low-water mark (see simCardPlan).
constexpr unsigned capturePeriodMicros = 24000;
constexpr unsigned playPeriodMicros = 96000;

// A card's error: an xrun (-EPIPE: the card's buffer overran or ran dry,
// sound was lost) is counted in `xruns`, and the stream recovered; false,
// with a message, when it cannot be.
bool recoverCard(SimAlsaRun& run, snd_pcm_t* pcm, snd_pcm_sframes_t error, uint64_t SimHwStats::*xruns,
                 const char* doing)
{
    if (error == -EPIPE) {
        std::lock_guard<std::mutex> hold(run.lock);
        ++(run.hw.stats.*xruns);
    }
    if (snd_pcm_recover(pcm, static_cast<int>(error), 1) == 0)
        return true;
    fprintf(stderr, "boardsim hw: %s %s failed: %s\n", doing, run.device.c_str(),
            snd_strerror(static_cast<int>(error)));
    return false;
}

}   // namespace

snd_pcm_t* simCardOpen(const std::string& device, snd_pcm_stream_t stream)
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
        case 0:
            rc = snd_pcm_hw_params_any(pcm, hw);
            break;
        case 1:
            snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
            break;   // not every plugin knows it
        case 2:
            rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
            break;
        case 3:
            rc = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16);
            break;
        case 4:
            rc = snd_pcm_hw_params_set_channels(pcm, hw, 1);
            break;
        case 5:
            rc = snd_pcm_hw_params_set_rate(pcm, hw, simCardRate, 0);
            break;
        case 6:
            rc = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, &dir);
            if (rc >= 0)
                rc = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, &dir);
            break;
        case 7:
            rc = snd_pcm_hw_params(pcm, hw);
            break;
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

uint64_t simCardDelayNanos(snd_pcm_t* pcm)
{
    snd_pcm_sframes_t frames = 0;
    if (snd_pcm_delay(pcm, &frames) != 0 || frames < 0)
        return 0;
    return static_cast<uint64_t>(frames) * 1000000000ull / simCardRate;
}

uint32_t simFramePeak(const int16_t* samples)
{
    uint32_t peak = 0;
    for (size_t i = 0; i < audioFrameSamples; ++i)
        peak = std::max<uint32_t>(peak, static_cast<uint32_t>(std::abs(static_cast<int32_t>(samples[i]))));
    return peak;
}

bool simCardRead(SimAlsaRun& run, snd_pcm_t* pcm, int16_t* samples)
{
    size_t got = 0;
    while (got < audioFrameSamples && !simStopRequested()) {
        snd_pcm_sframes_t n = snd_pcm_readi(pcm, samples + got, audioFrameSamples - got);
        if (n >= 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (!recoverCard(run, pcm, n, &SimHwStats::cardOverruns, "capture from"))
            return false;
        got = 0;
    }
    return got == audioFrameSamples;
}

bool simCardWrite(SimAlsaRun& run, snd_pcm_t* pcm, const int16_t* samples, bool* whole, size_t count)
{
    size_t put = 0;
    while (put < count && !simStopRequested()) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples + put, count - put);
        if (n >= 0) {
            put += static_cast<size_t>(n);
            continue;
        }
        if (!recoverCard(run, pcm, n, &SimHwStats::cardUnderruns, "playing to"))
            return false;
    }
    *whole = put == count;
    return *whole;
}

bool simCardPrime(SimAlsaRun& run, snd_pcm_t* pcm)
{
    const std::array<int16_t, audioFrameSamples> silence{};
    bool whole = false;
    for (int frames = 0; frames < 2; ++frames)
        if (!simCardWrite(run, pcm, silence.data(), &whole))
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

bool simCardWaitForRoom(SimAlsaRun& run, snd_pcm_t* pcm, snd_pcm_uframes_t room)
{
    while (!simStopRequested()) {
        snd_pcm_sframes_t free = snd_pcm_avail_update(pcm);
        if (free >= static_cast<snd_pcm_sframes_t>(room))
            return true;
        if (free < 0) {
            if (!recoverCard(run, pcm, free, &SimHwStats::cardUnderruns, "playing to"))
                return false;
            continue;
        }
        snd_pcm_wait(pcm, 50);   // wakes once `room` is free (the PCM's avail_min)
    }
    return false;
}

// The low-water mark is one of the card's periods (the steps in which its
// position moves), from 48 ms to a frame: the frame after it has a period
// to be handed over before the card runs dry. The card wakes the player
// (its avail_min) when that much room is free. The buffer must hold the
// mark, a stream's lead silence (less than the mark) and a frame; a card
// whose buffer does not is met a frame at a time.
SimCardPlan simCardPlan(snd_pcm_t* pcm)
{
    SimCardPlan plan;
    plan.clocked = simCardDelayNanos(pcm) > 0;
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
