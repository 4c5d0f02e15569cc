// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sizes of the two spectra the game works on: the analysis of what the
// microphone hears and the output that is synthesised. Constants only, so
// that code reading the spectra (crystals, the microphone maths) needs
// nothing else of the sound module.

namespace Sound {

constexpr int sample_rate = 44100;
// Analysis window length in samples.
constexpr int fft_input_size = 2048;
// Bins of the analysis spectrum; bin k lies at k * 44100 / 2048 Hz.
constexpr int fft_output_size = fft_input_size / 2 + 1;
// Bins of the output spectrum; bin j lies at 10 * j Hz (0 to 22050 Hz).
constexpr int synth_bins = 2206;
// Length of the inverse transform: 0.1 s, one period of every 10 Hz bin.
constexpr int synth_size = 4410;

} // namespace Sound
