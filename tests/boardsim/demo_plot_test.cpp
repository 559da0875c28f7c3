// The picture of a demo run: a well-formed SVG document with titled axes
// and a legend, whose points stay inside their charts, and small even for
// an hour's run.
#include "boardsim/hw/audio_hw.h"
#include "boardsim/demo/demo.h"
#include "boardsim/demo/demo_plot.h"
#include "boardsim/demo/svg_chart.h"
#include "boardsim/hw/test_signal.h"
#include "xml_check.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

constexpr uint64_t t0 = 5000000000;

// A run of `frames` frames: each written 1 ms and played 41 ms after its
// capture tick, but for those in `lost`; the output is the input,
// 192 + 41 ms later.
SimDemoPicture pictureOf(uint64_t frames, const std::vector<uint32_t>& lost, const std::vector<int16_t>& input,
                         std::vector<int16_t>* output)
{
    std::vector<SimPlayedFrame> played;
    for (uint32_t s = 0; s < frames; ++s) {
        if (std::find(lost.begin(), lost.end(), s) != lost.end())
            continue;
        uint64_t tick = simDemoCaptureTick(t0, s);
        played.push_back({s, s, tick + 1000000, tick + 41000000});
    }
    output->assign(input.begin(),
                   input.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(input.size(), frames * 1536)));
    SimDemoPicture p;
    p.title = "talkback demo: a test run & <its> \"title\"";
    p.outputName = "out.wav";
    p.input = input;
    p.output = *output;
    p.captureT0 = t0;
    p.captured = frames;
    p.firstPlayNs = simDemoCaptureTick(t0, 0) + 41000000;
    p.frames = simDemoFrames(frames, played);
    return p;
}

std::vector<XmlElement> parsed(const std::string& svg)
{
    std::vector<XmlElement> elements;
    std::string why;
    EXPECT_TRUE(xmlWellFormed(svg, &why, &elements)) << why;
    return elements;
}

std::vector<std::string> texts(const std::vector<XmlElement>& elements)
{
    std::vector<std::string> out;
    for (const XmlElement& e : elements)
        if (e.name == "text")
            out.push_back(e.text);
    return out;
}

bool has(const std::vector<std::string>& all, const std::string& text)
{
    return std::find(all.begin(), all.end(), text) != all.end();
}

std::vector<std::pair<double, double>> pointsOf(const XmlElement& polyline)
{
    std::vector<std::pair<double, double>> out;
    std::istringstream in(polyline.attributes.at("points"));
    std::string pair;
    while (in >> pair) {
        size_t comma = pair.find(',');
        out.push_back({std::atof(pair.substr(0, comma).c_str()), std::atof(pair.substr(comma + 1).c_str())});
    }
    return out;
}

TEST(DemoPicture, IsWellFormedWithTitledAxesAndALegend)
{
    std::vector<int16_t> input = simTestSignal(), output;
    SimDemoPicture p = pictureOf(15, {}, input, &output);
    std::vector<XmlElement> elements = parsed(simDemoPictureSvg(p));
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements[0].name, "svg");
    EXPECT_EQ(elements[0].attributes["xmlns"], "http://www.w3.org/2000/svg");
    std::vector<std::string> all = texts(elements);
    for (const char* t : {"talkback demo: a test run & <its> \"title\"", "Input, as captured on the Decoder",
                          "Output, as the Encoder played it: out.wav", "Latency of each frame, from its capture tick",
                          "time since the capture started (s)", "sample value (16-bit PCM)",
                          "capture tick (s since the capture started)", "latency (ms)",
                          "input, captured on the Decoder", "output, played by the Encoder 232.9 ms after its capture",
                          "capture tick to write-frame on the Encoder", "capture tick to play-out"})
        EXPECT_TRUE(has(all, t)) << t;
    EXPECT_FALSE(has(all, "lost frame (never played)")) << "no frame was lost";
    // Two waveforms and two latency lines.
    EXPECT_EQ(std::count_if(elements.begin(), elements.end(), [](const XmlElement& e) { return e.name == "polyline"; }),
              4);
}

TEST(DemoPicture, ShowsLostFrames)
{
    std::vector<int16_t> input = simTestSignal(), output;
    SimDemoPicture p = pictureOf(15, {4, 9}, input, &output);
    std::vector<XmlElement> elements = parsed(simDemoPictureSvg(p));
    EXPECT_TRUE(has(texts(elements), "lost frame (never played)"));
    // One cross per lost frame, and one in the legend.
    size_t crosses = 0;
    for (const XmlElement& e : elements)
        crosses += e.name == "path" ? 1 : 0;
    EXPECT_EQ(crosses, 3u);
}

