/*
 * Reads the logs a run leaves behind, gives each frame a fate and writes the result as a table.
 * The readers return plain records; simDemoCapturedSequences rebuilds which numbers were captured,
 * and simDemoFrames joins that list with the plays and the queue. simDemoWriteCsv derives capture
 * times from the global simDemoCapturePeriodNanos, so a different period must be set before the
 * table is written.
 */
#include "boardsim/demo/demo_frames.h"

#include "boardsim/hw/audio_hw.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

std::vector<SimPlayedFrame> simDemoReadPlayed(const std::string& path)
{
    std::vector<SimPlayedFrame> out;
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return out;
    unsigned tick, seq;
    unsigned long long w, p;
    // Reading ends at the first line that does not yield all four numbers; the records before it
    // are kept.
    while (fscanf(f, "%u %u %llu %llu", &tick, &seq, &w, &p) == 4)
        out.push_back({tick, seq, w, p});
    fclose(f);
    return out;
}

std::vector<SimDroppedFrame> simDemoReadDropped(const std::string& path)
{
    std::vector<SimDroppedFrame> out;
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return out;
    unsigned seq;
    unsigned long long w, t;
    while (fscanf(f, "%u %llu %llu", &seq, &w, &t) == 3)
        out.push_back({seq, w, t});
    fclose(f);
    return out;
}

std::vector<uint32_t> simDemoCapturedSequences(uint64_t captured, const std::vector<uint32_t>& overruns)
{
    std::set<uint32_t> missed(overruns.begin(), overruns.end());
    std::vector<uint32_t> out;
    out.reserve(captured);
    // The loop counts frames found, not numbers tried, so gaps push the end further out: 3
    // captured with an overrun at 1 gives 0, 2, 3.
    for (uint64_t s = 0; out.size() < captured; ++s)
        if (!missed.count(static_cast<uint32_t>(s)))
            out.push_back(static_cast<uint32_t>(s));
    return out;
}

std::vector<uint32_t> simDemoReadOverruns(const std::string& path)
{
    std::vector<uint32_t> out;
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return out;
    unsigned seq;
    while (fscanf(f, "%u", &seq) == 1)
        out.push_back(seq);
    fclose(f);
    return out;
}

std::vector<SimDemoFrame> simDemoFrames(const std::vector<uint32_t>& captured,
                                        const std::vector<SimPlayedFrame>& played, const std::vector<uint32_t>& queued)
{
    std::map<uint32_t, std::vector<const SimPlayedFrame*>> plays;   // by sequence, in the order played
    for (const SimPlayedFrame& p : played)
        plays[p.sequence].push_back(&p);
    std::set<uint32_t> wasCaptured(captured.begin(), captured.end()), waiting(queued.begin(), queued.end());
    std::vector<SimDemoFrame> out;
    auto add = [&out](const std::vector<const SimPlayedFrame*>& each, SimFrameFate first) {
        // Only the first play takes the given fate. The captured flag follows from that fate, so a
        // repeat of a captured frame still counts as captured and a repeat of an injected one does
        // not.
        for (size_t i = 0; i < each.size(); ++i)
            out.push_back({each[i]->sequence, i == 0 ? first : SimFrameFate::repeated, first == SimFrameFate::played,
                           each[i]->writtenNs, each[i]->playedNs});
    };
    for (uint32_t s : captured) {
        auto at = plays.find(s);
        // The queue is consulted only for a frame with no play at all, so one that was played and
        // is also queued stays played.
        if (at == plays.end())
            out.push_back({s, waiting.count(s) ? SimFrameFate::queued : SimFrameFate::lost, true, 0, 0});
        else
            add(at->second, SimFrameFate::played);
    }
    // Never captured: in the order first played.
    std::vector<uint32_t> strangers;
    // Comparing addresses picks each uncaptured number once, at its first play. With 7, 9, 7
    // played and neither captured, strangers is 7, 9 and the records are 7 injected, 7 repeated, 9
    // injected.
    for (const SimPlayedFrame& p : played)
        if (!wasCaptured.count(p.sequence) && plays[p.sequence].front() == &p)
            strangers.push_back(p.sequence);
    for (uint32_t s : strangers)
        add(plays[s], SimFrameFate::injected);
    return out;
}

std::vector<SimDemoFrame> simDemoFrames(uint64_t captured, const std::vector<SimPlayedFrame>& played)
{
    return simDemoFrames(simDemoCapturedSequences(captured, {}), played, {});
}

double simDemoCapturePeriodNanos = static_cast<double>(simFrameNanos);

// At 192 ms a frame, sequence 0 is whole 192 ms after captureT0 and sequence 4 at 960 ms. Adding 1
// after the conversion to double keeps the largest sequence number from wrapping to 0.
uint64_t simDemoCaptureTick(uint64_t captureT0, uint32_t sequence)
{
    // As the capture reckons it: each moment from t0, rounded once.
    return captureT0 + static_cast<uint64_t>((static_cast<double>(sequence) + 1) * simDemoCapturePeriodNanos + 0.5);
}

bool simDemoWriteCsv(const std::string& path, uint64_t captureT0,
                     const std::vector<std::vector<SimDemoFrame>>& encoders, std::string* error)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    auto ms = [captureT0](uint64_t ns) {
        char text[32];
        // The unsigned difference read as signed gives a time before the capture start as
        // negative: 500000 ns early prints as -0.500.
        snprintf(text, sizeof text, "%.3f", static_cast<double>(static_cast<int64_t>(ns - captureT0)) / 1e6);
        return std::string(text);
    };
    // Indexed by SimFrameFate, so the order must match the enum.
    static constexpr const char* fates[] = {"played", "lost", "injected", "repeated", "not_yet_played"};
    int failure = 0;   // errno of the first write that failed
    if (fprintf(f, "%s\n", simDemoCsvHeader) < 0)
        failure = errno != 0 ? errno : EIO;
    for (size_t e = 0; e < encoders.size() && failure == 0; ++e)
        for (const SimDemoFrame& r : encoders[e]) {
            bool wasPlayed = r.fate != SimFrameFate::lost && r.fate != SimFrameFate::queued;
            std::string tick = r.captured ? ms(simDemoCaptureTick(captureT0, r.sequence)) : "";
            std::string written = wasPlayed ? ms(r.writtenNs) : "", playedOut = wasPlayed ? ms(r.playedNs) : "";
            if (fprintf(f, "%zu,%u,%s,%s,%s,%s\n", e + 1, r.sequence, tick.c_str(), written.c_str(), playedOut.c_str(),
                        fates[static_cast<int>(r.fate)]) < 0) {
                failure = errno != 0 ? errno : EIO;
                break;
            }
        }
    // Output is buffered, so a full disk may show only when fclose flushes it. An earlier error is
    // kept, being the first cause.
    if (fclose(f) != 0 && failure == 0)
        failure = errno != 0 ? errno : EIO;
    if (failure != 0)
        *error = path + ": " + strerror(failure);
    return failure == 0;
}
