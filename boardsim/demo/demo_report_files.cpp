// The demo's files beside its report: a picture beside each output WAV
// and, when asked, the table of frames.
#include "boardsim/demo/demo_report_files.h"

#include "boardsim/demo/demo_plot.h"
#include "boardsim/hw/audio_hw.h"

namespace {

// The verdict and key figures of one Encoder, for its picture.
std::string pictureFigures(const SimDemoEncoderFigures& f, bool interrupted)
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
    snprintf(text, sizeof text,
             "result %s%s%s; lost %zu%s; underruns %llu; play-out median %.1f ms, p99 %.1f ms; SNR %s",
             interrupted       ? "interrupted"
             : verdict.empty() ? "ok"
                               : "FAILED",
             verdict.empty() ? "" : ": ", verdict.c_str(), f.tally.lost, dropped,
             static_cast<unsigned long long>(f.troubles.underruns), simDemoPercentile(f.e2e, 0.5),
             simDemoPercentile(f.e2e, 0.99), snr);
    return text;
}

}   // namespace

// The picture beside each output and the table of frames.
bool simDemoWriteFiles(const SimDemoRun& d, const std::vector<SimDemoEncoderFigures>& figures, double streamedSeconds,
                       unsigned long long captured, uint64_t t0, std::string* line)
{
    bool ok = true;
    std::vector<std::string> pictures, problems;
    for (size_t k = 0; k < d.encoders.size(); ++k) {
        const SimDemoEncoder& e = d.encoders[k];
        // Only beside a file: an output such as /dev/null gets no picture in /dev.
        if (!simDemoIsRegularFile(e.outWav)) {
            problems.push_back("no picture: " + e.outWav + " is not a file");
            continue;
        }
        SimDemoPicture p;
        p.title = "talkback demo: " + simDemoRunTitle(d, streamedSeconds) +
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
        for (const SimDemoEncoderFigures& f : figures)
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
