// SPDX-License-Identifier: GPL-3.0-or-later
// The play screen's per-frame pipeline on controlled input: sound enters
// through the sound module's in-memory stream, and the level is wired by
// hand where a case needs it.
#include "LevelHarness.h"
#include "settings/Settings.h"
#include "support/Escaped.h"

#include <SDL/SDL.h>

#include <algorithm>
#include <numeric>
#include <string>

using namespace level_harness;
using test_support::escaped;

namespace {

using Pipeline = SoundOverMemory;

float largest(const float* values, unsigned count)
{
    return *std::max_element(values, values + count);
}

} // namespace

// With no elements at all the frame still takes the input in, re-bins it to
// 10 Hz, limits it and hands it to the sound module, which then plays it.
TEST_F(Pipeline, EmptyLevelStillGrabsRebinsNormalisesAndSets)
{
    LevelMode level;
    clear(level);
    const std::vector<float> sound = tones({1000}, 0.5, 1.0);
    hear(sound);
    pass();  // fills the first window
    pass();  // counts it
    level.update(step);

    // One window: magnitude = |X_k| / sqrt(2048), with X the window's
    // unnormalised transform. 1000 Hz lies in analysis bin 46.
    std::complex<double> x46 = 0;
    for (std::size_t n = 0; n < 2048; ++n) x46 += double(sound[n]) * std::polar(1.0, -2 * pi * 46 * double(n) / 2048);
    EXPECT_NEAR(LevelMode::input_magnitudes[46], std::abs(x46) / std::sqrt(2048.0), 1e-3 * std::abs(x46) / 45);
    EXPECT_LT(LevelMode::input_magnitudes[80], 0.1f * LevelMode::input_magnitudes[46]);

    // 10 Hz bins 100 and 101 both take analysis bin 46 (j * 2048 / 4410),
    // at a twentieth; bin 102 takes bin 47.
    EXPECT_EQ(LevelMode::spectrum[100], 0.05f * LevelMode::input_magnitudes[46]);
    EXPECT_EQ(LevelMode::spectrum[101], 0.05f * LevelMode::input_magnitudes[46]);
    EXPECT_EQ(LevelMode::spectrum[102], 0.05f * LevelMode::input_magnitudes[47]);
    EXPECT_EQ(LevelMode::spectrum[2205], 0.05f * LevelMode::input_magnitudes[1024]);
    // Quiet enough (norm below 1) to go out unchanged.
    double norm_squared = 0;
    for (float v : LevelMode::spectrum) norm_squared += double(v) * v;
    ASSERT_LT(norm_squared, 1.0);
    EXPECT_TRUE(std::equal(std::begin(LevelMode::spectrum), std::end(LevelMode::spectrum),
                           std::begin(LevelMode::output_spectrum)));

    // Sound picks the spectrum up: a few frames on, 1000 Hz is played and
    // 1300 Hz (where nothing was heard) is not.
    for (int i = 0; i < 8; ++i) frame(level);
    const std::vector<float> out = played();
    ASSERT_GE(out.size(), 4410u * 2);
    const double heard = tone_amplitude(out, out.size() - 4410, 4410, 1000);
    const double beside = tone_amplitude(out, out.size() - 4410, 4410, 1300);
    EXPECT_GT(heard, 1e-3);
    EXPECT_LT(beside, 0.05 * heard);
}

// Without working audio the input is silence and nothing is sent, with the
// sound module's line for each attempt.
TEST(PipelineWithoutAudio, RunsOnSilence)
{
    LevelMode level;
    std::fill(std::begin(LevelMode::input_magnitudes), std::end(LevelMode::input_magnitudes), 5.0f);
    testing::internal::CaptureStdout();
    level.update(0.02f);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Trying to grab buffer without working audio.\nTrying to set buffer without working audio.\n");
    EXPECT_EQ(largest(LevelMode::input_magnitudes, LevelMode::input_bins), 0.0f);
    EXPECT_EQ(largest(LevelMode::output_spectrum, LevelMode::output_bins), 0.0f);
}

