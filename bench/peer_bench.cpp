// make bench-peer: the same audio through the talkback daemons (`boardsim
// demo` on loopback) and through a GStreamer A-law RTP pipeline on loopback,
// one after the other, and one table of what each costs: latency from
// capture to output, CPU of the sending and the receiving process, and
// whether the output is the A-law round trip of the input. With --network
// both cross the same modelled network at the same play-out margin, and the
// table is of the glitches each had (peer_glitches.h).
#include "bench/peer_glitches.h"
#include "bench/peer_gstreamer.h"
#include "bench/peer_idle.h"
#include "bench/peer_network.h"
#include "bench/peer_process.h"
#include "bench/peer_run.h"
#include "bench/peer_startup.h"
#include "bench/peer_talkbackd.h"
#include "board/audio_frame_device.h"
#include "boardsim/demo/demo_report.h"
#include "boardsim/net/net_model.h"
#include "boardsim/units/realtime.h"
#include "boardsim/boards/temp_board.h"
#include "boardsim/demo/wake_probe.h"
#include "boardsim/hw/test_signal.h"
#include "boardsim/hw/wav.h"
#include "tools/tool_args.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

constexpr const char* usage =
    "usage: peer_bench [--in IN.wav] [--seconds N] [--idle-seconds N] [--timer-slack-ms N] [--no-realtime] [--boardsim PATH] [--keep DIR]\n"
    "                  [--network PROFILE [--seed N]] [--margin-ms N] [--player queue|drop] [--only talkbackd|gstreamer]\n"
    "  --in IN.wav      16-bit PCM, mono, 8000 Hz, repeated to fill the run (default: the built-in test signal)\n"
    "  --seconds N      seconds of audio, 1 to 600 (default 10), in whole 192-ms frames\n"
    "  --idle-seconds N then each system with no audio this long, 0 to 600 (default 10; 0: not), on loopback\n"
    "  --timer-slack-ms N  run both systems with a timer slack of N ms, 1 to 100, as on a kernel\n"
    "                   without high-resolution timers (default: the system's own)\n"
    "  --no-realtime    the daemons at normal priority (real-time threads have no timer slack)\n"
    "  --boardsim PATH  the simulator (default: boardsim in the build directory above this program)\n"
    "  --keep DIR       keep the boards, the outputs and every log in DIR\n"
    "  --network PROFILE  each system across network namespaces (root) with the demo's network model between\n"
    "                   sender and receiver: lan, wifi, bad-wifi or items as boardsim demo --network takes them;\n"
    "                   the table is then of glitches: frames lost, underruns, dropped as late, repeated\n"
    "  --seed N         the network model's random draws, 0 to 4294967295 (default 1), the same for both\n"
    "  --margin-ms N    the play-out margin, 1 to 2000 ms: the daemons' device margin and GStreamer's jitter buffer\n"
    "                   latency (with drop-on-latency); glitches are counted (default: 40 over a network; else\n"
    "                   GStreamer keeps its default 200 ms and the daemons their 40 ms)\n"
    "  --player P       the Encoder's player when glitches are counted: queue (default) or drop\n"
    "  --only SYSTEM    run talkbackd or gstreamer alone (with --network or --margin-ms)\n";

// boardsim of the same build: this program is BUILD/bench/peer_bench.
std::string defaultBoardsim()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "boardsim";
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/boardsim";
}

bool makeInput(const char* inWav, unsigned long seconds, const std::string& work, bool marked, PeerInput* input)
{
    std::vector<int16_t> source;
    std::string why;
    if (!inWav)
        source = simTestSignal();
    else if (!wavRead(inWav, &source, &why)) {
        fprintf(stderr, "peer_bench: %s\n", why.c_str());
        return false;
    }
    if (source.empty()) {
        fprintf(stderr, "peer_bench: %s holds no samples\n", inWav);
        return false;
    }
    input->description = inWav ? inWav : "the built-in test signal";
    input->frames = seconds * wavRate / audioFrameSamples;
    input->samples.resize(input->frames * audioFrameSamples);
    for (size_t i = 0; i < input->samples.size(); ++i)
        input->samples[i] = source[i % source.size()];
    // Counting glitches, each frame carries its number, for the receiver's output to be told apart.
    if (marked && !peerMarkFrames(&input->samples, audioFrameSamples)) {
        fprintf(stderr, "peer_bench: at most %u frames can be counted\n", peerMostMarkedFrames);
        return false;
    }
    input->wavPath = work + "/input.wav";
    WavWriter w;
    bool ok = wavCreate(input->wavPath, &w) && wavAppend(&w, input->samples.data(), input->samples.size());
    if (w.file)
        wavClose(&w);
    if (!ok)
        fprintf(stderr, "peer_bench: cannot write %s: %s\n", input->wavPath.c_str(), strerror(errno));
    return ok;
}

