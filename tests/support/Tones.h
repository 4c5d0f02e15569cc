// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Test tones at 44100 Hz and how loud a frequency is in recorded samples.

#include "Process.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

constexpr double pi = 3.14159265358979323846;

// `count` samples of a sine of `amplitude` at `frequency`.
inline std::vector<float> sine(double frequency, double amplitude, std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n) {
        samples[n] = float(amplitude * std::sin(2 * pi * frequency * double(n) / 44100));
    }
    return samples;
}

// A sung "ah" on `hz`: harmonics falling 6 dB per octave (amplitude 1/k)
// up to 8 kHz, 5.5 Hz vibrato of +-2 %, scaled to an RMS of `rms_dbfs`.
inline std::vector<float> sung_vowel(double seconds, double rms_dbfs, double hz = 440)
{
    const std::size_t count = std::size_t(seconds * 44100);
    std::vector<double> wave(count);
    double phase = 0, power = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const double t = double(n) / 44100;
        const double f0 = hz * (1 + 0.02 * std::sin(2 * pi * 5.5 * t));
        phase += 2 * pi * f0 / 44100;
        double v = 0;
        for (int k = 1; k * hz * 1.02 < 8000; ++k) v += std::sin(k * phase) / k;
        wave[n] = v;
        power += v * v;
    }
    const double scale = std::pow(10.0, rms_dbfs / 20) / std::sqrt(power / double(count));
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n) samples[n] = float(wave[n] * scale);
    return samples;
}

// Amplitude of a `frequency` tone in samples [from, from + count).
inline double tone_amplitude(const std::vector<float>& samples, std::size_t from, std::size_t count,
                             double frequency)
{
    std::complex<double> sum = 0;
    for (std::size_t n = 0; n < count; ++n) {
        sum += double(samples[from + n]) * std::polar(1.0, -2 * pi * frequency * double(n) / 44100);
    }
    return 2 * std::abs(sum) / double(count);
}

// How loud a held `frequency` is in samples [from, from + count) of a
// recording: the median of its amplitude in four quarters. A recording made
// on a busy machine may lose or gain a few samples (a recorder's small
// buffer overflowing, a late piece played as silence); what follows is
// shifted, and in one long window the shift cancels much of a harmonic. A
// quarter holds at most one such shift, and the median leaves it out.
inline double held_tone_amplitude(const std::vector<float>& samples, std::size_t from, std::size_t count,
                                  double frequency)
{
    const std::size_t quarter = count / 4;
    double amplitudes[4];
    for (std::size_t q = 0; q < 4; ++q) amplitudes[q] = tone_amplitude(samples, from + q * quarter, quarter, frequency);
    std::sort(amplitudes, amplitudes + 4);
    return (amplitudes[1] + amplitudes[2]) / 2;
}

// The samples of a raw float32le file (what parec --format=float32le writes).
inline std::vector<float> read_raw_floats(const std::string& path)
{
    const std::string bytes = read_file(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

} // namespace test_support