TEST(DemoPicture, MarksTheFramesPlayedAfterAnUnderrun)
{
    // Play ticks 0, 1, 3, 4, 7: silence before the third and the fifth frame played.
    std::vector<SimPlayedFrame> played;
    for (uint32_t tick : {0u, 1u, 3u, 4u, 7u})
        played.push_back({tick, static_cast<uint32_t>(played.size()), 0, 0});
    EXPECT_EQ(simDemoAfterSilence(played), (std::vector<uint32_t>{2, 4}));

    std::vector<int16_t> input = simTestSignal(), output;
    SimDemoPicture p = pictureOf(15, {6}, input, &output);
    p.afterSilence = {2, 4};
    std::string svg = simDemoPictureSvg(p);
    std::vector<XmlElement> elements = parsed(svg);
    std::vector<std::string> all = texts(elements);
    EXPECT_TRUE(has(all, "underrun: 192 ms of silence played before this frame"));
    EXPECT_TRUE(has(all, "lost frame (never played)"));
    size_t crosses = 0;
    for (const XmlElement& e : elements)
        crosses += e.name == "path" ? 1 : 0;
    EXPECT_EQ(crosses, 5u) << "one lost frame, two underruns, and each kind in the legend";
    // Four entries take two rows of legend, all inside the picture.
    double width = std::atof(elements[0].attributes["width"].c_str());
    for (const XmlElement& e : elements) {
        if (e.name == "text" && e.attributes.count("x") && !e.attributes.count("text-anchor")) {
            EXPECT_LE(std::atof(e.attributes.at("x").c_str()) + 6.6 * static_cast<double>(e.text.size()), width)
                << e.text;
        }
    }
}

TEST(DemoPicture, AnHoursRunStaysSmallAndInsideItsCharts)
{
    // An hour of frames, every one with its own latency: thinned to two
    // points a pixel column, the picture stays small, and its spikes stay.
    std::vector<int16_t> input = simTestSignal(), output;
    const uint64_t frames = 3600 * 8000 / 1536;
    SimDemoPicture p = pictureOf(frames, {}, input, &output);
    for (size_t i = 0; i < p.frames.size(); ++i)
        p.frames[i].writtenNs += (i % 97) * 10000;
    p.frames[frames / 2].writtenNs += 30000000;   // one 30 ms spike
    std::string svg = simDemoPictureSvg(p);
    EXPECT_LT(svg.size(), 150000u);
    std::vector<XmlElement> elements = parsed(svg);
    double width = std::atof(elements[0].attributes["width"].c_str());
    double height = std::atof(elements[0].attributes["height"].c_str());
    double top = 0;   // the highest point drawn of the write-frame line, the second polyline of the latency chart
    int polyline = 0;
    for (const XmlElement& e : elements) {
        if (e.name != "polyline")
            continue;
        std::vector<std::pair<double, double>> points = pointsOf(e);
        EXPECT_LE(points.size(), 2 * static_cast<size_t>(svgWidth)) << "polyline " << polyline;
        for (const auto& [x, y] : points) {
            EXPECT_TRUE(x >= 0 && x <= width && y >= 0 && y <= height) << x << "," << y;
        }
        if (++polyline == 3) {
            top = height;
            for (const auto& pt : points)
                top = std::min(top, pt.second);
        }
    }
    EXPECT_EQ(polyline, 4);
    // The spike is the write-frame line's highest point, well above its 1 ms floor.
    double floorY = 0;
    for (const XmlElement& e : elements)
        if (e.name == "rect" && e.attributes.count("stroke"))
            floorY = std::atof(e.attributes.at("y").c_str()) + std::atof(e.attributes.at("height").c_str());
    EXPECT_LT(top, floorY - 100) << "the 31 ms spike was thinned away";
}

TEST(DemoPicture, TheWaveformsShowTheChangeOfSignalAndItsPlayOut)
{
    // 0.95 s on: the test signal changes at 1 s; its play-out 233 ms later lies in the stretch.
    EXPECT_DOUBLE_EQ(simDemoPictureStretch(10, 0.233).from, 0.95);
    EXPECT_NEAR(simDemoPictureStretch(10, 0.233).to, 1.283, 1e-9);
    EXPECT_NEAR(simDemoPictureStretch(10, 0.01).to, 1.1, 1e-9) << "150 ms at least";
    EXPECT_NEAR(simDemoPictureStretch(10, 3).to, 1.95, 1e-9) << "a second at most";
    EXPECT_DOUBLE_EQ(simDemoPictureStretch(1, 0.233).from, 0) << "a short capture is shown from its start";
}

