/*
 * Finds out what became of each audio frame between capture and play-out. On one path
 * peerMarkFrames stamps indices into the samples, peerReadMark recovers them from the receiver's
 * output, and peerCountGlitches replays the hand-outs through a model of a queueing device. On the
 * other peerParseDemoReport takes counts from a text report. peerGlitchCount and peerGlitchFree
 * then judge either system's PeerGlitchCounts by the same rules.
 */
#include "bench/peer_glitches.h"

#include "audio/companding.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Index 0x0102 gives 0x01 ^ 0x02 ^ 0x5A = 0x59. Equal bytes cancel out, so one code repeated three
// times passes only if it is 0x5A itself.
uint8_t checkCode(uint32_t k) { return static_cast<uint8_t>((k >> 8) ^ (k & 0xFF) ^ 0x5A); }

// The number after `key` in `line`, when the line holds the key.
bool numberAfter(const std::string& line, const char* key, unsigned long long* value)
{
    // Takes the first place the key occurs; `value` is left as it was when the key or a digit
    // after it is missing.
    size_t at = line.find(key);
    if (at == std::string::npos)
        return false;
    const char* text = line.c_str() + at + strlen(key);
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    if (end == text)
        return false;
    *value = v;
    return true;
}

}   // namespace

bool peerMarkFrames(std::vector<int16_t>* samples, size_t frameSamples)
{
    size_t frames = samples->size() / frameSamples;
    // The index travels as two bytes, hence the limit on frames. Both tests come before any sample
    // is changed.
    if (frames > peerMostMarkedFrames || frameSamples < peerMarkSamples)
        return false;
    for (uint32_t k = 0; k < frames; ++k) {
        int16_t* f = samples->data() + k * frameSamples;
        f[0] = alaw2linear(static_cast<uint8_t>(k >> 8));
        f[1] = alaw2linear(static_cast<uint8_t>(k & 0xFF));
        f[2] = alaw2linear(checkCode(k));
    }
    return true;
}

std::optional<uint32_t> peerReadMark(const int16_t* frame)
{
    uint32_t k = static_cast<uint32_t>(linear2alaw(frame[0])) << 8 | linear2alaw(frame[1]);
    // Only the exact levels: a sample between them is audio, not a mark.
    for (size_t i = 0; i < 2; ++i)
        if (alaw2linear(linear2alaw(frame[i])) != frame[i])
            return std::nullopt;
    if (frame[2] != alaw2linear(checkCode(k)))
        return std::nullopt;
    return k;
}

PeerGlitches peerCountGlitches(const std::vector<PeerHandOut>& handOuts, const std::vector<double>& captureTickMs,
                               double frameMs, double allowanceMs)
{
    PeerGlitches g;
    const size_t frames = captureTickMs.size();
    std::vector<bool> seen(frames, false);
    bool playing = false;
    double end = 0;   // when the device finishes the frame it has
    for (const PeerHandOut& h : handOuts) {
        // Within the allowance the device goes on on its own clock: the
        // lateness is taken for the stamp's noise, not the stream's.
        const bool ranDry = playing && h.atMs > end + allowanceMs;
        // A frame late within the allowance starts at the old `end`, so small delays do not add up
        // from frame to frame.
        const double start = playing && !ranDry ? end : h.atMs;
        // With 192 ms frames, an allowance of 20 ms and a frame 250 ms after `end`, 230 / 192
        // rounds up to 2 underruns.
        if (ranDry)
            g.underruns += static_cast<size_t>(std::ceil((h.atMs - end - allowanceMs) / frameMs));
        playing = true;
        end = start + frameMs;
        // A repeat has already moved `end` on, because it takes up the device's time too. The
        // range test must come first, as it guards the look-up in `seen`.
        if (h.frame >= frames || seen[h.frame]) {
            ++g.repeated;
            continue;
        }
        seen[h.frame] = true;
        ++g.played;
        g.delayMs.push_back(start - captureTickMs[h.frame]);
        g.handOutMs.push_back(h.atMs - captureTickMs[h.frame]);
    }
    g.neverPlayed = frames - g.played;
    return g;
}

bool peerParseDemoReport(const std::string& report, PeerDemoCounts* counts)
{
    PeerDemoCounts c;
    bool frames = false;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("not yet played") != std::string::npos)
            frames = numberAfter(line, "lost ", &c.lost) && numberAfter(line, "repeated ", &c.repeated) &&
                     numberAfter(line, "underruns ", &c.underruns) &&
                     numberAfter(line, "dropped by the player ", &c.droppedByPlayer);
        numberAfter(line, "dropped late by the Encoder ", &c.droppedLate);
        numberAfter(line, "stood in by the Encoder ", &c.stoodIn);
        if (line.rfind("  network  ", 0) == 0 && line.find("datagrams") != std::string::npos) {
            // Searching from the colon on keeps a "lost " earlier in the line from being read as
            // the count.
            size_t colon = line.find("): ");
            c.network = colon != std::string::npos && numberAfter(line.substr(colon), "): ", &c.networkDatagrams) &&
                        numberAfter(line.substr(colon), "lost ", &c.networkLost);
        }
        if (line.rfind("  machine  a thread waking", 0) == 0)
            c.machine = line.substr(strlen("  machine  "));
    }
    // `counts` is written only on success; the network and machine lines may be absent.
    if (!frames)
        return false;
    *counts = c;
    return true;
}

unsigned long long peerGlitchCount(const PeerGlitchCounts& c)
{
    unsigned long long gaps = c.underruns + std::min(c.stoodIn, c.repeated);
    return c.droppedLate + (c.repeated - std::min(c.stoodIn, c.repeated)) +
           (gaps > c.networkLost ? gaps - c.networkLost : 0);
}

// `measured` is tested because counts never filled in are all zero and would otherwise pass.
bool peerGlitchFree(const PeerGlitchCounts& c)
{
    // A frame played again in a lost frame's slot stands for that loss, as
    // the silence of an underrun does.
    return c.measured && c.droppedLate == 0 && c.repeated == c.stoodIn && c.neverPlayed <= c.networkLost &&
           c.underruns + c.stoodIn <= c.networkLost;
}
