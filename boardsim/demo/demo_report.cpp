/*
 * Prints the report of a finished demo run and turns it into an exit status. simDemoReport gathers
 * the Decoder's counts, has the figures of each Encoder worked out from them, and hands both to
 * one of two printers: reportOne for a plain run, reportFanOut for a table over several Encoders.
 * The machine's and the network model's lines follow, then the files and one verdict line. Faults
 * are collected as words along the way, and the verdict is failed as soon as there is one. The
 * units must have stopped before, since their files are read as final.
 */
#include "boardsim/demo/demo_report.h"

#include "board/sim/audio_ring.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/demo/demo_frames.h"
#include "boardsim/demo/demo_report_files.h"
#include "boardsim/net/net_forward.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Prints the block of a plain run and returns 0 when its one Encoder passed, 1 otherwise. It reads
// d.encoders[0], so a plain run needs that entry too, although options.encoders is 0 for it.
int reportOne(const SimDemoRun& d, double streamedSeconds, const SimDemoEncoderFigures& f, unsigned long long captured,
              unsigned long long sent, double audio, const SimHwStats& dec)
{
    printf("\ntalkback demo: %s\n", simDemoRunTitle(d, streamedSeconds).c_str());
    // Received is written plus refused, because a refused frame did cross the link: 498 written
    // and 2 refused count as 500 received.
    printf("  frames   captured %llu, sent %llu, received %llu, refused %zu, played %zu\n", captured, sent,
           f.written + f.refused, f.refused, f.played.size());
    printf("           lost %zu, not yet played %zu, injected %zu, repeated %zu, overruns %llu, underruns %llu, "
           "dropped by the player %llu\n",
           f.tally.lost, f.tally.notYetPlayed, f.tally.injected, f.tally.repeated,
           static_cast<unsigned long long>(dec.overruns), static_cast<unsigned long long>(f.troubles.underruns),
           simDemoDroppedByPlayer(f.stats));
    // These frames are already in the lost count of the line above, so the two must not be added
    // up. The line appears only when there are some.
    if (f.lateDropped > 0)
        printf("           dropped late by the Encoder %zu (of the lost: too late to be played on time)\n",
               f.lateDropped);
    // Likewise a part of the repeated count, not an addition to it.
    if (f.stoodIn > 0)
        printf("           stood in by the Encoder %zu (of the repeated: the last frame again, in the slot of a "
               "missing one)\n",
               f.stoodIn);
    // Two spans from the same starting point, the capture tick: this one ends when the frame is
    // played, the next one when it is written on the Encoder. The time a frame waits for its
    // play-out shows only in the first.
    printf("  latency  capture tick to play-out: median %.1f ms, p99 %.1f ms, max %.1f ms\n",
           simDemoPercentile(f.e2e, 0.5), simDemoPercentile(f.e2e, 0.99), simDemoPercentile(f.e2e, 1.0));
    printf("           capture tick to write-frame on the Encoder: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
           simDemoPercentile(f.link, 0.5), simDemoPercentile(f.link, 0.99), simDemoPercentile(f.link, 1.0));
    // With nothing played there is nothing to compare, and no ratio to give.
    if (f.played.empty())
        printf("  output   %s: no frame was played, nothing to compare with the input\n", d.options.outWav.c_str());
    else if (!f.compared)
        printf("  output   %s: not a file, nothing to compare with the input; the run is judged on its counts\n",
               d.options.outWav.c_str());
    else
        printf("  output   %s; SNR %.1f dB\n",
               simDemoOutputVerdict(d.options.outWav, f.exact, f.played.size(), f.troubles.underruns,
                                    f.tally.lost + f.tally.dropped)
                   .c_str(),
               f.snr);
    // With nothing captured the audio lasts 0 s, and the division below would have no meaning. The
    // CPU here is per second of audio, while the fan-out report counts it per second of streaming.
    if (audio > 0)
        printf("  cpu      Decoder daemon %.3f s, Encoder daemon %.3f s per second of audio\n",
               simUnitCpuSeconds(d.decDaemon) / audio, simUnitCpuSeconds(d.encoders[0].daemon) / audio);
    return simDemoEncoderPassed(f) ? 0 : 1;
}

