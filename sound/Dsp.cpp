#include "sound/Dsp.h"

#include "sound/Sound.h"

#include <cmath>

namespace Sound {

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

void synthesise_block(fftwf_plan inverse, fftwf_complex* spectrum, float* out, float* amplitudes,
                      uint32_t* phases, float* fade_tail)
{
    for (int j = 0; j < synth_bins; ++j) {
        float theta = phases[j] * 6.2831855f / synth_size;
        spectrum[j][0] = std::cos(theta) * amplitudes[j];
        spectrum[j][1] = std::sin(theta) * amplitudes[j];
    }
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
    for (int j = 0; j < synth_bins; ++j) {
        amplitudes[j] *= 0.5f;
        phases[j] = (uint32_t(j) * block_size + phases[j]) % synth_size;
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
    int i = 0;
    while (i < frames && *pos < uint32_t(block_size)) {
        buffer[i] = scale * out[play_start + *pos];
        ++i;
        ++*pos;
    }
    return i;
}

} // namespace Sound
