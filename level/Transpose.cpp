// SPDX-License-Identifier: GPL-3.0-or-later
#include "level/Transpose.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

namespace Transpose {

Level moved(const Level& level, int semitones)
{
    Level out = level;
    if (semitones == 0) return out;
    // In double, once: every frequency moves by the same factor, so the
    // level's intervals stay as they were to the float's precision.
    const double factor = std::pow(2.0, double(semitones) / 12.0);
    for (Crystal& crystal : out.crystals)
        for (Harmonic& harmonic : crystal.harmonics) harmonic.freq = float(double(harmonic.freq) * factor);
    for (Stretch& stretch : out.solution)
        for (float& note : stretch.notes) note = float(double(note) * factor);
    return out;
}

std::vector<float> sung_notes(const Level& level)
{
    std::vector<float> notes;
    for (const Stretch& stretch : level.solution)
        for (float note : stretch.notes) notes.push_back(note);
    if (level.solution.empty())
        for (const Crystal& crystal : level.crystals)
            for (const Harmonic& harmonic : crystal.harmonics) {
                const float hz = harmonic.lowest_heard();
                if (hz > 0.0f && std::isfinite(hz)) notes.push_back(hz);
            }
    return notes;
}

int semitones_into(const Level& level, float low_hz, float high_hz)
{
    const std::vector<float> notes = sung_notes(level);
    if (notes.empty() || !(low_hz > 0.0f) || !(high_hz > low_hz)) return 0;
    const auto [lowest, highest] = std::minmax_element(notes.begin(), notes.end());
    // Everything in semitones; a hundredth of a cent of slack so that a note
    // right on the range's edge counts as inside.
    const double slack = 1e-4;
    const double from = 12.0 * std::log2(double(*lowest));
    const double to = 12.0 * std::log2(double(*highest));
    const double bottom = 12.0 * std::log2(double(low_hz)) - slack;
    const double top = 12.0 * std::log2(double(high_hz)) + slack;
    int best = 0;
    auto score = [&](int k) {
        // Rounded to a hundredth of a cent, so that moves equally far out
        // compare equal and the preferences below decide.
        const double outside =
            std::round((std::max(0.0, bottom - (from + k)) + std::max(0.0, (to + k) - top)) * 1e4) / 1e4;
        return std::make_tuple(outside, k % 12 != 0, std::abs(k), k);
    };
    for (int k = -max_semitones; k <= max_semitones; ++k)
        if (score(k) < score(best)) best = k;
    return best;
}

} // namespace Transpose
