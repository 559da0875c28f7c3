// One simulated unit on the machine's sound card: a board (made for the run
// or given), its peer stored, the audio hardware on an ALSA device and the
// daemon, a line of figures a second, and a summary when it is stopped.
#pragma once

#include <string>

struct SimUnitOptions {
    bool decoder = true;
    std::string peer;                       // stored as the board's PEER_IP
    std::string alsaDevice = "default";
    std::string board;                      // empty: a temporary board, removed at the end
    bool realNetwork = false;               // a peer off loopback from the machine's own network
    double seconds = 0;                     // 0: until SIGINT or SIGTERM
};

// Returns the exit status: 0 after a clean stop, 1 when a part failed, 2
// when the options cannot be used.
int simRunUnit(const SimUnitOptions& options);
