/*
 * Prints the results of finished runs to standard output as Markdown tables, with talkbackd,
 * GStreamer and their ratio side by side, followed by notes on how the figures were taken. It
 * measures no process itself: the callers hand over the runs, and the numbers pass through shared
 * formatting helpers on the way to a row. The sending and the receiving process go through the
 * same loop body, so both get the same rows. Failures of the idle and start-up runs are printed
 * after their tables, so figures gathered before a failure still show.
 */
#include "bench/peer_tables.h"

#include "bench/peer_format.h"
#include "bench/peer_gstreamer.h"
#include "boardsim/demo/demo_report.h"

#include <cstdio>
#include <iterator>
#include <tuple>

namespace {

// Turns the comparison with the A-law round trip into one table cell. An exact output returns at
// once, so underruns are mentioned only beside a difference. Missing and extra samples are added
// as separate counts after the differing ones.
std::string exactness(const PeerInput& input, const PeerRun& run)
{
    PeerExactness e = peerCompareRoundTrip(input.samples, run.output);
    if (e.exact)
        return "yes";
    std::string text =
        "no: " + std::to_string(e.differing) + " of " + std::to_string(input.samples.size()) + " samples differ";
    // The case where all differing samples got the next code is tested first, as the second branch
    // would match it too. With 5 differing and 5 on the next code the text says "each given the
    // next code"; with 3 of 5 it says "(3 of them given the next code)".
    if (e.differing > 0 && e.nextCode == e.differing)
        text +=
            ", each given the next code" + std::string(e.nextCodeAwayFromZero == e.differing ? " away from zero" : "");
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

}   // namespace

// Covers the streaming run: latency, CPU, wake-ups and exactness. The realtime flag changes only
// the wording of the heading; the priorities were set when the runs were made.
void peerPrintTable(const PeerInput& input, const PeerRun& ours, const PeerRun& peer, const std::string& loadAtStart,
                    bool realtime)
{
    // Writes one Markdown table line. The cells are not escaped, so a vertical bar in a text would
    // split its column.
    auto row = [](const std::string& what, const std::string& a, const std::string& b, const std::string& r) {
        printf("| %s | %s | %s | %s |\n", what.c_str(), a.c_str(), b.c_str(), r.c_str());
    };
    // Percentiles are given as fractions, so 0.5 is the median and the 1 used below is the largest
    // latency.
    double ourMedian = simDemoPercentile(ours.latencyMs, 0.5), peerMedian = simDemoPercentile(peer.latencyMs, 0.5);
    double ourP99 = simDemoPercentile(ours.latencyMs, 0.99), peerP99 = simDemoPercentile(peer.latencyMs, 0.99);
    // The strings made by calls inside this printf live until the whole statement ends, so their
    // c_str() pointers stay valid while it prints.
    printf("\n%zu frames (%.1f s) of %s, loopback, one run each (load average %s at the start, timer slack %s, "
           "daemons at %s):\n\n",
           input.frames, input.seconds(), input.description.c_str(), loadAtStart.c_str(), peerTimerSlack().c_str(),
           realtime ? "real-time priority where allowed" : "normal priority");
    row("", "talkbackd", "GStreamer", "talkbackd / GStreamer");
    // The dashes make the separator line that turns the row above into the table's header, so
    // these two calls must stay together and come first.
    row("---", "---", "---", "---");
    row("capture to output, median", peerMs(ourMedian), peerMs(peerMedian), peerRatio(ourMedian, peerMedian));
    row("capture to output, p99", peerMs(ourP99), peerMs(peerP99), peerRatio(ourP99, peerP99));
    double ourMax = simDemoPercentile(ours.latencyMs, 1), peerMax = simDemoPercentile(peer.latencyMs, 1);
    row("capture to output, max", peerMs(ourMax), peerMs(peerMax), peerRatio(ourMax, peerMax));
    // Both tuples must have the same type for the braced list to compile; the two names decay to
    // const char pointers. The figures are passed as pointers, so nothing is copied.
    for (const auto& [side, a, b] :
         {std::tuple{"sending", &ours.send, &peer.send}, std::tuple{"receiving", &ours.receive, &peer.receive}}) {
        std::string who = std::string(side) + " process, ";
        row(who + "CPU per second of audio, streaming", peerCpu(a->cpu), peerCpu(b->cpu), peerRatio(a->cpu, b->cpu));
        row(who + "CPU per second of audio, whole life", peerCpu(a->cpuWhole), peerCpu(b->cpuWhole),
            peerRatio(a->cpuWhole, b->cpuWhole));
        row(who + "wake-ups a second, streaming", peerCount(a->wakeups), peerCount(b->wakeups),
            peerRatio(a->wakeups, b->wakeups));
        // These rows appear when at least one system has a settled wake-up figure, which decides
        // for the CPU row as well. The talkbackd run takes the sample in the middle that they rest
        // on only when the input lasts at least twice peerSettleSeconds, so a short input normally
        // leaves them out.
        if (a->wakeupsSettled >= 0 || b->wakeupsSettled >= 0) {
            std::string after = " (after the first " + std::to_string(static_cast<int>(peerSettleSeconds)) + " s)";
            row(who + "CPU per second, streaming" + after, peerCpu(a->cpuSettled), peerCpu(b->cpuSettled),
                peerRatio(a->cpuSettled, b->cpuSettled));
            row(who + "wake-ups a second, streaming" + after, peerCount(a->wakeupsSettled),
                peerCount(b->wakeupsSettled), peerRatio(a->wakeupsSettled, b->wakeupsSettled));
        }
    }
    // The cells hold text, so the ratio column stays empty.
    row("output equals the A-law round trip of the input", exactness(input, ours), exactness(input, peer), "");
    // The play-out median exists for talkbackd alone and is therefore given in this note rather
    // than as a row with one side blank.
    printf("\noutput: talkbackd, the Encoder daemon's write-frame to its audio device (the simulated hardware starts "
           "playing 40 ms after the first frame arrived: capture to play-out, median %s); GStreamer, the receiver's "
           "fdsink, which hands each buffer out at its time plus the pipeline's latency, the jitter buffer's %d ms "
           "and the sink's default processing deadline of 20 ms.\n",
           peerMs(simDemoPercentile(ours.playoutMs, 0.5)).c_str(), peerJitterLatencyMs);
    printf("CPU: each process's CPU clock (user and system, all threads) over the streaming, divided by the seconds "
           "of audio. talkbackd: the Decoder daemon sends, the Encoder daemon receives.\n");
    // The commands come from the same functions that build the pipelines for the start-up run, so
    // the printed text follows a change there. The word PORT appears where a run has its port
    // number.
    printf("GStreamer sender:   gst-launch-1.0 %s\n", peerGstreamerSender("127.0.0.1", "PORT").c_str());
    printf("GStreamer receiver: gst-launch-1.0 %s\n",
           peerGstreamerReceiver("127.0.0.1", "PORT", peerJitterLatencyMs, false).c_str());
}

// Sets the streaming figures beside those of the idle runs. The streaming runs supply only the
// first memory row of each process; the other rows come from the idle runs.
void peerPrintCosts(const PeerRun& ours, const PeerRun& peer, const PeerIdle& idleOurs, const PeerIdle& idlePeer,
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
    // In each tuple a and b are the streaming figures of talkbackd and GStreamer, and ia and ib
    // their idle ones. Swapping a pair would still compile, as the types match, and would turn the
    // ratios round.
    for (const auto& [side, a, b, ia, ib] :
         {std::tuple{"sending", &ours.send, &peer.send, &idleOurs.send, &idlePeer.send},
          std::tuple{"receiving", &ours.receive, &peer.receive, &idleOurs.receive, &idlePeer.receive}}) {
        std::string who = std::string(side) + " process, ";
        // The daemons of the streaming run are forks of the simulator's
        // demo and share its pages: the idle run's, started afresh, are the
        // daemon's own.
        row(who + "peak resident set, streaming (a fork of the demo)", peerKb(a->peakRssKb), peerKb(b->peakRssKb),
            peerRatio(peerAsDouble(a->peakRssKb), peerAsDouble(b->peakRssKb)));
        // This is the memory row to compare between the systems, as here neither side shares pages
        // with the demo.
        row(who + "peak resident set, started on its own (idle run)", peerKb(ia->peakRssKb), peerKb(ib->peakRssKb),
            peerRatio(peerAsDouble(ia->peakRssKb), peerAsDouble(ib->peakRssKb)));
        row(who + "files mapped executable (program, libraries, plug-ins)", peerBytes(ia->codeBytes),
            peerBytes(ib->codeBytes), peerRatio(peerAsDouble(ia->codeBytes), peerAsDouble(ib->codeBytes)));
        row(who + "CPU per second, idle", peerCpu(ia->cpu), peerCpu(ib->cpu), peerRatio(ia->cpu, ib->cpu));
        row(who + "wake-ups a second, idle", peerCount(ia->wakeups), peerCount(ib->wakeups),
            peerRatio(ia->wakeups, ib->wakeups));
    }
    // An empty path means there is no board build: the size is then -1, and the note prints "not
    // built" with the command for it and "not measured" in place of a size.
    long long board = boardDaemon.empty() ? -1 : peerFileSize(boardDaemon);
    // The program sizes are taken from the sending side's idle figures for both systems.
    printf("\nprograms: the daemons started on their own are %s (%s; in the streaming run they are forks of "
           "boardsim demo, the simulator's code and libraries with them); the board's "
           "own talkbackd (%s) is %s. GStreamer: gst-launch-1.0 %s, with the libraries and plug-ins above.\n",
           daemonProgram.c_str(), peerBytes(idleOurs.send.exeBytes).c_str(),
           boardDaemon.empty() ? "not built: cmake --preset ppc" : boardDaemon.c_str(),
           board < 0 ? "not measured" : peerBytes(board).c_str(), peerBytes(idlePeer.send.exeBytes).c_str());
    if (!idleOurs.failure.empty())
        printf("talkbackd idle run: %s\n", idleOurs.failure.c_str());
    if (!idlePeer.failure.empty())
        printf("GStreamer idle run: %s\n", idlePeer.failure.c_str());
}

// Shows mean and largest over the phases that were measured. A run that failed part of the way has
// fewer entries, so its mean may cover fewer phases than the one beside it.
void peerPrintStartup(const PeerStartup& ours, const PeerStartup& peer)
{
    auto row = [](const std::string& what, const std::string& a, const std::string& b, const std::string& r) {
        printf("| %s | %s | %s | %s |\n", what.c_str(), a.c_str(), b.c_str(), r.c_str());
    };
    // Built from the same array that the runs step through, so the heading reads "24, 72, 120,
    // 168" and follows any change to the phases.
    std::string phases;
    for (double p : peerStartupPhasesMs)
        phases += (phases.empty() ? "" : ", ") + std::to_string(static_cast<int>(p));
    printf("\nStart-up: the sending and the receiving process started together, the capture running, its first "
           "frame whole %s ms after the start (one start each; mean and, in brackets, most):\n\n",
           phases.c_str());
    row("", "talkbackd", "GStreamer", "talkbackd / GStreamer");
    row("---", "---", "---", "---");
    row("start to the first frame sent (on loopback)", peerMeanAndMost(ours.sentMs), peerMeanAndMost(peer.sentMs),
        peerRatio(peerMean(ours.sentMs), peerMean(peer.sentMs)));
    row("start to the first frame out of the receiving process", peerMeanAndMost(ours.outMs),
        peerMeanAndMost(peer.outMs), peerRatio(peerMean(ours.outMs), peerMean(peer.outMs)));
    // GStreamer has no play-out time, so the ratio sets talkbackd's play-out against the fdsink's
    // hand-out. A play-out mean of 90 ms and a hand-out mean of 60 ms would be compared as 90 to
    // 60, with the device's margin counted on talkbackd's side only.
    row("start to the first frame played", peerMeanAndMost(ours.playedMs), "as above (the fdsink's hand-out)",
        peerRatio(peerMean(ours.playedMs), peerMean(peer.outMs)));
    // Each value is the largest seen in any phase, not a mean, and was sampled while the processes
    // were still running.
    row("sending process, peak resident set, started on its own, streaming", peerKb(ours.sendPeakRssKb),
        peerKb(peer.sendPeakRssKb), peerRatio(peerAsDouble(ours.sendPeakRssKb), peerAsDouble(peer.sendPeakRssKb)));
    row("receiving process, peak resident set, started on its own, streaming", peerKb(ours.receivePeakRssKb),
        peerKb(peer.receivePeakRssKb),
        peerRatio(peerAsDouble(ours.receivePeakRssKb), peerAsDouble(peer.receivePeakRssKb)));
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
