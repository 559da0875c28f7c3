// The audio frame device /dev/codec_audioB: whole frames in (capture) and
// out (playback), through plain request numbers.
#pragma once

#include "audio/audio_frame.h"

// Request numbers, not encoded with direction or size.
inline constexpr unsigned long AUDIO_REQ_WRITE_FRAME = 1;
inline constexpr unsigned long AUDIO_REQ_READ_FRAME = 2;
inline constexpr unsigned long AUDIO_REQ_SETUP_11 = 11;
inline constexpr unsigned long AUDIO_REQ_SETUP_12 = 12;
inline constexpr unsigned long AUDIO_REQ_SETUP_13 = 13;

inline constexpr unsigned audioDeviceMajor = 252;
inline constexpr unsigned audioDeviceMinor = 0;

// Written once by start-up; -1 when the device cannot be opened.
extern int fd_audioDev;

int initAudioDevice();
int readAudioFrame(AudioFrame* frame);
int writeAudioFrame(AudioFrame* frame);
// Requests 11, 12 and 13 carry no data; their results are not used.
void audioCommand(unsigned long request);
