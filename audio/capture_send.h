// The Decoder's capture-and-send thread.
#pragma once

#include "audio/audio_frame.h"

#include <cstddef>

// Compresses the frame's samples in place to A-law codes in bytes 4-1539;
// returns the length of the datagram to send (1544).
size_t compressFrame(AudioFrame* frame);

// The thread's first line, ">>407... ", as the board's logs have always
// shown it: whoever watches the daemon's output (the simulator's demo, the
// tests) takes it as the sign that the capture thread has begun.
inline constexpr const char* captureStartedLine = ">>407... ";

// Thread entry; the argument is the sending UdpEndpoint. Never returns.
void* captureAndSend(void* endpoint);
