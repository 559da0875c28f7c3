// The system's side of the peer comparison: `boardsim demo` on loopback with
// the input, its two daemons' CPU time read from outside while the audio streams.
#pragma once

#include "bench/peer_network.h"
#include "bench/peer_run.h"

#include <string>
#include <vector>

// Runs the simulator at `boardsim`; boards, logs and the output go under `work`.
// `realtime`: the units at real-time priority where the machine allows it
// (boardsim demo's default), else at normal priority (--no-realtime).
// With `over` naming a network profile, the demo runs across network
// namespaces with that model between the units (--netns --network), at
// its margin and with its player, and the run's glitches come from the
// demo's report: a frame lost or late is then no failure of the run.
// The command that runs the daemon alone on the board in `board`: the
// talkbackd-sim beside the simulator when it is built (the daemon's own
// program, as on the board), else `boardsim daemon`.
std::vector<std::string> peerDaemonCommand(const std::string& boardsim, const std::string& board);

PeerRun peerRunTalkbackd(const PeerInput& input, const std::string& boardsim, const std::string& work,
                         bool realtime = true, const PeerNetOptions* over = nullptr);