// Prints the table and the sums of a fan-out, and returns 0 only when each Encoder passed.
// figures[k] must belong to d.encoders[k]: rows take the number and CPU time from the one and the
// counts from the other.
int reportFanOut(const SimDemoRun& d, double streamedSeconds, const std::vector<SimDemoEncoderFigures>& figures,
                 unsigned long long captured, unsigned long long sent, const SimHwStats& dec)
{
    printf("\ntalkback demo: %s\n", simDemoRunTitle(d, streamedSeconds).c_str());
    printf("  frames   captured %llu, sent %llu by the Decoder, overruns %llu\n", captured, sent,
           static_cast<unsigned long long>(dec.overruns));
    printf("  Encoder  received  played  lost  injected  repeated  underruns  dropped  write-frame median/p99  "
           "play-out median/p99  cpu/s  output\n");
    size_t played = 0, lost = 0, notYetPlayed = 0, injected = 0, repeated = 0, equal = 0, ok = 0;
    unsigned long long underruns = 0;
    // The latencies of all Encoders pooled, one value per frame and Encoder, so that the summary's
    // percentiles are taken over frames. An Encoder with more frames weighs more in them, which is
    // why the spread below is worked out per Encoder.
    std::vector<double> e2e, link;
    double encCpu = 0, encCpuMost = 0;
    // Past a screenful, a row for each Encoder that failed; the spread of
    // the others' figures follows the summary.
    const bool everyRow = figures.size() <= simDemoEveryRowUpTo;
    std::vector<double> linkP99s, e2eP99s, cpus;
    for (size_t k = 0; k < figures.size(); ++k) {
        const SimDemoEncoderFigures& f = figures[k];
        const SimCpuTimes& c = d.encoders[k].daemon.streamCpu;
        // User and system time over the wall time of the stream: 0.3 s and 0.1 s in a stream of 10
        // s give 0.040. Without a measured stream it stays 0 rather than dividing by zero.
        double cpu = d.streamWall > 0 ? (c.user + c.system) / d.streamWall : 0;
        // Kept for each Encoder, whether or not it gets a row, so the spread covers those that
        // passed and those that failed.
        linkP99s.push_back(simDemoPercentile(f.link, 0.99));
        e2eP99s.push_back(simDemoPercentile(f.e2e, 0.99));
        cpus.push_back(cpu);
        if (everyRow || !simDemoEncoderPassed(f))
            printf(
                "  %7d  %8llu  %6zu  %4zu  %8zu  %8zu  %9llu  %7llu  %10.2f / %6.2f ms  %7.1f / %6.1f ms  %5.3f  %s\n",
                d.encoders[k].number, f.written + f.refused, f.played.size(), f.tally.lost, f.tally.injected,
                f.tally.repeated, static_cast<unsigned long long>(f.troubles.underruns),
                simDemoDroppedByPlayer(f.stats), simDemoPercentile(f.link, 0.5), simDemoPercentile(f.link, 0.99),
                simDemoPercentile(f.e2e, 0.5), simDemoPercentile(f.e2e, 0.99), cpu,
                !f.compared ? "not a file"
                : f.exact   ? "equals"
                            : "DIFFERS");
        played += f.played.size();
        lost += f.tally.lost;
        notYetPlayed += f.tally.notYetPlayed;
        injected += f.tally.injected;
        repeated += f.tally.repeated;
        underruns += f.troubles.underruns;
        // Counted apart from ok: equal goes into the summary line only, while the return value
        // hangs on ok.
        equal += f.exact ? 1 : 0;
        ok += simDemoEncoderPassed(f) ? 1 : 0;
        e2e.insert(e2e.end(), f.e2e.begin(), f.e2e.end());
        link.insert(link.end(), f.link.begin(), f.link.end());
        encCpu += cpu;
        encCpuMost = std::max(encCpuMost, cpu);
    }
    const size_t n = figures.size();
    if (!everyRow)
        printf("  (%zu Encoders: rows above only for the %zu that failed)\n", n, n - ok);
    // The frames to be played are the captured ones times the Encoders, as each Encoder should
    // play the whole stream: 500 captured for 3 Encoders make 1500. The outputs are named by the
    // first and the last only, and a fan-out of one gets the singular wording.
    printf("  summary  %zu Encoder%s: played %zu of %llu, lost %zu, not yet played %zu, injected %zu, repeated %zu, "
           "underruns %llu; "
           "%zu of %zu output%s the A-law round trip of the input (%s)\n",
           n, n == 1 ? "" : "s", played, captured * n, lost, notYetPlayed, injected, repeated, underruns, equal, n,
           n == 1 ? " equals" : "s equal",
           n == 1 ? d.encoders[0].outWav.c_str()
                  : (d.encoders.front().outWav + " to " + d.encoders.back().outWav).c_str());
    printf("  latency  capture tick to play-out, all Encoders: median %.1f ms, p99 %.1f ms, max %.1f ms\n",
           simDemoPercentile(e2e, 0.5), simDemoPercentile(e2e, 0.99), simDemoPercentile(e2e, 1.0));
    printf("           capture tick to write-frame, all Encoders: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
           simDemoPercentile(link, 0.5), simDemoPercentile(link, 0.99), simDemoPercentile(link, 1.0));
    if (!everyRow) {
        // Each Encoder gives one value per figure, and the three numbers are the percentiles 0,
        // 0.5 and 1 over those. One slow Encoder thus shows as the most, where the pooled p99
        // above could hide it among many good ones.
        printf("  spread   per Encoder, least / median / most: write-frame p99 %.2f / %.2f / %.2f ms; play-out p99 "
               "%.1f / %.1f / %.1f ms; daemon cpu %.3f / %.3f / %.3f s/s\n",
               simDemoPercentile(linkP99s, 0), simDemoPercentile(linkP99s, 0.5), simDemoPercentile(linkP99s, 1.0),
               simDemoPercentile(e2eP99s, 0), simDemoPercentile(e2eP99s, 0.5), simDemoPercentile(e2eP99s, 1.0),
               simDemoPercentile(cpus, 0), simDemoPercentile(cpus, 0.5), simDemoPercentile(cpus, 1.0));
    }
    // Measured while streaming: a fan-out's set-up keeps the first units
    // waiting (and polling) for a while before the capture starts.
    if (d.streamWall > 0) {
        // The processes whose CPU time is summed: two of the Decoder, three of each Encoder, and
        // the network model's forwarder if it was started. With 4 Encoders that is 14, or 15 with
        // the forwarder. The bridge is a kernel thread and stays out, so the number printed as
        // processes is right.
        std::vector<const SimUnitProcess*> all = {&d.decDaemon, &d.decHw};
        for (const SimDemoEncoder& e : d.encoders)
            for (const SimUnitProcess* c : {&e.daemon, &e.hw, &e.member})
                all.push_back(c);
        if (d.network.pid > 0)
            all.push_back(&d.network);
        // A sum over processes that may run on several cores at once, so the figure per second can
        // exceed 1: 25 s of CPU in a stream of 10 s print as 2.5.
        double total = 0;
        for (const SimUnitProcess* c : all)
            total += c->streamCpu.user + c->streamCpu.system;
        const SimCpuTimes& dc = d.decDaemon.streamCpu;
        printf("  cpu      per second of streaming (%.1f s): Decoder daemon %.3f s (user %.3f, system %.3f); Encoder "
               "daemons %.3f s each on average, %.3f s the most; all %zu processes %.3f s\n",
               d.streamWall, (dc.user + dc.system) / d.streamWall, dc.user / d.streamWall, dc.system / d.streamWall,
               encCpu / static_cast<double>(n), encCpuMost, all.size(), total / d.streamWall);
        // The CPU clocks count nanoseconds where the ticks above count
        // 10 ms: the figures to compare runs by.
        double clockTotal = std::max(d.bridge.streamCpuClock, 0.0);
        // A negative clock value means there is no reading. One such process is enough to leave
        // the whole line out, since its total would be too low. The bridge does not take part in
        // this test: without a reading it adds 0.
        bool clocked = true;
        for (const SimUnitProcess* c : all) {
            clocked = clocked && c->streamCpuClock >= 0;
            clockTotal += std::max(c->streamCpuClock, 0.0);
        }
        double encClock = 0, encClockMost = 0;
        for (const SimDemoEncoder& e : d.encoders) {
            encClock += std::max(e.daemon.streamCpuClock, 0.0);
            // Starting from 0, the maximum passes over negative values by itself.
            encClockMost = std::max(encClockMost, e.daemon.streamCpuClock);
        }
        if (clocked)
            printf("           by the CPU clocks: Decoder daemon %.4f s; Encoder daemons %.4f s each on average, "
                   "%.4f s the most; all processes%s %.3f s\n",
                   d.decDaemon.streamCpuClock / d.streamWall, encClock / static_cast<double>(n) / d.streamWall,
                   encClockMost / d.streamWall, d.bridge.pid > 0 ? " and the bridge's thread" : "",
                   clockTotal / d.streamWall);
        if (d.bridge.pid > 0)
            printf("           the bridge's copies to the %zu Encoders (its kernel thread) %.4f s\n", n,
                   std::max(d.bridge.streamCpuClock, 0.0) / d.streamWall);
    }
    return ok == n ? 0 : 1;
}

