// The tables of the comparison on loopback: streaming (latency, CPU,
// wake-ups, exactness), what each process holds and costs with no audio,
// and the start-up.
#pragma once

#include "bench/peer_idle.h"
#include "bench/peer_run.h"
#include "bench/peer_startup.h"

#include <string>

void peerPrintTable(const PeerInput& input, const PeerRun& ours, const PeerRun& peer, const std::string& loadAtStart,
                    bool realtime);

// Memory, code and the cost of waiting with no audio, beside the streaming
// figures. `boardDaemon`: the board's own talkbackd build, when there is one;
// `daemonProgram`: the program the daemons started on their own ran as.
void peerPrintCosts(const PeerRun& ours, const PeerRun& peer, const PeerIdle& idleOurs, const PeerIdle& idlePeer,
                    double idleSeconds, const std::string& boardDaemon, const std::string& daemonProgram);

void peerPrintStartup(const PeerStartup& ours, const PeerStartup& peer);
