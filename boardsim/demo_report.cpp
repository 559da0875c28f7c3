/*
 * Judges a finished demo run from what it left on disk: the hardware models' statistics, the log
 * of played frames, the devices' own counters, the Encoder's log and the output WAV. The sequence
 * number ties these together, as it gives a played frame its capture time, its input samples and
 * its place in the tally. The units must have stopped first, or the sources would disagree with
 * each other. The outcome is a printed report and an exit status.
 */
#include "boardsim/demo_report.h"

#include "audio/companding.h"
#include "board/audio_frame_device.h"
#include "board/sim/audio_ring.h"
#include "board/sim/board_files.h"
#include "board/sim/sim_board.h"
#include "boardsim/audio_hw.h"
#include "boardsim/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// One line of the played log. `tick` counts frames into the output WAV and `sequence` counts
// frames into the captured input; the two times are in ns, on the clock of capture_t0_ns.
struct Played {
    uint32_t tick;
    uint32_t sequence;
    uint64_t written;
    uint64_t played;
};

std::vector<Played> readPlayed(const std::string& path)
{
    std::vector<Played> out;
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return out;
    unsigned tick, seq;
    unsigned long long w, p;
    // Reading ends at the first line without four numbers, so a last line cut short of its fourth
    // is left out.
    while (fscanf(f, "%u %u %llu %llu", &tick, &seq, &w, &p) == 4)
        out.push_back({tick, seq, w, p});
    fclose(f);
    return out;
}

// Takes its values by copy because it sorts them. Of five values, p = 0.5 gives rank 3, the middle
// one; p = 1.0 gives the greatest.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // The smallest value with at least p of all values at or below it.
    size_t rank = static_cast<size_t>(p * static_cast<double>(v.size()) + 0.999999);
    return v[std::min(rank > 0 ? rank - 1 : 0, v.size() - 1)];
}

// The map call names no board, so the attach has to come first. A failure of either reads as 0,
// the same as an idle device.
unsigned long long deviceCounter(const std::string& board, const char* file, uint32_t (*counter)(const AudioRing&))
{
    AudioRing ring;
    if (simAttachBoard(board.c_str()) != 0 || !simAudioRingMap(file, &ring))
        return 0;
    return counter(ring);
}

} // namespace

// Sorts frames by how often each sequence number was played. With 3 captured (0 to 2) and 0, 0, 2,
// 7 played, the second 0 is repeated, 7 is injected and 1 is lost. A run that captured nothing is
// not ok, though nothing was lost.
SimDemoTally simDemoTally(uint64_t captured, const std::vector<uint32_t>& played, uint64_t underruns)
{
    SimDemoTally t;
    std::map<uint32_t, int> seen;
    for (uint32_t s : played) {
        if (seen[s]++ > 0)
            ++t.repeated;
        else if (s >= captured)
            ++t.injected;
    }
    // Counted by sequence number, so a frame played but never captured
    // cannot stand in for one that was lost.
    for (uint64_t s = 0; s < captured; ++s)
        if (seen.find(static_cast<uint32_t>(s)) == seen.end())
            ++t.lost;
    // Each underrun is 192 ms of silence and a lasting extra delay.
    t.ok = captured > 0 && t.lost == 0 && t.injected == 0 && t.repeated == 0 && underruns == 0;
    return t;
}

// Reads pairs of a name and a number, the last value winning for a repeated name. A missing file
// gives an empty map, and callers that index it with [] then read 0.
std::map<std::string, unsigned long long> simDemoReadStats(const std::string& path)
{
    std::map<std::string, unsigned long long> stats;
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return stats;
    char key[64];
    unsigned long long value;
    while (fscanf(f, "%63s %llu", key, &value) == 2)
        stats[key] = value;
    fclose(f);
    return stats;
}

