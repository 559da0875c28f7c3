// make bench-peer: the same audio through the talkback daemons (`boardsim
// demo` on loopback) and through a GStreamer A-law RTP pipeline on loopback,
// one after the other, and one table of what each costs: latency from
// capture to output, CPU of the sending and the receiving process, and
// whether the output is the A-law round trip of the input.
#include "bench/peer_gstreamer.h"
#include "bench/peer_process.h"
#include "bench/peer_run.h"
#include "bench/peer_talkbackd.h"
#include "board/audio_frame_device.h"
#include "boardsim/demo_report.h"
#include "boardsim/realtime.h"
#include "boardsim/temp_board.h"
#include "boardsim/wake_probe.h"
#include "boardsim/test_signal.h"
#include "boardsim/wav.h"
#include "tools/tool_args.h"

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
    "usage: peer_bench [--in IN.wav] [--seconds N] [--timer-slack-ms N] [--no-realtime] [--boardsim PATH] [--keep DIR]\n"
    "  --in IN.wav      16-bit PCM, mono, 8000 Hz, repeated to fill the run (default: the built-in test signal)\n"
    "  --seconds N      seconds of audio, 1 to 600 (default 10), in whole 192-ms frames\n"
    "  --timer-slack-ms N  run both systems with a timer slack of N ms, 1 to 100, as on a kernel\n"
    "                   without high-resolution timers (default: the system's own)\n"
    "  --no-realtime    the daemons at normal priority (real-time threads have no timer slack)\n"
    "  --boardsim PATH  the simulator (default: boardsim in the build directory above this program)\n"
    "  --keep DIR       keep the boards, the outputs and every log in DIR\n";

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

bool makeInput(const char* inWav, unsigned long seconds, const std::string& work, PeerInput* input)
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
    }
    row("output equals the A-law round trip of the input", exactness(input, ours), exactness(input, peer), "");
    printf("\noutput: talkbackd, the Encoder daemon's write-frame to its audio device (the simulated hardware starts "
           "playing 40 ms after the first frame arrived: capture to play-out, median %s); GStreamer, the receiver's "
           "fdsink, which hands each buffer out at its time plus the pipeline's latency, the jitter buffer's %d ms "
           "and the sink's default processing deadline of 20 ms.\n",
           ms(simDemoPercentile(ours.playoutMs, 0.5)).c_str(), peerJitterLatencyMs);
    printf("CPU: each process's CPU clock (user and system, all threads) over the streaming, divided by the seconds "
           "of audio. talkbackd: the Decoder daemon sends, the Encoder daemon receives.\n");
    printf("GStreamer sender:   gst-launch-1.0 %s\n", peerGstreamerSender("PORT").c_str());
    printf("GStreamer receiver: gst-launch-1.0 %s\n", peerGstreamerReceiver("PORT").c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const char* inWav = nullptr;
    const char* secondsText = nullptr;
    const char* boardsimPath = nullptr;
    const char* keep = nullptr;
    const char* slackText = nullptr;
    bool help = false, normalPriority = false;
    const ToolFlag flags[] = {{"--in", &inWav, nullptr},
                              {"--seconds", &secondsText, nullptr},
                              {"--timer-slack-ms", &slackText, nullptr},
                              {"--no-realtime", nullptr, &normalPriority},
                              {"--boardsim", &boardsimPath, nullptr},
                              {"--keep", &keep, nullptr},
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
    if (makeInput(inWav, seconds, work, &input) && peerGstreamerReady(work)) {
        // The machine's load matters to the latency tails: it goes with the table.
        std::string loadAtStart = oneMinuteLoad();
        printf("peer_bench: %.1f s through talkbackd (boardsim demo on loopback) ...\n", input.seconds());
        fflush(stdout);
        PeerRun ours = peerRunTalkbackd(input, boardsim, work, !normalPriority);
        PeerRun peer;
        if (!peerInterrupted) {
            printf("peer_bench: %.1f s through GStreamer (RTP on 127.0.0.1) ...\n", input.seconds());
            fflush(stdout);
            peer = peerRunGstreamer(input, work);
        } else {
            peer.failure = "interrupted";
        }
        SimWakeFigures machine = simWakeProbeStop();
        // A run that failed still shows what it measured, beside its message.
        if (!peerInterrupted && !ours.latencyMs.empty() && !peer.latencyMs.empty())
            printTable(input, ours, peer, loadAtStart, !normalPriority);
        if (machine.wakes > 0)
            printf("machine: a thread waking every 1 ms (%s%s) woke late by median %.0f us, p99 %.0f us, max %.1f ms "
                   "over both runs\n",
                   machine.priority.c_str(), refused.empty() ? "" : (", real-time refused: " + refused).c_str(),
                   machine.medianUs, machine.p99Us, machine.maxUs / 1000);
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
