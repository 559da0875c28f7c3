// Starting a simulated unit's daemon.
#pragma once

// Held (flock) by the daemon running on a board, for its whole run.
inline constexpr const char* simDaemonLockPath = "/sim/daemon.lock";

#include <string>

// Stores a unit's PEER_IP (and, for multicast, MULTICAST_TTL 1) on board
// `dir` through the board's guarded settings access, in a child process
// (`program` names it, its output goes to `logPath`) that maps the board's
// FPGA window as every process on a board does; true once PEER_IP reads
// back as stored. A margin other than 0 is stored as the Encoder's
// PLAYOUT_MARGIN_MS: the simulated device's, so that the daemon knows it as
// it would a board's.
bool simStorePeer(const char* program, const std::string& dir, const std::string& logPath, const std::string& peer,
                  bool multicast, uint64_t playMarginNanos = 0);

// Starts the daemon on the attached board, unless one runs there already
// or its peer lies outside loopback while it would run in the machine's
// own network namespace (a message and status 2).
// realNetwork: the unit may send off loopback from the machine's own network.
int simRunDaemon(bool realNetwork = false);
