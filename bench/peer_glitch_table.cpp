/*
 * Prints to standard output a Markdown table that sets two runs side by side, then notes on how
 * each figure was taken, then one plain line per measured run for scripts. The counts come
 * ready-made in each run's PeerGlitchCounts; the total and the verdict are worked out from them by
 * peerGlitchCount and peerGlitchFree, and the delays are percentiles of the run's playoutMs and
 * latencyMs. A run that is null or not measured still has its column, filled with "not run", but
 * gets no script line.
 */
#include "bench/peer_glitch_table.h"

#include "bench/peer_format.h"
#include "bench/peer_gstreamer.h"
#include "boardsim/demo/demo_report.h"

#include <cstdio>

namespace {

// One line a script can read: the system, the margin and every count.
void peerPrintResultLine(const char* system, const PeerNetOptions& o, const PeerRun& run)
{
    const PeerGlitchCounts& c = run.glitches;
    // The values follow the words of the format by position, so a new field needs its word and its
    // argument at the same place. The seed is cast to match %llu whatever its own type.
    printf("result %s network %s seed %llu margin-ms %u packets %llu lost-by-network %llu never-played %llu "
           "underruns %llu dropped-late %llu repeated %llu stood-in %llu glitches %llu delay-median %.1f delay-p99 "
           "%.1f delay-max %.1f "
           "handout-median %.1f handout-p99 %.1f handout-max %.1f glitch-free %s\n",
           system, o.profileText.empty() ? "loopback" : o.profileText.c_str(), static_cast<unsigned long long>(o.seed),
           o.marginMs, c.networkPackets, c.networkLost, c.neverPlayed, c.underruns, c.droppedLate, c.repeated,
           c.stoodIn, peerGlitchCount(c), simDemoPercentile(run.playoutMs, 0.5), simDemoPercentile(run.playoutMs, 0.99),
           simDemoPercentile(run.playoutMs, 1), simDemoPercentile(run.latencyMs, 0.5),
           simDemoPercentile(run.latencyMs, 0.99), simDemoPercentile(run.latencyMs, 1),
           peerGlitchFree(c) ? "yes" : "no");
}

}   // namespace

void peerPrintGlitchTable(const PeerInput& input, const PeerNetOptions& o, const PeerRun* ours, const PeerRun* peer,
                          const std::string& loadAtStart)
{
    // Two %s make up the network's name: "loopback" and an empty text without a profile, "network
    // " and the profile's text with one.
    printf("\n%zu frames (%.1f s) of %s, %s%s, seed %llu, margin %u ms (the Encoder's %s player; GStreamer's "
           "rtpjitterbuffer latency=%u drop-on-latency=true), load average %s at the start:\n\n",
           input.frames, input.seconds(), input.description.c_str(), o.profileText.empty() ? "loopback" : "network ",
           o.profileText.c_str(), static_cast<unsigned long long>(o.seed), o.marginMs, o.queuePlayer ? "queue" : "drop",
           o.marginMs, loadAtStart.c_str());
    // The order here must match the column headings printed below.
    const PeerRun* runs[2] = {ours, peer};
    // Calls `value` only for a run that exists and was measured, so the row functions can read its
    // fields without a test. Each must return a std::string, whose text lives until its printf is
    // done.
    auto row = [&](const std::string& what, auto value) {
        printf("| %s |", what.c_str());
        for (const PeerRun* r : runs)
            printf(" %s |", r && r->glitches.measured ? value(*r).c_str() : "not run");
        printf("\n");
    };
    printf("| | talkbackd | GStreamer |\n|---|---|---|\n");
    row("datagrams the network took / lost", [](const PeerRun& r) {
        return peerCountText(r.glitches.networkPackets) + " / " + peerCountText(r.glitches.networkLost);
    });
    row("frames never played", [](const PeerRun& r) { return peerCountText(r.glitches.neverPlayed); });
    row("underruns (a frame's time of silence)", [](const PeerRun& r) { return peerCountText(r.glitches.underruns); });
    row("frames dropped as late", [](const PeerRun& r) { return peerCountText(r.glitches.droppedLate); });
    row("frames repeated (of them, in a missing frame's slot)", [](const PeerRun& r) {
        return peerCountText(r.glitches.repeated) + " (" + peerCountText(r.glitches.stoodIn) + ")";
    });
    row("glitches beyond the network's losses",
        [](const PeerRun& r) { return peerCountText(peerGlitchCount(r.glitches)); });
    // playoutMs runs to the moment the device starts a frame, latencyMs below to the moment the
    // frame is handed over. For GStreamer they are the delayMs and handOutMs of peerCountGlitches,
    // so they differ by the time a frame queues.
    row("capture to play-out, median / p99 / max", [](const PeerRun& r) {
        return peerMs(simDemoPercentile(r.playoutMs, 0.5)) + " / " + peerMs(simDemoPercentile(r.playoutMs, 0.99)) +
               " / " + peerMs(simDemoPercentile(r.playoutMs, 1));
    });
    row("capture to hand-out, median / p99 / max", [](const PeerRun& r) {
        return peerMs(simDemoPercentile(r.latencyMs, 0.5)) + " / " + peerMs(simDemoPercentile(r.latencyMs, 0.99)) +
               " / " + peerMs(simDemoPercentile(r.latencyMs, 1));
    });
    // Not the same as a 0 in the glitch row: peerGlitchFree also looks at the frames never played,
    // which peerGlitchCount leaves out.
    row("no glitch beyond the network's losses",
        [](const PeerRun& r) { return std::string(peerGlitchFree(r.glitches) ? "yes" : "no"); });
    printf("\nplay-out: talkbackd, the simulated device's play-out of each frame (margin after its write-frame); "
           "GStreamer, the play-out of the same queueing device fed the receiver's fdsink (sync=true: each buffer at "
           "its time plus the pipeline's latency, the jitter buffer's %u ms and the sink's 20 ms processing "
           "deadline).\n",
           o.marginMs);
    printf("hand-out: talkbackd, the Encoder's write-frame to its device; GStreamer, the fdsink's write, before "
           "any queueing of the device.\n");
    // For GStreamer this is a difference held at 0 or above: 7 frames never played with 4 lost by
    // the network gives 3.
    printf("dropped as late: talkbackd, dropped by the Encoder's lead rule and by the player as stale; GStreamer, "
           "frames never played less those the network lost (the jitter buffer let the rest go as late).\n");
    // Prints the allowance that peerRunGstreamer hands to peerCountGlitches, so the note follows
    // the constant when it changes.
    printf("underruns: talkbackd, play ticks of the simulated device that found no frame; GStreamer, frame times a "
           "queueing device fed the fdsink's output would have waited for its next frame (beyond %.0f ms).\n",
           peerLateAllowanceMs);
    for (const PeerRun* r : runs)
        if (r && !r->glitches.machine.empty())
            printf("machine (the demo's own probe, over the talkbackd run): %s\n", r->glitches.machine.c_str());
    // Without a measured run no line is printed, so a script does not take the zeros of unfilled
    // counts for a result.
    if (ours && ours->glitches.measured)
        peerPrintResultLine("talkbackd", o, *ours);
    if (peer && peer->glitches.measured)
        peerPrintResultLine("gstreamer", o, *peer);
}
