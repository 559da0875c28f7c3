// The audio frame that the audio frame device moves, and whose compressed
// form, its first 1544 bytes, is one datagram of the talkback link.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t audioFrameSamples = 1536;
inline constexpr size_t audioHeaderBytes = 4;
inline constexpr size_t compressedFrameBytes = audioHeaderBytes + audioFrameSamples + 4;   // 1544

struct AudioFrame {
    std::array<uint8_t, audioHeaderBytes> header;   // the device's own; carried unchanged
    std::array<int16_t, audioFrameSamples> samples; // processor byte order
};

static_assert(sizeof(AudioFrame) == 3076);
static_assert(offsetof(AudioFrame, header) == 0);
static_assert(offsetof(AudioFrame, samples) == 4);
static_assert(compressedFrameBytes == 1544);
