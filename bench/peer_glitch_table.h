// The table of the comparison over a modelled network (or at a given
// margin): the glitches each system had, and one line a run a script can read.
#pragma once

#include "bench/peer_network.h"
#include "bench/peer_run.h"

#include <string>

// `ours` or `peer` is null when that system did not run.
void peerPrintGlitchTable(const PeerInput& input, const PeerNetOptions& o, const PeerRun* ours, const PeerRun* peer,
                          const std::string& loadAtStart);