TEST(DemoPicture, LiesBesideItsWav)
{
    EXPECT_EQ(simDemoPicturePath("/tmp/out.wav"), "/tmp/out.svg");
    EXPECT_EQ(simDemoPicturePath("talkback-demo.wav"), "talkback-demo.svg");
    EXPECT_EQ(simDemoPicturePath("/tmp/out"), "/tmp/out.svg");
    EXPECT_EQ(simDemoPicturePath(".wav"), ".wav.svg");
}

TEST(DemoOutputs, OneWavPerEncoder)
{
    EXPECT_EQ(simDemoOutputFor("/tmp/out.wav", 1, 1), "/tmp/out.wav");
    EXPECT_EQ(simDemoOutputFor("/tmp/out.wav", 1, 3), "/tmp/out-1.wav");
    EXPECT_EQ(simDemoOutputFor("/tmp/out.wav", 16, 16), "/tmp/out-16.wav");
    EXPECT_EQ(simDemoOutputFor("/tmp/out", 2, 2), "/tmp/out-2");
}

TEST(XmlCheck, CatchesBrokenDocuments)
{
    std::string why;
    EXPECT_TRUE(xmlWellFormed("<?xml version=\"1.0\"?>\n<a x=\"1\"><b/>t &amp; &#38;<!-- c --></a>\n", &why)) << why;
    for (const char* bad : {"<a><b></a></b>", "<a x=\"1\" x=\"2\"/>", "<a>fish & chips</a>", "<a x=1/>", "<a>1 < 2</a>",
                            "<a/><b/>", "<a>", "text<a/>", "<a x=\"<\"/>", "<a>&nbsp;</a>"})
        EXPECT_FALSE(xmlWellFormed(bad, &why)) << bad;
}

}   // namespace

namespace {

// The picture carries the verdict and figures under its title, the play-out
// margin as a line, each frame as a mark, and says so when nothing played.
TEST(DemoPlot, ShowsTheVerdictTheMarginAndEachFrame)
{
    std::vector<int16_t> input(20 * 1536, 100), output;
    SimDemoPicture p = pictureOf(10, {}, input, &output);
    p.figures = "result ok; lost 0; underruns 0; play-out median 41.0 ms, p99 41.0 ms; SNR 36.0 dB";
    p.marginMs = 40;
    std::vector<XmlElement> elements = parsed(simDemoPictureSvg(p));
    std::vector<std::string> all = texts(elements);
    auto has = [&all](const std::string& t) { return std::find(all.begin(), all.end(), t) != all.end(); };
    EXPECT_TRUE(has(p.title)) << "the title";
    EXPECT_TRUE(has(p.figures)) << "the verdict and figures, on a line of their own under the title";
    EXPECT_TRUE(has("play-out margin (40 ms after the write-frame)"));
    size_t dots = 0;
    for (const XmlElement& e : elements)
        dots += e.name == "circle" ? 1 : 0;
    EXPECT_EQ(dots, 10u) << "a dot for each frame played";

    SimDemoPicture empty = pictureOf(10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, input, &output);
    empty.firstPlayNs = 0;
    empty.output = {};
    std::vector<std::string> none = texts(parsed(simDemoPictureSvg(empty)));
    EXPECT_NE(std::find(none.begin(), none.end(), "Latency of each frame: no frame was played"), none.end());
}

}   // namespace

