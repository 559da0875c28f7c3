#include "boardsim/demo/demo_report.h"

#include "audio/companding.h"
#include "audio/lead_rule.h"
#include "board/audio_frame_device.h"
#include "board/sim/audio_ring.h"
#include "board/sim/board_files.h"
#include "board/sim/sim_board.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/demo/demo_frames.h"
#include "boardsim/demo/demo_plot.h"
#include "boardsim/net/net_forward.h"
#include "boardsim/hw/wav.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

unsigned long long deviceCounter(const std::string& board, const char* file, uint32_t (*counter)(const AudioRing&))
{
    AudioRing ring;
    if (!simHwMapBoardRing(board, file, &ring))
        return 0;
    return counter(ring);
}

} // namespace

SimPlayerTroubles simDemoPlayerTroubles(const std::vector<SimPlayedFrame>& played,
                                        const std::vector<SimDroppedFrame>& dropped,
                                        const std::vector<SimWakeStall>& stalls, uint64_t margin, uint64_t captureT0)
{
    SimPlayerTroubles t;
    // A frame late or stale at a tick was held up on its way during the
    // margin and the two frame times before it.
    const uint64_t before = margin + 2 * simFrameNanos;
    auto note = [&](const SimWakeStall& s, const char* what) {
        char text[160];
        snprintf(text, sizeof text, "%s while the machine held every process up for %.0f ms at %.1f s", what,
                 static_cast<double>(s.late) / 1e6,
                 s.due > captureT0 ? static_cast<double>(s.due - captureT0) / 1e9 : 0.0);
        t.machineNotes.push_back(text);
    };
    for (size_t i = 1; i < played.size(); ++i) {
        if (played[i].tick <= played[i - 1].tick + 1)
            continue;
        uint64_t silent = played[i].tick - played[i - 1].tick - 1;
        uint64_t firstSilentTick = played[i - 1].playedNs + simFrameNanos;
        t.underruns += silent;
        const SimWakeStall* stall = nullptr;
        if (simWakeHeldUp(stalls, firstSilentTick, before, margin, &stall)) {
            t.machineUnderruns += silent;
            note(*stall, silent == 1 ? "1 underrun" : (std::to_string(silent) + " underruns").c_str());
        }
    }
    for (const SimDroppedFrame& f : dropped) {
        t.dropped.push_back(f.sequence);
        const SimWakeStall* stall = nullptr;
        if (simWakeHeldUp(stalls, f.tickNs, before, margin, &stall)) {
            ++t.machineDropped;
            note(*stall, ("frame " + std::to_string(f.sequence) + " dropped as stale").c_str());
        }
    }
    return t;
}

SimDemoTally simDemoTally(const std::vector<uint32_t>& captured, const std::vector<uint32_t>& played,
                          const SimPlayerTroubles& troubles, const std::vector<uint32_t>& queued)
{
    SimDemoTally t;
    std::set<uint32_t> wasCaptured(captured.begin(), captured.end()), waiting(queued.begin(), queued.end());
    std::map<uint32_t, int> seen;
    for (uint32_t s : played) {
        if (seen[s]++ > 0)
            ++t.repeated;
        else if (!wasCaptured.count(s))
            ++t.injected;
    }
    std::map<uint32_t, int> stale;
    for (uint32_t s : troubles.dropped)
        ++stale[s];
    // Counted by sequence number, so a frame played but never captured
    // cannot stand in for one that was lost.
    for (uint32_t s : captured)
        if (seen.find(s) == seen.end()) {
            if (stale.count(s))
                ++t.dropped;
            else if (waiting.count(s))
                ++t.notYetPlayed;
            else
                ++t.lost;
        }
    t.ok = !captured.empty() && t.lost == 0 && t.notYetPlayed == 0 && t.injected == 0 && t.repeated == 0 &&
           troubles.underruns == troubles.machineUnderruns && troubles.dropped.size() == troubles.machineDropped;
    return t;
}

SimDemoTally simDemoTally(uint64_t captured, const std::vector<uint32_t>& played, const SimPlayerTroubles& troubles)
{
    return simDemoTally(simDemoCapturedSequences(captured, {}), played, troubles, {});
}

