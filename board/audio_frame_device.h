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
    std::array<uint8_t, audioHeaderBytes> header;     // the device's own; carried unchanged
    std::array<int16_t, audioFrameSamples> samples;   // processor byte order
};

static_assert(sizeof(AudioFrame) == 3076);
static_assert(offsetof(AudioFrame, header) == 0);
static_assert(offsetof(AudioFrame, samples) == 4);

// Request numbers, not encoded with direction or size.
inline constexpr unsigned long AUDIO_REQ_WRITE_FRAME = 1;   // hands a frame to the playback path
inline constexpr unsigned long AUDIO_REQ_READ_FRAME = 2;    // fills a frame from the capture path

// The set-up requests carry no data (argument 0). What each does inside the
// driver is the driver's own; the contract fixes their numbers and the order
// in which each role issues them before the first frame moves (Decoder:
// common, common, common, beforeFrames; Encoder: common, playback, common,
// beforeFrames, common). A set-up request is nothing else than one of these.
enum class AudioSetupRequest : unsigned long {
    common = 11,         // both roles, several times: the first set-up request of each
    beforeFrames = 12,   // both roles, once, after a common one: the last new request before frames move
    playback = 13,       // the playing unit's (the Encoder's) alone, once, between its common ones
};

// The node's number, with which the daemon makes it when it is missing.
inline constexpr unsigned audioDeviceMajor = 252;
inline constexpr unsigned audioDeviceMinor = 0;
