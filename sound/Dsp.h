// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The audio thread's arithmetic as functions over plain arrays, so it can be
// tested and measured without a stream. Sizes are those of sound/Sound.h.
// Buffers handed to the transforms must come from fftwf_malloc (plans
// assume its alignment).

#include <fftw3.h>

#include <cstdint>

namespace Sound {

// Forward real transform of fft_input_size samples from `in` to `out`
// (fft_output_size bins), unnormalised, planned with `flags` (0 measures,
// which overwrites both arrays).
fftwf_plan plan_analysis(float* in, fftwf_complex* out, unsigned flags = 0);
// Inverse complex-to-real transform of synth_size points from `spectrum`
// (synth_bins bins) to `out`, unnormalised, planned with `flags`.
fftwf_plan plan_synthesis(fftwf_complex* spectrum, float* out, unsigned flags = 0);

// Adds re^2 + im^2 of each of the fft_output_size bins of a transformed
// window to power[k].
void add_window_power(const fftwf_complex* spectrum, float* power);

// spectrum[j] = amplitudes[j] * (cos theta, sin theta) with theta =
// phases[j] * two_pi / synth_size in single precision, for the
// synth_bins bins: the input of the inverse transform.
void block_spectrum(fftwf_complex* spectrum, const float* amplitudes, const uint32_t* phases);

// Synthesises the next block in place: spectrum from amplitudes and phases,
// keeps the 100 samples after the previous block's played range in
// fade_tail (weighted), runs `inverse` (spectrum -> out), cross-fades the
// first fade_size played samples, then halves every amplitude and advances
// every phase by one block (j * 2205 mod 4410). The requested spectrum is
// added afterwards by add_requested.
void synthesise_block(fftwf_plan inverse, fftwf_complex* spectrum, float* out, float* amplitudes,
                      uint32_t* phases, float* fade_tail);
// amplitudes[j] += requested[j] for the synth_bins bins.
void add_requested(float* amplitudes, const float* requested);

// Copies played samples out[play_start + pos] * sqrt(1/4410) into buffer
// while fewer than `frames` are written and pos < block_size; advances pos.
// Returns how many it wrote.
int play_samples(float* buffer, int frames, const float* out, uint32_t* pos);

// Scale of played samples: sqrt(1/4410).
float play_scale();

} // namespace Sound
