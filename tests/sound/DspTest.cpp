// SPDX-License-Identifier: GPL-3.0-or-later
// The audio thread's arithmetic on plain arrays: no stream, no device.

#include "sound/Dsp.h"
#include "sound/Sound.h"
#include "sound/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

// The synthesis state of the audio thread, on its own.
struct SynthBank {
    fftwf_complex* spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * Sound::synth_bins));
    float* out = static_cast<float*>(fftwf_malloc(sizeof(float) * Sound::synth_size));
    fftwf_plan plan = Sound::plan_synthesis(spectrum, out);
    std::vector<float> amplitudes = std::vector<float>(Sound::synth_bins, 0.0f);
    std::vector<uint32_t> phases = std::vector<uint32_t>(Sound::synth_bins, 0);
    std::vector<float> requested = std::vector<float>(Sound::synth_bins, 0.0f);
    float fade_tail[Sound::fade_size] = {};
    uint32_t pos = Sound::block_size; // the first write synthesises

    SynthBank()
    {
        for (int n = 0; n < Sound::synth_size; ++n) {
            out[n] = 0;
        }
    }
    ~SynthBank()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(spectrum);
        fftwf_free(out);
    }
    // One block as the audio thread does it.
    void block()
    {
        Sound::synthesise_block(plan, spectrum, out, amplitudes.data(), phases.data(), fade_tail);
        Sound::add_requested(amplitudes.data(), requested.data());
        pos = 0;
    }
    // Plays `count` samples, synthesising blocks as they run out.
    std::vector<float> play(int count)
    {
        std::vector<float> played(std::size_t(count), 0.0f);
        int i = 0;
        while (i < count) {
            if (pos >= uint32_t(Sound::block_size)) {
                block();
            }
            i += Sound::play_samples(played.data() + i, count - i, out, &pos);
        }
        return played;
    }
};

struct AmplitudeCase {
    float start;     // amplitude before the first block
    float requested; // held constant
};

class AmplitudeSteps : public ::testing::TestWithParam<AmplitudeCase> {};