// Silence and no crystals: each frame keeps at most half of a bin plus the
// weaker cross-bin copies (0.7 of the loudest bin in all), so the output
// dies away.
TEST_F(Pipeline, SilenceWithoutCrystalsDecaysTheOutput)
{
    LevelMode level;
    clear(level);
    LevelMode::output_spectrum[44] = 0.8f;
    LevelMode::output_spectrum[88] = 0.8f;
    LevelMode::output_spectrum[1500] = 0.5f;
    float previous = 0.8f;
    for (int i = 0; i < 60; ++i) {
        frame(level);
        const float now = largest(LevelMode::output_spectrum, LevelMode::output_bins);
        EXPECT_LE(now, 0.7f * previous * 1.0001f) << "frame " << i;
        EXPECT_GT(now, 0.0f);
        previous = now;
    }
    EXPECT_LT(previous, 1e-8f);
}

// The feedback as the sound hears it: one frame after a single loud bin,
// the bins that read it (at j * 6/7, j * 7/3 and j * 2/5 of their own
// index) carry their shares.
TEST_F(Pipeline, FeedbackSpreadsToTheBinsThatReadIt)
{
    LevelMode level;
    clear(level);
    LevelMode::output_spectrum[700] = 1.0f;
    level.update(step);  // no window yet: silent magnitudes from the constructor
    // Every bin j with j * 6 / 7 == 700 (j = 817), j * 7 / 3 == 700
    // (j = 300), j * 2 / 5 == 700 (j = 1750, 1751, 1752).
    struct Share {
        unsigned bin;
        float weight;
    };
    const Share shares[] = {{700, 0.5f}, {817, 0.05f}, {300, 0.05f},
                            {1750, 0.1f}, {1751, 0.1f}, {1752, 0.1f}};
    float total = 0.0f;
    for (const Share& share : shares) {
        EXPECT_FLOAT_EQ(LevelMode::output_spectrum[share.bin], share.weight) << "bin " << share.bin;
        total += LevelMode::output_spectrum[share.bin];
    }
    const float all = std::accumulate(std::begin(LevelMode::output_spectrum), std::end(LevelMode::output_spectrum), 0.0f);
    EXPECT_FLOAT_EQ(all, total) << "nothing else rings";
}

// A frame in which no analysis window completed keeps last frame's
// magnitudes (already turned into magnitudes: they must not be taken apart
// again), and the crystals hear the same input.
TEST_F(Pipeline, FrameWithoutNewWindowReusesTheMagnitudes)
{
    LevelMode level;
    std::vector<float> sound = tones({440}, 0.5, 1.0);
    sound.resize(2 * 2048);  // two windows of tone, then the tape is silent
    hear(sound);
    pass();
    pass();
    level.update(step);
    const std::vector<float> first(std::begin(LevelMode::input_magnitudes), std::end(LevelMode::input_magnitudes));
    const float response = level.crystals[0].response;
    ASSERT_GT(response, 0.5f) << "crystal 0 should hear 440 Hz";

    level.update(step);  // no pass: no new window
    EXPECT_TRUE(std::equal(first.begin(), first.end(), std::begin(LevelMode::input_magnitudes)));
    EXPECT_EQ(level.crystals[0].response, response);

    // New windows replace them: the second window of tone, then silence.
    pass();
    level.update(step);
    EXPECT_GT(level.crystals[0].response, 0.5f);
    pass();
    pass();
    level.update(step);
    EXPECT_EQ(largest(LevelMode::input_magnitudes, LevelMode::input_bins), 0.0f);
    EXPECT_EQ(level.crystals[0].response, 0.0f);
}

struct Wiring {
    const char* what;
    std::vector<uint32_t> first_outputs;
    std::vector<uint32_t> second_outputs;
    float first_share;   // how many times each crystal's intensity path 0 gets
    float second_share;
};

class CrystalWiring : public Pipeline, public ::testing::WithParamInterface<Wiring> {};

