// The network the GStreamer pipeline crosses in the comparison over an
// impaired network: the sender in one namespace, the receiver in another,
// and between them the simulator's forwarder with its network model, laid
// out as the demo lays out a Decoder and its Encoder (boardsim/units/netns.h).
#pragma once

#include "boardsim/net/net_forward.h"
#include "boardsim/units/netns.h"
#include "boardsim/units/unit_process.h"

#include <cstdint>
#include <string>

// What the comparison over a network sets, for both systems alike.
struct PeerNetOptions {
    std::string profileText;   // as given to --network; empty: loopback, no model
    NetProfile profile;
    uint64_t seed = 1;
    unsigned marginMs = 40;    // the daemons' play-out margin, and GStreamer's jitter buffer latency
    bool queuePlayer = true;   // the Encoder's player plays every frame it is handed (--player queue)
};

// The run's namespaces are named with this prefix, then the driver's
// process id, so that those a killed run left are found again.
inline constexpr const char* peerNetnsPrefix = "tbpeer";
inline constexpr const char* peerSenderAddress = "192.168.0.162";
inline constexpr const char* peerReceiverAddress = "192.168.0.161";

struct PeerNetwork {
    SimNetUnit sender, receiver;
    std::string hub;
    SimUnitProcess forwarder;
    std::string log, countsPath;
    bool made = false;
};

// Removes namespaces left by a killed run, makes the three namespaces and
// starts the forwarder in the hub; false after a message, with whatever
// was made removed again.
bool peerNetworkUp(const PeerNetOptions& options, const std::string& work, PeerNetwork* net);
// Stops the forwarder (which then passes on what still waits), reads its
// counts into `counts` (when given; false when it left none) and removes
// the namespaces. Safe to call twice, and on a network not made.
bool peerNetworkDown(PeerNetwork* net, NetForwardCounts* counts);
