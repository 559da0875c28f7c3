/*
 * Draws one Encoder's run as an SVG of three charts: the input waveform, the output waveform and
 * the latency of each frame. simDemoPictureSvg puts both waveforms on the capture's clock, over
 * the short stretch chosen by simDemoPictureStretch and with one vertical scale, so the delay
 * shows as a sideways shift. The latency chart instead spans the whole capture and is built from
 * the frame records, with marks for frames that were lost, dropped or preceded by silence.
 * simDemoWritePicture builds the whole text in memory before it opens the file.
 */
#include "boardsim/demo/demo_plot.h"

#include "board/audio_frame_device.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/demo/svg_chart.h"
#include "boardsim/hw/wav.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* inputColour = "#1f77b4";
constexpr const char* outputColour = "#e8710a";
constexpr const char* linkColour = "#2ca02c";
constexpr const char* playOutColour = "#7b3fa0";
constexpr const char* lostColour = "#d62728";
constexpr const char* droppedColour = "#ff9896";
constexpr const char* marginColour = "#7f7f7f";

// A number as a chart's text shows it: no trailing zeros.
std::string svgNumber(double v)
{
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}
constexpr const char* underrunColour = "#000000";

// The signed cast keeps a moment before t0 as a small negative value rather than a huge unsigned
// one.
double seconds(uint64_t ns, uint64_t t0) { return static_cast<double>(static_cast<int64_t>(ns - t0)) / 1e9; }

}   // namespace

SimDemoStretch simDemoPictureStretch(double capturedSeconds, double delay)
{
    // A run of at least 1.2 s is shown from 0.95 s, a shorter one from its start. The end aims at
    // 1.05 s plus the delay, within a width of 0.15 to 1 s: for a long run, a delay of 0.25 s
    // gives 0.95 to 1.30, and one of 2 s is cut to 0.95 to 1.95.
    double from = capturedSeconds >= 1.2 ? 0.95 : 0;
    double length = std::clamp(1.05 + delay - from, 0.15, 1.0);
    return {from, from + length};
}

