// The shared files behind the simulated audio frame device: a capture ring
// that the hardware model (or a test) fills and the device drains, and a
// playback queue that the device fills and the hardware model drains.
//
// Capture ring positions are the FPGA's own FIFO pointers: the producer
// advances FPGA_AUDIO_FIFO_PTR_A, the device's read-frame advances
// FPGA_AUDIO_FIFO_PTR_B, and both keep the fill count's low byte equal to
// the number of waiting frames. Playback positions live in the queue file.
//
// Slots keep samples big-endian, like the board, so that a file has one
// meaning whatever processor maps it; the device converts on the way.
#pragma once

#include "board/audio_frame_device.h"
#include "board/monotonic_clock.h"

#include <cstdint>
#include <string>

inline constexpr const char* simCaptureRingPath = "/sim/audio_capture";
inline constexpr const char* simPlaybackQueuePath = "/sim/audio_playback";
// One line per request that the audio frame device received, in order.
inline constexpr const char* simAudioRequestsPath = "/sim/audio_requests";

inline constexpr uint32_t audioRingSlots = 64;   // divides 65536, so 16-bit pointers wrap cleanly
inline constexpr size_t audioSlotBytes = sizeof(AudioFrame);
inline constexpr size_t audioRingHeaderBytes = 64;
// Each slot has a time stamp (monotonicNanos()) behind the slots:
// the capture tick of a captured frame, the write-frame time of a played one.
inline constexpr size_t audioRingStampsOffset = audioRingHeaderBytes + audioRingSlots * audioSlotBytes;
inline constexpr size_t audioRingFileBytes = audioRingStampsOffset + audioRingSlots * 8;

struct AudioRing {
    volatile uint8_t* base = nullptr;   // the mapped file
};

// Creates (or resets) both files of a board root.
int simAudioRingsCreate(const std::string& root);
// Maps one of the two files of the attached board; false when it is missing.
bool simAudioRingMap(const char* boardPath, AudioRing* ring);

// Capture side. Push is the hardware's; take is the device's read-frame.
// Push refuses a frame when the ring is full (an overrun).
bool simCaptureRingPush(const AudioRing& ring, volatile uint8_t* bank2, const AudioFrame& frame, uint64_t stamp = 0);
bool simCaptureRingTake(const AudioRing& ring, volatile uint8_t* bank2, AudioFrame* frame, uint64_t* stamp = nullptr);
uint32_t simCaptureRingWaiting(volatile uint8_t* bank2);
// Frames the device has handed out since the ring was made.
uint32_t simCaptureRingHandedOut(const AudioRing& ring);

// Playback side. Push is the device's write-frame (refused when full, and
// counted as dropped); take is the player's.
bool simPlaybackQueuePush(const AudioRing& ring, const AudioFrame& frame);
bool simPlaybackQueueTake(const AudioRing& ring, AudioFrame* frame, uint64_t* stamp = nullptr);
uint32_t simPlaybackQueueWaiting(const AudioRing& ring);
// The write-frame time of waiting frame `index` (0: the oldest); 0 when
// fewer frames wait.
uint64_t simPlaybackQueueStamp(const AudioRing& ring, uint32_t index);
// A copy of waiting frame `index` (0: the oldest), left in the queue; false
// when fewer frames wait.
bool simPlaybackQueuePeek(const AudioRing& ring, uint32_t index, AudioFrame* frame);
uint32_t simPlaybackQueueDropped(const AudioRing& ring);
// Every write-frame so far, queued or dropped.
uint32_t simPlaybackQueueWritten(const AudioRing& ring);
