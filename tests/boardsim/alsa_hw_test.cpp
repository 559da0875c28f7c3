// The audio hardware on an ALSA device, with ALSA's own file and null PCMs
// standing in for a sound card: what the card captures reaches the capture
// ring frame by frame, what the daemon writes reaches the card unchanged.
#include "audio/companding.h"
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "boardsim/hw/alsa_hw.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/units/daemon_launch.h"
#include "boardsim/demo/demo_report.h"
#include "boardsim/units/netns.h"
#include "boardsim/hw/test_signal.h"
#include "boardsim/units/unit.h"
#include "boardsim/units/unit_process.h"
#include "boardsim/hw/wav.h"
#include "testkit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <map>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// A card for the test: one PCM "tb" whose capture reads in.raw and whose
// playback writes played.raw, both raw 8000 Hz mono native 16-bit, on
// ALSA's null PCM; and "tb48", a card that runs only at 48000 Hz (in48.raw,
// played48.raw) behind ALSA's plug layer, which converts the rate. The file
// replaces the machine's ALSA configuration for this process and its
// children.
struct StandInCard {
    explicit StandInCard(const std::string& dir) : dir(dir)
    {
        writeFile(
            dir + "/asound.conf",
            "pcm.tb {\n"
            "    type asym\n"
            "    playback.pcm { type file slave.pcm { type null } file \"" +
                dir +
                "/played.raw\" format \"raw\" }\n"
                "    capture.pcm { type file slave.pcm { type null } file \"" +
                dir + "/captured.raw\" infile \"" + dir +
                "/in.raw\" format \"raw\" }\n"
                "}\n"
                "pcm.tb48 {\n"
                "    type asym\n"
                "    playback.pcm { type plug slave { rate 48000 pcm { type file slave.pcm { type null } file \"" +
                dir +
                "/played48.raw\" format \"raw\" } } }\n"
                "    capture.pcm { type plug slave { rate 48000 pcm { type file slave.pcm { type null } file \"" +
                dir + "/captured48.raw\" infile \"" + dir +
                "/in48.raw\" format \"raw\" } } }\n"
                "}\n");
        setenv("ALSA_CONFIG_PATH", (dir + "/asound.conf").c_str(), 1);
    }
    ~StandInCard() { unsetenv("ALSA_CONFIG_PATH"); }
    std::string dir;
};

// The model on the stand-in card, in a process of its own.
bool startModel(SimUnitProcess* unit, const std::string& dir, uint64_t margin, const std::string& outWav = "",
                const std::string& device = "tb")
{
    return simUnitSpawn("alsa_hw_test", unit, "", dir + "/hw.log", [margin, outWav, device] {
        SimAudioHwOptions options;
        options.alsaDevice = device;
        options.playDelayNanos = margin;
        options.outWav = outWav;
        return simAlsaHwRun(options);
    });
}

// A stop the waits below are given: this process is never asked to stop.
volatile sig_atomic_t never = 0;

