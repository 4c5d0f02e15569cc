// SPDX-License-Identifier: GPL-3.0-or-later
// The test singer: its level, its pitch, and a spectrum shaped like a
// person's, not a sine's.

#include "Voice.h"

#include <fftw3.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace test_support;

namespace {

constexpr std::size_t fft_size = 32768;

// Power spectrum of fft_size samples from `from`, Hann-windowed; bin k is at
// k * 44100 / fft_size Hz.
std::vector<double> power_spectrum(const std::vector<float>& samples, std::size_t from)
{
    float* in = fftwf_alloc_real(fft_size);
    fftwf_complex* out = fftwf_alloc_complex(fft_size / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(fft_size), in, out, FFTW_ESTIMATE);
    for (std::size_t n = 0; n < fft_size; ++n) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(n) / fft_size);
        in[n] = from + n < samples.size() ? float(samples[from + n] * hann) : 0.0f;
    }
    fftwf_execute(plan);
    std::vector<double> power(fft_size / 2 + 1);
    for (std::size_t k = 0; k < power.size(); ++k) {
        power[k] = double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1];
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
    return power;
}

struct Band {
    double power = 0;
    double centre_hz = 0;  // power-weighted
};

// The power within `spread` (a fraction) either side of `hz`.
Band band(const std::vector<double>& power, double hz, double spread = 0.06)
{
    const double bin_hz = double(voice_rate) / fft_size;
    Band result;
    double weighted = 0;
    for (std::size_t k = std::size_t(hz * (1 - spread) / bin_hz); k <= std::size_t(hz * (1 + spread) / bin_hz); ++k) {
        result.power += power[k];
        weighted += power[k] * double(k) * bin_hz;
    }
    result.centre_hz = result.power > 0 ? weighted / result.power : 0;
    return result;
}

double db(double ratio) { return 10 * std::log10(ratio); }

} // namespace

// Held notes across the range of voices: the level asked for, and the
// fundamental where it was asked, with nothing an octave below it.
TEST(Voice, HeldNoteHasItsLevelAndPitch)
{
    struct Case {
        Vowel vowel;
        double hz;
        double dbfs;
    };
    for (const Case& c : {Case{Vowel::ah, 82.4, -24}, Case{Vowel::oh, 220, -30}, Case{Vowel::ah, 440, -24},
                          Case{Vowel::ee, 1000, -12}, Case{Vowel::hum, 150, -40}}) {
        SCOPED_TRACE(std::string(vowel_name(c.vowel)) + " at " + std::to_string(c.hz) + " Hz");
        VoiceStyle style;
        style.vowel = c.vowel;
        style.rms_dbfs = c.dbfs;
        const Sung sung = sing({note(2, c.hz)}, style);
        ASSERT_EQ(sung.samples.size(), 88200u);
        EXPECT_NEAR(rms_dbfs(sung.samples, 11025, 66150), c.dbfs, 0.5);
        const std::vector<double> power = power_spectrum(sung.samples, 22050);
        const Band fundamental = band(power, c.hz);
        EXPECT_NEAR(fundamental.centre_hz, c.hz, c.hz * 0.005);
        EXPECT_LT(band(power, c.hz / 2, 0.03).power, fundamental.power * 1e-3);
        // Vibrato and jitter: the truth the voice reports moves about the note.
        double lowest = 1e9, highest = 0;
        for (std::size_t n = 22050; n < 66150; ++n) {
            lowest = std::min(lowest, double(sung.pitch_hz[n]));
            highest = std::max(highest, double(sung.pitch_hz[n]));
        }
        EXPECT_LT(lowest, c.hz * 0.99);
        EXPECT_GT(highest, c.hz * 1.01);
        EXPECT_LT(highest / lowest, 1.06);
    }
}

// On "ah" a person's fundamental is weaker than the harmonics near the
// first formant; a hum is mostly fundamental.
TEST(Voice, VowelShapesTheHarmonics)
{
    struct Case {
        Vowel vowel;
        double hz;
        bool fundamental_strongest;
    };
    for (const Case& c : {Case{Vowel::ah, 440, false}, Case{Vowel::ah, 220, false}, Case{Vowel::ah, 330, false},
                          Case{Vowel::hum, 220, true}, Case{Vowel::ee, 660, true}}) {
        SCOPED_TRACE(std::string(vowel_name(c.vowel)) + " at " + std::to_string(c.hz) + " Hz");
        VoiceStyle style;
        style.vowel = c.vowel;
        const std::vector<double> power = power_spectrum(sing({note(2, c.hz)}, style).samples, 22050);
        const double first = band(power, c.hz).power;
        const double overtone = std::max(band(power, 2 * c.hz).power, band(power, 3 * c.hz).power);
        if (c.fundamental_strongest) {
            EXPECT_GT(db(first / overtone), 3);
        } else {
            EXPECT_LT(db(first / overtone), -1);
        }
    }
}