// Path 0's input is the sum of the intensities of every crystal that lists
// it (each time it lists it); it shows in the path's newest sample.
TEST_P(CrystalWiring, PathReceivesTheIntensityOfEveryCrystalFeedingIt)
{
    const Wiring& c = GetParam();
    LevelMode level;
    clear(level);
    level.paths = {straight_path({0, 0}, {1, 0}), straight_path({0, 1}, {1, 1})};
    for (int k = 0; k < 2; ++k) {
        level.crystals.emplace_back();
        level.crystals.back().init();  // no tuning: it only fades
    }
    level.crystals[0].outputs = c.first_outputs;
    level.crystals[1].outputs = c.second_outputs;
    level.crystals[0].intensity = 0.5f;
    level.crystals[1].intensity = 0.75f;

    level.update(0.01f);
    // Both faded by the step before they fed the path.
    EXPECT_FLOAT_EQ(level.crystals[0].intensity, 0.49f);
    EXPECT_FLOAT_EQ(level.crystals[1].intensity, 0.74f);
    const float input = c.first_share * 0.49f + c.second_share * 0.74f;
    // 0.01 s of a 0.05 s slot.
    EXPECT_FLOAT_EQ(level.paths[0].values.back(), 0.2f * input);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrystalWiring,
    ::testing::Values(Wiring{"first only", {0}, {1}, 1, 0},
                      Wiring{"both", {0}, {0}, 1, 1},
                      Wiring{"both, and the second also feeds path 1", {0}, {1, 0}, 1, 1},
                      Wiring{"listed twice counts twice", {0, 0}, {}, 2, 0},
                      Wiring{"neither", {1}, {1}, 0, 0}));

struct Limit {
    std::vector<std::pair<unsigned, float>> last_output;  // bin, value
    std::vector<std::pair<unsigned, float>> sent;         // bin, value now sent
};

class SoftLimit : public Pipeline, public ::testing::WithParamInterface<Limit> {};

