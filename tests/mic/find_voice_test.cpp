// SPDX-License-Identifier: GPL-3.0-or-later
// "Find my voice" over made-up records: grabs of sines with the pitch the
// estimate would give, checked against crystals built as a level builds them.

#include "mic/MicSupport.h"
#include "mic/Voice.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace {

constexpr float window_seconds = 2048.0f / 44100.0f;

// The input magnitudes of a window of a sine, worked out once per sine.
const std::vector<float>& sine_magnitudes(double hz, double amplitude)
{
    static std::map<std::pair<double, double>, std::vector<float>> made;
    std::vector<float>& magnitudes = made[{hz, amplitude}];
    if (magnitudes.empty()) {
        magnitudes = mictest::sine_power(hz, amplitude);
        for (float& m : magnitudes) m = std::sqrt(m / 2048.0f);
    }
    return magnitudes;
}

struct Part {
    double from_hz, to_hz;  // 0: a rest
    double amplitude;
    double seconds;
};

std::vector<Mic::VoiceGrab> grabs_of(const std::vector<Part>& parts)
{
    std::vector<Mic::VoiceGrab> grabs;
    const std::vector<float> silence(1025, 0.0f);
    for (const Part& part : parts) {
        const int count = int(part.seconds / window_seconds);
        for (int g = 0; g < count; ++g) {
            // Glides move in whole steps of 20 cents, so few sines are worked out.
            const double along = count > 1 ? double(g) / (count - 1) : 0.0;
            const double cents = std::round(1200 * std::log2(part.to_hz / part.from_hz) * along / 20) * 20;
            const double hz = part.from_hz > 0 ? part.from_hz * std::pow(2.0, cents / 1200) : 0.0;
            const std::vector<float>& magnitudes = hz > 0 ? sine_magnitudes(hz, part.amplitude) : silence;
            grabs.push_back(Mic::hear_voice(float(hz), window_seconds, magnitudes.data()));
        }
    }
    return grabs;
}

// Whether a level crystal on `hz` lights at `step_db` from grabs of a sine
// at `note_hz`.
bool lights(double hz, double note_hz, double amplitude, int step_db)
{
    Crystal crystal;
    crystal.harmonics = {Harmonic{float(hz), Mic::level_multiples}};
    crystal.init();
    std::vector<float> magnitudes = sine_magnitudes(note_hz, amplitude);
    for (float& m : magnitudes) m *= Settings::input_gain(step_db);
    return crystal.response_to(magnitudes.data()) > Crystal::lighting_response;
}

struct FindCase {
    const char* name;
    std::vector<Part> parts;
    Mic::FoundVoice::Outcome outcome;
    int low_hz, high_hz;  // the range; 0 for none
    const char* says;     // how the sentence starts
};

class FindingVoice : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindingVoice, FindsTheRangeAndAStepOrSaysWhy)
{
    const FindCase& c = GetParam();
    const Mic::FoundVoice found = Mic::find_voice(grabs_of(c.parts));
    EXPECT_EQ(int(found.outcome), int(c.outcome));
    EXPECT_EQ(found.low_hz, c.low_hz);
    EXPECT_EQ(found.high_hz, c.high_hz);
    EXPECT_EQ(Mic::describe(found).rfind(c.says, 0), 0u) << Mic::describe(found);
    if (!found.heard()) return;
    EXPECT_TRUE(Settings::valid_sensitivity(found.step_db));
    // Both notes light their crystals at the step chosen; with the outcome
    // chosen, crystals two semitones either side stay dark.
    const double beside = std::pow(2.0, 2.0 / 12);
    for (const Part& part : c.parts) {
        if (part.from_hz == 0) continue;
        EXPECT_TRUE(lights(part.from_hz, part.from_hz, part.amplitude, found.step_db)) << part.from_hz;
        if (found.outcome == Mic::FoundVoice::Outcome::chosen) {
            EXPECT_FALSE(lights(part.from_hz * beside, part.from_hz, part.amplitude, found.step_db)) << part.from_hz;
            EXPECT_FALSE(lights(part.from_hz / beside, part.from_hz, part.amplitude, found.step_db)) << part.from_hz;
        }
    }
}

using Outcome = Mic::FoundVoice::Outcome;

INSTANTIATE_TEST_SUITE_P(
    Records, FindingVoice,
    ::testing::Values(
        FindCase{"LowThenHigh", {{0, 0, 0, 0.5}, {220, 220, 0.05, 2}, {0, 0, 0, 0.5}, {440, 440, 0.05, 2}},
                 Outcome::chosen, 220, 440,
                 "+21 dB: your range A3 220 Hz to A4 440 Hz; both notes light with 6 dB to spare, notes two semitones "
                 "away stay 5 dB short"},
        // The order sung does not matter, nor a note held without a rest.
        FindCase{"HighThenLowLegato", {{523.3, 523.3, 0.02, 2}, {261.6, 261.6, 0.02, 2}}, Outcome::chosen, 262, 523,
                 "+30 dB: your range C4 262 Hz to C5 523 Hz; both notes light with 10 dB to spare, notes two "
                 "semitones away stay 7 dB short"},
        FindCase{"OneNote", {{440, 440, 0.05, 4}}, Outcome::one_note, 0, 0,
                 "Heard one note, A4 440 Hz: sing a comfortable low note"},
        FindCase{"TwoSemitonesIsOneNote", {{440, 440, 0.05, 2}, {0, 0, 0, 0.5}, {493.9, 493.9, 0.05, 2}},
                 Outcome::one_note, 0, 0, "Heard one note, "},
        // A glide is no held note, nor is a note too short.
        FindCase{"GlideAndShortNotes", {{220, 880, 0.05, 3}, {0, 0, 0, 0.5}, {220, 220, 0.05, 0.5}, {0, 0, 0, 0.3},
                                        {440, 440, 0.05, 0.5}},
                 Outcome::silent, 0, 0, "Heard no held note"},
        FindCase{"TooQuiet", {{220, 220, 0.0005, 2}, {440, 440, 0.0005, 2}}, Outcome::too_quiet, 220, 440,
                 "Too quiet: your range A3 220 Hz to A4 440 Hz would light only from +"},
        // At G2 a crystal two semitones up hears the same input bin: the
        // notes are lit all the same, and the player is told.
        FindCase{"LowNotesShareBins", {{98, 98, 0.05, 2}, {330, 330, 0.05, 2}}, Outcome::crowded, 98, 330,
                 "+"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