// The first figure of /proc/loadavg: the load average over the last minute.
std::string oneMinuteLoad()
{
    char text[32] = "";
    FILE* f = fopen("/proc/loadavg", "r");
    if (!f || fscanf(f, "%31s", text) != 1)
        snprintf(text, sizeof text, "unknown");
    if (f)
        fclose(f);
    return text;
}

// The timer slack that this program and the processes it starts run with.
std::string timerSlack()
{
    int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    char text[32];
    snprintf(text, sizeof text, slack < 0 ? "unknown" : slack >= 1000000 ? "%g ms" : "%g us",
             slack >= 1000000 ? slack / 1e6 : slack / 1e3);
    return text;
}

std::string ms(double v)
{
    char text[32];
    snprintf(text, sizeof text, v < 10 ? "%.2f ms" : "%.1f ms", v);
    return text;
}

std::string cpu(double v)
{
    if (v < 0)
        return "not measured";
    char text[32];
    snprintf(text, sizeof text, v < 0.01 ? "%.4f s" : "%.3f s", v);
    return text;
}

std::string count(double v)
{
    if (v < 0)
        return "not measured";
    char text[32];
    snprintf(text, sizeof text, "%.0f", v);
    return text;
}

// talkbackd / GStreamer, to two significant figures.
std::string ratio(double ours, double peer)
{
    if (ours < 0 || peer <= 0)
        return "-";
    double r = ours / peer;
    char text[32];
    snprintf(text, sizeof text, r >= 10 ? "%.0f" : r >= 1 ? "%.1f" : "%.2g", r);
    return text;
}

std::string exactness(const PeerInput& input, const PeerRun& run)
{
    PeerExactness e = peerCompareRoundTrip(input.samples, run.output);
    if (e.exact)
        return "yes";
    std::string text = "no: " + std::to_string(e.differing) + " of " + std::to_string(input.samples.size()) +
                       " samples differ";
    if (e.differing > 0 && e.nextCode == e.differing)
        text += ", each given the next code" +
                std::string(e.nextCodeAwayFromZero == e.differing ? " away from zero" : "");
    else if (e.nextCode > 0)
        text += " (" + std::to_string(e.nextCode) + " of them given the next code)";
    if (e.missing > 0)
        text += ", " + std::to_string(e.missing) + " missing";
    if (e.extra > 0)
        text += ", " + std::to_string(e.extra) + " extra";
    if (run.underruns > 0)
        text += " (" + std::to_string(run.underruns) + (run.underruns == 1 ? " underrun" : " underruns") +
                ": 192 ms of silence each)";
    return text;
}