// a(n+1) = a(n)/2 + R: a constant R climbs R, 1.5R, 1.75R ... towards 2R,
// and zeros halve whatever was there, one step per block.
TEST_P(AmplitudeSteps, HalveThenTopUpEachBlock)
{
    const AmplitudeCase c = GetParam();
    SynthBank bank;
    const int bins[] = {0, 1, 44, 45, 2205};
    for (int j : bins) {
        bank.amplitudes[std::size_t(j)] = c.start;
        bank.requested[std::size_t(j)] = c.requested;
    }
    double expected = c.start;
    for (int n = 1; n <= 12; ++n) {
        bank.block();
        expected = expected / 2 + c.requested;
        for (int j : bins) {
            ASSERT_NEAR(bank.amplitudes[std::size_t(j)], expected, 1e-5 * (1 + expected)) << "block " << n << " bin " << j;
        }
    }
    if (c.requested != 0) {
        EXPECT_NEAR(bank.amplitudes[44], 2 * c.requested, 1e-3 * c.requested);
    } else {
        EXPECT_LT(bank.amplitudes[44], c.start / 4000);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AmplitudeSteps,
                         ::testing::Values(AmplitudeCase{0.0f, 1.0f}, AmplitudeCase{0.0f, 3.5f},
                                           AmplitudeCase{8.0f, 0.0f}, AmplitudeCase{4.0f, 2.0f}));

TEST(Synthesis, FirstStepsOfAConstantSpectrumAreR_OnePointFiveR_OnePointSevenFiveR)
{
    SynthBank bank;
    bank.requested[44] = 2.0f;
    const float expected[] = {2.0f, 3.0f, 3.5f, 3.75f, 3.875f};
    for (float value : expected) {
        bank.block();
        EXPECT_FLOAT_EQ(bank.amplitudes[44], value);
    }
}

// One block is 2205 samples: j/2 periods of a 10*j Hz tone.
TEST(Synthesis, OddBinsFlipPhaseEachBlockAndEvenBinsKeepIt)
{
    SynthBank bank;
    for (int j = 0; j < Sound::synth_bins; ++j) {
        bank.phases[std::size_t(j)] = uint32_t(j * 7) % Sound::synth_size;
    }
    std::vector<uint32_t> before = bank.phases;
    bank.block();
    for (int j = 0; j < Sound::synth_bins; ++j) {
        uint32_t expected = j % 2 ? (before[std::size_t(j)] + 2205) % 4410 : before[std::size_t(j)];
        ASSERT_EQ(bank.phases[std::size_t(j)], expected) << "bin " << j;
    }
}

// A held tone comes out as one continuous sine of 10*j Hz with peak
// 2 * a * sqrt(1/4410), across many block boundaries, odd bin or even.
// The oscillators' cos and sin, to the bit, as the float angle of each
// phase gives them: every phase 0..4409 over two blocks' worth of bins, and
// phases beyond the period, which the audio thread never makes.
TEST(Synthesis, BlockSpectrumIsCosAndSinOfEachPhasesFloatAngle)
{
    fftwf_complex* spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * Sound::synth_bins));
    std::vector<float> amplitudes(Sound::synth_bins);
    std::vector<uint32_t> phases(Sound::synth_bins);
    const uint32_t beyond[] = {4410, 4411, 8819, 123456, 0xFFFFFFFFu};
    for (uint32_t first : {0u, 2206u, 4410u}) {
        for (int j = 0; j < Sound::synth_bins; ++j) {
            const uint32_t n = first + uint32_t(j);
            phases[size_t(j)] = first < 4410u ? n % 4410u : beyond[size_t(j) % 5];
            amplitudes[size_t(j)] = j % 3 == 0 ? 1.0f : 0.37f * float(j % 11);
        }
        Sound::block_spectrum(spectrum, amplitudes.data(), phases.data());
        int wrong = 0;
        for (int j = 0; j < Sound::synth_bins; ++j) {
            const float theta = phases[size_t(j)] * 6.2831855f / Sound::synth_size;
            const float re = std::cos(theta) * amplitudes[size_t(j)];
            const float im = std::sin(theta) * amplitudes[size_t(j)];
            if ((spectrum[j][0] != re || spectrum[j][1] != im) && ++wrong <= 5)
                ADD_FAILURE() << "phase " << phases[size_t(j)] << ": (" << spectrum[j][0] << ", " << spectrum[j][1]
                              << ") instead of (" << re << ", " << im << ")";
        }
        EXPECT_EQ(wrong, 0) << "from phase " << first;
    }
    fftwf_free(spectrum);
}

