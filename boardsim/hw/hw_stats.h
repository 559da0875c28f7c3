// The figures of a hardware model's run, as the model keeps them and as
// another process (the unit, the demo, a test, a benchmark) reads them back.
// On the board they are the stats file, "key value" lines rewritten at
// every tick: README gives its keys and scripts read it, so its text stays.
#pragma once

#include <cstdint>
#include <string>

struct AudioRing;

inline constexpr uint64_t simFrameNanos = 192000000;   // 1536 samples at 8000 Hz

inline constexpr const char* simHwStatsPath = "/sim/hw_stats";

struct SimHwStats {
    uint64_t captureT0Nanos = 0;   // capture_t0_ns: when the capture began
    uint64_t frameNanos = simFrameNanos;
    uint64_t captured = 0;
    uint64_t overruns = 0;    // frame times whose frame found the capture ring full
    uint64_t handedOut = 0;   // handed_out: frames the device took from the capture ring
    uint64_t played = 0;
    uint64_t underruns = 0;
    uint64_t dropped = 0;         // write-frames the full playback queue refused
    uint64_t playerDropped = 0;   // stale frames the player dropped
    uint64_t written = 0;         // write-frames, queued or dropped
    uint64_t captureDone = 0;     // 1 once a capture of a set length has ended
    // The card's, kept by the model on an ALSA device alone; its lines follow
    // the others, and `card` says whether the file has them.
    bool card = false;
    uint64_t cardOverruns = 0;    // the card's capture buffer overran (samples lost)
    uint64_t cardUnderruns = 0;   // the card's playback buffer ran dry
    uint64_t cardCaptureDelayNanos = 0;
    uint64_t cardPlayDelayNanos = 0;   // last measured: from a frame's take to its sound
    uint64_t cardPlayDelayMaxNanos = 0;
    // From a frame's write-frame to its sound: the wait in the queue and the
    // card's delay, of the last frame played and the longest.
    uint64_t playLatencyNanos = 0;
    uint64_t playLatencyMaxNanos = 0;
    // The peak sample of the last frame captured and of the last played.
    uint64_t capturePeak = 0;
    uint64_t playPeak = 0;
};

// Rewrites the attached board's stats file (whole, renamed into place, so
// that a reader never sees half of it); false when it cannot be written.
bool simWriteHwStats(const SimHwStats& stats);
// The figures in the stats file at `path` (a board's DIR + simHwStatsPath);
// a figure the file lacks (all of them when there is no file yet) reads 0.
SimHwStats simReadHwStats(const std::string& path);

// Maps one of the audio files (simCaptureRingPath, simPlaybackQueuePath) of
// the board at `board`, attaching it; false when it cannot be.
bool simHwMapBoardRing(const std::string& board, const char* file, AudioRing* ring);