// Waits (at most a minute) until the stats file shows `key` at `count` or more.
bool waitForStat(const TempBoard& board, uint64_t SimHwStats::*figure, uint64_t count)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (simReadHwStats(board.path(simHwStatsPath)).*figure >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Once the model on `device` runs, writes `samples` into the playback queue
// as a daemon writes them, a frame every 192 ms, numbered from 0; false
// when the model did not start or a frame found the queue full.
bool writeWhenUp(SimUnitProcess* unit, const std::string& dir, const std::string& device, const AudioRing& queue,
                 const std::vector<int16_t>& samples)
{
    SimAudioHwOptions options;
    options.alsaDevice = device;
    if (!simUnitWaitForLog(unit, dir + "/hw.log", simAlsaStartedLine(options), 60, &never))
        return false;
    const auto first = std::chrono::steady_clock::now();
    for (uint32_t k = 0; k < samples.size() / audioFrameSamples; ++k) {
        std::this_thread::sleep_until(first + k * std::chrono::nanoseconds(simFrameNanos));
        AudioFrame f{};
        simSetFrameSequence(f.header.data(), k);
        std::copy_n(samples.begin() + k * audioFrameSamples, audioFrameSamples, f.samples.begin());
        if (!simPlaybackQueuePush(queue, f))
            return false;
    }
    return true;
}

std::vector<int16_t> signalFrames(size_t frames)
{
    std::vector<int16_t> signal = simTestSignal();
    std::vector<int16_t> out(frames * audioFrameSamples);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = signal[i % signal.size()];
    return out;
}

std::string rawBytes(const std::vector<int16_t>& samples)
{
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

// What the stand-in card captures: 60 frames of the test signal, written
// to its in.raw.
std::vector<int16_t> cardInput(const std::string& dir)
{
    std::vector<int16_t> input = signalFrames(60);
    writeFile(dir + "/in.raw", rawBytes(input));
    return input;
}

TEST(AlsaHw, CapturedAudioFillsTheRingFrameByFrame)
{
    if (!simAlsaAvailable())
        GTEST_SKIP() << "this build has no ALSA backend";
    TempBoard board = decoderBoard();
    TempDir dir;
    StandInCard card(dir.path);
    const std::vector<int16_t> input = cardInput(dir.path);
    const size_t inputFrames = input.size() / audioFrameSamples;

    SimUnitProcess unit;
    ASSERT_TRUE(startModel(&unit, dir.path, 40000000));
    bool captured = waitForStat(board, &SimHwStats::captured, 5);
    simUnitStop(&unit, SIGTERM, 5);
    ASSERT_TRUE(captured) << readFile(dir.path + "/hw.log");
    EXPECT_EQ(simUnitHowEnded(unit), "exit status 0") << readFile(dir.path + "/hw.log");

    AudioRing ring;
    ASSERT_TRUE(simAudioRingMap(simCaptureRingPath, &ring));
    volatile uint8_t* bank2 = simFpgaBank2();
    ASSERT_NE(bank2, nullptr);
    const SimHwStats stats = simReadHwStats(board.path(simHwStatsPath));
    EXPECT_EQ(simCaptureRingWaiting(bank2), stats.captured) << "the FIFO pointers count the frames pushed";
    EXPECT_EQ(stats.overruns, 0u);
    EXPECT_EQ(stats.cardOverruns, 0u);
    AudioFrame frame;
    uint32_t expected = 0;
    for (; simCaptureRingTake(ring, bank2, &frame) && expected < inputFrames; ++expected) {
        ASSERT_EQ(simFrameSequence(frame.header.data()), expected) << "frames in order, numbered from 0";
        for (size_t j = 0; j < audioFrameSamples; ++j)
            ASSERT_EQ(frame.samples[j], input[expected * audioFrameSamples + j])
                << "frame " << expected << " sample " << j;
    }
    EXPECT_GE(expected, 5u);
}

TEST(AlsaHw, WrittenFramesReachTheCardUnchanged)
{
    if (!simAlsaAvailable())
        GTEST_SKIP() << "this build has no ALSA backend";
    TempBoard board = encoderBoard();
    TempDir dir;
    StandInCard card(dir.path);
    writeFile(dir.path + "/in.raw", "");
    AudioRing queue;
    ASSERT_TRUE(simAudioRingMap(simPlaybackQueuePath, &queue));

    // What a Decoder's daemon delivers: the signal after the A-law round trip.
    constexpr uint32_t frames = 10;
    std::vector<int16_t> sent = signalFrames(frames);
    for (int16_t& s : sent)
        s = alaw2linear(linear2alaw(s));

    SimUnitProcess unit;
    // Written a frame apart, as a daemon writes them; with a margin of a
    // second, a test held up by the machine for less than that finds none of
    // them stale.
    constexpr uint64_t margin = 1000000000;
    ASSERT_TRUE(startModel(&unit, dir.path, margin, dir.path + "/out.wav"));
    bool started = writeWhenUp(&unit, dir.path, "tb", queue, sent);
    bool played = started && waitForStat(board, &SimHwStats::played, frames);
    simUnitStop(&unit, SIGTERM, 5);
    ASSERT_TRUE(played) << readFile(dir.path + "/hw.log");
    EXPECT_EQ(simUnitHowEnded(unit), "exit status 0") << readFile(dir.path + "/hw.log");

    // The card got whole frames: the ten frames in order, sample for sample,
    // and silence around them (between them only where the test was held
    // up past a frame's play tick, each such silence an underrun).
    std::string raw = readFile(dir.path + "/played.raw");
    ASSERT_EQ(raw.size() % (audioFrameSamples * 2), 0u);
    std::vector<int16_t> out(raw.size() / 2);
    memcpy(out.data(), raw.data(), raw.size());
    size_t next = 0;
    unsigned silentBetween = 0, silentSince = 0, silentBefore = 0;
    for (size_t block = 0; block < out.size() / audioFrameSamples; ++block) {
        const int16_t* b = out.data() + block * audioFrameSamples;
        if (std::all_of(b, b + audioFrameSamples, [](int16_t v) { return v == 0; })) {
            ++silentSince;
            continue;
        }
        ASSERT_LT(next, frames) << "more frames played than written";
        ASSERT_TRUE(std::equal(b, b + audioFrameSamples, sent.begin() + next * audioFrameSamples))
            << "block " << block << " is not frame " << next;
        if (next > 0)
            silentBetween += silentSince;
        else
            silentBefore = silentSince;
        silentSince = 0;
        ++next;
    }
    EXPECT_EQ(next, frames) << "frames played";

    const SimHwStats stats = simReadHwStats(board.path(simHwStatsPath));
    EXPECT_EQ(stats.played, frames);
    EXPECT_EQ(stats.underruns, silentBetween);
    EXPECT_EQ(stats.playerDropped, 0u);
    EXPECT_EQ(stats.cardUnderruns, 0u);
    // The null PCM plays at once: its delay is 0, but it is reported.
    EXPECT_TRUE(stats.card) << "the card's figures are in the file";
    std::vector<std::string> log = lines(readFile(board.path(simHwPlayedPath)));
    ASSERT_EQ(log.size(), frames);
    for (uint32_t k = 0; k < frames; ++k) {
        unsigned tick = 0, sequence = 0;
        ASSERT_EQ(sscanf(log[k].c_str(), "%u %u", &tick, &sequence), 2) << log[k];
        EXPECT_EQ(sequence, k) << "frames in the order written";
        EXPECT_GE(tick, k);
        EXPECT_LE(tick, k + silentBetween) << "each frame's play tick";
    }
    // Play-out began with a frame that had waited the margin.
    unsigned long long written = 0, sounds = 0;
    ASSERT_EQ(sscanf(log[0].c_str(), "%*u %*u %llu %llu", &written, &sounds), 2) << log[0];
    EXPECT_GE(sounds, written + margin);
    // And at the card's first room after it had: on this PCM without a
    // clock the player hands over a frame's worth (silence until the stream
    // is due) each paced frame from its start (capture_t0_ns) on, after the
    // two frames of silence that started the card. Every hand-over of
    // silence but the last came a paced frame or more before the next, and
    // the last found the frame not yet due; so however late the machine ran
    // the model, no more of them fit than the time from its start to the
    // frame's due time holds. One hand-over more than that would be a frame
    // held back though due.
    const uint64_t due = written + margin;
    ASSERT_GE(silentBefore, 2u) << "the card started on silence";
    const uint64_t handedBeforeLast = silentBefore >= 3 ? silentBefore - 3 : 0;
    EXPECT_LT(handedBeforeLast * simPacedFrameNanos, due - stats.captureT0Nanos)
        << silentBefore << " blocks of silence ahead of the stream: taken at the card's first room after it";
    // The recording holds the frames at their ticks, silence between them.
    std::vector<int16_t> recorded;
    std::string why;
    ASSERT_TRUE(wavRead(dir.path + "/out.wav", &recorded, &why)) << why;
    ASSERT_EQ(recorded.size(), (frames + silentBetween) * audioFrameSamples);
    for (uint32_t k = 0; k < frames; ++k) {
        unsigned tick = 0;
        ASSERT_EQ(sscanf(log[k].c_str(), "%u", &tick), 1);
        EXPECT_TRUE(std::equal(sent.begin() + k * audioFrameSamples, sent.begin() + (k + 1) * audioFrameSamples,
                               recorded.begin() + tick * audioFrameSamples))
            << "frame " << k << " at tick " << tick;
    }
}

// How far `samples` (at `rate`) are from a pure tone of `hz`: the tone's
// amplitude and phase fitted by least squares, and the ratio of its power to
// what is left, in dB.
struct ToneFit {
    double amplitude = 0;
    double snrDb = 0;
};
ToneFit fitTone(const std::vector<int16_t>& samples, double rate, double hz)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    const double w = 2 * 3.14159265358979323846 * hz / rate;
    for (size_t n = 0; n < samples.size(); ++n) {
        double sn = std::sin(w * n), cn = std::cos(w * n);
        ss += sn * sn, sc += sn * cn, cc += cn * cn, ys += samples[n] * sn, yc += samples[n] * cn;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double tone = 0, rest = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
        double t = a * std::sin(w * n) + b * std::cos(w * n);
        tone += t * t;
        rest += (samples[n] - t) * (samples[n] - t);
    }
    return {std::hypot(a, b), 10 * std::log10(tone / std::max(rest, 1e-9))};
}

std::vector<int16_t> tone(double rate, double hz, double amplitude, size_t count)
{
    std::vector<int16_t> out(count);
    for (size_t n = 0; n < count; ++n)
        out[n] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * 3.14159265358979323846 * hz * n / rate)));
    return out;
}