void printTable(const PeerInput& input, const PeerRun& ours, const PeerRun& peer, const std::string& loadAtStart,
                bool realtime)
{
    auto row = [](const std::string& what, const std::string& a, const std::string& b, const std::string& r) {
        printf("| %s | %s | %s | %s |\n", what.c_str(), a.c_str(), b.c_str(), r.c_str());
    };
    double ourMedian = simDemoPercentile(ours.latencyMs, 0.5), peerMedian = simDemoPercentile(peer.latencyMs, 0.5);
    double ourP99 = simDemoPercentile(ours.latencyMs, 0.99), peerP99 = simDemoPercentile(peer.latencyMs, 0.99);
    printf("\n%zu frames (%.1f s) of %s, loopback, one run each (load average %s at the start, timer slack %s, "
           "daemons at %s):\n\n",
           input.frames, input.seconds(), input.description.c_str(), loadAtStart.c_str(), timerSlack().c_str(),
           realtime ? "real-time priority where allowed" : "normal priority");
    row("", "talkbackd", "GStreamer", "talkbackd / GStreamer");
    row("---", "---", "---", "---");
    row("capture to output, median", ms(ourMedian), ms(peerMedian), ratio(ourMedian, peerMedian));
    row("capture to output, p99", ms(ourP99), ms(peerP99), ratio(ourP99, peerP99));
    double ourMax = simDemoPercentile(ours.latencyMs, 1), peerMax = simDemoPercentile(peer.latencyMs, 1);
    row("capture to output, max", ms(ourMax), ms(peerMax), ratio(ourMax, peerMax));
    for (const auto& [side, a, b] : {std::tuple{"sending", &ours.send, &peer.send},
                                     std::tuple{"receiving", &ours.receive, &peer.receive}}) {
        std::string who = std::string(side) + " process, ";
        row(who + "CPU per second of audio, streaming", cpu(a->cpu), cpu(b->cpu), ratio(a->cpu, b->cpu));
        row(who + "CPU per second of audio, whole life", cpu(a->cpuWhole), cpu(b->cpuWhole),
            ratio(a->cpuWhole, b->cpuWhole));
        row(who + "wake-ups a second, streaming", count(a->wakeups), count(b->wakeups), ratio(a->wakeups, b->wakeups));
        if (a->wakeupsSettled >= 0 || b->wakeupsSettled >= 0) {
            std::string after = " (after the first " + std::to_string(static_cast<int>(peerSettleSeconds)) + " s)";
            row(who + "CPU per second, streaming" + after, cpu(a->cpuSettled), cpu(b->cpuSettled),
                ratio(a->cpuSettled, b->cpuSettled));
            row(who + "wake-ups a second, streaming" + after, count(a->wakeupsSettled), count(b->wakeupsSettled),
                ratio(a->wakeupsSettled, b->wakeupsSettled));
        }
    }
    row("output equals the A-law round trip of the input", exactness(input, ours), exactness(input, peer), "");
    printf("\noutput: talkbackd, the Encoder daemon's write-frame to its audio device (the simulated hardware starts "
           "playing 40 ms after the first frame arrived: capture to play-out, median %s); GStreamer, the receiver's "
           "fdsink, which hands each buffer out at its time plus the pipeline's latency, the jitter buffer's %d ms "
           "and the sink's default processing deadline of 20 ms.\n",
           ms(simDemoPercentile(ours.playoutMs, 0.5)).c_str(), peerJitterLatencyMs);
    printf("CPU: each process's CPU clock (user and system, all threads) over the streaming, divided by the seconds "
           "of audio. talkbackd: the Decoder daemon sends, the Encoder daemon receives.\n");
    printf("GStreamer sender:   gst-launch-1.0 %s\n", peerGstreamerSender("127.0.0.1", "PORT").c_str());
    printf("GStreamer receiver: gst-launch-1.0 %s\n",
           peerGstreamerReceiver("127.0.0.1", "PORT", peerJitterLatencyMs, false).c_str());
}

std::string kb(long long v)
{
    if (v < 0)
        return "not measured";
    char text[32];
    if (v >= 10240)
        snprintf(text, sizeof text, "%.1f MB", static_cast<double>(v) / 1024);
    else
        snprintf(text, sizeof text, "%lld kB", v);
    return text;
}

std::string bytes(long long v) { return v < 0 ? "not measured" : kb((v + 1023) / 1024); }

double asDouble(long long v) { return v < 0 ? -1 : static_cast<double>(v); }

