// The audio frame that the audio frame device moves, and whose compressed
// form, its first 1544 bytes, is one datagram of the talkback link.
#pragma once

#include "board/audio_frame_device.h"

inline constexpr size_t compressedFrameBytes = audioHeaderBytes + audioFrameSamples + 4;   // 1544

static_assert(compressedFrameBytes == 1544);
