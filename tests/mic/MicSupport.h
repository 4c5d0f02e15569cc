// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Input for the microphone screen's tests: what the sound module hands over
// for a window of a sine, worked out here with a plain transform.

#include "sound/Sound.h"

#include <cmath>
#include <vector>

namespace mictest {

// The power spectrum (1025 sums of squared magnitudes) of one 2048-sample
// window of `x`, as the sound module hands it over.
inline std::vector<float> window_power(const std::vector<double>& x)
{
    const int n = Sound::fft_input_size;
    const double pi = 3.14159265358979323846;
    std::vector<double> c(n), s(n);
    for (int i = 0; i < n; ++i) {
        c[i] = std::cos(2 * pi * i / n);
        s[i] = std::sin(2 * pi * i / n);
    }
    std::vector<float> power(Sound::fft_output_size);
    for (int k = 0; k < Sound::fft_output_size; ++k) {
        double re = 0, im = 0;
        for (int i = 0; i < n; ++i) {
            const int at = int((long(k) * i) % n);
            re += x[i] * c[at];
            im -= x[i] * s[at];
        }
        power[k] = float(re * re + im * im);
    }
    return power;
}

// The same for a sine of `amplitude` at `hz`.
inline std::vector<float> sine_power(double hz, double amplitude)
{
    const double pi = 3.14159265358979323846;
    std::vector<double> x(Sound::fft_input_size);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = amplitude * std::sin(2 * pi * hz * double(i) / 44100 + 0.3);
    return window_power(x);
}

// The RMS of a sine of `amplitude` in dBFS.
inline double sine_dbfs(double amplitude)
{
    return 20 * std::log10(amplitude / std::sqrt(2.0));
}

} // namespace mictest
