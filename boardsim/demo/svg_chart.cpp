#include "boardsim/demo/svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

namespace {

// Layout, in pixels.
constexpr int titleBand = 44;   // the document's title, one line of it
constexpr int titleLine = 22;   // each further line of the title
constexpr int chartTop = 58;    // a chart's title and one row of legend, above its plot
constexpr int legendRow = 18;   // each further row of legend
constexpr int plotHeight = 210;
constexpr int chartBottom = 58;   // tick labels and the x axis title, below the plot
constexpr int plotLeft = 88;
constexpr int plotRight = svgWidth - 28;

// Where each legend entry goes: its left edge and its row, rows filled
// left to right as far as the plot is wide.
std::vector<std::pair<double, int>> legendPlaces(const SvgChart& c)
{
    std::vector<std::pair<double, int>> out;
    double x = plotLeft;
    int row = 0;
    for (const SvgSeries& s : c.series) {
        // About 6.6 pixels a character at 12 pixels, after a 28-pixel sample.
        double width = 28 + 6.6 * static_cast<double>(s.label.size());
        if (x > plotLeft && x + width > plotRight) {
            x = plotLeft;
            ++row;
        }
        out.push_back({x, row});
        x += width + 24;
    }
    return out;
}

int legendRows(const SvgChart& c)
{
    std::vector<std::pair<double, int>> places = legendPlaces(c);
    return places.empty() ? 1 : places.back().second + 1;
}

int chartHeight(const SvgChart& c) { return chartTop + (legendRows(c) - 1) * legendRow + plotHeight + chartBottom; }

std::string num(double v, int decimals = 1)
{
    char text[48];
    snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

struct Ticks {
    double first, step;
    int decimals;
};

// Steps of 1, 2 or 5 times a power of ten, about six of them over the range.
Ticks niceTicks(double lo, double hi)
{
    double raw = (hi - lo) / 6;
    if (!(raw > 0))
        raw = 1;
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double norm = raw / magnitude;
    double step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude;
    int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    return {std::ceil(lo / step - 1e-9) * step, step, decimals};
}

struct Frame {   // where a chart's plot lies on the page
    double top;
    const SvgChart* chart;
    double px(double x) const
    {
        double span = chart->xMax - chart->xMin;
        double f = span > 0 ? (std::clamp(x, chart->xMin, chart->xMax) - chart->xMin) / span : 0;
        return plotLeft + f * (plotRight - plotLeft);
    }
    double py(double y) const
    {
        double span = chart->yMax - chart->yMin;
        double f = span > 0 ? (std::clamp(y, chart->yMin, chart->yMax) - chart->yMin) / span : 0;
        return top + plotHeight - f * plotHeight;
    }
};

struct Point {
    double x, y;
    bool gap;   // the series' data have a gap before it: the line breaks
};

// The points to draw: in each pixel column, the least and the greatest in
// the order they come (all of them where a column holds two or fewer).
std::vector<Point> thinned(const Frame& f, const SvgSeries& s)
{
    std::vector<Point> out;
    size_t n = std::min(s.x.size(), s.y.size());
    size_t i = 0;
    while (i < n) {
        long column = std::lround(std::floor(f.px(s.x[i])));
        bool gap = s.breakOver > 0 && i > 0 && s.x[i] - s.x[i - 1] > s.breakOver;
        size_t end = i + 1;
        size_t least = i, greatest = i;
        while (end < n && std::lround(std::floor(f.px(s.x[end]))) == column) {
            if (s.y[end] < s.y[least])
                least = end;
            if (s.y[end] > s.y[greatest])
                greatest = end;
            ++end;
        }
        if (end - i <= 2) {
            for (size_t j = i; j < end; ++j)
                out.push_back({f.px(s.x[j]), f.py(s.y[j]), j == i && gap});
        } else {
            bool first = true;
            for (size_t j : {std::min(least, greatest), std::max(least, greatest)}) {
                out.push_back({f.px(s.x[j]), f.py(s.y[j]), first && gap});
                first = false;
            }
        }
        i = end;
    }
    return out;
}

void drawSeries(std::string& svg, const Frame& f, const SvgSeries& s)
{
    std::vector<Point> points = thinned(f, s);
    if (points.empty())
        return;
    if (s.marks) {
        // One mark per pixel: marks drawn over each other add nothing.
        std::set<std::pair<long, long>> drawn;
        svg += "<g stroke=\"" + svgEscape(s.colour) + "\" stroke-width=\"1.5\">";
        for (const auto& [x, y, gap] : points) {
            if (!drawn.insert({std::lround(x), std::lround(y)}).second)
                continue;
            // A cross: it stays visible on top of a line.
            svg += "<path d=\"M" + num(x - 3) + " " + num(y - 3) + "l6 6m0 -6l-6 6\"/>";
        }
        svg += "</g>\n";
        return;
    }
    if (s.dots) {
        std::set<std::pair<long, long>> drawn;
        svg += "<g fill=\"" + svgEscape(s.colour) + "\">";
        for (const auto& [x, y, gap] : points)
            if (drawn.insert({std::lround(x), std::lround(y)}).second)
                svg += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"2\"/>";
        svg += "</g>\n";
    }
    // Whole pixels: finer steps are not seen, and the file stays small. A
    // gap in the data ends the line and starts another, unless it is too
    // narrow to see (two pixels or less).
    const std::string start =
        "<polyline fill=\"none\" stroke=\"" + svgEscape(s.colour) + "\" stroke-width=\"1.2\" points=\"";
    svg += start;
    std::pair<long, long> last{-1, -1};
    for (const auto& [x, y, gap] : points) {
        std::pair<long, long> p{std::lround(x), std::lround(y)};
        if (p == last)
            continue;
        if (gap && last.first >= 0 && p.first - last.first > 2) {
            svg += "\"/>\n" + start;
            last = {-1, -1};
        }
        svg += (last.first < 0 ? "" : " ") + std::to_string(p.first) + "," + std::to_string(p.second);
        last = p;
    }
    svg += "\"/>\n";
}

void drawChart(std::string& svg, double top, const SvgChart& c)
{
    Frame f{top + chartTop + (legendRows(c) - 1) * legendRow, &c};
    const double plotTop = f.top, plotBottom = f.top + plotHeight;
    svg += "<g>\n<text x=\"" + num(plotLeft, 0) + "\" y=\"" + num(top + 22) +
           "\" font-size=\"15\" font-weight=\"bold\">" + svgEscape(c.title) + "</text>\n";

    // Legend: a sample of each series' line or mark, then its label.
    std::vector<std::pair<double, int>> places = legendPlaces(c);
    for (size_t i = 0; i < c.series.size(); ++i) {
        const SvgSeries& s = c.series[i];
        double lx = places[i].first, ly = top + 44 + places[i].second * legendRow;
        if (s.marks)
            svg += "<path d=\"M" + num(lx + 6) + " " + num(ly - 7) + "l6 6m0 -6l-6 6\" stroke=\"" +
                   svgEscape(s.colour) + "\" stroke-width=\"1.5\"/>";
        else
            svg += "<line x1=\"" + num(lx) + "\" y1=\"" + num(ly - 4) + "\" x2=\"" + num(lx + 22) + "\" y2=\"" +
                   num(ly - 4) + "\" stroke=\"" + svgEscape(s.colour) + "\" stroke-width=\"3\"/>";
        svg += "<text x=\"" + num(lx + 28) + "\" y=\"" + num(ly) + "\" font-size=\"12\">" + svgEscape(s.label) +
               "</text>\n";
    }

    // Grid and tick labels.
    Ticks yt = niceTicks(c.yMin, c.yMax);
    for (double y = yt.first; y <= c.yMax + yt.step * 1e-6; y += yt.step) {
        double py = f.py(y);
        svg += "<line x1=\"" + num(plotLeft) + "\" y1=\"" + num(py) + "\" x2=\"" + num(plotRight) + "\" y2=\"" +
               num(py) + "\" stroke=\"#dddddd\"/>";
        svg += "<text x=\"" + num(plotLeft - 6) + "\" y=\"" + num(py + 4) + "\" font-size=\"11\" text-anchor=\"end\">" +
               num(std::fabs(y) < yt.step * 1e-6 ? 0 : y, yt.decimals) + "</text>\n";
    }
    Ticks xt = niceTicks(c.xMin, c.xMax);
    for (double x = xt.first; x <= c.xMax + xt.step * 1e-6; x += xt.step) {
        double px = f.px(x);
        svg += "<line x1=\"" + num(px) + "\" y1=\"" + num(plotTop) + "\" x2=\"" + num(px) + "\" y2=\"" +
               num(plotBottom) + "\" stroke=\"#eeeeee\"/>";
        svg += "<line x1=\"" + num(px) + "\" y1=\"" + num(plotBottom) + "\" x2=\"" + num(px) + "\" y2=\"" +
               num(plotBottom + 5) + "\" stroke=\"#444444\"/>";
        svg += "<text x=\"" + num(px) + "\" y=\"" + num(plotBottom + 19) +
               "\" font-size=\"11\" text-anchor=\"middle\">" + num(std::fabs(x) < xt.step * 1e-6 ? 0 : x, xt.decimals) +
               "</text>\n";
    }

    for (const SvgSeries& s : c.series)
        drawSeries(svg, f, s);

    // Axes and their titles.
    svg += "<rect x=\"" + num(plotLeft) + "\" y=\"" + num(plotTop) + "\" width=\"" + num(plotRight - plotLeft) +
           "\" height=\"" + num(plotHeight) + "\" fill=\"none\" stroke=\"#444444\"/>\n";
    svg += "<text x=\"" + num((plotLeft + plotRight) / 2.0) + "\" y=\"" + num(plotBottom + 42) +
           "\" font-size=\"12\" text-anchor=\"middle\">" + svgEscape(c.xTitle) + "</text>\n";
    double yMid = (plotTop + plotBottom) / 2;
    svg += "<text x=\"20\" y=\"" + num(yMid) + "\" transform=\"rotate(-90 20 " + num(yMid) +
           ")\" font-size=\"12\" text-anchor=\"middle\">" + svgEscape(c.yTitle) + "</text>\n</g>\n";
}

}   // namespace

std::string svgEscape(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Control characters have no place in XML 1.0 text.
            if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n')
                out += '?';
            else
                out += ch;
        }
    }
    return out;
}

