/*
 * Builds the frames and datagrams an audio path is expected to produce, and runs such a path in a
 * forked child. The expected bytes come from the reference coder, so a mistake in the conversion
 * tables cannot hide in both sides of a comparison. The suite setup enters the private network and
 * builds the table before a child is forked, so that children inherit both. A test then starts its
 * child, watches it with waitFor, and TearDown kills it.
 */
#include "audio_testkit.h"

#include "alaw_reference.h"
#include "testkit.h"

#include "audio/companding.h"
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

bool waitFor(const std::function<bool()>& done, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Asked before the clock is looked at, so done() runs at least once even when seconds is
        // 0.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(2000);
    }
}

std::vector<uint8_t> expectedDatagram(const AudioFrame& captured)
{
    std::vector<uint8_t> d(captured.header.begin(), captured.header.end());
    for (int16_t sample : captured.samples)
        d.push_back(alawReferenceEncode(sample));
    // 1536 one-byte codes take the room of 768 two-byte samples, so the bytes behind them are
    // samples 768 and 769.
    const auto* behind = reinterpret_cast<const uint8_t*>(&captured.samples[768]);
    d.insert(d.end(), behind, behind + 4);
    return d;
}

AudioFrame expectedPlayed(const std::vector<uint8_t>& datagram)
{
    AudioFrame f{};
    std::copy(datagram.begin(), datagram.begin() + audioHeaderBytes, f.header.begin());
    for (size_t j = 0; j < audioFrameSamples; ++j)
        f.samples[j] = alawReferenceDecode(datagram[audioHeaderBytes + j]);
    return f;
}

std::vector<uint8_t> silentDatagram(const std::array<uint8_t, audioHeaderBytes>& header)
{
    std::vector<uint8_t> d(header.begin(), header.end());
    d.insert(d.end(), audioFrameSamples, 0xD5);
    d.insert(d.end(), 4, 0);
    return d;
}

std::vector<std::string> deviceRequests() { return lines(readFile(simHostPath(simAudioRequestsPath))); }

long taskWakeUps(pid_t task)
{
    std::string path = "/proc/" + std::to_string(task) + "/task/" + std::to_string(task) + "/status";
    const std::string key = "voluntary_ctxt_switches:";
    for (const std::string& line : lines(readFile(path)))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

void AudioPathTest::SetUpTestSuite()
{
    privateNetwork = enterPrivateNetwork();
    printedBy(initConversionTable);
}

void AudioPathTest::SetUp()
{
    if (!privateNetwork)
        GTEST_SKIP() << "needs a network namespace of its own";
}

void AudioPathTest::TearDown() { stopChild(); }

void AudioPathTest::startChild(const std::function<void()>& body)
{
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(nullptr);
    child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
}

void AudioPathTest::stopChild()
{
    // The guard matters: kill with pid -1 would signal every process this one may signal.
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    child = -1;
}

bool AudioPathTest::childAlive() { return child > 0 && waitpid(child, nullptr, WNOHANG) == 0; }
