// The audio frame device /dev/codec_audioB: whole frames in (capture) and
// out (playback), through plain request numbers.
#pragma once

#include "audio/audio_frame.h"
#include "board/audio_frame_device.h"

// Written once by start-up; -1 when the device cannot be opened.
extern int fd_audioDev;

int initAudioDevice();
// The request's result: 0, or -1 with errno when the device refused it.
int readAudioFrame(AudioFrame* frame);
int writeAudioFrame(AudioFrame* frame);
// A set-up request, issued only while the unit starts (app/ lists each
// role's): 0, or -1 with errno when the device refused it.
int audioSetup(AudioSetupRequest request);