std::vector<std::string> svgTitleLines(const std::string& title)
{
    const size_t most = static_cast<size_t>(svgTitleMaxWidth / svgTitleCharWidth);
    std::vector<std::string> lines;
    const std::string bar = " | ";
    for (size_t at = 0; at <= title.size();) {
        size_t end = title.find(bar, at);
        std::string part = title.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? title.size() + 1 : end + bar.size();
        std::string line;
        size_t i = 0;
        while (i < part.size()) {
            size_t space = part.find(' ', i);
            std::string word = part.substr(i, space == std::string::npos ? std::string::npos : space - i);
            i = space == std::string::npos ? part.size() : space + 1;
            // A word wider than a line (a long file name) is cut where the line ends.
            while (word.size() > most) {
                if (!line.empty())
                    lines.push_back(line);
                lines.push_back(word.substr(0, most));
                line.clear();
                word = word.substr(most);
            }
            if (!line.empty() && line.size() + 1 + word.size() > most) {
                lines.push_back(line);
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

std::string svgCharts(const std::string& title, const std::vector<SvgChart>& charts)
{
    const std::vector<std::string> lines = svgTitleLines(title);
    const int band = titleBand + titleLine * (lines.empty() ? 0 : static_cast<int>(lines.size()) - 1);
    int height = band;
    for (const SvgChart& c : charts)
        height += chartHeight(c);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(svgWidth) + "\" height=\"" +
           std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(svgWidth) + " " + std::to_string(height) +
           "\" font-family=\"sans-serif\" fill=\"#222222\">\n";
    svg += "<title>" + svgEscape(title) + "</title>\n";
    // An opaque page: readable on a dark background too.
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    for (size_t i = 0; i < lines.size(); ++i)
        svg += "<text x=\"" + std::to_string(svgWidth / 2) + "\" y=\"" +
               std::to_string(28 + titleLine * static_cast<int>(i)) +
               "\" font-size=\"17\" font-weight=\"bold\" text-anchor=\"middle\">" + svgEscape(lines[i]) + "</text>\n";
    double top = band;
    for (const SvgChart& c : charts) {
        drawChart(svg, top, c);
        top += chartHeight(c);
    }
    svg += "</svg>\n";
    return svg;
}