namespace {

double numberOf(const XmlElement& e, const char* attribute) { return std::atof(e.attributes.at(attribute).c_str()); }

// A real run's title and verdict: about 150 characters of 17-px bold text,
// wider than the page. Each line of it fits the page, the words come in
// order with none lost, and the charts start below the last line.
TEST(DemoPicture, ALongTitleIsWrappedToFitThePage)
{
    std::vector<int16_t> input = simTestSignal(), output;
    SimDemoPicture p = pictureOf(15, {}, input, &output);
    p.title = "talkback demo: two network namespaces, multicast 227.2.2.8, 30.0 s of the built-in test signal, "
              "through the network model bad-wifi";
    p.figures = "result FAILED: 9 lost, 19 underruns, 13 dropped as stale; lost 9; dropped as stale 13; underruns 19; "
                "play-out median 110.5 ms, p99 284.6 ms; SNR 36.7 dB";
    std::vector<XmlElement> elements = parsed(simDemoPictureSvg(p));
    std::vector<const XmlElement*> lines;
    for (const XmlElement& e : elements)
        if (e.name == "text" && e.attributes.count("font-size") && e.attributes.at("font-size") == "17")
            lines.push_back(&e);
    ASSERT_GE(lines.size(), 3u) << "title and verdict on lines of their own, each wrapped";
    std::string words;
    double lastY = 0;
    for (const XmlElement* line : lines) {
        EXPECT_EQ(line->attributes.at("text-anchor"), "middle");
        EXPECT_DOUBLE_EQ(numberOf(*line, "x"), svgWidth / 2.0);
        // Centred, it stays inside the page when no wider than the page less its margins.
        EXPECT_LE(static_cast<double>(line->text.size()) * svgTitleCharWidth, svgTitleMaxWidth) << line->text;
        EXPECT_GT(numberOf(*line, "y"), lastY) << "one line under the other";
        lastY = numberOf(*line, "y");
        words += (words.empty() ? "" : " ") + line->text;
    }
    EXPECT_EQ(words, p.title + " " + p.figures);
    for (const XmlElement& e : elements) {
        if (e.name == "text" && e.text == "Input, as captured on the Decoder") {
            EXPECT_GT(numberOf(e, "y"), lastY + 17) << "the first chart starts below the title";
        }
    }

    // A word wider than a line (a long input file's name) is cut, not lost.
    std::string name(200, 'x');
    std::vector<std::string> cut = svgTitleLines("demo of " + name);
    std::string joined;
    for (const std::string& l : cut) {
        EXPECT_LE(static_cast<double>(l.size()) * svgTitleCharWidth, svgTitleMaxWidth);
        joined += l;
    }
    EXPECT_EQ(joined, "demo of" + name);
    EXPECT_EQ(svgTitleLines("short | verdict"), (std::vector<std::string>{"short", "verdict"}));
}

// The report counts the frames the player dropped as stale apart from the
// lost ones; the picture marks them apart too.
TEST(DemoPicture, MarksFramesDroppedAsStaleApartFromTheLost)
{
    std::vector<int16_t> input = simTestSignal(), output;
    SimDemoPicture p = pictureOf(15, {4, 9, 10}, input, &output);
    p.dropped = {9, 10};
    std::vector<XmlElement> elements = parsed(simDemoPictureSvg(p));
    std::vector<std::string> all = texts(elements);
    EXPECT_TRUE(has(all, "lost frame (never played)"));
    EXPECT_TRUE(has(all, "dropped as stale (arrived too late to play)"));
    // The marks of each, by colour: one lost frame, two dropped, and each legend's own.
    std::map<std::string, int> crosses;
    const XmlElement* group = nullptr;
    for (const XmlElement& e : elements) {
        if (e.name == "g" && e.attributes.count("stroke"))
            group = &e;
        if (e.name == "path")
            ++crosses[e.attributes.count("stroke") ? e.attributes.at("stroke") : group->attributes.at("stroke")];
    }
    EXPECT_EQ(crosses["#d62728"], 1 + 1) << "the lost frame";
    EXPECT_EQ(crosses["#ff9896"], 2 + 1) << "the frames dropped as stale";
}

// Where frames are missing, the latency lines break: no line is drawn
// across the gap as if frames had been played there.
TEST(DemoPicture, TheLatencyLinesBreakAtAGap)
{
    std::vector<int16_t> input = simTestSignal(), output;
    std::vector<uint32_t> missing;
    for (uint32_t s = 5; s < 13; ++s)   // 1.5 s without a frame
        missing.push_back(s);
    SimDemoPicture p = pictureOf(20, missing, input, &output);
    std::vector<XmlElement> elements = parsed(simDemoPictureSvg(p));
    std::vector<const XmlElement*> polylines;
    for (const XmlElement& e : elements)
        if (e.name == "polyline")
            polylines.push_back(&e);
    ASSERT_EQ(polylines.size(), 2u + 2 * 2) << "two waveforms, and each latency line in two pieces";
    double width = std::atof(elements[0].attributes["width"].c_str());
    // A frame is about 1/20 of the latency chart's width apart from the next; the gap is 8 frames.
    for (size_t i = 2; i < polylines.size(); ++i) {
        std::vector<std::pair<double, double>> points = pointsOf(*polylines[i]);
        for (size_t j = 1; j < points.size(); ++j)
            EXPECT_LT(points[j].first - points[j - 1].first, width / 20 * 2) << "a line across the gap";
    }
}

}   // namespace
