#include "boardsim/demo/demo_run.h"

#include "board/monotonic_clock.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/hw/hw_stats.h"
#include "boardsim/hw/sim_stop.h"
#include "boardsim/demo/demo_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// Reports the units that ended before the demo stopped them; true when any did.
bool unitsEnded(SimDemoRun& d)
{
    std::vector<SimUnitProcess*> units = {&d.encoders[0].daemon, &d.decDaemon, &d.encoders[0].hw};
    for (size_t k = 1; k < d.encoders.size(); ++k) {
        units.push_back(&d.encoders[k].daemon);
        units.push_back(&d.encoders[k].hw);
    }
    if (d.network.pid > 0)
        units.push_back(&d.network);
    bool any = false;
    for (SimUnitProcess* c : units)
        any = simUnitReap(c, false) || any;
    if (!any)
        return false;
    for (SimUnitProcess* c : units)
        if (c->reaped) {
            d.endedEarly.push_back(c->name + " (" + simUnitHowEnded(*c) + ")");
            fprintf(stderr, "\nboardsim demo: the %s ended early (%s)\n", c->name.c_str(), simUnitHowEnded(*c).c_str());
        }
    for (const SimDemoEncoder& e : d.encoders) {
        simDemoPrintLog(e.daemon.name.c_str(), e.daemonLog);
        if (&e == &d.encoders[0])
            simDemoPrintLog("Decoder daemon", d.work + "/decoder-daemon.log");
        simDemoPrintLog(e.hw.name.c_str(), e.hwLog);
    }
    if (d.network.reaped)
        simDemoPrintLog(d.network.name.c_str(), d.networkLog);
    return true;
}

}   // namespace

int simDemoStream(SimDemoRun& d, uint64_t started)
{
    const SimDemoOptions& o = d.options;
    // Stream, then let the last frames reach the players.
    auto elapsed = [&] { return static_cast<double>(monotonicNanos() - started) / 1e9; };
    // Each process's CPU while streaming, without its start-up and the wait for the others.
    std::vector<SimUnitProcess*> all = {&d.decDaemon, &d.decHw};
    if (d.bridge.pid > 0)
        all.push_back(&d.bridge);
    for (SimDemoEncoder& e : d.encoders)
        for (SimUnitProcess* c : {&e.daemon, &e.hw, &e.member})
            if (c->pid > 0)
                all.push_back(c);
    if (d.network.pid > 0)
        all.push_back(&d.network);
    std::vector<SimCpuTimes> cpuAtStart(all.size());
    std::vector<double> clockAtStart(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        simUnitCpu(*all[i], &cpuAtStart[i]);
        clockAtStart[i] = simUnitCpuClock(*all[i]);
    }
    double deadline = o.seconds + 5 + static_cast<double>(o.playMarginNanos) / 1e9;
    const bool tty = isatty(1);
    double nextLine = 0;
    // Frames sent, from the Decoder's device itself: the hardware model
    // writes its figures at its capture tick, before the daemon has read
    // that tick's frame, and they would show fewer sent than already played.
    AudioRing decoderRing;
    const bool sentLive = simHwMapBoardRing(d.decoder, simCaptureRingPath, &decoderRing);
    while (!simStopSignal && elapsed() < deadline) {
        const SimHwStats dec = simReadHwStats(d.decoder + simHwStatsPath);
        const std::vector<uint32_t> captured =
            simDemoCapturedSequences(dec.captured, simDemoReadOverruns(d.decoder + simHwOverrunsPath));
        // By the Encoder that is furthest behind, of the captured frames
        // only: a frame its player dropped is done with too, and one played
        // that was never captured (a stranger's) stands for none.
        size_t done = SIZE_MAX;
        for (const SimDemoEncoder& e : d.encoders)
            done = std::min(done, simDemoFramesDone(e.board, captured));
        // Read after the Encoders' counts, so that every frame they counted
        // is in it, and held to the frames captured when they were read.
        unsigned long long sent =
            std::min<unsigned long long>(sentLive ? simCaptureRingHandedOut(decoderRing) : dec.handedOut, dec.captured);
        if (o.progress && (tty || elapsed() >= nextLine)) {
            // On a terminal the line is written over in place; its two
            // trailing spaces cover what a longer line left.
            printf("%s  %5.1f s  captured %llu  sent %llu  played or dropped %zu of them%s", tty ? "\r" : "",
                   std::min(elapsed(), o.seconds), static_cast<unsigned long long>(dec.captured), sent, done,
                   tty ? "  " : "\n");
            fflush(stdout);
            nextLine += 1;
        }
        bool captureDone = dec.captureDone == 1;
        if (captureDone && done >= captured.size())
            break;
        if (unitsEnded(d))
            break;
        monotonicSleepUntil(monotonicNanos() + 200000000, &simStopSignal);
    }
    d.streamWall = elapsed();
    d.machine = simWakeProbeStop();
    for (size_t i = 0; i < all.size(); ++i) {
        SimCpuTimes now;
        if (simUnitCpu(*all[i], &now))
            all[i]->streamCpu = {now.user - cpuAtStart[i].user, now.system - cpuAtStart[i].system};
        double clock = simUnitCpuClock(*all[i]);
        if (clock >= 0 && clockAtStart[i] >= 0)
            all[i]->streamCpuClock = clock - clockAtStart[i];
    }
    double streamed = std::min(elapsed(), o.seconds);
    if (o.progress && tty)
        printf("\n");
    simDemoStopAll(d);
    d.interruptedBy = simStopSignal;
    if (simStopSignal)
        printf("interrupted: the report covers what streamed so far\n");
    return simDemoReport(d, streamed);
}