void simDemoLatencies(const std::vector<SimPlayedFrame>& played, const std::vector<uint32_t>& captured,
                      uint64_t captureT0, std::vector<double>* playOut, std::vector<double>* writeFrame)
{
    const std::set<uint32_t> wasCaptured(captured.begin(), captured.end());
    for (const SimPlayedFrame& p : played) {
        // Only a captured frame has a capture tick to measure from.
        if (!wasCaptured.count(p.sequence))
            continue;
        double tick = static_cast<double>(simDemoCaptureTick(captureT0, p.sequence));
        playOut->push_back((static_cast<double>(p.playedNs) - tick) / 1e6);
        writeFrame->push_back((static_cast<double>(p.writtenNs) - tick) / 1e6);
    }
}

size_t simDemoFramesDone(const std::string& board, const std::vector<uint32_t>& captured)
{
    std::set<uint32_t> done;
    for (const SimPlayedFrame& p : simDemoReadPlayed(board + simHwPlayedPath))
        done.insert(p.sequence);
    for (const SimDroppedFrame& f : simDemoReadDropped(board + simHwDroppedPath))
        done.insert(f.sequence);
    size_t n = 0;
    for (uint32_t s : captured)
        n += done.count(s);
    return n;
}

size_t simDemoCountStoodIn(const std::string& log)
{
    const std::string line = std::string(leadStoodInLine) + "\n";
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        n += at == 0 || log[at - 1] == '\n';
    return n;
}

std::string simDemoOutputVerdict(const std::string& wav, bool exact, size_t played, uint64_t underruns, size_t missing)
{
    if (!exact)
        return wav + ": DIFFERS FROM the A-law round trip of the input, sample for sample";
    if (underruns == 0 && missing == 0)
        return wav + ": equals the A-law round trip of the input, sample for sample";
    // Each frame played is exact, but the output as a whole is not the input's.
    std::string gaps;
    if (underruns > 0)
        gaps = std::to_string(underruns) + (underruns == 1 ? " underrun" : " underruns") + " of silence";
    if (missing > 0)
        gaps += (gaps.empty() ? "" : " and ") + std::to_string(missing) + (missing == 1 ? " frame" : " frames") +
                " missing";
    return wav + ": each of the " + std::to_string(played) +
           " frames played equals the A-law round trip of its input, sample for sample, with " + gaps + " between";
}

size_t simDemoCountLateDropped(const std::string& log)
{
    size_t dropped = 0;
    for (size_t at = log.find("dropped "); at != std::string::npos; at = log.find("dropped ", at + 1)) {
        unsigned long n = 0;
        int used = 0;
        if ((at == 0 || log[at - 1] == '\n') && sscanf(log.c_str() + at, "dropped %lu late frames after a gap of %*u ms%n", &n, &used) == 1 && used > 0)
            dropped += n;
    }
    return dropped;
}

size_t simDemoCountRefused(const std::string& log)
{
    size_t refused = 0;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start);
        unsigned long more = 0;
        int used = 0;
        if (line.rfind("audio recevied from unknown device(", 0) == 0)
            ++refused;
        else if (sscanf(line.c_str(), "refused %lu more datagrams from %n", &more, &used) == 1 && used > 0)
            refused += more;
        start = end + 1;
    }
    return refused;
}

unsigned long long simDemoDroppedByPlayer(const SimHwStats& stats) { return stats.dropped + stats.playerDropped; }