TEST(Voice, SameSeedSameVoice)
{
    VoiceStyle style;
    const std::vector<Glide> contour = {note(0.5, 300), glide(0.5, 300, 600)};
    const Sung a = sing(contour, style), b = sing(contour, style);
    EXPECT_EQ(a.samples, b.samples);
    style.seed = 2;
    EXPECT_NE(sing(contour, style).samples, a.samples);
}

// A glide moves evenly in semitones; notes join legato; a rest is silent.
TEST(Voice, ContourGlidesRestsAndChords)
{
    const Sung sung = sing({glide(2, 220, 440), rest(1), note(1, 330)}, VoiceStyle{});
    ASSERT_EQ(sung.samples.size(), 4u * 44100);
    auto mean_pitch = [&](double from_s, double to_s) {
        double sum = 0;
        for (std::size_t n = std::size_t(from_s * 44100); n < std::size_t(to_s * 44100); ++n) {
            sum += sung.pitch_hz[n];
        }
        return sum / ((to_s - from_s) * 44100);
    };
    EXPECT_NEAR(mean_pitch(0.9, 1.1), 220 * std::sqrt(2.0), 5);
    EXPECT_NEAR(mean_pitch(1.6, 1.8), 220 * std::pow(2.0, 1.7 / 2), 7);
    EXPECT_EQ(mean_pitch(2.1, 2.9), 0);
    // Only the mouth's last ringing, far below any microphone.
    EXPECT_LT(rms_dbfs(sung.samples, std::size_t(2.2 * 44100), 30000), -150);
    EXPECT_NEAR(band(power_spectrum(sung.samples, std::size_t(3.1 * 44100)), 330).centre_hz, 330, 2);

    // Two voices together, then one alone: both notes sound, each at its level.
    const std::vector<float> chord = sing_stretches({{2, {330, 440}}, {1, {}}, {2, {440}}}, VoiceStyle{});
    ASSERT_EQ(chord.size(), 5u * 44100);
    const std::vector<double> both = power_spectrum(chord, 22050);
    EXPECT_NEAR(db(band(both, 330).power / band(both, 440).power), 0, 10);
    // Shared overtones (1320 Hz, ...) add or cancel as the vibratos drift.
    EXPECT_GT(rms_dbfs(chord, 22050, 44100), -24);
    EXPECT_LT(rms_dbfs(chord, 22050, 44100), -18);
    EXPECT_LT(rms_dbfs(chord, std::size_t(2.2 * 44100), 26000), -150);
    const std::vector<double> alone = power_spectrum(chord, std::size_t(3.1 * 44100));
    EXPECT_LT(band(alone, 330, 0.02).power, band(alone, 440).power * 1e-4);
}

// The command-line singer writes what the library sings.
TEST(Voice, ToolWritesTheVoice)
{
    const std::string dir = std::filesystem::temp_directory_path() / ("velmora-voice-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string wav = dir + "/voice.wav";
    const std::string command = std::string(VELMORA_VOICE_EXE) + " " + wav +
                                " --vowel oh --level -30 --shift -12 --stretches '[{\"seconds\": 1.5, \"notes\": "
                                "[440, 660]}]' 0/0.5";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    SF_INFO info = {};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 1);
    std::vector<float> samples(std::size_t(info.frames));
    sf_read_float(file, samples.data(), info.frames);
    sf_close(file);
    EXPECT_EQ(samples, sing_stretches({{1.5, {220, 330}}, {0.5, {}}}, [] {
                  VoiceStyle style;
                  style.vowel = Vowel::oh;
                  style.rms_dbfs = -30;
                  return style;
              }()));

    const std::string bad = std::string(VELMORA_VOICE_EXE) + " " + wav + " 440/x 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(bad.c_str())), 2);
    std::filesystem::remove_all(dir);
}