// Bins 2000 and 2050 are read by no other bin, so after one silent frame
// they hold exactly half of their last value before the norm and the soft
// limit. The limit scales the whole value: 0.95 goes out as 0.995.
TEST_P(SoftLimit, NormalisesAboveOneAndSoftensAboveNineTenths)
{
    LevelMode level;
    clear(level);
    for (auto [bin, value] : GetParam().last_output) LevelMode::output_spectrum[bin] = value;
    level.update(step);
    float sent_elsewhere = 0.0f;
    for (unsigned j = 0; j < LevelMode::output_bins; ++j) {
        bool listed = false;
        for (auto [bin, value] : GetParam().sent) {
            if (bin == j) {
                EXPECT_FLOAT_EQ(LevelMode::output_spectrum[j], value) << "bin " << j;
                listed = true;
            }
        }
        if (!listed) sent_elsewhere = std::max(sent_elsewhere, LevelMode::output_spectrum[j]);
    }
    EXPECT_EQ(sent_elsewhere, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoftLimit,
    ::testing::Values(Limit{{{2000, 1.9f}}, {{2000, 0.995f}}},       // 0.95, norm 1
                      Limit{{{2000, 1.8f}}, {{2000, 0.9f}}},         // 0.9 stays
                      Limit{{{2000, 1.0f}}, {{2000, 0.5f}}},         // quiet: not amplified
                      Limit{{{2000, 4.0f}}, {{2000, 1.0f}}},         // 2 / norm 2 = 1 -> 0.1 + 0.9
                      Limit{{{2000, 1.6f}, {2050, 1.6f}},            // 0.8 and 0.8, norm 1.1314
                            {{2000, 0.70710678f}, {2050, 0.70710678f}}}));

struct Gate {
    const char* what;
    bool negative;
    float sent_first;   // into path 2 in the frame the rod is tripped
    float sent_second;  // in the frame after
};

class RodGate : public Pipeline, public ::testing::WithParamInterface<Gate> {};

// Rod 0 is tripped (its control path delivers 1 against a trip of 0.5) and
// its gate path delivers 1: what goes into the gate's output path follows
// the `open` of the frame before, because the rod moves last.
TEST_P(RodGate, GatesWithLastFramesOpening)
{
    const Gate& c = GetParam();
    LevelMode level;
    clear(level);
    level.paths = {straight_path({0, 0}, {2, 0}), straight_path({0, 1}, {2, 1}), straight_path({0, 2}, {2, 2})};
    for (float& v : level.paths[0].values) v = 1.0f;
    for (float& v : level.paths[1].values) v = 1.0f;
    level.rods.emplace_back();
    Rod& rod = level.rods[0];
    rod.trip = 0.5f;
    rod.negative = c.negative;
    rod.inputs = {0};
    rod.gate_in = {1};
    rod.gate_out = {2};
    rod.init();

    // 0.01 s frames complete no slot: path 1 keeps delivering 1, and path
    // 2's newest sample collects 0.2 x its input per frame.
    level.update(0.01f);
    EXPECT_FLOAT_EQ(level.paths[2].values.back(), c.sent_first);
    const float after_first = level.paths[2].values.back();
    EXPECT_FLOAT_EQ(level.rods[0].open, c.negative ? 0.9f : 0.1f);
    level.update(0.01f);
    EXPECT_FLOAT_EQ(level.paths[2].values.back() - after_first, c.sent_second);
}

INSTANTIATE_TEST_SUITE_P(Table, RodGate,
                         ::testing::Values(Gate{"closed rod opening", false, 0.0f, 0.2f * 0.1f},
                                           Gate{"open negative rod closing", true, 0.2f, 0.2f * 0.9f}));

// Escape (with any modifiers) quits the play screen; other input does not.
TEST(PlayScreenInput, EscapeQuitsAndNothingElseDoes)
{
    testing::internal::CaptureStdout();
    LevelMode level;
    testing::internal::GetCapturedStdout();
    layers.push_back(Layer{&level, false});

    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = SDLK_a;
    level.handle_event(event);
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_LEFT;
    level.handle_event(event);
    event = SDL_Event{};
    event.type = SDL_KEYUP;
    event.key.keysym.sym = SDLK_ESCAPE;
    level.handle_event(event);
    EXPECT_FALSE(layers.back().quit);

    event.type = SDL_KEYDOWN;
    event.key.keysym.mod = KMOD_LSHIFT;
    level.handle_event(event);
    EXPECT_TRUE(layers.back().quit);
    clear_layers();
}

// The keys that help in a level played from the chooser are nothing here:
// the demo's screen neither restarts, nor plays notes, nor changes a setting.
TEST(PlayScreenInput, TheChoosersHelpKeysDoNothingHere)
{
    testing::internal::CaptureStdout();
    LevelMode level;
    testing::internal::GetCapturedStdout();
    layers.push_back(Layer{&level, false});
    level.orbs[0].charge = 3.0f;
    const Settings::Values settings = Settings::current;
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    for (SDLKey key : {SDLK_p, SDLK_h, SDLK_r, SDLK_s, SDLK_1, SDLK_5, SDLK_9}) {
        event.key.keysym.sym = key;
        level.handle_event(event);
    }
    EXPECT_FALSE(layers.back().quit);
    EXPECT_EQ(level.orbs[0].charge, 3.0f);
    EXPECT_TRUE(level.added_output.empty());
    EXPECT_TRUE(Settings::current == settings);
    clear_layers();
}

struct BadIndex {
    const char* what;
    void (*miswire)(LevelMode&);
    const char* condition;
};

class Miswired : public ::testing::TestWithParam<BadIndex> {};

// A wiring index at or beyond the number of paths stops the frame with the
// condition it broke, before anything reads past the list.
TEST_P(Miswired, StopsWithTheBrokenCondition)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const BadIndex& c = GetParam();
    EXPECT_DEATH(
        {
            testing::internal::CaptureStdout();  // the no-audio lines
            LevelMode level;
            c.miswire(level);
            level.update(0.01f);
        },
        "Assertion failed: " + escaped(c.condition) + ", file level/LevelMode\\.cpp, line [0-9]+");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Miswired,
    ::testing::Values(
        BadIndex{"crystal output", [](LevelMode& l) { l.crystals[2].outputs.push_back(4); },
                 "crystals[c].outputs[i] < path_inputs.size()"},
        BadIndex{"gate input", [](LevelMode& l) { l.rods[0].gate_in.push_back(7); },
                 "rods[r].gate_in[i] < paths.size()"},
        BadIndex{"gate output", [](LevelMode& l) { l.rods[0].gate_out.push_back(0xFFFFFFFFu); },
                 "rods[r].gate_out[o] < paths.size()"},
        BadIndex{"orb input", [](LevelMode& l) { l.orbs[1].inputs = {4}; }, "orbs[o].inputs[i] < paths.size()"},
        BadIndex{"rod input", [](LevelMode& l) { l.rods[0].inputs = {1, 4}; }, "rods[r].inputs[i] < paths.size()"}));

