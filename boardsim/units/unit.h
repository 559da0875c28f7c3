// One simulated unit on the machine's sound card: a board (made for the run
// or given), its peer stored, the audio hardware on an ALSA device and the
// daemon, a line of figures a second, and a summary when it is stopped.
#pragma once

#include <cstdint>
#include <string>

struct SimUnitOptions {
    bool decoder = true;
    std::string peer;   // stored as the board's PEER_IP
    std::string alsaDevice = "default";
    std::string board;                     // empty: a temporary board, removed at the end
    bool realNetwork = false;              // a peer off loopback from the machine's own network
    double seconds = 0;                    // 0: until SIGINT or SIGTERM
    uint64_t playMarginNanos = 40000000;   // an Encoder's stream starts with a frame that has waited this long
};

// The peak of a frame as a level meter: "level  -12 dBFS [########..]",
// a cell each 6 dB from -60 dBFS to -6, or "level silent".
std::string simLevelMeter(unsigned long long peak);

// Returns the exit status: 0 after a clean stop, 1 when a part failed, 2
// when the options cannot be used.
int simRunUnit(const SimUnitOptions& options);