// The machine's own punctuality beside the link's, and the underruns and
// drops its stalls explain.
void printMachine(const SimDemoRun& d, const std::vector<SimDemoEncoderFigures>& figures)
{
    // The wake figures need at least one wake to be printed. The notes below do not depend on them
    // and come out either way.
    const SimWakeFigures& m = d.machine;
    if (m.wakes > 0)
        printf("  machine  a thread waking every 1 ms (%s) woke late by: median %.0f us, p99 %.0f us, max %.1f ms; "
               "units at %s\n",
               m.priority.c_str(), m.medianUs, m.p99Us, m.maxUs / 1000, d.unitPriority.c_str());
    size_t k = 0;
    for (const SimDemoEncoderFigures& f : figures) {
        ++k;
        for (const std::string& note : f.troubles.machineNotes)
            printf("  machine  %s%s: the machine's, not the link's\n",
                   figures.size() > 1 ? ("Encoder " + std::to_string(k) + ": ").c_str() : "", note.c_str());
    }
}

// What the network model did, from the counts its forwarder left; what
// failed of it, in words, for the verdict (its counts missing, frames it
// could not pass on).
std::vector<std::string> printNetwork(const SimDemoRun& d)
{
    NetForwardCounts c;
    if (!netReadCounts(d.networkCounts, &c)) {
        printf("  network  %s (seed %llu): no counts: the forwarder left none in %s\n", d.options.network.c_str(),
               static_cast<unsigned long long>(d.options.networkSeed), d.networkCounts.c_str());
        // Missing counts are a fault of their own and end the function here, because c holds
        // nothing to print.
        return {"network counts missing"};
    }
    const NetCounts& m = c.model;
    printf("  network  %s (seed %llu): %llu datagrams (%llu frames), held %llu, lost %llu, duplicated %llu, "
           "reordered %llu\n",
           d.options.network.c_str(), static_cast<unsigned long long>(d.options.networkSeed),
           static_cast<unsigned long long>(m.packets), static_cast<unsigned long long>(c.frames),
           static_cast<unsigned long long>(m.held), static_cast<unsigned long long>(m.lost),
           static_cast<unsigned long long>(m.duplicated), static_cast<unsigned long long>(m.reordered));
    std::vector<std::string> failed;
    // Only frames the forwarder itself failed on make the run fail here. What the model held,
    // lost, duplicated or reordered is printed above and adds no fault.
    if (c.sendErrors + c.unreadable > 0) {
        printf("  network  %llu frames could not be passed on (%llu not sent, %llu not read)\n",
               static_cast<unsigned long long>(c.sendErrors + c.unreadable),
               static_cast<unsigned long long>(c.sendErrors), static_cast<unsigned long long>(c.unreadable));
        failed.push_back("network: " + std::to_string(c.sendErrors + c.unreadable) + " frames not passed on");
    }
    return failed;
}

}   // namespace

