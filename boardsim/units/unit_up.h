// When an Encoder daemon is up: its receiving endpoint bound and its
// receive loop begun, which the simulator sees on the board's audio device
// (its set-up requests after the bind); and, when the bind failed,
// who holds the port.
#pragma once

#include "boardsim/units/unit_process.h"

#include <csignal>
#include <cstdint>
#include <string>

// The Encoder's set-up requests on the audio device after its bind, before
// its receive loop, as the board's request log (sim/audio_requests) holds
// them: 13, 11, 12, 11.
inline constexpr const char* simReceiveLoopBegun = "13\n11\n12\n11\n";

enum class SimUnitUp { up, ended, portTaken, timedOut, interrupted };

// Waits until the Encoder daemon on `board` has begun its receive loop; when
// it ends first, tells a failed bind (its log names it) from any other end.
SimUnitUp simEncoderWaitUp(SimUnitProcess* daemon, const std::string& board, const std::string& daemonLog,
                           double seconds, const volatile sig_atomic_t* interrupted);

// "PID (NAME)" of each process in this network namespace holding a UDP
// socket bound to `port`, comma-separated; empty when none is found.
std::string simUdpPortHolders(uint16_t port);

// The plain message for a port taken: which port, by whom when known, and
// what to do about it ("program: the Encoder cannot bind UDP port 49500 ...").
std::string simPortTakenMessage(const char* program, uint16_t port, const char* besideIt);