// Blocks of a busy spectrum, to the bit, against the arithmetic written out
// plainly: cos and sin of each phase's float angle times the amplitude, the
// same transform, the weighted tail and the fade, then each amplitude halved
// and topped up and each phase moved to (j * 2205 + phase) mod 4410. Once
// with every phase inside the period, once with some beyond it (the first
// block brings those back inside), among them the last bins.
TEST(Synthesis, BlocksMatchThePlainArithmeticToTheBit)
{
    for (bool beyond : {false, true}) {
        SynthBank bank;
        std::srand(17);
        for (int j = 0; j < Sound::synth_bins; ++j) {
            bank.amplitudes[size_t(j)] = float(std::rand() % 1000) / 250.0f;
            bank.phases[size_t(j)] = uint32_t(std::rand()) % Sound::synth_size;
            bank.requested[size_t(j)] = j % 5 ? float(std::rand() % 1000) / 500.0f : 0.0f;
        }
        if (beyond) {
            const uint32_t far[] = {4410, 4411, 8819, 123456, 0xFFFFFFFFu};
            const int bins[] = {1, 6, 7, 1001, 2204, 2205};
            for (size_t i = 0; i < sizeof bins / sizeof bins[0]; ++i) {
                bank.phases[size_t(bins[i])] = far[i % 5];
            }
        }
        std::vector<float> amplitudes = bank.amplitudes;
        std::vector<uint32_t> phases = bank.phases;
        fftwf_complex* spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * Sound::synth_bins));
        float* out = static_cast<float*>(fftwf_malloc(sizeof(float) * Sound::synth_size));
        for (int n = 0; n < Sound::synth_size; ++n) {
            out[n] = 0;
        }
        for (int block = 1; block <= 4; ++block) {
            bank.block();
            float tail[Sound::fade_size];
            for (int j = 0; j < Sound::synth_bins; ++j) {
                const float theta = phases[size_t(j)] * 6.2831855f / Sound::synth_size;
                spectrum[j][0] = std::cos(theta) * amplitudes[size_t(j)];
                spectrum[j][1] = std::sin(theta) * amplitudes[size_t(j)];
            }
            for (int k = 0; k < Sound::fade_size; ++k) {
                tail[k] = (Sound::fade_size - k) * out[Sound::play_start + Sound::block_size + k];
            }
            fftwf_execute_dft_c2r(bank.plan, spectrum, out);
            for (int k = 0; k < Sound::fade_size; ++k) {
                out[Sound::play_start + k] = (k * out[Sound::play_start + k] + tail[k]) / Sound::fade_size;
            }
            for (int j = 0; j < Sound::synth_bins; ++j) {
                amplitudes[size_t(j)] *= 0.5f;
                amplitudes[size_t(j)] += bank.requested[size_t(j)];
                phases[size_t(j)] = (uint32_t(j) * Sound::block_size + phases[size_t(j)]) % Sound::synth_size;
            }
            int wrong = 0;
            for (int n = 0; n < Sound::synth_size; ++n) {
                if (std::memcmp(&out[n], &bank.out[n], sizeof(float)) != 0 && ++wrong <= 3)
                    ADD_FAILURE() << "sample " << n << ": " << bank.out[n] << " instead of " << out[n];
            }
            for (int j = 0; j < Sound::synth_bins; ++j) {
                const float a = bank.amplitudes[size_t(j)];
                if ((std::memcmp(&a, &amplitudes[size_t(j)], sizeof a) != 0 || bank.phases[size_t(j)] != phases[size_t(j)])
                    && ++wrong <= 6)
                    ADD_FAILURE() << "bin " << j << ": amplitude " << a << ", phase " << bank.phases[size_t(j)]
                                  << " instead of " << amplitudes[size_t(j)] << ", " << phases[size_t(j)];
            }
            EXPECT_EQ(wrong, 0) << "block " << block << (beyond ? ", phases beyond the period" : "");
            if (wrong) break;
        }
        fftwf_free(spectrum);
        fftwf_free(out);
    }
}

TEST(Synthesis, HeldToneIsAContinuousSineAtItsFrequency)
{
    for (int bin : {44, 45, 101}) {
        SynthBank bank;
        const float a = 3.0f;
        bank.amplitudes[std::size_t(bin)] = a;
        bank.phases[std::size_t(bin)] = 1000;
        bank.requested[std::size_t(bin)] = a / 2; // keeps a constant: a/2 + a/2
        std::vector<float> played = bank.play(Sound::block_size * 6);
        // Sample t of the stream is sample 1102 + t of the first block's period;
        // the first block fades in from silence, so skip its fade.
        const double peak = 2 * a * std::sqrt(1.0 / 4410);
        const double phase0 = 1000 * 2 * pi / 4410;
        double worst = 0;
        for (std::size_t t = Sound::fade_size; t < played.size(); ++t) {
            double reference = peak * std::cos(2 * pi * bin * double(1102 + t) / 4410 + phase0);
            worst = std::max(worst, std::fabs(played[t] - reference));
        }
        EXPECT_LT(worst, 1e-3 * peak) << "bin " << bin;
    }
}

