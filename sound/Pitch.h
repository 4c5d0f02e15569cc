// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sung fundamental of one analysis window: plain numbers in, a pitch
// out, no device and no clock.
//
// A voice's strongest harmonic is often not its fundamental (on "ah" the
// second or third is louder), so the pitch is found from the window's
// periodicity, not its loudest bin: the autocorrelation of the
// Hann-windowed window, divided by the window's own autocorrelation so a
// perfectly periodic sound scores 1 at its period whatever the lag
// (Boersma's method, as Praat uses it). The autocorrelation comes from the
// power spectrum by one small inverse transform, so given the spectrum the
// audio thread already made for the crystals, an estimate costs a fraction
// of that pass (bench/sound). Only the bins below about 5.5 kHz are used:
// they hold the harmonics that fix a voice's pitch, and the lags come out
// every 2 samples, refined between them by a parabola.
//
// A window is voiced when its periodicity at the best lag reaches
// voiced_periodicity and it is louder than quietest_dbfs; silence, breath
// and noise give 0. Among the lags that qualify, the shortest that repeats
// nearly as well as the best wins: a lag of two periods (an octave too low)
// repeats about as well as one.

#include <fftw3.h>

namespace Pitch {

// The voices the game listens for: a low man to a child, with room.
constexpr float lowest_hz = 70.0f;
constexpr float highest_hz = 1100.0f;
// Periodicity (1 for a perfectly repeating sound) a window needs to count as sung.
constexpr float voiced_periodicity = 0.5f;
// Quieter windows are no voice, whatever their shape.
constexpr float quietest_dbfs = -70.0f;

// What one window held.
struct Estimate {
    float hz = 0.0f;           // the fundamental; 0 when no voice
    float periodicity = 0.0f;  // at the chosen lag; 0 when none qualified
    float level_dbfs = -200.0f; // RMS of the window's band below 5.5 kHz
};

// Owns its transform plans and buffers: make it on the main thread (FFTW
// plans are made there) before any audio thread uses it; estimating then
// allocates nothing and takes no lock, so the audio thread may call it.
class Estimator {
public:
    Estimator();
    ~Estimator();
    Estimator(const Estimator&) = delete;
    Estimator& operator=(const Estimator&) = delete;

    // From an analysis window's spectrum: Sound::fft_output_size bins of the
    // unnormalised forward transform of Sound::fft_input_size samples with
    // no window function, as the audio thread makes it.
    Estimate from_spectrum(const fftwf_complex* spectrum);
    // From Sound::fft_input_size samples (44100 Hz): transforms them first.
    Estimate from_samples(const float* samples);

private:
    float* window_in;             // samples for from_samples
    fftwf_complex* window_out;    // their spectrum
    fftwf_plan forward;
    fftwf_complex* power;         // the band's power spectrum, imaginary parts 0
    float* correlation;           // its inverse: the autocorrelation, a lag every 2 samples
    fftwf_plan inverse;
    float* hann_correlation;      // the Hann window's own, normalised to 1 at lag 0
};

} // namespace Pitch
