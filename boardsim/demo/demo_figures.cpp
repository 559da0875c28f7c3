// Each Encoder's figures, read from the files its board's hardware model
// and devices left behind, and its output compared with the input.
#include "boardsim/demo/demo_figures.h"

#include "audio/companding.h"
#include "board/audio_frame_device.h"
#include "board/sim/board_files.h"
#include "board/sim/sim_board.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/hw/hw_stats.h"
#include "boardsim/hw/wav.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <sys/stat.h>

unsigned long long simDemoDeviceCounter(const std::string& board, const char* file,
                                        uint32_t (*counter)(const AudioRing&))
{
    AudioRing ring;
    if (!simHwMapBoardRing(board, file, &ring))
        return 0;
    return counter(ring);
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

unsigned long long simDemoDroppedByPlayer(const SimHwStats& stats) { return stats.dropped + stats.playerDropped; }

bool simDemoIsRegularFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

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

}   // namespace

bool simDemoEncoderPassed(const SimDemoEncoderFigures& f) { return (f.exact || !f.compared) && f.tally.ok; }

SimDemoEncoderFigures simDemoEncoderFigures(const SimDemoRun& d, const SimDemoEncoder& e,
                                            const std::vector<uint32_t>& captured, uint64_t t0)
{
    SimDemoEncoderFigures f;
    f.stats = simReadHwStats(e.board + simHwStatsPath);
    f.played = simDemoReadPlayed(e.board + simHwPlayedPath);
    std::vector<uint32_t> queued = queuedSequences(e.board);
    f.frames = simDemoFrames(captured, f.played, queued);
    f.refused = simDemoCountRefused(simReadFile(e.daemonLog));
    f.lateDropped = simDemoCountLateDropped(simReadFile(e.daemonLog));
    f.stoodIn = simDemoCountStoodIn(simReadFile(e.daemonLog));
    f.written = simDemoDeviceCounter(e.board, simPlaybackQueuePath, simPlaybackQueueWritten);

    std::vector<uint32_t> sequences;
    for (const SimPlayedFrame& p : f.played)
        sequences.push_back(p.sequence);
    simDemoLatencies(f.played, captured, t0, &f.e2e, &f.link);
    f.troubles = simDemoPlayerTroubles(f.played, simDemoReadDropped(e.board + simHwDroppedPath), d.machine.stalls,
                                       d.options.playMarginNanos, t0);
    f.tally = simDemoTally(captured, sequences, f.troubles, queued);

    // Compare each played frame with the A-law round trip of its input
    // frame; an output that is not a file (/dev/null) keeps nothing to compare.
    f.compared = simDemoIsRegularFile(e.outWav);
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
