// The frames of a demo run, one record per frame and Encoder: what became
// of each captured frame (played or lost) and of each frame played that was
// never captured or was played again, with its times; and the table of them
// (--csv) for those who plot their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A line of the player's log (boardsim/hw/audio_hw.h, simHwPlayedPath).
struct SimPlayedFrame {
    uint32_t tick;        // play tick from the first, underruns included: its place in the WAV file
    uint32_t sequence;    // from the frame's header
    uint64_t writtenNs;   // the Encoder's write-frame (CLOCK_MONOTONIC)
    uint64_t playedNs;    // its play-out
};
// Empty when the log cannot be read.
std::vector<SimPlayedFrame> simDemoReadPlayed(const std::string& path);

// A line of the player's log of stale frames (simHwDroppedPath).
struct SimDroppedFrame {
    uint32_t sequence;
    uint64_t writtenNs;   // the Encoder's write-frame
    uint64_t tickNs;      // the play tick at which it was dropped
};
std::vector<SimDroppedFrame> simDemoReadDropped(const std::string& path);

// queued: captured, still in the Encoder's playback queue when the run ended (not yet played).
// The capture's log of overruns (simHwOverrunsPath): the sequence numbers
// no frame was captured for.
std::vector<uint32_t> simDemoReadOverruns(const std::string& path);

enum class SimFrameFate { played, lost, injected, repeated, queued };

struct SimDemoFrame {
    uint32_t sequence = 0;
    SimFrameFate fate = SimFrameFate::lost;
    bool captured = true;     // its sequence number is one the Decoder captured
    uint64_t writtenNs = 0;   // 0 for a lost or queued frame
    uint64_t playedNs = 0;
};

// The sequence numbers of the frames captured: the capture hardware numbers
// every frame time, so a frame an overrun kept out of the ring (its
// sequence number in `overruns`) leaves a gap. Ascending.
std::vector<uint32_t> simDemoCapturedSequences(uint64_t captured, const std::vector<uint32_t>& overruns);

// In sequence order, each captured frame at its first play, or not yet
// played (its sequence number in `queued`: still waiting in the playback
// queue), or lost, each later play of it following as repeated; then the
// frames played that were never captured, in the order played (a second
// play of one of those is repeated too).
std::vector<SimDemoFrame> simDemoFrames(const std::vector<uint32_t>& captured,
                                        const std::vector<SimPlayedFrame>& played, const std::vector<uint32_t>& queued);
// The same for frames captured without an overrun (0 to captured - 1), none queued.
std::vector<SimDemoFrame> simDemoFrames(uint64_t captured, const std::vector<SimPlayedFrame>& played);

// The capture's frame time in nanoseconds: 192 ms, or shorter or longer
// when the Decoder's capture clock runs apart (the Decoder's frame_ns);
// set by the report before it reckons any tick.
extern double simDemoCapturePeriodNanos;

// The moment frame `sequence` was whole in the capture (its 1536th sample),
// CLOCK_MONOTONIC: captureT0 + (sequence + 1) frame times.
uint64_t simDemoCaptureTick(uint64_t captureT0, uint32_t sequence);

inline constexpr const char* simDemoCsvHeader = "encoder,sequence,capture_tick_ms,write_frame_ms,play_out_ms,status";

// Writes the header and a row per record of each Encoder (numbered from 1),
// times in ms since the capture started, empty where a frame has none (a
// lost frame's write and play-out, a frame never captured's tick). False,
// with the reason in `error`, when the file cannot be written whole.
bool simDemoWriteCsv(const std::string& path, uint64_t captureT0,
                     const std::vector<std::vector<SimDemoFrame>>& encoders, std::string* error);
