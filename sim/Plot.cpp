// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Plot.h"

#include "level/Crystal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace Sim {

namespace {

// Layout, in SVG pixels.
constexpr double width = 960;
// Horizontal margins. The plot area spans width - left - right = 960 - 190 - 20 = 750 pixels, and
// trace() also uses that as its number of pixel columns.
constexpr double left = 190;      // labels to the left of the lanes
constexpr double right = 20;
constexpr double top = 44;        // the title above the first lane
// Each lane draws its range 0 .. full over these 46 pixels, and lanes are stacked every
// lane_height + lane_gap = 56 pixels.
constexpr double lane_height = 46;
constexpr double lane_gap = 10;
// Room below the last lane for the time axis, its ticks and their labels.
constexpr double axis_height = 40;

// Prepares text for SVG element content or attribute values. The five XML special characters
// become entities, control bytes other than tab become '?', and every other byte, including those
// of UTF-8 sequences, is copied unchanged.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 allows no control characters but tab, newline and return.
            out += (static_cast<unsigned char>(c) < 0x20 && c != '\t') ? '?' : c;
        }
    }
    return out;
}

// printf-style formatting for up to four doubles. The pattern must take only doubles, and any
// arguments it does not use are ignored. snprintf cuts off output longer than 199 characters.
std::string fmt(const char* pattern, double a, double b = 0, double c = 0, double d = 0)
{
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

// One horizontal band of the picture: a two-line label and the per-row values that trace() draws,
// scaled so that `full` reaches the lane's top edge.
struct Lane {
    std::string label;     // first line: the element
    std::string quantity;  // second line: what is drawn
    std::vector<float> values;
    // Values are divided by this and clamped to 0..1, so anything above full is drawn flat along
    // the top.
    double full = 1;                // value drawn at the top of the lane
    // Given in the values' own units, so it is drawn at mark / full of the lane's height.
    double mark = -1;               // a dashed level line, if >= 0
    const char* colour = "#333";
};

// The values as a line, each pixel column drawn from its lowest to its
// highest value, so that short peaks survive any number of rows.
std::string trace(const Replay& replay, const Lane& lane, double x0, double plot_width, double y_bottom)
{
    // A zero or negative length falls back to 1 s, so the time-to-column division never divides by
    // zero.
    const double seconds = replay.seconds > 0 ? replay.seconds : 1;
    const size_t columns = size_t(plot_width);
    // There is one slot per pixel column plus one, because a time equal to the full length maps to
    // column `columns` itself. lo starts above hi, which marks a column no row has touched.
    std::vector<double> lo(columns + 1, HUGE_VAL), hi(columns + 1, -HUGE_VAL);
    // Rows past the shorter of values and times are ignored, and non-finite values are dropped
    // instead of drawn.
    for (size_t i = 0; i < lane.values.size() && i < replay.times.size(); ++i) {
        double v = double(lane.values[i]);
        if (!std::isfinite(v))
            continue;
        v = std::clamp(v / lane.full, 0.0, 1.0);
        // For example, with 750 columns a row at 2.5 s of a 10 s replay lands in column
        // size_t(0.25 * 750) = 187. Further rows in the same column only widen its lo..hi range.
        const size_t column = size_t(std::clamp(replay.times[i] / seconds, 0.0, 1.0) * double(columns));
        lo[column] = std::min(lo[column], v);
        hi[column] = std::max(hi[column], v);
    }
    std::string points;
    // The extreme drawn first alternates, so the line runs low to high in one column and high to
    // low in the next, a zigzag through each filled column's range.
    bool downward = false;
    for (size_t column = 0; column <= columns; ++column) {
        // A column that no row fell in is skipped, so the line runs straight across it to the next
        // filled column.
        if (lo[column] > hi[column])
            continue;
        const double x = x0 + double(column);
        const double a = downward ? hi[column] : lo[column];
        const double b = downward ? lo[column] : hi[column];
        // Value 0 sits on the lane's bottom edge and 1 sits lane_height pixels higher, on its top
        // edge, because SVG y grows downward.
        points += fmt("%.1f,%.2f ", x, y_bottom - a * lane_height);
        // A column with a single value gets one point instead of two identical ones.
        if (b != a)
            points += fmt("%.1f,%.2f ", x, y_bottom - b * lane_height);
        downward = !downward;
    }
    // A lane with no finite value draws nothing.
    if (points.empty())
        return "";
    // Drops the space left after the last point.
    points.pop_back();
    return "<polyline fill=\"none\" stroke=\"" + std::string(lane.colour) + "\" stroke-width=\"1.5\" points=\"" +
           points + "\"/>\n";
}

} // namespace

