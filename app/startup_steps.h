// A role's start-up as one list: its steps in order, each named, run by one
// loop that stops at the first that fails. A step is a set-up request on the
// audio frame device or a function of the role's own.
#pragma once

#include "board/audio_frame_device.h"

#include <span>

struct StartupStep {
    const char* name;              // what the step does
    bool (*run)() = nullptr;       // the role's own: false when the unit cannot start (it said why)
    AudioSetupRequest request{};   // without `run`: this request on the audio device

    constexpr StartupStep(const char* n, bool (*r)()) : name(n), run(r) {}
    constexpr StartupStep(const char* n, AudioSetupRequest q) : name(n), request(q) {}
};

// Runs the steps in order and stops at the first that fails: a request the
// device refuses is said here ("Error! /dev/codec_audioB refused command N
// (REASON): the unit cannot start"), a step of the role's own says why
// itself. The step that failed, or null when every step ran.
const StartupStep* runStartupSteps(std::span<const StartupStep> steps);
