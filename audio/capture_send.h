// The Decoder's capture-and-send thread.
#pragma once

#include "audio/audio_frame.h"

#include <cstddef>

// Compresses the frame's samples in place to A-law codes in bytes 4-1539;
// returns the length of the datagram to send (1544).
size_t compressFrame(AudioFrame* frame);

// Thread entry; the argument is the sending UdpEndpoint. Never returns.
void* captureAndSend(void* endpoint);
