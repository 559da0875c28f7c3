// The sound card side of the model on an ALSA device (boardsim/hw/alsa_hw):
// opening a PCM at the board's format, reading and writing whole frames,
// recovering from the card's xruns, starting playback and meeting the card
// at its low-water mark. Built only with libasound (TB_HAVE_ALSA).
#pragma once

#include "boardsim/hw/hw_common.h"

#include <alsa/asoundlib.h>
#include <cstdint>
#include <mutex>
#include <string>

inline constexpr unsigned simCardRate = 8000;

// The model's run, shared by its capture thread and its player.
struct SimAlsaRun {
    std::mutex lock;   // guards hw (its figures, the capture ring's pushes, the logs and the stats file)
    SimHwBoard hw;
    std::string device;
};

// Opened with ALSA's resampling allowed (a plug device converts the rate),
// at exactly 8000 Hz mono 16-bit, or refused with the reason.
snd_pcm_t* simCardOpen(const std::string& device, snd_pcm_stream_t stream);
// The delay the card reports (the sound it holds), 0 when it reports none.
uint64_t simCardDelayNanos(snd_pcm_t* pcm);
// The peak (absolute) sample of a frame.
uint32_t simFramePeak(const int16_t* samples);

// One whole frame from the card; false when the run ends first (or the
// card fails for good, with a message). A card overrun loses samples:
// counted, and the frame is read again from the recovered stream.
bool simCardRead(SimAlsaRun& run, snd_pcm_t* pcm, int16_t* samples);
// `count` samples (a whole frame unless given) to the card: false when the
// card fails for good, or the run ends first (`*whole` false then).
bool simCardWrite(SimAlsaRun& run, snd_pcm_t* pcm, const int16_t* samples, bool* whole,
                  size_t count = audioFrameSamples);

// Plays silence until the card is running and has played some of it: a
// card (or a sound server) can take a second to start, and a frame that
// waited that long in the queue would be stale. False, with a message, when
// it fails or does not start within 10 s.
bool simCardPrime(SimAlsaRun& run, snd_pcm_t* pcm);
// Waits until the card has `room` samples free (the sound it still holds
// is down to its low-water mark), so that the next frame is taken from the
// queue as late as it can be; false when the card fails for good or the
// run ends. A PCM without a clock always has room (the player paces it).
bool simCardWaitForRoom(SimAlsaRun& run, snd_pcm_t* pcm, snd_pcm_uframes_t room);

// How the player meets the card, learnt once it is primed.
struct SimCardPlan {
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
SimCardPlan simCardPlan(snd_pcm_t* pcm);
