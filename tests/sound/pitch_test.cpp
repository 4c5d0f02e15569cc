// SPDX-License-Identifier: GPL-3.0-or-later
// The pitch of a window, heard from the test singer across the range of
// voices, and nothing heard from silence and noise.

#include "sound/Pitch.h"
#include "sound/Sound.h"
#include "support/Voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace test_support;

namespace {

constexpr std::size_t window = Sound::fft_input_size;

struct Score {
    int voiced = 0;       // windows sung throughout
    int close = 0;        // of those, estimated within 20 cents
    int octave_off = 0;   // of those on a held note, off by 5 semitones or more
    int held = 0;
    int silent = 0;       // windows with no voice in them
    int silent_zero = 0;  // of those, estimated 0
};

// Estimates every window as the audio thread cuts them (consecutive, no
// overlap) and scores them against the voice's own pitch, averaged over the
// window.
void score(const Sung& sung, const std::vector<bool>& held, Score& total)
{
    Pitch::Estimator estimator;
    for (std::size_t from = 0; from + window <= sung.samples.size(); from += window) {
        const float hz = estimator.from_samples(sung.samples.data() + from).hz;
        double sum = 0;
        std::size_t voiced = 0;
        bool all_held = true;
        for (std::size_t n = from; n < from + window; ++n) {
            if (sung.pitch_hz[n] > 0) {
                sum += sung.pitch_hz[n];
                ++voiced;
            }
            all_held = all_held && held[n];
        }
        if (voiced == window) {
            const double cents = hz > 0 ? 1200 * std::log2(hz / (sum / window)) : 1e9;
            ++total.voiced;
            total.close += std::fabs(cents) <= 20;
            if (all_held) {
                ++total.held;
                total.octave_off += std::fabs(cents) >= 500;
            }
        } else if (voiced == 0) {
            ++total.silent;
            total.silent_zero += hz == 0;
        }
    }
}

} // namespace

// Held notes, glides and vibrato from 80 to 1000 Hz, on every vowel.
TEST(Pitch, FollowsTheSungPitch)
{
    const double notes[] = {80, 98, 123, 147, 175, 220, 262, 330, 392, 494, 587, 698, 880, 1000};
    Score total;
    uint32_t seed = 1;
    for (Vowel vowel : {Vowel::ah, Vowel::oh, Vowel::ee, Vowel::hum}) {
        std::vector<Glide> contour;
        for (double hz : notes) {
            contour.push_back(note(1.2, hz));
            contour.push_back(rest(0.3));
        }
        contour.push_back(glide(3, 80, 320));
        contour.push_back(glide(3, 320, 1000));
        contour.push_back(rest(0.3));
        contour.push_back(glide(2, 900, 200));
        contour.push_back(note(1, 200));
        contour.push_back(glide(0.5, 200, 300));
        contour.push_back(rest(0.5));
        VoiceStyle style;
        style.vowel = vowel;
        style.seed = seed++;
        const Sung sung = sing(contour, style);
        std::vector<bool> held(sung.samples.size(), false);
        std::size_t at = 0;
        for (const Glide& glide : contour) {
            const std::size_t length = std::size_t(std::llround(glide.seconds * 44100));
            for (std::size_t n = at; n < at + length && n < held.size(); ++n) {
                held[n] = glide.from_hz > 0 && glide.from_hz == glide.to_hz;
            }
            at += length;
        }
        Score one;
        score(sung, held, one);
        std::printf("%-3s: %d of %d voiced windows within 20 cents, %d of %d held off by an octave, %d of %d "
                    "silent windows 0\n",
                    vowel_name(vowel), one.close, one.voiced, one.octave_off, one.held, one.silent_zero, one.silent);
        total.voiced += one.voiced;
        total.close += one.close;
        total.held += one.held;
        total.octave_off += one.octave_off;
    }
    ASSERT_GT(total.voiced, 500);
    EXPECT_GE(total.close, 0.95 * total.voiced);
    EXPECT_EQ(total.octave_off, 0);
}

// Silence, noise at -40 dBFS and hiss are no voice; a voice in the same
// noise still is.
TEST(Pitch, SilenceAndNoiseAreNoVoice)
{
    Pitch::Estimator estimator;
    std::mt19937 random(7);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    const float noise_rms = std::pow(10.0f, -40.0f / 20);
    std::vector<float> samples(window);
    int zero = 0;
    const int windows = 400;
    for (int w = 0; w < windows; ++w) {
        for (float& sample : samples) {
            sample = noise_rms * gauss(random);
        }
        zero += estimator.from_samples(samples.data()).hz == 0;
    }
    std::printf("noise at -40 dBFS: %d of %d windows 0\n", zero, windows);
    EXPECT_GE(zero, 0.98 * windows);

    std::fill(samples.begin(), samples.end(), 0.0f);
    EXPECT_EQ(estimator.from_samples(samples.data()).hz, 0);
    EXPECT_LE(estimator.from_samples(samples.data()).level_dbfs, -200);

    // The same noise under a voice 16 dB louder does not hide it.
    const Sung sung = sing({note(1, 196)}, VoiceStyle{});
    for (std::size_t n = 0; n < window; ++n) {
        samples[n] = sung.samples[11025 + n] + noise_rms * gauss(random);
    }
    const Pitch::Estimate heard = estimator.from_samples(samples.data());
    EXPECT_NEAR(1200 * std::log2(heard.hz / 196), 0, 30);
    EXPECT_NEAR(heard.level_dbfs, -24, 1.5);
}
