// The board's audio frame device /dev/codec_audioB: whole frames in
// (capture) and out (playback), through plain request numbers. The driver's
// contract, shared by its callers and the simulated board's model of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t audioFrameSamples = 1536;
inline constexpr size_t audioHeaderBytes = 4;

// Passed by address with read-frame and write-frame.
struct AudioFrame {
    std::array<uint8_t, audioHeaderBytes> header;   // the device's own; carried unchanged
    std::array<int16_t, audioFrameSamples> samples; // processor byte order
};

static_assert(sizeof(AudioFrame) == 3076);
static_assert(offsetof(AudioFrame, header) == 0);
static_assert(offsetof(AudioFrame, samples) == 4);

// Request numbers, not encoded with direction or size.
inline constexpr unsigned long AUDIO_REQ_WRITE_FRAME = 1;
inline constexpr unsigned long AUDIO_REQ_READ_FRAME = 2;
inline constexpr unsigned long AUDIO_REQ_SETUP_11 = 11;
inline constexpr unsigned long AUDIO_REQ_SETUP_12 = 12;
inline constexpr unsigned long AUDIO_REQ_SETUP_13 = 13;

// The node's number, with which the daemon makes it when it is missing.
inline constexpr unsigned audioDeviceMajor = 252;
inline constexpr unsigned audioDeviceMinor = 0;
