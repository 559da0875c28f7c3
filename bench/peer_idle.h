// Each system with no audio: the sending and the receiving process started
// as they would be, nothing to send, for a stretch of seconds; their CPU,
// wake-ups and peak resident set over it.
#pragma once

#include "bench/peer_run.h"

#include <string>

struct PeerIdle {
    PeerProcessFigures send, receive;   // cpu: seconds per second of the stretch
    std::string failure;                // empty when measured
};

// The Decoder and the Encoder daemon, each started by `boardsim daemon` on a
// board of its own under `work`, peers on loopback, no hardware model: the
// capture never fills and no datagram comes.
PeerIdle peerIdleTalkbackd(const std::string& boardsim, const std::string& work, double seconds, bool realtime);

// The GStreamer sender reading a pipe nothing is written to, the receiver
// listening on a port nothing is sent to.
PeerIdle peerIdleGstreamer(const std::string& work, double seconds, bool realtime);
