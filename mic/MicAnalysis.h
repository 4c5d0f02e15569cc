// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the microphone screen measures in one grab of the input spectrum;
// plain functions over arrays, no window and no sound needed.

#include <cstdint>
#include <string>

namespace Mic {

// A ratio of two magnitudes in dB: 20 log10(ratio), -infinity for 0.
float ratio_to_db(float ratio);

// Decibels as the screens write them, rounded to whole ones first so that
// a margin of 0.3 dB never reads "-0": "5 dB", or "+5 dB" with `plus`.
std::string db_text(float db, bool plus = false);

// Sound quieter than this reads as silence on the meter.
constexpr float floor_dbfs = -90.0f;

// RMS level of the input in dB relative to full scale (a square wave of
// amplitude 1 is 0 dBFS, a sine of amplitude 1 -3 dBFS), heard through the
// magnitude factor `gain`. `power` holds the sums of squared magnitudes of
// `windows` 2048-point transforms (1025 bins), as the sound module hands
// them over. floor_dbfs for silence.
float level_dbfs(const float* power, int32_t windows, float gain);

struct Peak {
    bool found = false;
    float hz = 0.0f;          // refined between bins
    float magnitude = 0.0f;
};

// The strongest bin between 60 Hz and 4 kHz of the 1025 input magnitudes,
// its frequency refined between bins from its larger neighbour; not found
// when nothing there is above `min_magnitude`.
Peak strongest_peak(const float* magnitudes, float min_magnitude);

} // namespace Mic
