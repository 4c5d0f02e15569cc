// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/Dsp.h"

#include "base/Math.h"
#include "sound/Sound.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Sound {

namespace {

// A phase of 0..4409 in radians, in single precision.
float phase_angle(uint32_t phase)
{
    return phase * two_pi / synth_size;
}

// cos and sin of every phase a bin can have, worked out once from the same
// float angles, so a block needs no trigonometry (2206 cos and sin each
// otherwise) and gets the very same values. Side by side, as they are used.
struct PhaseTable {
    alignas(16) float cos_sin[synth_size][2];

    PhaseTable()
    {
        for (uint32_t p = 0; p < uint32_t(synth_size); ++p) {
            const float theta = phase_angle(p);
            cos_sin[p][0] = std::cos(theta);
            cos_sin[p][1] = std::sin(theta);
        }
    }
};

// Made when the program loads, not on the audio thread's first block.
const PhaseTable phase_table;

// Bin j of the block's spectrum, and with `step` the bin moved on by one
// block as synthesise_block does it, into next_amplitudes and next_phases
// (which may be the arrays read): amplitude halved, phase advanced by 2205
// samples, (j * 2205 + phase) mod 4410. 2205 samples of a 10*j Hz tone are
// j/2 periods, so for a phase inside the period (all the audio thread makes)
// odd bins flip by half a period and even bins keep theirs, without a
// division.
template <bool step>
void sweep_bin(int j, fftwf_complex* spectrum, const float* amplitudes, const uint32_t* phases,
               float* next_amplitudes, uint32_t* next_phases)
{
    const uint32_t phase = phases[j];
    const float a = amplitudes[j];
    const bool inside = phase < uint32_t(synth_size);
    float c, s;
    if (inside) {
        c = phase_table.cos_sin[phase][0];
        s = phase_table.cos_sin[phase][1];
    } else {
        const float theta = phase_angle(phase);
        c = std::cos(theta);
        s = std::sin(theta);
    }
    spectrum[j][0] = c * a;
    spectrum[j][1] = s * a;
    if (step) {
        next_amplitudes[j] = a * 0.5f;
        if (!inside) {
            next_phases[j] = (uint32_t(j) * block_size + phase) % synth_size;
        } else if (j % 2) {
            next_phases[j] = phase < uint32_t(block_size) ? phase + block_size : phase - block_size;
        } else {
            next_phases[j] = phase;
        }
    }
}

// sweep_bin over every bin. With SSE, four bins at a time while their
// phases are inside the period: two bins' (cos, sin) pairs share a register,
// and the products are the same single multiplications either way.
template <bool step>
void sweep(fftwf_complex* spectrum, const float* amplitudes, const uint32_t* phases,
           float* next_amplitudes = nullptr, uint32_t* next_phases = nullptr)
{
    int j = 0;
#if defined(__SSE2__)
    const float(*table)[2] = phase_table.cos_sin;
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i flip = _mm_set_epi32(block_size, 0, block_size, 0); // bins j+3, j+2, j+1, j
    const __m128i last = _mm_set1_epi32(synth_size - 1);
    const __m128i period = _mm_set1_epi32(synth_size);
    // Unsigned comparison with the signed one: both sides with the top bit flipped.
    const __m128i top = _mm_set1_epi32(INT32_MIN);
    const __m128i last_flipped = _mm_xor_si128(last, top);
    for (; j + 4 <= synth_bins; j += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(phases + j));
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(_mm_xor_si128(p, top), last_flipped))) {
            for (int i = j; i < j + 4; ++i) {
                sweep_bin<step>(i, spectrum, amplitudes, phases, next_amplitudes, next_phases);
            }
            continue;
        }
        const __m128 a = _mm_loadu_ps(amplitudes + j);
        const __m128 low = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(table[phases[j]])),
                                        reinterpret_cast<const __m64*>(table[phases[j + 1]]));
        const __m128 high = _mm_loadh_pi(
            _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(table[phases[j + 2]])),
            reinterpret_cast<const __m64*>(table[phases[j + 3]]));
        _mm_storeu_ps(spectrum[j], _mm_mul_ps(low, _mm_unpacklo_ps(a, a)));
        _mm_storeu_ps(spectrum[j + 2], _mm_mul_ps(high, _mm_unpackhi_ps(a, a)));
        if (step) {
            _mm_storeu_ps(next_amplitudes + j, _mm_mul_ps(a, half));
            const __m128i moved = _mm_add_epi32(p, flip);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(next_phases + j),
                             _mm_sub_epi32(moved, _mm_and_si128(period, _mm_cmpgt_epi32(moved, last))));
        }
    }
#endif
    for (; j < synth_bins; ++j) {
        sweep_bin<step>(j, spectrum, amplitudes, phases, next_amplitudes, next_phases);
    }
}

} // namespace

fftwf_plan plan_analysis(float* in, fftwf_complex* out, unsigned flags)
{
    return fftwf_plan_dft_r2c_1d(fft_input_size, in, out, flags);
}

fftwf_plan plan_synthesis(fftwf_complex* spectrum, float* out, unsigned flags)
{
    return fftwf_plan_dft_c2r_1d(synth_size, spectrum, out, flags);
}

void add_window_power(const fftwf_complex* spectrum, float* power)
{
    for (int k = 0; k < fft_output_size; ++k) {
        power[k] += spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
    }
}

void block_spectrum(fftwf_complex* spectrum, const float* amplitudes, const uint32_t* phases)
{
    sweep<false>(spectrum, amplitudes, phases);
}

void synthesise_block(fftwf_plan inverse, fftwf_complex* spectrum, float* out, float* amplitudes,
                      uint32_t* phases, float* fade_tail)
{
    // The spectrum, and the next block's amplitudes and phases, in one sweep.
    sweep<true>(spectrum, amplitudes, phases, amplitudes, phases);
    // The previous block's continuation past its played range lines up with
    // the start of the new block's played range: fade from one to the other.
    for (int k = 0; k < fade_size; ++k) {
        fade_tail[k] = (fade_size - k) * out[play_start + block_size + k];
    }
    fftwf_execute(inverse);
    for (int k = 0; k < fade_size; ++k) {
        out[play_start + k] = (k * out[play_start + k] + fade_tail[k]) / fade_size;
    }
}

void add_requested(float* amplitudes, const float* requested)
{
    for (int j = 0; j < synth_bins; ++j) {
        amplitudes[j] += requested[j];
    }
}

float play_scale()
{
    return std::sqrt(1.0f / synth_size);
}

int play_samples(float* buffer, int frames, const float* out, uint32_t* pos)
{
    const float scale = play_scale();
    const uint32_t start = *pos;
    const int left = start < uint32_t(block_size) ? block_size - int(start) : 0;
    const int n = frames < left ? frames : left;
    const float* from = out + play_start + start;
    for (int i = 0; i < n; ++i) {
        buffer[i] = scale * from[i];
    }
    if (n > 0) *pos = start + uint32_t(n);
    return n < 0 ? 0 : n;
}

} // namespace Sound