// Orbs and rods read what their paths deliver after this frame's transport:
// a sample one slot from the end arrives with the frame that completes the
// slot, and is taken in by the same frame.
TEST(PipelineOrder, OrbsAndRodsTakeInWhatThePathsJustDelivered)
{
    LevelMode level;
    clear(level);
    level.paths = {straight_path({0, 0}, {2, 0}), straight_path({0, 1}, {2, 1})};
    for (Path& path : level.paths) path.values[1] = 1.0f;  // front() is still 0
    level.orbs.emplace_back();
    level.orbs[0].target = 10.0f;
    level.orbs[0].inputs = {0};
    level.orbs[0].init();
    level.rods.emplace_back();
    level.rods[0].trip = 0.5f;
    level.rods[0].inputs = {1};
    level.rods[0].init();

    testing::internal::CaptureStdout();  // no sound module here
    level.update(0.05f);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(level.paths[0].output(), 1.0f);
    EXPECT_FLOAT_EQ(level.orbs[0].charge, 0.05f);
    EXPECT_EQ(level.orbs[0].flow, 1.0f);
    EXPECT_GT(level.rods[0].open, 0.0f);
}

struct BadSample {
    const char* what;
    float value;
};

class PoisonedInput : public Pipeline, public ::testing::WithParamInterface<BadSample> {};

// One sample the analysis cannot measure (its power overflows, or it is no
// number at all) in the middle of a tone the demo level hears: every played
// sample and every spectrum stays finite, and the tone is heard again after.
TEST_P(PoisonedInput, LeavesTheSoundFinite)
{
    LevelMode level;
    std::vector<float> sound = tones({440}, 0.5, 4.0);
    sound[44100] = GetParam().value;
    hear(sound);
    const int frames = int(4.0f / step) - 2;
    for (int i = 0; i < frames; ++i) {
        frame(level);
        for (unsigned j = 0; j < LevelMode::output_bins; ++j)
            ASSERT_TRUE(std::isfinite(LevelMode::output_spectrum[j])) << "frame " << i << " bin " << j;
        for (unsigned k = 0; k < LevelMode::input_bins; ++k)
            ASSERT_TRUE(std::isfinite(LevelMode::input_magnitudes[k])) << "frame " << i << " bin " << k;
    }
    const std::vector<float> out = played();
    const long bad = std::count_if(out.begin(), out.end(), [](float v) { return !std::isfinite(v); });
    EXPECT_EQ(bad, 0) << "of " << out.size() << " played samples";
    EXPECT_EQ(level.crystals[0].intensity, 1.0f) << "the tone still charges its crystal";
    EXPECT_GT(tone_amplitude(out, out.size() - 4410, 4410, 440), 1e-3) << "and still rings";
}

INSTANTIATE_TEST_SUITE_P(Table, PoisonedInput,
                         ::testing::Values(BadSample{"huge", 1e30f}, BadSample{"infinite", INFINITY},
                                           BadSample{"not_a_number", NAN}),
                         [](const ::testing::TestParamInfo<BadSample>& info) { return std::string(info.param.what); });
