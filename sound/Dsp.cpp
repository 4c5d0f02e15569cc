#include "sound/Dsp.h"

#include "base/Math.h"
#include "sound/Sound.h"

#include <cmath>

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
    float cos_sin[synth_size][2];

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
    for (int j = 0; j < synth_bins; ++j) {
        const uint32_t phase = phases[j];
        float c, s;
        if (phase < uint32_t(synth_size)) {
            c = phase_table.cos_sin[phase][0];
            s = phase_table.cos_sin[phase][1];
        } else {
            const float theta = phase_angle(phase);
            c = std::cos(theta);
            s = std::sin(theta);
        }
        spectrum[j][0] = c * amplitudes[j];
        spectrum[j][1] = s * amplitudes[j];
    }
}

void synthesise_block(fftwf_plan inverse, fftwf_complex* spectrum, float* out, float* amplitudes,
                      uint32_t* phases, float* fade_tail)
{
    block_spectrum(spectrum, amplitudes, phases);
    // The previous block's continuation past its played range lines up with
    // the start of the new block's played range: fade from one to the other.
    for (int k = 0; k < fade_size; ++k) {
        fade_tail[k] = (fade_size - k) * out[play_start + block_size + k];
    }
    fftwf_execute(inverse);
    for (int k = 0; k < fade_size; ++k) {
        out[play_start + k] = (k * out[play_start + k] + fade_tail[k]) / fade_size;
    }
    // 2205 samples of a 10*j Hz tone are j/2 periods: odd bins flip, even keep.
    // That is (j * 2205 + phase) mod 4410; for phases inside the period (all
    // the audio thread makes) without a division per bin.
    for (int j = 0; j < synth_bins; ++j) {
        amplitudes[j] *= 0.5f;
    }
    bool inside = true;
    for (int j = 0; j < synth_bins; ++j) {
        inside &= phases[j] < uint32_t(synth_size);
    }
    if (inside) {
        for (int j = 1; j < synth_bins; j += 2) {
            const uint32_t phase = phases[j];
            phases[j] = phase < uint32_t(block_size) ? phase + block_size : phase - block_size;
        }
    } else {
        for (int j = 0; j < synth_bins; ++j) {
            phases[j] = (uint32_t(j) * block_size + phases[j]) % synth_size;
        }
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
