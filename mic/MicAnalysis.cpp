// SPDX-License-Identifier: GPL-3.0-or-later
#include "mic/MicAnalysis.h"

#include "level/Crystal.h"

#include <cmath>
#include <cstdio>

namespace Mic {

namespace {

constexpr unsigned bins = Crystal::in_bins;
constexpr float bin_hz = Crystal::in_spacing;

} // namespace

float ratio_to_db(float ratio)
{
    return 20.0f * std::log10(ratio);
}

std::string db_text(float db, bool plus)
{
    char text[32];
    std::snprintf(text, sizeof text, plus ? "%+ld dB" : "%ld dB", std::lround(db));
    return text;
}

float level_dbfs(const float* power, int32_t windows, float gain)
{
    if (windows <= 0) return floor_dbfs;
    // Parseval over the one-sided spectrum: every bin but the first and the
    // last stands for two of the full transform.
    double sum = double(power[0]) + double(power[bins - 1]);
    for (unsigned k = 1; k + 1 < bins; ++k) sum += 2.0 * double(power[k]);
    const double n = 2.0 * (bins - 1);
    const double mean_square = sum / (n * n) / double(windows) * double(gain) * double(gain);
    if (!(mean_square > 0.0)) return floor_dbfs;
    const double db = 10.0 * std::log10(mean_square);
    return db < floor_dbfs ? floor_dbfs : float(db);
}

Peak strongest_peak(const float* magnitudes, float min_magnitude)
{
    Peak peak;
    const unsigned first = unsigned(std::ceil(60.0f / bin_hz));
    const unsigned last = unsigned(4000.0f / bin_hz);
    unsigned best = 0;
    for (unsigned k = first; k <= last; ++k) {
        if (magnitudes[k] > min_magnitude && magnitudes[k] > peak.magnitude) {
            peak.magnitude = magnitudes[k];
            best = k;
        }
    }
    if (best == 0) return peak;
    peak.found = true;
    // Without a window function a sine between two bins puts magnitudes in
    // them in inverse proportion to its distance from each: the larger
    // neighbour's share of the pair is how far towards it the sine lies.
    const float a = magnitudes[best - 1], b = magnitudes[best], c = magnitudes[best + 1];
    const float offset = c > a ? c / (b + c) : -a / (a + b);
    peak.hz = (float(best) + offset) * bin_hz;
    return peak;
}

} // namespace Mic
