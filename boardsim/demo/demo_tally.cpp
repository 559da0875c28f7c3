// The demo's tally: what crossed the link, what the player met and the
// words for it, plain arithmetic on the figures the boards' files gave.
#include "boardsim/demo/demo_tally.h"

#include "audio/lead_rule.h"
#include "audio/receive_play.h"
#include "boardsim/demo/demo_frames.h"
#include "boardsim/hw/audio_hw.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

// Compares neighbouring played frames, so `played` must be in tick order. Silence before the first
// frame or after the last is not counted, and fewer than two frames give no underruns.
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
        // A stall due before capture began is shown at 0.0 s, since the unsigned subtraction would
        // wrap. A `late` of 100000000 prints as 100 ms.
        snprintf(text, sizeof text, "%s while the machine held every process up for %.0f ms at %.1f s", what,
                 static_cast<double>(s.late) / 1e6,
                 s.due > captureT0 ? static_cast<double>(s.due - captureT0) / 1e9 : 0.0);
        t.machineNotes.push_back(text);
    };
    for (size_t i = 1; i < played.size(); ++i) {
        // Skipping equal or lower ticks as well as the next one keeps the subtraction below from
        // wrapping. Ticks 10 and 14 give 3 silent ticks, the first one frame time after the
        // play-out at tick 10.
        if (played[i].tick <= played[i - 1].tick + 1)
            continue;
        uint64_t silent = played[i].tick - played[i - 1].tick - 1;
        uint64_t firstSilentTick = played[i - 1].playedNs + simFrameNanos;
        t.underruns += silent;
        const SimWakeStall* stall = nullptr;
        // The first silent tick decides for the whole gap: all its ticks are put down to the
        // machine, or none. machineUnderruns therefore never exceeds underruns.
        if (simWakeHeldUp(stalls, firstSilentTick, before, margin, &stall)) {
            t.machineUnderruns += silent;
            note(*stall, silent == 1 ? "1 underrun" : (std::to_string(silent) + " underruns").c_str());
        }
    }
    // Each dropped frame is listed, and the machine's share is counted beside it, so
    // machineDropped cannot exceed the list's size.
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
        // Only the first play of a number can count as injected, later ones are repeats: a frame
        // never captured but played twice gives injected 1 and repeated 1.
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
            // The order sets which cause wins when several apply. With 0 to 4 captured, 0 and 1
            // played, 2 dropped and 3 queued, the tally is one dropped, one not yet played and one
            // lost.
            if (stale.count(s))
                ++t.dropped;
            else if (waiting.count(s))
                ++t.notYetPlayed;
            else
                ++t.lost;
        }
    // The drops are taken from `troubles` and not from t.dropped, which leaves out dropped frames
    // that were never captured. A run that captured nothing is not ok.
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
        // Subtracted as doubles, so a time before the capture tick gives a negative latency
        // instead of wrapping. Both lists grow together, so equal positions among the values added
        // belong to the same frame.
        playOut->push_back((static_cast<double>(p.playedNs) - tick) / 1e6);
        writeFrame->push_back((static_cast<double>(p.writtenNs) - tick) / 1e6);
    }
}

size_t simDemoCountStoodIn(const std::string& log)
{
    // The newline in the search text and the line-start test below let only whole lines count. A
    // last line still without its newline is left out.
    const std::string line = std::string(leadStoodInLine) + "\n";
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        n += at == 0 || log[at - 1] == '\n';
    return n;
}

std::string simDemoOutputVerdict(const std::string& wav, bool exact, size_t played, uint64_t underruns, size_t missing)
{
    // A mismatch is reported before any gaps, because the wording further down claims that each
    // played frame is exact.
    if (!exact)
        return wav + ": DIFFERS FROM the A-law round trip of the input, sample for sample";
    if (underruns == 0 && missing == 0)
        return wav + ": equals the A-law round trip of the input, sample for sample";
    // Each frame played is exact, but the output as a whole is not the input's.
    std::string gaps;
    // Two underruns and one missing frame read "2 underruns of silence and 1 frame missing".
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
        // sscanf returns 1 as soon as the first number is read, since %*u and %n are not counted.
        // `used` becomes positive only if the text matched through " ms", so both tests are
        // needed.
        if ((at == 0 || log[at - 1] == '\n') &&
            sscanf(log.c_str() + at, "dropped %lu late frames after a gap of %*u ms%n", &n, &used) == 1 && used > 0)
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
        // A last line without a newline is still read, and `start` then passes the end of the log
        // and stops the loop.
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start);
        unsigned long more = 0;
        int used = 0;
        // A first refusal counts 1 and a closing line adds its own number, so one first refusal
        // and "refused 12 more datagrams from" give 13. As above, `used` proves that the whole
        // text matched.
        if (std::string_view(line).starts_with(receiveRefusedLead))
            ++refused;
        else if (sscanf(line.c_str(), "refused %lu more datagrams from %n", &more, &used) == 1 && used > 0)
            refused += more;
        start = end + 1;
    }
    return refused;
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
    // These differences cannot wrap, because simDemoPlayerTroubles raises the machine's counts
    // only along with the totals.
    count(troubles.underruns - troubles.machineUnderruns, "underrun", "underruns");
    count(troubles.dropped.size() - troubles.machineDropped, "dropped as stale", "dropped as stale");
    if (outputDiffers)
        out.push_back("output differs from the input");
    return out;
}

// Takes its own copy because it sorts the values, and the caller's order must survive.
double simDemoPercentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The added fraction rounds a partial rank up but leaves a whole one alone. Of 10 values, p =
    // 0.5 gives 5.999999, so rank 5 and index 4, while p = 0.95 gives rank 10 and index 9. Rank 0
    // is held to the first value.
    size_t rank = static_cast<size_t>(p * static_cast<double>(values.size()) + 0.999999);
    return values[std::min(rank > 0 ? rank - 1 : 0, values.size() - 1)];
}

std::string simDemoRunTitle(const SimDemoRun& d, double streamedSeconds)
{
    const SimDemoOptions& o = d.options;
    char text[512];
    std::string where = o.encoders > 0 ? std::to_string(o.encoders) + (o.encoders == 1 ? " Encoder" : " Encoders") +
                                             " and the Decoder in network namespaces on a bridge"
                        : o.netns ? "two network namespaces"
                                  : "loopback";
    // snprintf cuts this part to fit, so a very long input path is shortened. The network and the
    // sound device are appended to the string afterwards and stay whole.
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