long long fileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Memory, code and the cost of waiting with no audio, beside the streaming
// figures. `boardDaemon`: the board's own talkbackd build, when there is one.
void printCosts(const PeerRun& ours, const PeerRun& peer, const PeerIdle& idleOurs, const PeerIdle& idlePeer,
                double idleSeconds, const std::string& boardDaemon, const std::string& daemonProgram)
{
    auto row = [](const std::string& what, const std::string& a, const std::string& b, const std::string& r) {
        printf("| %s | %s | %s | %s |\n", what.c_str(), a.c_str(), b.c_str(), r.c_str());
    };
    printf("\nWhat each process holds, and what it costs with no audio (%.0f s with nothing to send or receive, "
           "after 2 s to settle):\n\n",
           idleSeconds);
    row("", "talkbackd", "GStreamer", "talkbackd / GStreamer");
    row("---", "---", "---", "---");
    for (const auto& [side, a, b, ia, ib] :
         {std::tuple{"sending", &ours.send, &peer.send, &idleOurs.send, &idlePeer.send},
          std::tuple{"receiving", &ours.receive, &peer.receive, &idleOurs.receive, &idlePeer.receive}}) {
        std::string who = std::string(side) + " process, ";
        // The daemons of the streaming run are forks of the simulator's
        // demo and share its pages: the idle run's, started afresh, are the
        // daemon's own.
        row(who + "peak resident set, streaming (a fork of the demo)", kb(a->peakRssKb), kb(b->peakRssKb),
            ratio(asDouble(a->peakRssKb), asDouble(b->peakRssKb)));
        row(who + "peak resident set, started on its own (idle run)", kb(ia->peakRssKb), kb(ib->peakRssKb),
            ratio(asDouble(ia->peakRssKb), asDouble(ib->peakRssKb)));
        row(who + "files mapped executable (program, libraries, plug-ins)", bytes(ia->codeBytes), bytes(ib->codeBytes),
            ratio(asDouble(ia->codeBytes), asDouble(ib->codeBytes)));
        row(who + "CPU per second, idle", cpu(ia->cpu), cpu(ib->cpu), ratio(ia->cpu, ib->cpu));
        row(who + "wake-ups a second, idle", count(ia->wakeups), count(ib->wakeups), ratio(ia->wakeups, ib->wakeups));
    }
    long long board = boardDaemon.empty() ? -1 : fileSize(boardDaemon);
    printf("\nprograms: the daemons started on their own are %s (%s; in the streaming run they are forks of "
           "boardsim demo, the simulator's code and libraries with them); the board's "
           "own talkbackd (%s) is %s. GStreamer: gst-launch-1.0 %s, with the libraries and plug-ins above.\n",
           daemonProgram.c_str(), bytes(idleOurs.send.exeBytes).c_str(),
           boardDaemon.empty() ? "not built: cmake --preset ppc" : boardDaemon.c_str(),
           board < 0 ? "not measured" : bytes(board).c_str(), bytes(idlePeer.send.exeBytes).c_str());
    if (!idleOurs.failure.empty())
        printf("talkbackd idle run: %s\n", idleOurs.failure.c_str());
    if (!idlePeer.failure.empty())
        printf("GStreamer idle run: %s\n", idlePeer.failure.c_str());
}

// Mean and most of a set of milliseconds, "not measured" when empty.
std::string meanAndMost(const std::vector<double>& v)
{
    if (v.empty())
        return "not measured";
    double sum = 0, most = v[0];
    for (double x : v) {
        sum += x;
        most = std::max(most, x);
    }
    return ms(sum / static_cast<double>(v.size())) + " (" + ms(most) + ")";
}

double mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? -1 : sum / static_cast<double>(v.size());
}

