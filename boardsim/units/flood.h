// A bounded flood of the Encoder's talkback port: a simulated Encoder unit
// on loopback receives the peer's real frames among stranger, runt and
// oversize datagrams at a set rate, and the run reports what was played.
#pragma once

struct SimFloodOptions {
    double rate = 50000;                     // flood datagrams a second (strangers, runts, oversize, in turn)
    double seconds = 20;                     // how long the flood lasts
    double framesPerSecond = 1000.0 / 192;   // the peer's real frames, at the link's own rate by default
};

inline constexpr double simFloodMaxRate = 200000;
inline constexpr double simFloodMaxSeconds = 120;

// Runs the flood and prints the report. 0 when every real frame was played
// once, 1 when one was lost or the unit failed, 2 for bad options.
int simRunFlood(const SimFloodOptions& options);
