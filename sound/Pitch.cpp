// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/Pitch.h"

#include "sound/Sound.h"

#include <algorithm>
#include <cmath>

namespace Pitch {

namespace {

constexpr int window_size = Sound::fft_input_size;
constexpr int window_bins = Sound::fft_output_size;
// Bins used: up to about 5.5 kHz, all the inverse transform below holds.
constexpr int band_bins = 256;
// The inverse transform: its lags are window_size / inverse_size samples apart.
constexpr int inverse_size = 512;
constexpr int inverse_bins = inverse_size / 2 + 1;
constexpr double lag_samples = double(window_size) / inverse_size;
// Lags (in steps of lag_samples) that can hold a voice's period.
constexpr int shortest_lag = int(Sound::sample_rate / highest_hz / lag_samples);
constexpr int longest_lag = int(Sound::sample_rate / lowest_hz / lag_samples) + 1;
// Bins below about 55 Hz hold the window's own shape and any hum of the
// line, no voice: leaving them out takes the mean off the window.
constexpr int lowest_bin = 3;
// How far below the best peak the period's own may lie. Two periods repeat
// about as well as one (on held notes of the test singer up to 0.04 better);
// an overtone's period, shorter, repeats clearly worse (on "ah" at C4 the
// third harmonic sits on the first formant and its period still scores
// 0.15 below the voice's own).
constexpr float near_best = 0.1f;

constexpr double two_pi = 6.283185307179586;

} // namespace

Estimator::Estimator()
{
    window_in = static_cast<float*>(fftwf_malloc(sizeof(float) * window_size));
    window_out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * window_bins));
    forward = fftwf_plan_dft_r2c_1d(window_size, window_in, window_out, FFTW_ESTIMATE);
    power = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * inverse_bins));
    correlation = static_cast<float*>(fftwf_malloc(sizeof(float) * inverse_size));
    inverse = fftwf_plan_dft_c2r_1d(inverse_size, power, correlation, FFTW_ESTIMATE);
    // The Hann window's circular autocorrelation at the lags looked at, as
    // the window's own transform wraps it.
    hann_correlation = static_cast<float*>(fftwf_malloc(sizeof(float) * (longest_lag + 2)));
    double hann[window_size];
    for (int n = 0; n < window_size; ++n) {
        hann[n] = 0.5 - 0.5 * std::cos(two_pi * n / window_size);
    }
    double at_zero = 0;
    for (int m = 0; m <= longest_lag + 1; ++m) {
        const int lag = int(m * lag_samples);
        double sum = 0;
        for (int n = 0; n < window_size; ++n) {
            sum += hann[n] * hann[(n + lag) % window_size];
        }
        if (m == 0) {
            at_zero = sum;
        }
        hann_correlation[m] = float(sum / at_zero);
    }
}

Estimator::~Estimator()
{
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(window_in);
    fftwf_free(window_out);
    fftwf_free(power);
    fftwf_free(correlation);
    fftwf_free(hann_correlation);
}

Estimate Estimator::from_samples(const float* samples)
{
    for (int n = 0; n < window_size; ++n) {
        window_in[n] = samples[n];
    }
    fftwf_execute(forward);
    return from_spectrum(window_out);
}

Estimate Estimator::from_spectrum(const fftwf_complex* spectrum)
{
    // The inverse transform overwrites its input: every bin is written anew.
    for (int k = 0; k < inverse_bins; ++k) {
        power[k][0] = 0;
        power[k][1] = 0;
    }
    // The Hann window applied in the spectrum: each bin is half itself less
    // a quarter of each neighbour (bin -1 mirrors bin 1).
    double total = 0;
    for (int k = lowest_bin; k <= band_bins; ++k) {
        const float re = 0.5f * spectrum[k][0] - 0.25f * (spectrum[k - 1][0] + spectrum[k + 1][0]);
        const float im = 0.5f * spectrum[k][1] - 0.25f * (spectrum[k - 1][1] + spectrum[k + 1][1]);
        power[k][0] = re * re + im * im;
        total += power[k][0];
    }
    Estimate estimate;
    // Parseval: the windowed samples' energy, over the Hann window's own
    // (3/8 of the window), is the mean square of the samples.
    const double mean_square = 2 * total / (double(window_size) * window_size * 3 / 8);
    estimate.level_dbfs = mean_square > 1e-20 ? float(10 * std::log10(mean_square)) : -200.0f;
    if (estimate.level_dbfs < quietest_dbfs) {
        return estimate;
    }
    fftwf_execute(inverse);

    // Periodicity at lag step m: the normalised autocorrelation over the
    // window's own.
    const float at_zero = correlation[0];
    auto periodicity = [&](int m) { return correlation[m] / at_zero / hann_correlation[m]; };
    // Every peak that could be the period, then the shortest lag whose peak
    // is nearly the best.
    struct Peak {
        float hz, periodicity;
    };
    Peak peaks[longest_lag - shortest_lag + 1];
    int peak_count = 0;
    float best = 0;
    float before = periodicity(shortest_lag - 1);
    float here = periodicity(shortest_lag);
    for (int m = shortest_lag; m <= longest_lag; ++m) {
        const float after = periodicity(m + 1);
        if (here > before && here >= after && here >= voiced_periodicity * 0.9f) {
            // The parabola through the three points: its top and where it lies.
            const float curve = before - 2 * here + after;
            const float shift = curve < 0 ? 0.5f * (before - after) / curve : 0.0f;
            const float peak = here - 0.25f * (before - after) * shift;
            const float hz = float(Sound::sample_rate / ((m + shift) * lag_samples));
            if (peak >= voiced_periodicity && hz >= lowest_hz && hz <= highest_hz) {
                peaks[peak_count++] = {hz, peak};
                best = std::max(best, peak);
            }
        }
        before = here;
        here = after;
    }
    for (int p = 0; p < peak_count; ++p) {
        if (peaks[p].periodicity >= best - near_best) {
            estimate.hz = peaks[p].hz;
            estimate.periodicity = peaks[p].periodicity;
            break;
        }
    }
    return estimate;
}

} // namespace Pitch
