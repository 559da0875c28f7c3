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
// Requests 11, 12 and 13 carry no data. They are issued only while the unit
// starts: one that the device refuses ends the process with status 1, after
// "Error! /dev/codec_audioB refused command N (REASON): the unit cannot start".
void audioCommand(unsigned long request);