void printStartup(const PeerStartup& ours, const PeerStartup& peer)
{
    auto row = [](const std::string& what, const std::string& a, const std::string& b, const std::string& r) {
        printf("| %s | %s | %s | %s |\n", what.c_str(), a.c_str(), b.c_str(), r.c_str());
    };
    std::string phases;
    for (double p : peerStartupPhasesMs)
        phases += (phases.empty() ? "" : ", ") + std::to_string(static_cast<int>(p));
    printf("\nStart-up: the sending and the receiving process started together, the capture running, its first "
           "frame whole %s ms after the start (one start each; mean and, in brackets, most):\n\n",
           phases.c_str());
    row("", "talkbackd", "GStreamer", "talkbackd / GStreamer");
    row("---", "---", "---", "---");
    row("start to the first frame sent (on loopback)", meanAndMost(ours.sentMs), meanAndMost(peer.sentMs),
        ratio(mean(ours.sentMs), mean(peer.sentMs)));
    row("start to the first frame out of the receiving process", meanAndMost(ours.outMs), meanAndMost(peer.outMs),
        ratio(mean(ours.outMs), mean(peer.outMs)));
    row("start to the first frame played", meanAndMost(ours.playedMs), "as above (the fdsink's hand-out)",
        ratio(mean(ours.playedMs), mean(peer.outMs)));
    row("sending process, peak resident set, started on its own, streaming", kb(ours.sendPeakRssKb),
        kb(peer.sendPeakRssKb), ratio(asDouble(ours.sendPeakRssKb), asDouble(peer.sendPeakRssKb)));
    row("receiving process, peak resident set, started on its own, streaming", kb(ours.receivePeakRssKb),
        kb(peer.receivePeakRssKb), ratio(asDouble(ours.receivePeakRssKb), asDouble(peer.receivePeakRssKb)));
    printf("\nout of the receiving process: talkbackd, the Encoder daemon's write-frame; GStreamer, the fdsink's "
           "output (the jitter buffer's %d ms in it). played: talkbackd, the simulated device's play-out, its 40 ms "
           "margin after the write-frame. The daemons drop what the capture held before their capture thread "
           "started; GStreamer sends what its pipe held.\n",
           peerJitterLatencyMs);
    if (!ours.failure.empty())
        printf("talkbackd start-up run: %s\n", ours.failure.c_str());
    if (!peer.failure.empty())
        printf("GStreamer start-up run: %s\n", peer.failure.c_str());
}

std::string countText(unsigned long long v) { return std::to_string(v); }

// One line a script can read: the system, the margin and every count.
void printResultLine(const char* system, const PeerNetOptions& o, const PeerRun& run)
{
    const PeerGlitchCounts& c = run.glitches;
    printf("result %s network %s seed %llu margin-ms %u packets %llu lost-by-network %llu never-played %llu "
           "underruns %llu dropped-late %llu repeated %llu stood-in %llu glitches %llu delay-median %.1f delay-p99 %.1f delay-max %.1f "
           "handout-median %.1f handout-p99 %.1f handout-max %.1f glitch-free %s\n",
           system, o.profileText.empty() ? "loopback" : o.profileText.c_str(),
           static_cast<unsigned long long>(o.seed), o.marginMs, c.networkPackets, c.networkLost, c.neverPlayed,
           c.underruns, c.droppedLate, c.repeated, c.stoodIn, peerGlitchCount(c), simDemoPercentile(run.playoutMs, 0.5),
           simDemoPercentile(run.playoutMs, 0.99), simDemoPercentile(run.playoutMs, 1),
           simDemoPercentile(run.latencyMs, 0.5), simDemoPercentile(run.latencyMs, 0.99),
           simDemoPercentile(run.latencyMs, 1), peerGlitchFree(c) ? "yes" : "no");
}