int simDemoReport(const SimDemoRun& d, double streamedSeconds)
{
    auto dec = simDemoReadStats(d.decoder + simHwStatsPath);
    auto enc = simDemoReadStats(d.encoder + simHwStatsPath);
    std::vector<Played> played = readPlayed(d.encoder + simHwPlayedPath);
    std::string encLog = simReadFile(d.work + "/encoder-daemon.log");
    size_t refused = 0;
    // Stepping one past each hit keeps find from returning the same one for ever.
    for (size_t p = 0; (p = encLog.find("audio recevied from unknown device(", p)) != std::string::npos; ++p)
        ++refused;

    // Read from the devices' own files once every unit has stopped: the
    // hardware models' figures may predate the daemons' last frame.
    unsigned long long captured = dec["captured"];
    unsigned long long sent = deviceCounter(d.decoder, simCaptureRingPath, simCaptureRingHandedOut);
    unsigned long long written = deviceCounter(d.encoder, simPlaybackQueuePath, simPlaybackQueueWritten);
    const uint64_t t0 = dec["capture_t0_ns"], frame = simFrameNanos;

    std::vector<double> e2e, link;
    std::vector<uint32_t> sequences;
    for (const Played& p : played) {
        sequences.push_back(p.sequence);
        // A frame is complete one frame time after it began, so sequence 0 is due at t0 + frame.
        // The times are subtracted as doubles: one before its tick gives a negative latency
        // instead of wrapping round.
        double tick = static_cast<double>(t0 + (static_cast<uint64_t>(p.sequence) + 1) * frame);
        e2e.push_back((static_cast<double>(p.played) - tick) / 1e6);
        link.push_back((static_cast<double>(p.written) - tick) / 1e6);
    }
    SimDemoTally tally = simDemoTally(captured, sequences, enc["underruns"]);

    // Compare each played frame with the A-law round trip of its input frame.
    bool exact = !played.empty();
    double signal = 0, noise = 0;
    std::vector<int16_t> out;
    std::string why;
    // The play-out runs a little past the capture: allow a minute more.
    if (!wavRead(d.options.outWav, &out, &why, wavMaxSamples + 60 * wavRate))
        exact = false;
    for (const Played& p : played) {
        size_t at = static_cast<size_t>(p.tick) * audioFrameSamples;
        if (at + audioFrameSamples > out.size()) {
            exact = false;
            break;
        }
        for (size_t j = 0; j < audioFrameSamples; ++j) {
            // The input repeats for as long as the run lasts: with a source of 10 frames, sequence
            // 12 is compared with frame 2. The source must not be empty here.
            int16_t in = d.source[(static_cast<size_t>(p.sequence) * audioFrameSamples + j) % d.source.size()];
            int16_t o = out[at + j];
            if (o != alaw2linear(linear2alaw(in)))
                exact = false;
            // Noise is measured against the input itself, not its round trip, so an exact output
            // still shows the loss of A-law coding.
            signal += static_cast<double>(in) * in;
            noise += (static_cast<double>(o) - in) * (static_cast<double>(o) - in);
        }
    }
    double snr = noise > 0 ? 10 * std::log10(signal / noise) : INFINITY;
    double audio = static_cast<double>(captured) * static_cast<double>(frame) / 1e9;

    printf("\ntalkback demo: %s%s, %.1f s of %s\n", d.options.netns ? "two network namespaces" : "loopback",
           d.options.multicast ? ", multicast 227.2.2.8" : "", streamedSeconds,
           d.options.inWav.empty() ? "the built-in test signal" : d.options.inWav.c_str());
    printf("  frames   captured %llu, sent %llu, received %llu, refused %zu, played %zu\n", captured, sent,
           written + refused, refused, played.size());
    printf("           lost %zu, injected %zu, repeated %zu, overruns %llu, underruns %llu, dropped by the player %llu\n",
           tally.lost, tally.injected, tally.repeated, dec["overruns"], enc["underruns"], enc["dropped"]);
    printf("  latency  capture tick to play-out: median %.1f ms, p99 %.1f ms, max %.1f ms\n", percentile(e2e, 0.5),
           percentile(e2e, 0.99), percentile(e2e, 1.0));
    printf("           capture tick to write-frame on the Encoder: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
           percentile(link, 0.5), percentile(link, 0.99), percentile(link, 1.0));
    printf("  output   %s: %s the A-law round trip of the input, sample for sample; SNR %.1f dB\n",
           d.options.outWav.c_str(), exact ? "equals" : "DIFFERS FROM", snr);
    if (audio > 0)
        printf("  cpu      Decoder daemon %.3f s, Encoder daemon %.3f s per second of audio\n",
               simUnitCpuSeconds(d.decDaemon) / audio, simUnitCpuSeconds(d.encDaemon) / audio);
    for (const std::string& e : d.endedEarly)
        printf("  ended    %s before the demo stopped it\n", e.c_str());
    // Latency and SNR are printed but do not decide the result.
    bool ok = exact && tally.ok && d.endedEarly.empty();
    printf("  result   %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
