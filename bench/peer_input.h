// The audio both systems of the comparison carry: whole frames of a WAV
// file or of the built-in test signal, written to a WAV file for the demo.
#pragma once

#include "bench/peer_run.h"

#include <string>

// `seconds` of `inWav` (null: the test signal), repeated as needed, into
// `work`/input.wav; each frame marked with its number when `marked`. False
// after a message.
bool peerMakeInput(const char* inWav, unsigned long seconds, const std::string& work, bool marked, PeerInput* input);
