// The forwarder that applies the network model (boardsim/net/net_model.h):
// a process of its own in the namespace between the units, holding a
// packet socket on the interface that faces the Decoder and one on the
// interface that faces the Encoders. Each Ethernet frame passes on whole
// and unchanged (its addresses, its checksum state): the Decoder's IPv4
// frames when the model says and as often as it says, or never; the
// fragments of a datagram share its fate. Everything else (ARP, the
// Encoders' side) passes at once.
#pragma once

#include "boardsim/net/net_model.h"

#include <cstdint>
#include <string>

struct NetForwardOptions {
    std::string decoderSide;   // the interface facing the Decoder
    std::string encoderSide;   // the interface facing the Encoders
    std::string name;          // the profile as given, for the start-up line
    NetProfile profile;
    uint64_t seed = 1;
    std::string countsPath;   // written when it stops
};

// What the forwarder saw and did.
struct NetForwardCounts {
    NetCounts model;           // per datagram, from the Decoder's side
    uint64_t frames = 0;       // IPv4 frames from the Decoder's side, fragments each counted
    uint64_t other = 0;        // other frames from the Decoder's side, passed at once
    uint64_t back = 0;         // frames from the Encoders' side, passed at once
    uint64_t sendErrors = 0;   // frames the kernel would not take
    uint64_t unreadable = 0;   // frames too large for the buffer, or failed reads
};

// The line the forwarder prints once both sockets are open.
inline constexpr const char* netForwardUpLine = "network model: forwarding";

// Runs in the calling process (a child in the hub's namespace) until
// SIGTERM or SIGINT, then passes on at once whatever is still waiting, in
// order, writes its counts and returns 0; 1 after a message when a socket
// cannot be opened or the counts cannot be written.
int netForwardRun(const NetForwardOptions& options);

bool netWriteCounts(const std::string& path, const NetForwardCounts& c);
// False when the file is missing or incomplete.
bool netReadCounts(const std::string& path, NetForwardCounts* c);