// A card that runs only at 48000 Hz: ALSA's plug layer converts both ways,
// with its own converter (linear interpolation unless the machine has a
// better one installed). A 1 kHz tone at -10 dBFS keeps its level within
// 0.5 dB and stays 30 dB or more above what the conversion adds, captured
// (48000 Hz to 8000) and played (8000 Hz to 48000). The frames' counts and
// lengths are those of 8000 Hz.
TEST(AlsaHw, ACardAtAnotherRateIsConvertedByALSA)
{
    if (!simAlsaAvailable())
        GTEST_SKIP() << "this build has no ALSA backend";
    TempBoard board = encoderBoard();
    TempDir dir;
    StandInCard card(dir.path);
    constexpr double amplitude = 10362;   // -10 dBFS
    constexpr uint32_t frames = 10;
    writeFile(dir.path + "/in48.raw", rawBytes(tone(48000, 1000, amplitude, 6 * audioFrameSamples * (frames + 20))));
    const std::vector<int16_t> sent = tone(wavRate, 1000, amplitude, frames * audioFrameSamples);
    AudioRing queue, ring;
    ASSERT_TRUE(simAudioRingMap(simPlaybackQueuePath, &queue));
    ASSERT_TRUE(simAudioRingMap(simCaptureRingPath, &ring));

    SimUnitProcess unit;
    ASSERT_TRUE(startModel(&unit, dir.path, 1000000000, "", "tb48"));
    bool started = writeWhenUp(&unit, dir.path, "tb48", queue, sent);
    bool done =
        started && waitForStat(board, &SimHwStats::played, frames) && waitForStat(board, &SimHwStats::captured, frames);
    simUnitStop(&unit, SIGTERM, 5);
    ASSERT_TRUE(done) << readFile(dir.path + "/hw.log");
    EXPECT_EQ(simUnitHowEnded(unit), "exit status 0") << readFile(dir.path + "/hw.log");

    // Captured: whole frames at 8000 Hz, the tone throughout (the first
    // frame holds the converter's start).
    volatile uint8_t* bank2 = simFpgaBank2();
    ASSERT_NE(bank2, nullptr);
    std::vector<int16_t> captured;
    AudioFrame frame;
    for (uint32_t k = 0; simCaptureRingTake(ring, bank2, &frame); ++k)
        if (k > 0)
            captured.insert(captured.end(), frame.samples.begin(), frame.samples.end());
    ASSERT_GE(captured.size(), (frames - 2) * audioFrameSamples);
    // The stand-in's file reading restarts at each of the converter's
    // periods a sample away from where the converter left it (a card's
    // clock has no such seam), so the capture is held to the tone's level
    // and pitch, frame by frame: its RMS, and 2 zero crossings a cycle.
    for (size_t at = 0; at + audioFrameSamples <= captured.size(); at += audioFrameSamples) {
        double power = 0;
        unsigned crossings = 0;
        for (size_t n = at; n < at + audioFrameSamples; ++n) {
            power += static_cast<double>(captured[n]) * captured[n];
            crossings += n > at && (captured[n - 1] < 0) != (captured[n] < 0);
        }
        const double rms = std::sqrt(power / audioFrameSamples);
        EXPECT_NEAR(20 * std::log10(rms * std::sqrt(2.0) / amplitude), 0, 0.5) << "captured frame at " << at;
        EXPECT_NEAR(crossings, 2 * 1000 * 0.192, 4) << "captured frame at " << at;
    }

    // Played: 48000 Hz, six samples to each of ours; the tone from the first
    // frame played to the last, silence around it.
    std::string raw = readFile(dir.path + "/played48.raw");
    std::vector<int16_t> out(raw.size() / 2);
    memcpy(out.data(), raw.data(), out.size() * 2);
    auto loud = [](int16_t v) { return std::abs(v) > 1000; };
    auto begin = std::find_if(out.begin(), out.end(), loud);
    ASSERT_NE(begin, out.end()) << "nothing played";
    auto end = std::find_if(out.rbegin(), out.rend(), loud).base();
    // (Within 10 ms: a converter's filter smears the edges.)
    EXPECT_NEAR(static_cast<double>(end - begin), 6.0 * frames * audioFrameSamples, 480)
        << "the frames' length at 48000 Hz";
    // The middle, away from the stream's edges.
    std::vector<int16_t> middle(begin + 6 * audioFrameSamples, end - 6 * audioFrameSamples);
    ToneFit played = fitTone(middle, 48000, 1000);
    EXPECT_NEAR(20 * std::log10(played.amplitude / amplitude), 0, 0.5) << played.amplitude;
    EXPECT_GE(played.snrDb, 30) << "played";
}