std::string simDemoPictureSvg(const SimDemoPicture& p)
{
    const double frameSeconds = static_cast<double>(simFrameNanos) / 1e9;
    const double capturedSeconds = static_cast<double>(p.captured) * frameSeconds;
    const double rate = wavRate;
    // Sample i is captured at (i + 1) / 8000 s (a frame is whole at its
    // 1536th sample's tick) and output sample i played from start + i / 8000 s.
    const double start = p.firstPlayNs != 0 ? seconds(p.firstPlayNs, p.captureT0) : 0;
    // One sample time is taken off because input sample 0 stands at 1/8000 s, not at 0; the delay
    // is measured between the same sample captured and played.
    const double delay = p.firstPlayNs != 0 ? start - 1 / rate : 0;
    const auto [from, to] = simDemoPictureStretch(capturedSeconds, delay);

    // The two waveforms over the same stretch of the same clock.
    SvgSeries in{"input, captured on the Decoder", inputColour, {}, {}};
    // An empty input would make the modulo below divide by zero. An input shorter than the capture
    // repeats from its beginning.
    if (!p.input.empty())
        for (size_t i = static_cast<size_t>(from * rate);
             i + 1 < static_cast<size_t>(to * rate) && i < p.captured * audioFrameSamples; ++i) {
            in.x.push_back(static_cast<double>(i + 1) / rate);
            in.y.push_back(p.input[i % p.input.size()]);
        }
    char outLabel[96];
    snprintf(outLabel, sizeof outLabel, "output, played by the Encoder %.1f ms after its capture", delay * 1000);
    SvgSeries out{p.firstPlayNs != 0 ? outLabel : "output: nothing played", outputColour, {}, {}};
    if (p.firstPlayNs != 0) {
        // Skips straight to the first sample in view: with playback from 0.3 s and a view from
        // 0.95 s, that is about sample 5200. Truncation can land just before the view, so the loop
        // still tests t against from.
        size_t first = start >= from ? 0 : static_cast<size_t>((from - start) * rate);
        for (size_t i = first; i < p.output.size(); ++i) {
            double t = start + static_cast<double>(i) / rate;
            if (t >= to)
                break;
            if (t >= from) {
                out.x.push_back(t);
                out.y.push_back(p.output[i]);
            }
        }
    }
    double peak = 1000;
    for (const SvgSeries* s : {&in, &out})
        for (double v : s->y)
            peak = std::max(peak, std::abs(v));
    // Adds a tenth of headroom and rounds up to a full thousand, within the 16-bit range: a peak
    // of 12000 gives 14000. The floor of 1000 gives a near-silent signal an axis of 2000 rather
    // than one of almost no height.
    peak = std::min(32768.0, std::ceil(peak * 1.1 / 1000) * 1000);

    SvgChart input{"Input, as captured on the Decoder",
                   "time since the capture started (s)",
                   "sample value (16-bit PCM)",
                   from,
                   to,
                   -peak,
                   peak,
                   {in}};
    SvgChart output{"Output, as the Encoder played it: " + p.outputName,
                    "time since the capture started (s)",
                    "sample value (16-bit PCM)",
                    from,
                    to,
                    -peak,
                    peak,
                    {out}};

    // Each frame's latency from its capture tick, by capture tick.
    SvgSeries link{"capture tick to write-frame on the Encoder", linkColour, {}, {}};
    SvgSeries playOut{"capture tick to play-out", playOutColour, {}, {}};
    SvgSeries lost{"lost frame (never played)", lostColour, {}, {}, true};
    SvgSeries stale{"dropped as stale (arrived too late to play)", droppedColour, {}, {}, true};
    SvgSeries silence{"underrun: 192 ms of silence played before this frame", underrunColour, {}, {}, true};
    // The lines break where frames are missing rather than join the frames
    // on either side of the gap.
    link.breakOver = playOut.breakOver = 1.5 * frameSeconds;
    double top = 1;
    for (const SimDemoFrame& f : p.frames) {
        // Repeated, injected and queued frames are left out, so a captured frame appears by its
        // first play or as a mark, and later plays do not distort the latency lines.
        if (f.fate != SimFrameFate::played && f.fate != SimFrameFate::lost)
            continue;
        uint64_t tickNs = simDemoCaptureTick(p.captureT0, f.sequence);
        double tick = seconds(tickNs, p.captureT0);
        if (f.fate == SimFrameFate::lost) {
            // The report counts a frame the player dropped as stale apart from the lost ones.
            bool dropped = std::find(p.dropped.begin(), p.dropped.end(), f.sequence) != p.dropped.end();
            (dropped ? stale : lost).x.push_back(tick);
            (dropped ? stale : lost).y.push_back(0);
            continue;
        }
        link.x.push_back(tick);
        link.y.push_back(seconds(f.writtenNs, tickNs) * 1000);
        playOut.x.push_back(tick);
        playOut.y.push_back(seconds(f.playedNs, tickNs) * 1000);
        if (std::find(p.afterSilence.begin(), p.afterSilence.end(), f.sequence) != p.afterSilence.end()) {
            silence.x.push_back(tick);
            silence.y.push_back(playOut.y.back());
        }
        top = std::max({top, link.y.back(), playOut.y.back()});
    }
    // At least one frame time wide, so a run that captured nothing still has an axis with a range.
    const double xMax = std::max(capturedSeconds, frameSeconds);
    // Each frame a dot on its line, so a lone frame between gaps shows.
    playOut.dots = true;
    SvgSeries margin{"play-out margin (" + svgNumber(p.marginMs) + " ms after the write-frame)",
                     marginColour,
                     {0, xMax},
                     {p.marginMs, p.marginMs}};
    // Keeps the margin line inside the chart even when the latencies are all below it.
    top = std::max(top, p.marginMs);
    // A run that played nothing says so rather than showing bare axes.
    SvgChart latency{link.x.empty() ? "Latency of each frame: no frame was played"
                                    : "Latency of each frame, from its capture tick",
                     "capture tick (s since the capture started)",
                     "latency (ms)",
                     0,
                     xMax,
                     0,
                     top * 1.1,
                     {link, playOut}};
    if (p.marginMs > 0)
        latency.series.push_back(margin);
    for (const SvgSeries* marks : {&lost, &stale, &silence})
        if (!marks->x.empty())
            latency.series.push_back(*marks);

    return svgCharts(p.figures.empty() ? p.title : p.title + " | " + p.figures, {input, output, latency});
}

std::vector<uint32_t> simDemoAfterSilence(const std::vector<SimPlayedFrame>& played)
{
    std::vector<uint32_t> out;
    // Underruns take up play ticks too, so a jump of more than one tick means silence in between:
    // ticks 4, 5, 7 report the frame at 7. Starting at index 1 leaves out silence before the first
    // frame.
    for (size_t i = 1; i < played.size(); ++i)
        if (played[i].tick > played[i - 1].tick + 1)
            out.push_back(played[i].sequence);
    return out;
}

std::string simDemoPicturePath(const std::string& wavPath)
{
    const std::string wav = ".wav";
    // Only a lower-case ending is replaced: "a.wav" gives "a.svg", while "a.WAV" gives
    // "a.WAV.svg".
    if (wavPath.size() > wav.size() && wavPath.compare(wavPath.size() - wav.size(), wav.size(), wav) == 0)
        return wavPath.substr(0, wavPath.size() - wav.size()) + ".svg";
    return wavPath + ".svg";
}

bool simDemoWritePicture(const std::string& path, const SimDemoPicture& picture, std::string* error)
{
    std::string svg = simDemoPictureSvg(picture);
    FILE* f = fopen(path.c_str(), "w");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    bool ok = fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    // The error is saved before fclose, which could overwrite errno. fclose runs even after a
    // failed write, and its own failure counts, since buffered data may be written out only then.
    int failure = ok ? 0 : errno;
    if (fclose(f) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok)
        *error = path + ": " + strerror(failure != 0 ? failure : EIO);
    return ok;
}