// Across a boundary where the amplitude changes (4 to 6), the first 100 samples blend
// the old block's continuation into the new block: no step at the seam, and
// from sample 100 on only the new synthesis sounds.
TEST(Synthesis, BlockBoundaryJoinsWithoutAStep)
{
    const int bin = 45;
    SynthBank bank;
    bank.phases[bin] = 321;
    bank.requested[bin] = 4.0f;
    bank.block();
    bank.block(); // this block sounds at 4; the next one will at 6
    std::vector<float> first = bank.play(Sound::block_size);
    bank.requested[bin] = 0.0f;
    // What the old block would have played next, and what the new block plays.
    std::vector<float> continuation(Sound::fade_size);
    for (int k = 0; k < Sound::fade_size; ++k) {
        continuation[std::size_t(k)] = Sound::play_scale() * bank.out[Sound::play_start + Sound::block_size + k];
    }
    const float amplitude_used = bank.amplitudes[bin];
    const uint32_t phase_used = bank.phases[bin];
    std::vector<float> second = bank.play(Sound::block_size);

    const double scale = Sound::play_scale();
    const double step_limit = 2 * 6.0 * scale * 2 * pi * 450 / 44100 * 1.05; // steepest slope of the louder tone
    EXPECT_LT(std::fabs(second[0] - first.back()), step_limit);
    EXPECT_NEAR(second[0], continuation[0], 1e-6);
    for (int k = 1; k < Sound::fade_size; ++k) {
        ASSERT_LT(std::fabs(second[std::size_t(k)] - second[std::size_t(k) - 1]), step_limit) << "sample " << k;
    }
    for (int k = 0; k < Sound::block_size; ++k) {
        double fresh = 2 * amplitude_used * scale
                       * std::cos(2 * pi * bin * double(Sound::play_start + k) / 4410 + phase_used * 2 * pi / 4410);
        double expected = k < Sound::fade_size
                              ? (k * fresh + (Sound::fade_size - k) * continuation[std::size_t(k)]) / Sound::fade_size
                              : fresh;
        ASSERT_NEAR(second[std::size_t(k)], expected, 1e-4) << "sample " << k;
    }
}

// An unwindowed 2048-sample window of a 440 Hz sine: 440 Hz lies between
// bins 20 (430.7 Hz) and 21 (452.2 Hz), which take most of the power and
// stand well above every other bin (the nearest, 19, leaks 1/6 of bin 21), and
// the unnormalised sums add up to N^2 A^2 / 4 (Parseval, one-sided).
TEST(Analysis, SineWindowPutsItsPowerAtBins20And21)
{
    float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * Sound::fft_input_size));
    fftwf_complex* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * Sound::fft_output_size));
    fftwf_plan plan = Sound::plan_analysis(in, out);
    const double amplitude = 0.5;
    for (int n = 0; n < Sound::fft_input_size; ++n) {
        in[n] = float(amplitude * std::sin(2 * pi * 440 * n / 44100.0));
    }
    std::vector<float> power(Sound::fft_output_size, 1.0f); // adds, does not overwrite
    fftwf_execute(plan);
    Sound::add_window_power(out, power.data());
    for (float& p : power) {
        p -= 1.0f;
    }
    double total = 0;
    double rest = 0;
    for (int k = 0; k < Sound::fft_output_size; ++k) {
        total += power[std::size_t(k)];
        if (k != 20 && k != 21) {
            rest = std::max(rest, double(power[std::size_t(k)]));
        }
    }
    const double n = Sound::fft_input_size;
    EXPECT_NEAR(total, n * n * amplitude * amplitude / 4, 0.02 * total);
    EXPECT_GT(power[20] + power[21], 0.75 * total);
    EXPECT_GT(power[20], 5 * rest);
    EXPECT_GT(power[21], 5 * rest);
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

// Sums of power over some windows become magnitudes; what overflowed or
// held no number becomes silence.
TEST(Magnitudes, FromAccumulatedPower)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float power;
        int32_t windows;
        float magnitude;
    } cases[] = {
        {0.0f, 1, 0.0f},
        {2048.0f, 1, 1.0f},
        {4.0f * 2048.0f * 3.0f, 3, 2.0f},
        {inf, 1, 0.0f},
        {-inf, 2, 0.0f},
        {std::nanf(""), 1, 0.0f},
        {-2048.0f, 1, 0.0f},
        {std::numeric_limits<float>::max(), 1, std::sqrt(std::numeric_limits<float>::max() / 2048.0f)},
    };
    for (const auto& c : cases) {
        float value = c.power;
        Sound::power_to_magnitudes(&value, 1, c.windows);
        EXPECT_EQ(value, c.magnitude) << c.power << " over " << c.windows;
    }
}

} // namespace
