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

#include "board/monotonic_clock.h"
#include "boardsim/hw/alsa_card.h"
#include "boardsim/hw/sim_stop.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Holds frame k of a direction to no earlier than its paced time.
void pace(uint64_t t0, uint64_t k) { monotonicSleepUntil(t0 + k * simPacedFrameNanos, &simStopSignal); }

// The capture: each frame the card hands over leaves for the capture ring
// on the grid (simCaptureLeaves), paced on a PCM without a clock.
void captureLoop(SimAlsaRun& run, snd_pcm_t* pcm, bool* failed)
{
    AudioFrame frame{};
    SimCaptureGrid grid;
    const uint64_t t0 = monotonicNanos();
    for (uint64_t k = 1; !simStopRequested(); ++k) {
        if (!simCardRead(run, pcm, frame.samples.data())) {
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
        simHwCapture(&run.hw, &frame, now);
        run.hw.stats.cardCaptureDelayNanos = simCardDelayNanos(pcm);
        run.hw.stats.capturePeak = simFramePeak(frame.samples.data());
        simHwWriteStats(&run.hw);
    }
}

// The player's state from one hand-over to the next.
struct Player {
    SimCardPlan plan;
    uint64_t margin = 0;
    uint64_t chunkNanos = 0;      // the silence handed over at a time, in time
    bool started = false;         // a frame has been played: silence from then on may be an underrun
    bool streaming = false;       // the last block the card got was a frame
    uint64_t silentSamples = 0;   // played since the last frame, once started
};

// What the card gets next: a frame, after `lead` samples of silence ahead
// of a stream's first one, or silence.
struct Pick {
    bool have = false;
    AudioFrame frame;
    uint64_t written = 0;   // the frame's write-frame time
    size_t lead = 0;
};

// At `now`, when the card is down to its low-water mark: the stale frames
// dropped, then the next frame if it is due (in a stream, or once it has
// waited the margin, or within the silence that would be handed over
// before it has).
Pick pickNext(SimAlsaRun& run, snd_pcm_t* pcm, const Player& p, uint64_t now)
{
    Pick pick;
    std::lock_guard<std::mutex> hold(run.lock);
    uint64_t oldest = 0;
    bool due = false;
    if (simHwDropStale(&run.hw, now, simFrameNanos + p.margin, &oldest) > 0) {
        const uint64_t at = oldest + p.margin;
        due = p.streaming || now >= at;
        if (!due && p.plan.clocked && at - now < p.chunkNanos) {
            pick.lead = static_cast<size_t>((at - now) * simCardRate / 1000000000ull);
            due = true;
        }
    }
    pick.have = due && simPlaybackQueueTake(run.hw.playback, &pick.frame, &pick.written);
    SimHwStats& s = run.hw.stats;
    s.cardPlayDelayNanos = simCardDelayNanos(pcm);
    s.cardPlayDelayMaxNanos = std::max(s.cardPlayDelayMaxNanos, s.cardPlayDelayNanos);
    return pick;
}

// Hands the pick to the card. False when the card fails for good or the
// run ends first (`*whole` false then).
bool handOver(SimAlsaRun& run, snd_pcm_t* pcm, const Player& p, const Pick& pick, bool* whole)
{
    static const std::array<int16_t, audioFrameSamples> silence{};
    if (pick.have && pick.lead > 0 && !simCardWrite(run, pcm, silence.data(), whole, pick.lead))
        return false;
    return simCardWrite(run, pcm, pick.have ? pick.frame.samples.data() : silence.data(), whole,
                        pick.have ? audioFrameSamples : p.plan.silence);
}

// When the first sample of what was handed over at `now` sounds: once the
// card has played what was ahead of it.
uint64_t soundsAt(snd_pcm_t* pcm, uint64_t now)
{
    const uint64_t after = monotonicNanos();
    const uint64_t ahead = simCardDelayNanos(pcm);
    return std::max(now, ahead >= simFrameNanos ? after + ahead - simFrameNanos : after);
}

// The figures and lines of what the card now has. False when the
// recording cannot be written.
bool account(SimAlsaRun& run, Player& p, const Pick& pick, uint64_t sounds)
{
    std::lock_guard<std::mutex> hold(run.lock);
    SimHwStats& s = run.hw.stats;
    if (pick.have) {
        // Silence inside the stream, now known: an underrun for each frame's worth begun.
        uint64_t silentFrames = 0;
        if (p.started) {
            silentFrames = (p.silentSamples + pick.lead + audioFrameSamples - 1) / audioFrameSamples;
            p.silentSamples = 0;
        }
        p.started = true;
        if (!simHwPlayed(&run.hw, pick.frame, pick.written, sounds, silentFrames))
            return false;
        s.playLatencyNanos = sounds - std::min(sounds, pick.written);
        s.playLatencyMaxNanos = std::max(s.playLatencyMaxNanos, s.playLatencyNanos);
        s.playPeak = simFramePeak(pick.frame.samples.data());
    } else if (p.started) {
        p.silentSamples += p.plan.silence;   // underruns only once a frame follows, not the stream's end
    }
    simHwWriteStats(&run.hw);
    return true;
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
bool playLoop(SimAlsaRun& run, snd_pcm_t* pcm, uint64_t margin)
{
    Player p;
    p.plan = simCardPlan(pcm);
    p.margin = margin;
    p.chunkNanos = p.plan.silence * 1000000000ull / simCardRate;
    const uint64_t t0 = monotonicNanos();
    for (uint64_t k = 1; !simStopRequested(); ++k) {
        if (!simCardWaitForRoom(run, pcm, p.plan.room))
            return simStopRequested();
        const uint64_t now = monotonicNanos();
        const Pick pick = pickNext(run, pcm, p, now);
        // Counted once the card has the whole frame: a frame cut short by
        // the end of the run was not played.
        bool whole = false;
        if (!handOver(run, pcm, p, pick, &whole))
            return !whole && simStopRequested();
        const uint64_t sounds = soundsAt(pcm, now);
        p.streaming = pick.have;
        if (!account(run, p, pick, sounds))
            return false;
        // A card with a clock keeps the time itself.
        if (!p.plan.clocked)
            pace(t0, k);
    }
    return true;
}

// Opens the PCMs the run uses; false (with the message) when one cannot be.
bool openCard(SimAlsaRun& run, SimAlsaUse use, snd_pcm_t** capturePcm, snd_pcm_t** playPcm)
{
    return (use == SimAlsaUse::play || (*capturePcm = simCardOpen(run.device, SND_PCM_STREAM_CAPTURE))) &&
           (use == SimAlsaUse::capture || (*playPcm = simCardOpen(run.device, SND_PCM_STREAM_PLAYBACK)));
}

// Runs the capture, the player or both (the capture in a thread of its
// own) until the run ends; the process's exit status.
int runLoops(SimAlsaRun& run, snd_pcm_t* capturePcm, snd_pcm_t* playPcm, uint64_t margin)
{
    bool captureFailed = false, played = true;
    if (capturePcm && playPcm) {
        std::thread capturer(captureLoop, std::ref(run), capturePcm, &captureFailed);
        played = playLoop(run, playPcm, margin);
        if (!played)
            raise(SIGTERM);   // ends the capture thread too
        capturer.join();
    } else if (playPcm) {
        played = playLoop(run, playPcm, margin);
    } else {
        captureLoop(run, capturePcm, &captureFailed);
    }
    return played && !captureFailed ? 0 : 1;
}

}   // namespace

bool simAlsaAvailable() { return true; }

int simAlsaHwRun(const SimAudioHwOptions& options)
{
    SimAlsaRun run;
    run.device = options.alsaDevice;
    run.hw.stats.card = true;
    if (!simHwOpen(&run.hw, options.outWav))
        return 1;
    snd_pcm_t* capturePcm = nullptr;
    snd_pcm_t* playPcm = nullptr;
    int status = 1;
    if (openCard(run, options.alsaUse, &capturePcm, &playPcm)) {
        simCatchStop();
        if (playPcm && !simCardPrime(run, playPcm)) {
            status = simStopRequested() ? 0 : 1;
        } else {
            simSkipBacklog(run.hw.playback);
            run.hw.stats.captureT0Nanos = monotonicNanos();
            simHwWriteStats(&run.hw);
            printf("%s\n", simAlsaStartedLine(options).c_str());
            fflush(stdout);
            status = runLoops(run, capturePcm, playPcm, options.playDelayNanos);
            std::lock_guard<std::mutex> hold(run.lock);
            simHwWriteStats(&run.hw);
        }
    }
    // The one way out: the card's PCMs closed (the sound still queued for
    // playback dropped), the logs and the recording closed.
    if (playPcm) {
        snd_pcm_drop(playPcm);
        snd_pcm_close(playPcm);
    }
    if (capturePcm)
        snd_pcm_close(capturePcm);
    simHwClose(&run.hw);
    return status;
}

#endif
