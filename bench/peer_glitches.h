// Glitches over an impaired network, counted from what a receiver handed
// out: which frame each handed-out frame was (a mark stamped into the
// audio), and when. For the GStreamer receiver, whose output is a plain
// stream of samples with no sequence numbers of ours in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Frame k carries k in its first samples (peerMarkFrames), each an A-law
// level, so the mark passes the A-law round trip of any encoder unchanged;
// a third sample checks the other two, so that silence or other audio is not
// taken for a frame.
inline constexpr size_t peerMarkSamples = 3;
inline constexpr uint32_t peerMostMarkedFrames = 65536;

// Stamps each whole frame of `samples` (frameSamples each) with its index.
// False when there are more frames than a mark can tell apart.
bool peerMarkFrames(std::vector<int16_t>* samples, size_t frameSamples);
// The index a frame was stamped with; none for a frame without a valid mark.
std::optional<uint32_t> peerReadMark(const int16_t* frame);

// A frame the receiver handed out: its index and the moment, in ms on any clock.
struct PeerHandOut {
    uint32_t frame = 0;
    double atMs = 0;
};

// What became of the captured frames, counted as an audio device that
// queues would see it, fed the receiver's output: it plays each frame
// handed to it one frame time after the one before, or at once when it has
// run dry; as the daemons' --player queue does.
struct PeerGlitches {
    size_t played = 0;        // frames handed out at least once
    size_t neverPlayed = 0;   // frames never handed out
    // Frame times of silence: each time the device ran dry, the frame times
    // it waited for the next frame, less the allowance, rounded up. A frame
    // missing from a steady stream is one.
    size_t underruns = 0;
    size_t repeated = 0;             // hand-outs of a frame already handed out (played again)
    std::vector<double> delayMs;     // per frame played, its first play-out minus its capture tick
    std::vector<double> handOutMs;   // per frame played, its first hand-out minus its capture tick
};

// The hand-outs in the order they came; `captureTickMs[k]` is frame k's
// capture tick on the same clock, and there are captureTickMs.size()
// frames. A hand-out of an index beyond them counts as repeated. A frame
// up to `allowanceMs` late keeps the device going (the stamp's own noise).
PeerGlitches peerCountGlitches(const std::vector<PeerHandOut>& handOuts, const std::vector<double>& captureTickMs,
                               double frameMs, double allowanceMs);

// The counts the demo's report gives for the run of its one Encoder.
struct PeerDemoCounts {
    unsigned long long lost = 0, repeated = 0, underruns = 0, droppedByPlayer = 0, droppedLate = 0, stoodIn = 0;
    unsigned long long networkLost = 0, networkDatagrams = 0;
    bool network = false;   // the report had a line for the network model
    std::string machine;    // its line about the machine's own wake-ups; empty when none
};
// False when the report lacks the lines of the frames' counts.
bool peerParseDemoReport(const std::string& report, PeerDemoCounts* counts);

// One system's glitches over a modelled network, counted alike for both
// (how each count is taken for each system: README, "Over the same
// impaired network").
struct PeerGlitchCounts {
    bool measured = false;
    unsigned long long networkPackets = 0;   // datagrams the forwarder took from the sender
    unsigned long long networkLost = 0;      // of them, lost by the model: no margin brings them back
    unsigned long long neverPlayed = 0;      // captured frames never played
    unsigned long long underruns = 0;        // slots of the output device with no frame at its time
    unsigned long long droppedLate = 0;      // frames that reached the receiver and were let go as too late
    unsigned long long repeated = 0;         // frames played a second time
    // Of them, those played in the slot of a frame that never came, so that
    // the device kept its clock: a lost frame's cost, like an underrun.
    unsigned long long stoodIn = 0;
    std::string machine;   // the demo's own line about the machine's wake-ups
};

// No glitch but those the network's own losses make: every frame that
// reached the receiver played once and in time.
bool peerGlitchFree(const PeerGlitchCounts& c);
// The frame times heard wrong beyond the network's own losses, counted
// alike for both systems: frames dropped as late, repeats that stood in
// for no lost frame, and the frame times of silence (underruns) and of
// stand-ins beyond the frames the network lost. 0 for a glitch-free run.
unsigned long long peerGlitchCount(const PeerGlitchCounts& c);