void printGlitchTable(const PeerInput& input, const PeerNetOptions& o, const PeerRun* ours, const PeerRun* peer,
                      const std::string& loadAtStart)
{
    printf("\n%zu frames (%.1f s) of %s, %s%s, seed %llu, margin %u ms (the Encoder's %s player; GStreamer's "
           "rtpjitterbuffer latency=%u drop-on-latency=true), load average %s at the start:\n\n",
           input.frames, input.seconds(), input.description.c_str(), o.profileText.empty() ? "loopback" : "network ",
           o.profileText.c_str(), static_cast<unsigned long long>(o.seed), o.marginMs,
           o.queuePlayer ? "queue" : "drop", o.marginMs, loadAtStart.c_str());
    const PeerRun* runs[2] = {ours, peer};
    auto row = [&](const std::string& what, auto value) {
        printf("| %s |", what.c_str());
        for (const PeerRun* r : runs)
            printf(" %s |", r && r->glitches.measured ? value(*r).c_str() : "not run");
        printf("\n");
    };
    printf("| | talkbackd | GStreamer |\n|---|---|---|\n");
    row("datagrams the network took / lost", [](const PeerRun& r) {
        return countText(r.glitches.networkPackets) + " / " + countText(r.glitches.networkLost);
    });
    row("frames never played", [](const PeerRun& r) { return countText(r.glitches.neverPlayed); });
    row("underruns (a frame's time of silence)", [](const PeerRun& r) { return countText(r.glitches.underruns); });
    row("frames dropped as late", [](const PeerRun& r) { return countText(r.glitches.droppedLate); });
    row("frames repeated (of them, in a missing frame's slot)", [](const PeerRun& r) {
        return countText(r.glitches.repeated) + " (" + countText(r.glitches.stoodIn) + ")";
    });
    row("glitches beyond the network's losses", [](const PeerRun& r) { return countText(peerGlitchCount(r.glitches)); });
    row("capture to play-out, median / p99 / max", [](const PeerRun& r) {
        return ms(simDemoPercentile(r.playoutMs, 0.5)) + " / " + ms(simDemoPercentile(r.playoutMs, 0.99)) + " / " +
               ms(simDemoPercentile(r.playoutMs, 1));
    });
    row("capture to hand-out, median / p99 / max", [](const PeerRun& r) {
        return ms(simDemoPercentile(r.latencyMs, 0.5)) + " / " + ms(simDemoPercentile(r.latencyMs, 0.99)) + " / " +
               ms(simDemoPercentile(r.latencyMs, 1));
    });
    row("no glitch beyond the network's losses", [](const PeerRun& r) {
        return std::string(peerGlitchFree(r.glitches) ? "yes" : "no");
    });
    printf("\nplay-out: talkbackd, the simulated device's play-out of each frame (margin after its write-frame); "
           "GStreamer, the play-out of the same queueing device fed the receiver's fdsink (sync=true: each buffer at "
           "its time plus the pipeline's latency, the jitter buffer's %u ms and the sink's 20 ms processing "
           "deadline).\n", o.marginMs);
    printf("hand-out: talkbackd, the Encoder's write-frame to its device; GStreamer, the fdsink's write, before "
           "any queueing of the device.\n");
    printf("dropped as late: talkbackd, dropped by the Encoder's lead rule and by the player as stale; GStreamer, "
           "frames never played less those the network lost (the jitter buffer let the rest go as late).\n");
    printf("underruns: talkbackd, play ticks of the simulated device that found no frame; GStreamer, frame times a "
           "queueing device fed the fdsink's output would have waited for its next frame (beyond %.0f ms).\n",
           peerLateAllowanceMs);
    for (const PeerRun* r : runs)
        if (r && !r->glitches.machine.empty())
            printf("machine (the demo's own probe, over the talkbackd run): %s\n", r->glitches.machine.c_str());
    if (ours && ours->glitches.measured)
        printResultLine("talkbackd", o, *ours);
    if (peer && peer->glitches.measured)
        printResultLine("gstreamer", o, *peer);
}

} // namespace

