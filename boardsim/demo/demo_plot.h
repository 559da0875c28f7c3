// The picture of a demo run, an SVG file beside the output WAV: a stretch
// of the input as captured on the Decoder and of the output as the Encoder
// played it, on the same clock, and each frame's latency over the run with
// the frames lost and the underruns marked.
#pragma once

#include "boardsim/demo/demo_frames.h"

#include <cstdint>
#include <span>
#include <string>

struct SimDemoPicture {
    std::string title;                    // the run, in words
    std::string outputName;               // the output WAV, as its chart names it
    std::span<const int16_t> input;       // the captured source: sample i at i / 8000 s after the capture started
    std::span<const int16_t> output;      // the WAV as played, from its first frame's play-out on
    uint64_t captureT0 = 0;               // CLOCK_MONOTONIC
    uint64_t firstPlayNs = 0;             // the first played frame's play-out; 0: nothing played
    uint64_t captured = 0;                // frames captured
    std::vector<SimDemoFrame> frames;     // simDemoFrames
    std::vector<uint32_t> afterSilence;   // sequence numbers of frames played after an underrun's silence
    std::vector<uint32_t> dropped;        // sequence numbers of frames the player dropped as stale (not lost)
    std::string figures;                  // the verdict and key figures, under the title ("result ok; lost 0; ...")
    double marginMs = 0;                  // the play-out margin, drawn as a line; 0: none
};

// The waveform charts' stretch, in seconds since the capture started: from
// 0.95 s (the built-in test signal changes from one tone to two at 1 s) to
// 50 ms after that change was played, `delay` (capture to play-out of a
// sample) later; 150 ms at least, a second at most. From the start when the
// capture is too short for that.
struct SimDemoStretch {
    double from, to;
};
SimDemoStretch simDemoPictureStretch(double capturedSeconds, double delay);

std::string simDemoPictureSvg(const SimDemoPicture& picture);

// The frames played after silence: where the play ticks of the player's
// log skip one or more.
std::vector<uint32_t> simDemoAfterSilence(const std::vector<SimPlayedFrame>& played);

// OUT.svg beside OUT.wav (".svg" appended to a name without ".wav").
std::string simDemoPicturePath(const std::string& wavPath);

// Writes the picture; false with the reason in `error`.
bool simDemoWritePicture(const std::string& path, const SimDemoPicture& picture, std::string* error);
