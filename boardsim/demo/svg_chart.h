// Line charts as an SVG document, written by the simulator itself: charts
// stacked one above the other under a title, each with its axes, tick
// labels, axis titles and a legend. A series keeps at most its least and
// greatest point in each pixel column, so a long run makes a small file
// that still shows every spike.
#pragma once

#include <string>
#include <vector>

struct SvgSeries {
    std::string label;          // in the legend
    std::string colour;         // an SVG colour, "#1f77b4"
    std::vector<double> x, y;   // x ascending
    bool marks = false;         // a mark at each point instead of a line
    bool dots = false;          // a line with a dot at each point (one per pixel)
    double breakOver = 0;       // the line breaks between points further apart in x than this; 0: never
};

struct SvgChart {
    std::string title;
    std::string xTitle, yTitle;   // with their units
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    std::vector<SvgSeries> series;
};

inline constexpr int svgWidth = 960;

// The title is centred over the charts, each " | "-separated part on a line
// of its own and a part too wide for the page broken between words
// (svgTitleLines), so that none of it runs off either edge.
std::string svgCharts(const std::string& title, const std::vector<SvgChart>& charts);

// The title's 17-px bold text: the widest a line may be, and a character's
// width as reckoned for it (above the average of a bold sans-serif face, so
// that a line of capitals and digits still fits).
inline constexpr double svgTitleMaxWidth = svgWidth - 40;
inline constexpr double svgTitleCharWidth = 10.5;
std::vector<std::string> svgTitleLines(const std::string& title);

// Text made safe for an SVG element or attribute.
std::string svgEscape(const std::string& text);