int main(int argc, char** argv)
{
    const char* inWav = nullptr;
    const char* secondsText = nullptr;
    const char* idleText = nullptr;
    const char* boardsimPath = nullptr;
    const char* keep = nullptr;
    const char* slackText = nullptr;
    const char* networkText = nullptr;
    const char* seedText = nullptr;
    const char* marginText = nullptr;
    const char* playerText = nullptr;
    const char* onlyText = nullptr;
    bool help = false, normalPriority = false;
    const ToolFlag flags[] = {{"--in", &inWav, nullptr},
                              {"--seconds", &secondsText, nullptr},
                              {"--idle-seconds", &idleText, nullptr},
                              {"--timer-slack-ms", &slackText, nullptr},
                              {"--no-realtime", nullptr, &normalPriority},
                              {"--boardsim", &boardsimPath, nullptr},
                              {"--keep", &keep, nullptr},
                              {"--network", &networkText, nullptr},
                              {"--seed", &seedText, nullptr},
                              {"--margin-ms", &marginText, nullptr},
                              {"--player", &playerText, nullptr},
                              {"--only", &onlyText, nullptr},
                              {"--help", nullptr, &help}};
    if (!toolParseFlags("peer_bench", flags, argc, argv, 1)) {
        fputs(usage, stderr);
        return 2;
    }
    if (help) {
        fputs(usage, stdout);
        return 0;
    }
    unsigned long seconds = 10;
    unsigned long idleSeconds = 10;
    if (idleText && !parseNumber(idleText, 600, &idleSeconds)) {
        fprintf(stderr, "peer_bench: --idle-seconds takes a whole number of seconds from 0 to 600, not %s\n", idleText);
        return 2;
    }
    if (secondsText && (!parseNumber(secondsText, 600, &seconds) || seconds < 1)) {
        fprintf(stderr, "peer_bench: --seconds takes a whole number of seconds from 1 to 600, not %s\n", secondsText);
        return 2;
    }
    unsigned long slackMs = 0;
    if (slackText && (!parseNumber(slackText, 100, &slackMs) || slackMs < 1)) {
        fprintf(stderr, "peer_bench: --timer-slack-ms takes a whole number of milliseconds from 1 to 100, not %s\n",
                slackText);
        return 2;
    }
    PeerNetOptions over;
    const bool counted = networkText || marginText;
    if (networkText) {
        std::string why;
        if (!netParseProfile(networkText, &over.profile, &why)) {
            fprintf(stderr, "peer_bench: --network %s\n", why.c_str());
            return 2;
        }
        over.profileText = networkText;
    }
    unsigned long number = 0;
    if (seedText && !networkText) {
        fprintf(stderr, "peer_bench: --seed is for the network model: give --network too\n");
        return 2;
    }
    if (seedText) {
        if (!parseNumber(seedText, 4294967295ul, &number)) {
            fprintf(stderr, "peer_bench: --seed takes a whole number from 0 to 4294967295, not %s\n", seedText);
            return 2;
        }
        over.seed = number;
    }
    if (marginText) {
        if (!parseNumber(marginText, 2000, &number) || number < 1) {
            fprintf(stderr, "peer_bench: --margin-ms takes a whole number of milliseconds from 1 to 2000, not %s\n",
                    marginText);
            return 2;
        }
        over.marginMs = static_cast<unsigned>(number);
    }
    if ((playerText || onlyText) && !counted) {
        fprintf(stderr, "peer_bench: --player and --only are for counting glitches: give --network or --margin-ms\n");
        return 2;
    }
    if (playerText && strcmp(playerText, "queue") != 0 && strcmp(playerText, "drop") != 0) {
        fprintf(stderr, "peer_bench: --player takes queue or drop, not %s\n", playerText);
        return 2;
    }
    over.queuePlayer = !playerText || strcmp(playerText, "queue") == 0;
    if (onlyText && strcmp(onlyText, "talkbackd") != 0 && strcmp(onlyText, "gstreamer") != 0) {
        fprintf(stderr, "peer_bench: --only takes talkbackd or gstreamer, not %s\n", onlyText);
        return 2;
    }
    const bool runOurs = !onlyText || strcmp(onlyText, "talkbackd") == 0;
    const bool runPeer = !onlyText || strcmp(onlyText, "gstreamer") == 0;
    // The namespaces and the forwarder's packet sockets need root.
    if (networkText && geteuid() != 0) {
        fprintf(stderr, "peer_bench: --network makes network namespaces, which needs root\n");
        return 2;
    }
    // Inherited by every process started from here on, the daemons included.
    if (slackMs > 0 && prctl(PR_SET_TIMERSLACK, slackMs * 1000000ul, 0, 0, 0) != 0) {
        fprintf(stderr, "peer_bench: cannot set the timer slack: %s\n", strerror(errno));
        return 1;
    }
    std::string boardsim = boardsimPath ? boardsimPath : defaultBoardsim();
    if (access(boardsim.c_str(), X_OK) != 0) {
        fprintf(stderr, "peer_bench: the simulator %s cannot be run: %s (build it, or name it with --boardsim)\n",
                boardsim.c_str(), strerror(errno));
        return 1;
    }

    std::string work;
    if (keep) {
        work = keep;
        if (mkdir(keep, 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "peer_bench: %s: %s\n", keep, strerror(errno));
            return 1;
        }
    } else {
        work = makeTempDir("/tmp", "peer-bench");
        if (work.empty()) {
            fprintf(stderr, "peer_bench: mkdtemp: %s\n", strerror(errno));
            return 1;
        }
    }
    peerCatchInterrupt();
    // The machine's own punctuality, beside the link's: a thread waking
    // every millisecond at the daemons' real-time priority, over both runs.
    std::string refused;
    simWakeProbeStart(simDaemonPriority, &refused);

    int status = 1;
    PeerInput input;
    if (makeInput(inWav, seconds, work, counted, &input) && (!runPeer || peerGstreamerReady(work))) {
        // The machine's load matters to the latency tails: it goes with the table.
        std::string loadAtStart = oneMinuteLoad();
        const PeerNetOptions* with = counted ? &over : nullptr;
        const std::string where =
            networkText ? "across network namespaces, network " + over.profileText : std::string("on loopback");
        PeerRun ours, peer;
        if (runOurs) {
            printf("peer_bench: %.1f s through talkbackd (boardsim demo %s) ...\n", input.seconds(), where.c_str());
            fflush(stdout);
            ours = peerRunTalkbackd(input, boardsim, work, !normalPriority, with);
        }
        if (runPeer && !peerInterrupted) {
            printf("peer_bench: %.1f s through GStreamer (RTP %s) ...\n", input.seconds(),
                   networkText ? where.c_str() : "on 127.0.0.1");
            fflush(stdout);
            peer = peerRunGstreamer(input, work, with, !normalPriority);
        } else if (runPeer) {
            peer.failure = "interrupted";
        }
        SimWakeFigures machine = simWakeProbeStop();
        // A run that failed still shows what it measured, beside its message.
        if (counted && !peerInterrupted)
            printGlitchTable(input, over, runOurs ? &ours : nullptr, runPeer ? &peer : nullptr, loadAtStart);
        else if (!peerInterrupted && !ours.latencyMs.empty() && !peer.latencyMs.empty())
            printTable(input, ours, peer, loadAtStart, !normalPriority);
        if (!counted && runOurs && runPeer && !peerInterrupted && idleSeconds > 0) {
            printf("peer_bench: %.0f s of each with no audio ...\n", static_cast<double>(idleSeconds));
            fflush(stdout);
            PeerIdle idleOurs = peerIdleTalkbackd(boardsim, work, static_cast<double>(idleSeconds), !normalPriority);
            PeerIdle idlePeer = peerIdleGstreamer(work, static_cast<double>(idleSeconds), !normalPriority);
            std::string board = boardsim.substr(0, boardsim.rfind('/') + 1) + "../ppc/talkbackd";
            printCosts(ours, peer, idleOurs, idlePeer, static_cast<double>(idleSeconds),
                       fileSize(board) >= 0 ? board : std::string(), peerDaemonCommand(boardsim, "")[0]);
        }
        if (!counted && runOurs && runPeer && !peerInterrupted) {
            printf("peer_bench: each system's start-up, %zu times ...\n", std::size(peerStartupPhasesMs));
            fflush(stdout);
            PeerStartup startOurs = peerStartupTalkbackd(input, boardsim, work, !normalPriority);
            PeerStartup startPeer = peerStartupGstreamer(input, work, !normalPriority);
            printStartup(startOurs, startPeer);
        }
        if (machine.wakes > 0)
            printf("machine: a thread waking every 1 ms (%s%s) woke late by median %.0f us, p99 %.0f us, max %.1f ms "
                   "over %s\n",
                   machine.priority.c_str(), refused.empty() ? "" : (", real-time refused: " + refused).c_str(),
                   machine.medianUs, machine.p99Us, machine.maxUs / 1000, runOurs && runPeer ? "both runs" : "the run");
        for (const auto& [name, run] : {std::pair{"talkbackd", &ours}, std::pair{"GStreamer", &peer}})
            if (!run->failure.empty())
                fprintf(stderr, "peer_bench: the %s run failed: %s\n", name, run->failure.c_str());
        status = ours.failure.empty() && peer.failure.empty() ? 0 : 1;
        if (status != 0)
            fprintf(stderr, "peer_bench: FAILED%s\n", keep ? "" : " (--keep DIR keeps the logs named above)");
    }
    if (keep)
        printf("boards, outputs and logs kept in %s\n", work.c_str());
    else
        removeTree(work);
    return status;
}