namespace {



bool isRegularFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One Encoder's figures, from its board's files and its output.
struct EncoderFigures {
    SimHwStats stats;   // its hardware model's
    std::vector<SimPlayedFrame> played;
    std::vector<SimDemoFrame> frames;
    SimPlayerTroubles troubles;
    SimDemoTally tally;
    size_t refused = 0;
    size_t lateDropped = 0;   // frames the Encoder dropped as too late to play on time
    size_t stoodIn = 0;       // of the repeated, the Encoder's stand-ins for missing frames
    unsigned long long written = 0;   // write-frames on its device
    std::vector<double> e2e, link;    // ms from each played frame's capture tick
    std::vector<int16_t> out;         // the output as recorded
    bool compared = false;   // its output is a file, to compare with the input
    bool exact = false;
    double snr = 0;
};

// The sequence numbers of the frames still waiting in an Encoder's playback
// queue: written, not yet played when the run ended.
std::vector<uint32_t> queuedSequences(const std::string& board)
{
    std::vector<uint32_t> out;
    AudioRing ring;
    if (!simHwMapBoardRing(board, simPlaybackQueuePath, &ring))
        return out;
    AudioFrame frame;
    for (uint32_t i = 0; simPlaybackQueuePeek(ring, i, &frame); ++i)
        out.push_back(simFrameSequence(frame.header.data()));
    return out;
}

// Its counts pass, and its output equals the A-law round trip of the input,
// or is no file to compare.
bool passed(const EncoderFigures& f) { return (f.exact || !f.compared) && f.tally.ok; }

EncoderFigures encoderFigures(const SimDemoRun& d, const SimDemoEncoder& e, const std::vector<uint32_t>& captured,
                              uint64_t t0)
{
    EncoderFigures f;
    f.stats = simReadHwStats(e.board + simHwStatsPath);
    f.played = simDemoReadPlayed(e.board + simHwPlayedPath);
    std::vector<uint32_t> queued = queuedSequences(e.board);
    f.frames = simDemoFrames(captured, f.played, queued);
    f.refused = simDemoCountRefused(simReadFile(e.daemonLog));
    f.lateDropped = simDemoCountLateDropped(simReadFile(e.daemonLog));
    f.stoodIn = simDemoCountStoodIn(simReadFile(e.daemonLog));
    f.written = deviceCounter(e.board, simPlaybackQueuePath, simPlaybackQueueWritten);

    std::vector<uint32_t> sequences;
    for (const SimPlayedFrame& p : f.played)
        sequences.push_back(p.sequence);
    simDemoLatencies(f.played, captured, t0, &f.e2e, &f.link);
    f.troubles = simDemoPlayerTroubles(f.played, simDemoReadDropped(e.board + simHwDroppedPath), d.machine.stalls,
                                       d.options.playMarginNanos, t0);
    f.tally = simDemoTally(captured, sequences, f.troubles, queued);

    // Compare each played frame with the A-law round trip of its input
    // frame; an output that is not a file (/dev/null) keeps nothing to compare.
    f.compared = isRegularFile(e.outWav);
    if (!f.compared)
        return f;
    f.exact = !f.played.empty();
    double signal = 0, noise = 0;
    std::string why;
    // The play-out runs a little past the capture: allow a minute more.
    if (!wavRead(e.outWav, &f.out, &why, wavMaxSamples + 60 * wavRate))
        f.exact = false;
    for (const SimPlayedFrame& p : f.played) {
        size_t at = static_cast<size_t>(p.tick) * audioFrameSamples;
        if (at + audioFrameSamples > f.out.size()) {
            f.exact = false;
            break;
        }
        for (size_t j = 0; j < audioFrameSamples; ++j) {
            int16_t in = d.source[(static_cast<size_t>(p.sequence) * audioFrameSamples + j) % d.source.size()];
            int16_t o = f.out[at + j];
            if (o != alaw2linear(linear2alaw(in)))
                f.exact = false;
            signal += static_cast<double>(in) * in;
            noise += (static_cast<double>(o) - in) * (static_cast<double>(o) - in);
        }
    }
    f.snr = noise > 0 ? 10 * std::log10(signal / noise) : INFINITY;
    return f;
}

std::string runTitle(const SimDemoRun& d, double streamedSeconds)
{
    const SimDemoOptions& o = d.options;
    char text[512];
    std::string where = o.encoders > 0 ? std::to_string(o.encoders) + (o.encoders == 1 ? " Encoder" : " Encoders") +
                                             " and the Decoder in network namespaces on a bridge"
                                       : o.netns ? "two network namespaces" : "loopback";
    snprintf(text, sizeof text, "%s%s, %.1f s of %s", where.c_str(), o.multicast ? ", multicast 227.2.2.8" : "",
             streamedSeconds, o.inWav.empty() ? "the built-in test signal" : o.inWav.c_str());
    std::string title = text;
    if (!o.network.empty())
        title += ", through the network model " + o.network;
    // The card's delay is in the play-out figures then.
    if (!o.alsaDevice.empty())
        title += ", the Encoder playing to ALSA device " + o.alsaDevice;
    return title;
}

// The verdict and key figures of one Encoder, for its picture.
std::string pictureFigures(const EncoderFigures& f, bool interrupted)
{
    std::string verdict;
    for (const std::string& why : simDemoFailures(f.tally, f.troubles, f.compared && !f.exact && !f.played.empty()))
        verdict += (verdict.empty() ? "" : ", ") + why;
    if (f.played.empty())
        verdict += (verdict.empty() ? "" : ", ") + std::string("no frame was played");
    char snr[32] = "not measured";
    if (f.compared && !f.played.empty())
        snprintf(snr, sizeof snr, "%.1f dB", f.snr);
    char text[512];
    // Frames dropped as stale are drawn apart from the lost ones: counted apart here too.
    char dropped[48] = "";
    if (f.tally.dropped > 0)
        snprintf(dropped, sizeof dropped, "; dropped as stale %zu", f.tally.dropped);
    snprintf(text, sizeof text, "result %s%s%s; lost %zu%s; underruns %llu; play-out median %.1f ms, p99 %.1f ms; SNR %s",
             interrupted ? "interrupted" : verdict.empty() ? "ok" : "FAILED", verdict.empty() ? "" : ": ",
             verdict.c_str(), f.tally.lost, dropped, static_cast<unsigned long long>(f.troubles.underruns),
             simDemoPercentile(f.e2e, 0.5), simDemoPercentile(f.e2e, 0.99), snr);
    return text;
}

// The picture beside each output and the table of frames: what the report's
// "files" line says of them; false when one could not be written.
bool writeFiles(const SimDemoRun& d, const std::vector<EncoderFigures>& figures, double streamedSeconds,
                unsigned long long captured, uint64_t t0, std::string* line)
{
    bool ok = true;
    std::vector<std::string> pictures, problems;
    for (size_t k = 0; k < d.encoders.size(); ++k) {
        const SimDemoEncoder& e = d.encoders[k];
        // Only beside a file: an output such as /dev/null gets no picture in /dev.
        if (!isRegularFile(e.outWav)) {
            problems.push_back("no picture: " + e.outWav + " is not a file");
            continue;
        }
        SimDemoPicture p;
        p.title = "talkback demo: " + runTitle(d, streamedSeconds) +
                  (d.options.encoders > 0 ? ", Encoder " + std::to_string(e.number) : "");
        size_t slash = e.outWav.rfind('/');
        p.outputName = slash == std::string::npos ? e.outWav : e.outWav.substr(slash + 1);
        p.input = d.source;
        p.output = figures[k].out;
        p.captureT0 = t0;
        p.captured = captured;
        p.firstPlayNs = figures[k].played.empty() ? 0 : figures[k].played.front().playedNs;
        // The WAV starts at the first play tick: the first frame played may have come later.
        if (!figures[k].played.empty())
            p.firstPlayNs -= static_cast<uint64_t>(figures[k].played.front().tick) * simFrameNanos;
        p.frames = figures[k].frames;
        p.afterSilence = simDemoAfterSilence(figures[k].played);
        p.dropped = figures[k].troubles.dropped;
        p.figures = pictureFigures(figures[k], d.interruptedBy != 0);
        p.marginMs = static_cast<double>(d.options.playMarginNanos) / 1e6;
        std::string path = simDemoPicturePath(e.outWav), why;
        if (simDemoWritePicture(path, p, &why))
            pictures.push_back(path);
        else {
            problems.push_back("picture NOT WRITTEN: " + why);
            ok = false;
        }
    }
    if (pictures.size() == 1)
        *line = "picture " + pictures[0];
    else if (!pictures.empty())
        *line = "pictures " + pictures.front() + " to " + pictures.back();
    if (!d.options.csvPath.empty()) {
        std::vector<std::vector<SimDemoFrame>> frames;
        for (const EncoderFigures& f : figures)
            frames.push_back(f.frames);
        std::string why;
        if (simDemoWriteCsv(d.options.csvPath, t0, frames, &why))
            *line += (line->empty() ? "" : ", ") + std::string("frames ") + d.options.csvPath;
        else {
            problems.push_back("frames NOT WRITTEN: " + why);
            ok = false;
        }
    }
    for (const std::string& p : problems)
        *line += (line->empty() ? "" : "; ") + p;
    return ok;
}

int reportOne(const SimDemoRun& d, double streamedSeconds, const EncoderFigures& f, unsigned long long captured,
              unsigned long long sent, double audio, const SimHwStats& dec)
{
    printf("\ntalkback demo: %s\n", runTitle(d, streamedSeconds).c_str());
    printf("  frames   captured %llu, sent %llu, received %llu, refused %zu, played %zu\n", captured, sent,
           f.written + f.refused, f.refused, f.played.size());
    printf("           lost %zu, not yet played %zu, injected %zu, repeated %zu, overruns %llu, underruns %llu, "
           "dropped by the player %llu\n",
           f.tally.lost, f.tally.notYetPlayed, f.tally.injected, f.tally.repeated, static_cast<unsigned long long>(dec.overruns),
           static_cast<unsigned long long>(f.troubles.underruns), simDemoDroppedByPlayer(f.stats));
    if (f.lateDropped > 0)
        printf("           dropped late by the Encoder %zu (of the lost: too late to be played on time)\n", f.lateDropped);
    if (f.stoodIn > 0)
        printf("           stood in by the Encoder %zu (of the repeated: the last frame again, in the slot of a "
               "missing one)\n",
               f.stoodIn);
    printf("  latency  capture tick to play-out: median %.1f ms, p99 %.1f ms, max %.1f ms\n", simDemoPercentile(f.e2e, 0.5),
           simDemoPercentile(f.e2e, 0.99), simDemoPercentile(f.e2e, 1.0));
    printf("           capture tick to write-frame on the Encoder: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
           simDemoPercentile(f.link, 0.5), simDemoPercentile(f.link, 0.99), simDemoPercentile(f.link, 1.0));
    // With nothing played there is nothing to compare, and no ratio to give.
    if (f.played.empty())
        printf("  output   %s: no frame was played, nothing to compare with the input\n", d.options.outWav.c_str());
    else if (!f.compared)
        printf("  output   %s: not a file, nothing to compare with the input; the run is judged on its counts\n",
               d.options.outWav.c_str());
    else
        printf("  output   %s; SNR %.1f dB\n", simDemoOutputVerdict(d.options.outWav, f.exact, f.played.size(),
                                                                   f.troubles.underruns, f.tally.lost + f.tally.dropped)
                                                  .c_str(),
               f.snr);
    if (audio > 0)
        printf("  cpu      Decoder daemon %.3f s, Encoder daemon %.3f s per second of audio\n",
               simUnitCpuSeconds(d.decDaemon) / audio, simUnitCpuSeconds(d.encoders[0].daemon) / audio);
    return passed(f) ? 0 : 1;
}

int reportFanOut(const SimDemoRun& d, double streamedSeconds, const std::vector<EncoderFigures>& figures,
                 unsigned long long captured, unsigned long long sent,
                 const SimHwStats& dec)
{
    printf("\ntalkback demo: %s\n", runTitle(d, streamedSeconds).c_str());
    printf("  frames   captured %llu, sent %llu by the Decoder, overruns %llu\n", captured, sent, static_cast<unsigned long long>(dec.overruns));
    printf("  Encoder  received  played  lost  injected  repeated  underruns  dropped  write-frame median/p99  "
           "play-out median/p99  cpu/s  output\n");
    size_t played = 0, lost = 0, notYetPlayed = 0, injected = 0, repeated = 0, equal = 0, ok = 0;
    unsigned long long underruns = 0;
    std::vector<double> e2e, link;
    double encCpu = 0, encCpuMost = 0;
    // Past a screenful, a row for each Encoder that failed; the spread of
    // the others' figures follows the summary.
    const bool everyRow = figures.size() <= simDemoEveryRowUpTo;
    std::vector<double> linkP99s, e2eP99s, cpus;
    for (size_t k = 0; k < figures.size(); ++k) {
        const EncoderFigures& f = figures[k];
        const SimCpuTimes& c = d.encoders[k].daemon.streamCpu;
        double cpu = d.streamWall > 0 ? (c.user + c.system) / d.streamWall : 0;
        linkP99s.push_back(simDemoPercentile(f.link, 0.99));
        e2eP99s.push_back(simDemoPercentile(f.e2e, 0.99));
        cpus.push_back(cpu);
        if (everyRow || !passed(f))
            printf("  %7d  %8llu  %6zu  %4zu  %8zu  %8zu  %9llu  %7llu  %10.2f / %6.2f ms  %7.1f / %6.1f ms  %5.3f  %s\n",
               d.encoders[k].number, f.written + f.refused, f.played.size(), f.tally.lost, f.tally.injected,
               f.tally.repeated, static_cast<unsigned long long>(f.troubles.underruns), simDemoDroppedByPlayer(f.stats), simDemoPercentile(f.link, 0.5),
               simDemoPercentile(f.link, 0.99), simDemoPercentile(f.e2e, 0.5), simDemoPercentile(f.e2e, 0.99), cpu,
               !f.compared ? "not a file" : f.exact ? "equals" : "DIFFERS");
        played += f.played.size();
        lost += f.tally.lost;
        notYetPlayed += f.tally.notYetPlayed;
        injected += f.tally.injected;
        repeated += f.tally.repeated;
        underruns += f.troubles.underruns;
        equal += f.exact ? 1 : 0;
        ok += passed(f) ? 1 : 0;
        e2e.insert(e2e.end(), f.e2e.begin(), f.e2e.end());
        link.insert(link.end(), f.link.begin(), f.link.end());
        encCpu += cpu;
        encCpuMost = std::max(encCpuMost, cpu);
    }
    const size_t n = figures.size();
    if (!everyRow)
        printf("  (%zu Encoders: rows above only for the %zu that failed)\n", n, n - ok);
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
        printf("  spread   per Encoder, least / median / most: write-frame p99 %.2f / %.2f / %.2f ms; play-out p99 "
               "%.1f / %.1f / %.1f ms; daemon cpu %.3f / %.3f / %.3f s/s\n",
               simDemoPercentile(linkP99s, 0), simDemoPercentile(linkP99s, 0.5), simDemoPercentile(linkP99s, 1.0),
               simDemoPercentile(e2eP99s, 0), simDemoPercentile(e2eP99s, 0.5), simDemoPercentile(e2eP99s, 1.0),
               simDemoPercentile(cpus, 0), simDemoPercentile(cpus, 0.5), simDemoPercentile(cpus, 1.0));
    }
    // Measured while streaming: a fan-out's set-up keeps the first units
    // waiting (and polling) for a while before the capture starts.
    if (d.streamWall > 0) {
        std::vector<const SimUnitProcess*> all = {&d.decDaemon, &d.decHw};
        for (const SimDemoEncoder& e : d.encoders)
            for (const SimUnitProcess* c : {&e.daemon, &e.hw, &e.member})
                all.push_back(c);
        if (d.network.pid > 0)
            all.push_back(&d.network);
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
        bool clocked = true;
        for (const SimUnitProcess* c : all) {
            clocked = clocked && c->streamCpuClock >= 0;
            clockTotal += std::max(c->streamCpuClock, 0.0);
        }
        double encClock = 0, encClockMost = 0;
        for (const SimDemoEncoder& e : d.encoders) {
            encClock += std::max(e.daemon.streamCpuClock, 0.0);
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
void printMachine(const SimDemoRun& d, const std::vector<EncoderFigures>& figures)
{
    const SimWakeFigures& m = d.machine;
    if (m.wakes > 0)
        printf("  machine  a thread waking every 1 ms (%s) woke late by: median %.0f us, p99 %.0f us, max %.1f ms; "
               "units at %s\n",
               m.priority.c_str(), m.medianUs, m.p99Us, m.maxUs / 1000, d.unitPriority.c_str());
    size_t k = 0;
    for (const EncoderFigures& f : figures) {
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
    if (c.sendErrors + c.unreadable > 0) {
        printf("  network  %llu frames could not be passed on (%llu not sent, %llu not read)\n",
               static_cast<unsigned long long>(c.sendErrors + c.unreadable),
               static_cast<unsigned long long>(c.sendErrors), static_cast<unsigned long long>(c.unreadable));
        failed.push_back("network: " + std::to_string(c.sendErrors + c.unreadable) + " frames not passed on");
    }
    return failed;
}

} // namespace

int simDemoReport(const SimDemoRun& d, double streamedSeconds)
{
    const SimHwStats dec = simReadHwStats(d.decoder + simHwStatsPath);
    // Read from the devices' own files once every unit has stopped: the
    // hardware models' figures may predate the daemons' last frame.
    unsigned long long captured = dec.captured;
    unsigned long long sent = deviceCounter(d.decoder, simCaptureRingPath, simCaptureRingHandedOut);
    const uint64_t t0 = dec.captureT0Nanos;
    if (d.options.driftPpm != 0)
        simDemoCapturePeriodNanos = simCapturePeriodNanos(d.options.driftPpm);
    const std::vector<uint32_t> capturedSequences =
        simDemoCapturedSequences(captured, simDemoReadOverruns(d.decoder + simHwOverrunsPath));
    std::vector<EncoderFigures> figures;
    for (const SimDemoEncoder& e : d.encoders)
        figures.push_back(encoderFigures(d, e, capturedSequences, t0));
    double audio = static_cast<double>(captured) * static_cast<double>(simFrameNanos) / 1e9;

    int status = d.options.encoders == 0 ? reportOne(d, streamedSeconds, figures[0], captured, sent, audio, dec)
                                         : reportFanOut(d, streamedSeconds, figures, captured, sent, dec);
    printMachine(d, figures);
    std::vector<std::string> networkFailed;
    if (!d.options.network.empty())
        networkFailed = printNetwork(d);
    for (const std::string& e : d.endedEarly)
        printf("  ended    %s before the demo stopped it\n", e.c_str());
    std::string files;
    bool written = writeFiles(d, figures, streamedSeconds, captured, t0, &files);
    if (!files.empty())
        printf("  files    %s\n", files.c_str());
    // What failed, in words: each Encoder's faults, then the run's.
    std::vector<std::string> failed;
    for (size_t k = 0; k < figures.size(); ++k) {
        const EncoderFigures& f = figures[k];
        for (const std::string& why :
             simDemoFailures(f.tally, f.troubles, f.compared && !f.exact && !f.played.empty()))
            failed.push_back(figures.size() > 1 ? "Encoder " + std::to_string(k + 1) + ": " + why : why);
    }
    if (captured == 0)
        failed.push_back("nothing captured");
    for (const std::string& e : d.endedEarly)
        failed.push_back(e.substr(0, e.find(" (")) + " ended early");
    if (!written)
        failed.push_back("files not written");
    failed.insert(failed.end(), networkFailed.begin(), networkFailed.end());
    if (status != 0 && failed.empty())
        failed.push_back("see above");
    std::string verdict;
    for (const std::string& why : failed)
        verdict += (verdict.empty() ? "" : ", ") + why;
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

std::vector<std::string> simDemoFailures(const SimDemoTally& tally, const SimPlayerTroubles& troubles,
                                         bool outputDiffers)
{
    std::vector<std::string> out;
    auto count = [&out](uint64_t n, const char* one, const char* many) {
        if (n > 0)
            out.push_back(std::to_string(n) + " " + (n == 1 ? one : many));
    };
    count(tally.lost, "lost", "lost");
    count(tally.notYetPlayed, "not yet played", "not yet played");
    count(tally.injected, "injected", "injected");
    count(tally.repeated, "repeated", "repeated");
    count(troubles.underruns - troubles.machineUnderruns, "underrun", "underruns");
    count(troubles.dropped.size() - troubles.machineDropped, "dropped as stale", "dropped as stale");
    if (outputDiffers)
        out.push_back("output differs from the input");
    return out;
}

double simDemoPercentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(p * static_cast<double>(values.size()) + 0.999999);
    return values[std::min(rank > 0 ? rank - 1 : 0, values.size() - 1)];
}