// Builds the lanes in a fixed order: crystals, rods, orbs, then one input lane. It sizes the
// picture to the lane count, then writes each lane's box, optional dashed mark, labels and trace
// before the shared time axis.
std::string timeline_svg(const Replay& replay, const std::string& title)
{
    std::vector<Lane> lanes;
    // Lanes read their columns by name, so these names must match the ones run_replay creates. An
    // absent name throws std::out_of_range from Replay::series.
    for (size_t c = 0; c < replay.crystal_freqs.size(); ++c) {
        Lane lane;
        lane.label = "crystal " + std::to_string(c) + fmt(" (%g Hz)", replay.crystal_freqs[c]);
        lane.quantity = "intensity";
        lane.values = replay.series("crystal" + std::to_string(c) + "_intensity");
        // The dashed line shows the same threshold summarise() tests crystal intensity against.
        lane.mark = Crystal::lit_intensity;
        lane.colour = "#d9480f";
        lanes.push_back(std::move(lane));
    }
    for (size_t r = 0; r < replay.rod_count; ++r) {
        Lane lane;
        lane.label = "rod " + std::to_string(r);
        lane.quantity = "opening";
        lane.values = replay.series("rod" + std::to_string(r) + "_open");
        // Rods keep full = 1, so the dashed line lies at half the lane height, the level
        // summarise() uses for rods.
        lane.mark = 0.5;
        lane.colour = "#0b7285";
        lanes.push_back(std::move(lane));
    }
    for (size_t o = 0; o < replay.orb_targets.size(); ++o) {
        Lane lane;
        lane.label = "orb " + std::to_string(o) + fmt(" (target %g)", replay.orb_targets[o]);
        lane.quantity = "charge";
        lane.values = replay.series("orb" + std::to_string(o) + "_charge");
        // Charge is scaled to the orb's target, so a full orb reaches the lane's top. A
        // non-positive or non-finite target falls back to 1.
        lane.full = replay.orb_targets[o] > 0 && std::isfinite(replay.orb_targets[o]) ? replay.orb_targets[o] : 1;
        lane.colour = "#5f3dc4";
        lanes.push_back(std::move(lane));
    }
    {
        Lane lane;
        lane.label = "input";
        lane.quantity = "level (RMS)";
        lane.values = replay.input_level;
        // The input lane scales to its own loudest finite RMS value, so a peak of 0.2 makes full
        // 0.2 and fills the lane. Silence leaves full at 1.
        float loudest = 0;
        for (float v : lane.values)
            loudest = std::isfinite(v) ? std::max(loudest, v) : loudest;
        lane.full = loudest > 0 ? loudest : 1;
        lane.colour = "#495057";
        lanes.push_back(std::move(lane));
    }

    const double plot_width = width - left - right;
    // For example, four lanes give 44 + 4 * 56 + 40 = 308 pixels.
    const double height = top + double(lanes.size()) * (lane_height + lane_gap) + axis_height;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += fmt("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
               "font-family=\"sans-serif\" font-size=\"12\">\n",
               width, height, width, height);
    svg += fmt("<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", width, height);
    svg += fmt("<text x=\"%.0f\" y=\"24\" font-size=\"15\">", left) + escaped(title) +
           fmt(" (frame step %g ms)</text>\n", replay.frame_ms);

    for (size_t l = 0; l < lanes.size(); ++l) {
        const Lane& lane = lanes[l];
        // Lane l's top edge. Its bottom edge, y_bottom, is where the value 0 is drawn.
        const double y0 = top + double(l) * (lane_height + lane_gap);
        const double y_bottom = y0 + lane_height;
        svg += fmt("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#f1f3f5\" stroke=\"#ced4da\"/>\n",
                   left, y0, plot_width, lane_height);
        if (lane.mark >= 0) {
            const double y = y_bottom - lane.mark / lane.full * lane_height;
            svg += fmt("<line x1=\"%.0f\" y1=\"%.2f\" x2=\"%.0f\" y2=\"%.2f\" stroke=\"#adb5bd\" "
                       "stroke-dasharray=\"4 3\"/>\n",
                       left, y, left + plot_width, y);
        }
        // Two label lines, right-aligned 8 pixels left of the lane: the element's name, then the
        // quantity with the range 0 .. full it is drawn over.
        svg += fmt("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">", left - 8, y0 + 18) + escaped(lane.label) +
               "</text>\n";
        svg += fmt("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\" fill=\"#868e96\">", left - 8, y0 + 34) +
               escaped(lane.quantity) + fmt(", 0 .. %.3g</text>\n", lane.full);
        svg += trace(replay, lane, left, plot_width, y_bottom);
    }

    // Time axis: a tick every 1, 2, 5, 10 ... seconds, about ten in all.
    const double axis_y = top + double(lanes.size()) * (lane_height + lane_gap);
    const double seconds = replay.seconds > 0 ? replay.seconds : 1;
    // The step starts at the power of ten at or below a tenth of the length, then widens by 5 or
    // 2. For 10 s the step stays 1, giving 11 ticks. For 30 s it becomes 2 (16 ticks), and for 60
    // s it becomes 5 (13 ticks).
    double step = std::pow(10.0, std::floor(std::log10(seconds / 10)));
    if (seconds / step > 50)
        step *= 5;
    else if (seconds / step > 20)
        step *= 2;
    svg += fmt("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#495057\"/>\n", left, axis_y,
               left + plot_width, axis_y);
    // The tiny tolerance keeps the tick at the full length when repeated addition of step lands
    // just above it.
    for (double t = 0; t <= seconds + step * 1e-9; t += step) {
        const double x = left + t / seconds * plot_width;
        svg += fmt("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#495057\"/>\n", x, axis_y, x,
                   axis_y + 5);
        svg += fmt("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g</text>\n", x, axis_y + 18, t);
    }
    // The axis name sits in the label column, level with the tick labels.
    svg += fmt("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">time (s)</text>\n", left - 8, axis_y + 18);
    svg += "</svg>\n";
    return svg;
}

} // namespace Sim