// Runs the whole report in the order it is printed. The words in `failed` decide between 0 and 1,
// and an interruption overrides both.
int simDemoReport(const SimDemoRun& d, double streamedSeconds)
{
    const SimHwStats dec = simReadHwStats(d.decoder + simHwStatsPath);
    // Read from the devices' own files once every unit has stopped: the
    // hardware models' figures may predate the daemons' last frame.
    unsigned long long captured = dec.captured;
    unsigned long long sent = simDemoDeviceCounter(d.decoder, simCaptureRingPath, simCaptureRingHandedOut);
    const uint64_t t0 = dec.captureT0Nanos;
    // This variable outlives the function and is set before the sequences and figures are worked
    // out, so that what reads it there sees the drifted period. Without drift it is left as it is.
    if (d.options.driftPpm != 0)
        simDemoCapturePeriodNanos = simCapturePeriodNanos(d.options.driftPpm);
    // Worked out once from the captured count and the logged overruns, then used for each Encoder,
    // so that all are measured against the same list of frames.
    const std::vector<uint32_t> capturedSequences =
        simDemoCapturedSequences(captured, simDemoReadOverruns(d.decoder + simHwOverrunsPath));
    std::vector<SimDemoEncoderFigures> figures;
    for (const SimDemoEncoder& e : d.encoders)
        figures.push_back(simDemoEncoderFigures(d, e, capturedSequences, t0));
    // Length of the captured audio at the nominal frame time; a drift is not counted in.
    double audio = static_cast<double>(captured) * static_cast<double>(simFrameNanos) / 1e9;

    // Chosen by the option, not by the number of figures: a fan-out of one Encoder still gets the
    // table.
    int status = d.options.encoders == 0 ? reportOne(d, streamedSeconds, figures[0], captured, sent, audio, dec)
                                         : reportFanOut(d, streamedSeconds, figures, captured, sent, dec);
    printMachine(d, figures);
    std::vector<std::string> networkFailed;
    if (!d.options.network.empty())
        networkFailed = printNetwork(d);
    for (const std::string& e : d.endedEarly)
        printf("  ended    %s before the demo stopped it\n", e.c_str());
    std::string files;
    // The outcome is kept for the verdict further down. The line is printed even after a failure,
    // because it then names what could not be written.
    bool written = simDemoWriteFiles(d, figures, streamedSeconds, captured, t0, &files);
    if (!files.empty())
        printf("  files    %s\n", files.c_str());
    // What failed, in words: each Encoder's faults, then the run's.
    std::vector<std::string> failed;
    for (size_t k = 0; k < figures.size(); ++k) {
        const SimDemoEncoderFigures& f = figures[k];
        // A differing output counts as a fault only when it was compared and something was played.
        // An output that is not a file, or an empty one, is not reported as a mismatch.
        for (const std::string& why : simDemoFailures(f.tally, f.troubles, f.compared && !f.exact && !f.played.empty()))
            failed.push_back(figures.size() > 1 ? "Encoder " + std::to_string(k + 1) + ": " + why : why);
    }
    if (captured == 0)
        failed.push_back("nothing captured");
    for (const std::string& e : d.endedEarly)
        failed.push_back(e.substr(0, e.find(" (")) + " ended early");
    if (!written)
        failed.push_back("files not written");
    failed.insert(failed.end(), networkFailed.begin(), networkFailed.end());
    // An Encoder can fail without a fault in words. This entry keeps the list from being empty
    // then, as an empty list is reported as ok with status 0.
    if (status != 0 && failed.empty())
        failed.push_back("see above");
    std::string verdict;
    for (const std::string& why : failed)
        verdict += (verdict.empty() ? "" : ", ") + why;
    // Tested before the faults, so an interrupted run returns the signal's status even when
    // something failed as well; the faults are still printed after it.
    if (d.interruptedBy != 0) {
        // What streamed may all be well, but the run asked for was not made.
        const char* by = d.interruptedBy == SIGINT    ? "SIGINT"
                         : d.interruptedBy == SIGTERM ? "SIGTERM"
                         : d.interruptedBy == SIGHUP  ? "SIGHUP"
                                                      : strsignal(d.interruptedBy);
        printf("  result   interrupted (%s) after %.1f s%s%s\n", by, streamedSeconds,
               failed.empty() ? "" : "; in what streamed: ", verdict.c_str());
        return simDemoInterruptedStatus(d.interruptedBy);
    }
    if (failed.empty()) {
        printf("  result   ok\n");
        return 0;
    }
    printf("  result   FAILED: %s\n", verdict.c_str());
    return 1;
}
