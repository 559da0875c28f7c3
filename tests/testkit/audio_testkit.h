// Test support for the audio paths: what a frame must become on the link
// and at the device (from the reference coder, not the daemon's tables), the
// fixture that runs an audio path in a child process in a network namespace
// of the test's own, and waits for events with margins no scheduling breaks.
#pragma once

#include "audio/audio_frame.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

// How long a test waits for an event that must come: long enough for any
// load or emulator, and only ever waited out when the test fails.
inline constexpr double eventWaitSeconds = 30;

// Waits until done() holds, looking every few milliseconds; false when it
// still does not after `seconds`.
bool waitFor(const std::function<bool()>& done, double seconds = eventWaitSeconds);

// The datagram a captured frame must be sent as: its header, the reference
// code of each sample, then the 4 bytes behind the codes, which still hold
// samples 768 and 769 as the device gave them.
std::vector<uint8_t> expectedDatagram(const AudioFrame& captured);
// The frame the device must be handed for a datagram of one frame: its
// header, and the reference value of each code.
AudioFrame expectedPlayed(const std::vector<uint8_t>& datagram);

// The silent frame on the link, as fixed bytes: the header, 1536 codes 0xD5
// and 4 zero bytes.
std::vector<uint8_t> silentDatagram(const std::array<uint8_t, audioHeaderBytes>& header);

// The attached board's log of audio device requests, a line each.
std::vector<std::string> deviceRequests();

// Times the task (a process's main thread: its pid) has gone to sleep and
// woken: each sleep of a thread that paces itself counts one. -1 when the
// task is gone.
long taskWakeUps(pid_t task);

// An audio path (the capture thread, the receive loop, the daemon) in a
// child process of its own, which the fixture kills at the end; the tables
// built and the test's process in a network namespace of its own, so that
// the talkback's fixed ports are the test's alone.
struct AudioPathTest : ::testing::Test {
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Forks the child; it runs body (which sets up its own streams) and
    // ends when body returns.
    void startChild(const std::function<void()>& body);
    void stopChild();
    bool childAlive();

    static inline bool privateNetwork = false;
    pid_t child = -1;
};