TEST(AlsaHw, AUnitRefusesAPeerOffLoopbackInTheMachinesNetwork)
{
    if (!simAlsaAvailable())
        GTEST_SKIP() << "this build has no ALSA backend";
    // Run before any test of this process leaves the machine's network.
    ChildRun run = runBoardsim({"unit", "--role", "decoder", "--peer", "192.168.0.162", "--alsa", "tb"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("192.168.0.162 is not a loopback address; to send the board's audio to it over this "
                           "machine's own network, give --real-network"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "") << "no board made, nothing started";
}

// The Encoder's recording holds, at each frame's play tick, the card's
// samples of that frame after the A-law round trip; nothing was lost.
void expectCardInputPlayed(const TempBoard& encoder, const std::string& out, const std::vector<int16_t>& input,
                           size_t atLeast)
{
    const size_t inputFrames = input.size() / audioFrameSamples;
    std::vector<int16_t> samples;
    std::string why;
    ASSERT_TRUE(wavRead(out, &samples, &why)) << why;
    // Only whole frames played, each numbered by the card's model; frame k
    // of the recording holds the card's samples k * 1536 on.
    std::vector<std::string> log = lines(readFile(encoder.path(simHwPlayedPath)));
    ASSERT_GE(log.size(), atLeast);
    const SimHwStats stats = simReadHwStats(encoder.path(simHwStatsPath));
    EXPECT_EQ(stats.underruns, 0u);
    EXPECT_EQ(stats.playerDropped, 0u);
    for (size_t i = 0; i < log.size(); ++i) {
        unsigned tick = 0, sequence = 0;
        ASSERT_EQ(sscanf(log[i].c_str(), "%u %u", &tick, &sequence), 2) << log[i];
        ASSERT_LT(sequence, inputFrames);
        unsigned first = 0;
        ASSERT_EQ(sscanf(log[0].c_str(), "%*u %u", &first), 1);
        ASSERT_EQ(sequence, first + i) << "no frame lost or repeated";
        ASSERT_GE(samples.size(), (tick + 1) * audioFrameSamples);
        for (size_t j = 0; j < audioFrameSamples; ++j)
            ASSERT_EQ(samples[tick * audioFrameSamples + j],
                      alaw2linear(linear2alaw(input[sequence * audioFrameSamples + j])))
                << "frame " << sequence << " sample " << j;
    }
}

// A Decoder whose audio hardware is the (stand-in) card, talking to an
// Encoder on the file model, both with their real daemons on loopback in a
// network of the test's own: the Encoder plays what the card captured after
// the A-law round trip, sample for sample.
TEST(AlsaHw, ACardOnTheDecoderFeedsTheLink)
{
    if (!simAlsaAvailable())
        GTEST_SKIP() << "this build has no ALSA backend";
    if (!enterPrivateNetwork())
        GTEST_SKIP() << "no network namespace of its own";
    TempBoard encoder = encoderBoard();
    TempBoard decoder = decoderBoard();
    TempDir dir;
    StandInCard card(dir.path);
    const std::vector<int16_t> input = cardInput(dir.path);
    for (const TempBoard* b : {&encoder, &decoder}) {
        ChildRun set = runBoardsim({"env", b->root, "set", "PEER_IP", "127.0.0.1"});
        ASSERT_TRUE(set.exited && set.status == 0) << set.err;
    }

    const std::string out = dir.path + "/played.wav";
    auto on = [](const std::string& root, std::function<int()> body) {
        return [root, body] { return simAttachBoard(root.c_str()) == 0 ? body() : 1; };
    };
    SimUnitProcess encHw{"encoder hw"}, encDaemon{"encoder daemon"}, decHw{"decoder hw"}, decDaemon{"decoder daemon"};
    ASSERT_TRUE(simUnitSpawn("alsa_hw_test", &encHw, "", dir.path + "/enc_hw.log", on(encoder.root, [out] {
                                 SimAudioHwOptions options;
                                 options.outWav = out;
                                 options.playDelayNanos =
                                     1000000000;   // a second: no scheduling delay of a loaded machine reaches it
                                 return simAudioHwRun(options);
                             })));
    ASSERT_TRUE(simUnitSpawn("alsa_hw_test", &encDaemon, "", dir.path + "/enc.log",
                             on(encoder.root, [] { return simRunDaemon(); })));
    ASSERT_TRUE(simUnitSpawn("alsa_hw_test", &decDaemon, "", dir.path + "/dec.log",
                             on(decoder.root, [] { return simRunDaemon(); })));
    ASSERT_TRUE(simUnitSpawn("alsa_hw_test", &decHw, "", dir.path + "/dec_hw.log", on(decoder.root, [] {
                                 SimAudioHwOptions options;
                                 options.alsaDevice = "tb";
                                 return simAlsaHwRun(options);
                             })));
    constexpr unsigned frames = 15;
    bool played = waitForStat(encoder, &SimHwStats::played, frames);
    // The card first, then the daemons, then the player: nothing is cut short.
    simUnitStop(&decHw, SIGTERM, 5);
    simUnitStop(&decDaemon, SIGTERM, 5);
    simUnitStop(&encDaemon, SIGTERM, 5);
    simUnitStop(&encHw, SIGTERM, 5);
    ASSERT_TRUE(played) << readFile(dir.path + "/dec_hw.log") << readFile(dir.path + "/dec.log")
                        << readFile(dir.path + "/enc.log");

    expectCardInputPlayed(encoder, out, input, frames);
}

// `boardsim unit` as a Decoder on the (stand-in) card in a network
// namespace of its own, talking to an Encoder board on the file model in
// another, over a veth pair as between a laptop and a board on the bench.
TEST(AlsaHw, ADecoderUnitTalksToABoardInAnotherNamespace)
{
    if (!simAlsaAvailable())
        GTEST_SKIP() << "this build has no ALSA backend";
    const std::string tag = "tbalsa" + std::to_string(getpid());
    const SimNetUnit pc{tag + "-pc", "192.168.0.161"}, bench{tag + "-bench", "192.168.0.162"};
    if (!simNetCreate(pc, bench))
        GTEST_SKIP() << "network namespaces cannot be made here";
    TempBoard encoder = encoderBoard();
    TempDir dir;
    StandInCard card(dir.path);
    const std::vector<int16_t> input = cardInput(dir.path);
    ChildRun set = runBoardsim({"env", encoder.root, "set", "PEER_IP", pc.address});
    EXPECT_TRUE(set.exited && set.status == 0) << set.err;

    const std::string out = dir.path + "/played.wav";
    const std::string root = encoder.root;
    SimUnitProcess encHw{"encoder hw"}, encDaemon{"encoder daemon"}, unit{"unit"};
    bool started = simUnitSpawn("alsa_hw_test", &encHw, bench.netns, dir.path + "/enc_hw.log", [root, out] {
        if (simAttachBoard(root.c_str()) != 0)
            return 1;
        SimAudioHwOptions options;
        options.outWav = out;
        options.playDelayNanos = 1000000000;   // a second: no scheduling delay of a loaded machine reaches it
        return simAudioHwRun(options);
    });
    started = started && simUnitSpawn("alsa_hw_test", &encDaemon, bench.netns, dir.path + "/enc.log",
                                      [root] { return simAttachBoard(root.c_str()) == 0 ? simRunDaemon() : 1; });
    const std::string peer = bench.address;
    started = started && simUnitSpawn("alsa_hw_test", &unit, pc.netns, dir.path + "/unit.log", [peer] {
                  SimUnitOptions options;
                  options.decoder = true;
                  options.peer = peer;
                  options.alsaDevice = "tb";
                  return simRunUnit(options);   // until stopped
              });
    // Run until the Encoder has played 15 frames and the unit has printed
    // its first line, then stopped as a user stops it.
    constexpr unsigned frames = 15;
    bool streamed = started && waitForStat(encoder, &SimHwStats::played, frames) &&
                    simUnitWaitForLog(&unit, dir.path + "/unit.log", "1 s: ", 60, &never);
    simUnitStop(&unit, SIGTERM, 30);
    simUnitStop(&encDaemon, SIGTERM, 5);
    simUnitStop(&encHw, SIGTERM, 5);
    simNetRemove(pc, bench);
    ASSERT_TRUE(started);
    const std::string unitLog = readFile(dir.path + "/unit.log");
    ASSERT_TRUE(streamed) << unitLog;
    EXPECT_EQ(simUnitHowEnded(unit), "exit status 0") << unitLog;
    EXPECT_NE(unitLog.find("boardsim unit: decoder board"), std::string::npos) << unitLog;
    EXPECT_NE(unitLog.find(" frames sent of "), std::string::npos) << "a line a second: " << unitLog;
    EXPECT_NE(unitLog.find("boardsim unit: stopped after "), std::string::npos) << unitLog;
    expectCardInputPlayed(encoder, out, input, frames);
}

// The other way: `boardsim unit` as an Encoder on the (stand-in) card, on a
// board given with --board, hearing a Decoder board on the file model in
// another namespace; the card gets each frame after the A-law round trip.
TEST(AlsaHw, AnEncoderUnitPlaysABoardInAnotherNamespace)
{
    if (!simAlsaAvailable())
        GTEST_SKIP() << "this build has no ALSA backend";
    const std::string tag = "tbalsa" + std::to_string(getpid());
    const SimNetUnit pc{tag + "-pc", "192.168.0.162"}, bench{tag + "-bench", "192.168.0.161"};
    if (!simNetCreate(pc, bench))
        GTEST_SKIP() << "network namespaces cannot be made here";
    TempBoard encoder = encoderBoard();
    TempBoard decoder = decoderBoard();
    TempDir dir;
    StandInCard card(dir.path);
    writeFile(dir.path + "/in.raw", "");
    ChildRun set = runBoardsim({"env", decoder.root, "set", "PEER_IP", pc.address});
    EXPECT_TRUE(set.exited && set.status == 0) << set.err;

    const std::string root = decoder.root;
    SimUnitProcess decHw{"decoder hw"}, decDaemon{"decoder daemon"}, unit{"unit"};
    bool started = simUnitSpawn("alsa_hw_test", &decDaemon, bench.netns, dir.path + "/dec.log",
                                [root] { return simAttachBoard(root.c_str()) == 0 ? simRunDaemon() : 1; });
    started = started && simUnitSpawn("alsa_hw_test", &decHw, bench.netns, dir.path + "/dec_hw.log", [root] {
                  if (simAttachBoard(root.c_str()) != 0)
                      return 1;
                  SimAudioHwOptions options;
                  options.source = simTestSignal();
                  return simAudioHwRun(options);
              });
    const std::string peer = bench.address, board = encoder.root;
    started = started && simUnitSpawn("alsa_hw_test", &unit, pc.netns, dir.path + "/unit.log", [peer, board] {
                  SimUnitOptions options;
                  options.decoder = false;
                  options.peer = peer;
                  options.alsaDevice = "tb";
                  options.board = board;
                  options.playMarginNanos =
                      1000000000;               // a second: no scheduling delay of a loaded machine reaches it
                  return simRunUnit(options);   // until stopped
              });
    // Run until the unit's card has played 15 frames and the unit has
    // printed its first line, then stopped as a user stops it.
    bool streamed = started && waitForStat(encoder, &SimHwStats::played, 15) &&
                    simUnitWaitForLog(&unit, dir.path + "/unit.log", "1 s: ", 60, &never);
    simUnitStop(&unit, SIGTERM, 30);
    simUnitStop(&decHw, SIGTERM, 5);
    simUnitStop(&decDaemon, SIGTERM, 5);
    simNetRemove(pc, bench);
    ASSERT_TRUE(started);
    const std::string unitLog = readFile(dir.path + "/unit.log");
    ASSERT_TRUE(streamed) << unitLog;
    EXPECT_EQ(simUnitHowEnded(unit), "exit status 0") << unitLog;
    EXPECT_NE(unitLog.find("boardsim unit: stopped after "), std::string::npos) << unitLog;
    EXPECT_NE(unitLog.find("1 s: "), std::string::npos) << "a line a second: " << unitLog;
    // The stream starts with a frame that has waited the margin, so each
    // frame after it finds the card still waiting for it.
    const SimHwStats stats = simReadHwStats(encoder.path(simHwStatsPath));
    EXPECT_EQ(stats.underruns, 0u) << unitLog;
    EXPECT_EQ(stats.playerDropped, 0u) << unitLog;
    EXPECT_GE(stats.playLatencyMaxNanos, 1000000000u) << unitLog;

    // The card's frames in order are the played frames of the log, each the
    // Decoder's frame of that sequence number after the A-law round trip.
    std::vector<std::string> log = lines(readFile(encoder.path(simHwPlayedPath)));
    ASSERT_GE(log.size(), 15u) << unitLog;
    std::string raw = readFile(dir.path + "/played.raw");
    std::vector<int16_t> out(raw.size() / 2);
    memcpy(out.data(), raw.data(), out.size() * 2);
    const std::vector<int16_t> signal = simTestSignal();
    size_t next = 0;
    unsigned firstSequence = 0;
    for (size_t block = 0; block < out.size() / audioFrameSamples; ++block) {
        const int16_t* b = out.data() + block * audioFrameSamples;
        if (std::all_of(b, b + audioFrameSamples, [](int16_t v) { return v == 0; }))
            continue;
        ASSERT_LT(next, log.size()) << "more frames on the card than played";
        unsigned tick = 0, sequence = 0;
        ASSERT_EQ(sscanf(log[next].c_str(), "%u %u", &tick, &sequence), 2) << log[next];
        if (next == 0)
            firstSequence = sequence;
        ASSERT_EQ(sequence, firstSequence + next) << "no frame lost or repeated";
        for (size_t j = 0; j < audioFrameSamples; ++j)
            ASSERT_EQ(b[j], alaw2linear(linear2alaw(signal[(sequence * audioFrameSamples + j) % signal.size()])))
                << "frame " << sequence << " sample " << j;
        ++next;
    }
    EXPECT_EQ(next, log.size());
}

// Frames read from a card unevenly leave a frame apart, held no longer
// than the unevenness; a gap starts afresh; a card a little fast builds up
// no hold, a card faster still no more than 96 ms.
TEST(CaptureGrid, UnevenFramesLeaveAFrameApart)
{
    constexpr int64_t ms = 1000000;
    constexpr int64_t frame = static_cast<int64_t>(simFrameNanos);
    struct Case {
        const char* name;
        std::vector<int64_t> jitter;   // each frame's read time off its place, ms (repeated)
        int64_t period;                // the card's frame time
        int64_t longestHold;           // the most a frame may be held
    };
    const Case cases[] = {
        {"even", {0}, frame, 0},
        {"a sound server's blocks", {0, 24, 0, 24, 24, 0, 12}, frame, 24 * ms},
        {"one late frame", {0, 0, 0, 30, 0, 0, 0, 0, 0, 0}, frame, 30 * ms},
        {"a card 0.01 % fast", {0}, frame - frame / 10000, ms},
        {"a card 0.01 % slow", {0}, frame + frame / 10000, 0},
        {"a card 0.1 % fast", {0}, frame - frame / 1000, 96 * ms},
    };
    for (const Case& c : cases) {
        SimCaptureGrid grid;
        const int64_t start = 1000 * ms;
        int64_t last = 0;
        for (int k = 0; k < 2000; ++k) {
            const int64_t read = start + k * c.period + c.jitter[k % c.jitter.size()] * ms;
            const int64_t leaves = static_cast<int64_t>(simCaptureLeaves(&grid, static_cast<uint64_t>(read)));
            ASSERT_GE(leaves, read) << c.name << ": frame " << k << " leaves before it is read";
            ASSERT_LE(leaves - read, c.longestHold) << c.name << ": frame " << k << " held too long";
            if (k > 0) {
                ASSERT_GE(leaves - last, std::min(frame - frame / 10000, c.period))
                    << c.name << ": frame " << k << " too close";
            }
            last = leaves;
        }
    }
    // A gap: the frame after it leaves when read, and the grid goes on from it.
    SimCaptureGrid grid;
    EXPECT_EQ(simCaptureLeaves(&grid, 1000 * ms), 1000u * ms);
    EXPECT_EQ(simCaptureLeaves(&grid, 1000 * ms + frame + 30 * ms), 1000u * ms + frame + 30 * ms);
    EXPECT_EQ(simCaptureLeaves(&grid, 5000 * ms), 5000u * ms);
    EXPECT_EQ(simCaptureLeaves(&grid, 5000 * ms + frame - 10 * ms), 5000u * ms + frame - frame / 10000);
}

TEST(UnitLine, TheLevelMeterShowsTheFramesPeak)
{
    struct Case {
        unsigned long long peak;
        const char* shown;
    };
    for (const Case& c : {Case{0, "level silent     [..........]"}, Case{1, "level  -90 dBFS [..........]"},
                          Case{31, "level  -60 dBFS [#.........]"}, Case{4096, "level  -18 dBFS [########..]"},
                          Case{8192, "level  -12 dBFS [#########.]"}, Case{16384, "level   -6 dBFS [##########]"},
                          Case{32767, "level    0 dBFS [##########]"}, Case{40000, "level    0 dBFS [##########]"}})
        EXPECT_EQ(simLevelMeter(c.peak), c.shown) << c.peak;
}

// The demo with its Encoder on the (stand-in) card: the report judges the
// run as ever, and the card got what the output WAV holds, frame for frame.
TEST(AlsaHw, TheDemosEncoderPlaysToTheCard)
{
    if (!simAlsaAvailable())
        GTEST_SKIP() << "this build has no ALSA backend";
    TempDir dir;
    StandInCard standIn(dir.path);
    writeFile(dir.path + "/in.raw", "");
    const std::string out = dir.path + "/out.wav";
    ChildRun run =
        runBoardsim({"demo", "--margin-ms", "2000", "--alsa", "tb", "--seconds", "3", "--quiet", "--out", out},
                    {.stopAfter = {}, .timeoutSeconds = 60, .ownNetwork = true});
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("3.0 s of the built-in test signal, the Encoder playing to ALSA device tb"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("frames   captured 15, sent 15, received 15, refused 0, played 15"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("equals the A-law round trip of the input, sample for sample"), std::string::npos)
        << run.out;

    std::vector<int16_t> recorded;
    std::string why;
    ASSERT_TRUE(wavRead(out, &recorded, &why)) << why;
    ASSERT_EQ(recorded.size(), 15u * audioFrameSamples);
    std::string raw = readFile(dir.path + "/played.raw");
    std::vector<int16_t> card(raw.size() / 2);
    memcpy(card.data(), raw.data(), card.size() * 2);
    // The card's silence before the stream, then the stream as recorded.
    size_t lead = 0;
    while (lead + audioFrameSamples <= card.size() &&
           std::all_of(card.begin() + lead, card.begin() + lead + audioFrameSamples, [](int16_t v) { return v == 0; }))
        lead += audioFrameSamples;
    ASSERT_GE(card.size(), lead + recorded.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), card.begin() + lead));
}

TEST(AlsaHw, ADeviceThatCannotBeOpenedIsReported)
{
    if (!simAlsaAvailable())
        GTEST_SKIP() << "this build has no ALSA backend";
    TempBoard board = decoderBoard();
    TempDir dir;
    StandInCard card(dir.path);
    ChildRun run = runBoardsim({"hw", board.root, "--alsa", "no_such_pcm"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("boardsim hw: ALSA device no_such_pcm cannot capture at 8000 Hz mono 16-bit"),
              std::string::npos)
        << run.err;
    // It says what is missing and how to find the devices there are, not
    // only ALSA's "No such file or directory".
    bool noCard = run.err.find("this machine has no sound card") != std::string::npos;
    bool noDevice = run.err.find("there is no such device or card") != std::string::npos;
    EXPECT_TRUE(noCard || noDevice) << run.err;
    EXPECT_NE(run.err.find("aplay -L lists the devices, aplay -l the sound cards\n"), std::string::npos) << run.err;
}

// A unit on a temporary board that fails prints its log and names no log
// file that is gone once it has ended.
TEST(AlsaHw, AFailedUnitOnATemporaryBoardShowsItsLog)
{
    if (!simAlsaAvailable())
        GTEST_SKIP() << "this build has no ALSA backend";
    TempDir dir;
    StandInCard card(dir.path);
    ChildRun run =
        runBoardsim({"unit", "--role", "decoder", "--peer", "127.0.0.1", "--alsa", "no_such_pcm", "--seconds", "2"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("boardsim unit: the unit did not start; its log follows"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("boardsim hw: ALSA device no_such_pcm cannot capture"), std::string::npos)
        << "the log itself: " << run.err;
    // The failure names no log file: the temporary board and its log are gone once the run ended.
    EXPECT_EQ(run.err.find("its log: "), std::string::npos) << run.err;
}

}   // namespace
