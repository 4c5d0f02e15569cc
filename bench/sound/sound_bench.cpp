// SPDX-License-Identifier: GPL-3.0-or-later
// One pass of the audio thread (one synthesis block and one analysis window,
// with the sample copies around them) against the bare FFTW transforms of
// the same sizes, measured in the same run. Printed at the end: the ratio,
// and the share of the real-time budget (2048 frames at 44100 Hz, 46.4 ms)
// that one pass takes; and the pitch estimate of one window (from the
// window's transform, which the pass has made anyway) against the pass.
#include "sound/Dsp.h"
#include "sound/Pitch.h"
#include "sound/Sound.h"

#include "support/Timings.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// The buffers and plans of the audio thread, planned as the game plans them.
struct Buffers {
    float* fft_in = static_cast<float*>(fftwf_malloc(sizeof(float) * Sound::fft_input_size));
    fftwf_complex* fft_out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * Sound::fft_output_size));
    fftwf_complex* spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * Sound::synth_bins));
    float* synth_out = static_cast<float*>(fftwf_malloc(sizeof(float) * Sound::synth_size));
    fftwf_plan forward = Sound::plan_analysis(fft_in, fft_out);
    fftwf_plan inverse = Sound::plan_synthesis(spectrum, synth_out);
    std::vector<float> amplitudes = std::vector<float>(Sound::synth_bins);
    std::vector<uint32_t> phases = std::vector<uint32_t>(Sound::synth_bins);
    std::vector<float> requested = std::vector<float>(Sound::synth_bins);
    std::vector<float> power = std::vector<float>(Sound::fft_output_size, 0.0f);
    std::vector<float> device_buffer = std::vector<float>(2048);
    float fade_tail[Sound::fade_size] = {};

    Buffers()
    {
        // A busy spectrum: every oscillator sounding, a voice-like input.
        for (int j = 0; j < Sound::synth_bins; ++j) {
            requested[std::size_t(j)] = float(std::rand() % 100) / 100.0f;
            phases[std::size_t(j)] = uint32_t(std::rand()) % Sound::synth_size;
        }
        for (int n = 0; n < Sound::synth_size; ++n) {
            synth_out[n] = 0;
        }
        for (std::size_t n = 0; n < device_buffer.size(); ++n) {
            device_buffer[n] = 0.3f * std::sin(0.0627f * float(n)) + 0.1f * std::sin(0.31f * float(n));
        }
    }
    ~Buffers()
    {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(fft_in);
        fftwf_free(fft_out);
        fftwf_free(spectrum);
        fftwf_free(synth_out);
    }
};

Buffers& buffers()
{
    static Buffers shared;
    return shared;
}

void BM_AudioPass(benchmark::State& state)
{
    Buffers& b = buffers();
    for (auto _ : state) {
        // Output: one block synthesised, one buffer of it played.
        Sound::synthesise_block(b.inverse, b.spectrum, b.synth_out, b.amplitudes.data(), b.phases.data(),
                                b.fade_tail);
        Sound::add_requested(b.amplitudes.data(), b.requested.data());
        uint32_t pos = 0;
        Sound::play_samples(b.device_buffer.data(), 2048, b.synth_out, &pos);
        // Input: one window filled, transformed and summed.
        for (int n = 0; n < Sound::fft_input_size; ++n) {
            b.fft_in[n] = b.device_buffer[std::size_t(n)];
        }
        fftwf_execute(b.forward);
        Sound::add_window_power(b.fft_out, b.power.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AudioPass);

// The pitch of the window the pass transformed.
void BM_PitchEstimate(benchmark::State& state)
{
    Buffers& b = buffers();
    static Pitch::Estimator estimator;
    for (int n = 0; n < Sound::fft_input_size; ++n) {
        b.fft_in[n] = b.device_buffer[std::size_t(n)];
    }
    fftwf_execute(b.forward);
    for (auto _ : state) {
        benchmark::DoNotOptimize(estimator.from_spectrum(b.fft_out));
    }
}
BENCHMARK(BM_PitchEstimate);

// Just the two transforms a pass executes.
void BM_BareTransforms(benchmark::State& state)
{
    Buffers& b = buffers();
    for (auto _ : state) {
        fftwf_execute(b.inverse);
        fftwf_execute(b.forward);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareTransforms);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.has_pair("BM_AudioPass", "BM_BareTransforms")) {
        // CPU time: steadier than wall time on a busy machine.
        const double pass = reporter.find("BM_AudioPass")->cpu_seconds;
        const double bare = reporter.find("BM_BareTransforms")->cpu_seconds;
        const double budget = 2048.0 / 44100.0;
        std::printf("Audio pass: %.2f x the bare transforms; %.3f %% of the %.1f ms real-time budget\n",
                    pass / bare, 100 * pass / budget, 1000 * budget);
    }
    if (reporter.has_pair("BM_PitchEstimate", "BM_AudioPass")) {
        const double pitch = reporter.find("BM_PitchEstimate")->cpu_seconds;
        const double pass = reporter.find("BM_AudioPass")->cpu_seconds;
        std::printf("Pitch estimate: %.3f of the audio pass on the same window (at most 0.2)\n", pitch / pass);
    }
    benchmark::Shutdown();
    return 0;
}
