// SPDX-License-Identifier: GPL-3.0-or-later
// The microphone screen without a window: what it measures from the input
// spectrum, note names, and its two settings.

#include "level/Crystal.h"
#include "level/Notes.h"
#include "level/LevelMode.h"
#include "mic/Calibration.h"
#include "mic/MicAnalysis.h"
#include "mic/MicScreen.h"
#include "mic/MicSupport.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <SDL/SDL.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using mictest::sine_dbfs;
using mictest::sine_power;

TEST(NoteNames, NearestNoteAndCents)
{
    struct Case {
        float hz;
        const char* name;
        float cents;
    };
    for (const Case& c : {Case{440.0f, "A4", 0.0f}, Case{261.6256f, "C4", 0.0f}, Case{466.1638f, "A#4", 0.0f},
                          Case{27.5f, "A0", 0.0f}, Case{4186.009f, "C8", 0.0f}, Case{450.0f, "A4", 38.91f},
                          Case{430.0f, "A4", -39.80f}, Case{246.9417f, "B3", 0.0f}, Case{16.3516f, "C0", 0.0f},
                          Case{8.1758f, "C-1", 0.0f}}) {
        const NoteName note = nearest_note(c.hz);
        EXPECT_EQ(note.name, c.name) << c.hz;
        EXPECT_NEAR(note.cents, c.cents, 0.05f) << c.hz;
    }
    for (float nothing : {0.0f, -440.0f, std::nanf(""), INFINITY}) EXPECT_EQ(nearest_note(nothing).name, "");
    EXPECT_EQ(note_label(440.0f), "A4 440 Hz");
    EXPECT_EQ(note_label(310.0f), "D#4 310 Hz");
    EXPECT_EQ(note_label(240.0f), "B3 240 Hz");
    EXPECT_EQ(note_label(0.0f), "");
    // Halves round away from zero.
    EXPECT_EQ(note_label(440.5f), "A4 441 Hz");
    // Frequencies past any integer (a harmonic stepped up hundreds of
    // times) are written out whole, not wrapped into nonsense.
    EXPECT_EQ(note_label(1.0e19f), nearest_note(1.0e19f).name + " 9999999980506447872 Hz");
    EXPECT_EQ(note_label(FLT_MAX),
              nearest_note(FLT_MAX).name + " 340282346638528859811704183484516925440 Hz");
}

TEST(MicAnalysis, LevelFollowsTheInputAndTheGain)
{
    for (double amplitude : {0.5, 0.05, 0.001}) {
        const std::vector<float> power = sine_power(440, amplitude);
        EXPECT_NEAR(Mic::level_dbfs(power.data(), 1, 1.0f), sine_dbfs(amplitude), 0.05) << amplitude;
        // Two windows summed read the same; a gain of 4 is 12 dB more.
        std::vector<float> twice(power);
        for (float& p : twice) p *= 2;
        EXPECT_NEAR(Mic::level_dbfs(twice.data(), 2, 1.0f), sine_dbfs(amplitude), 0.05) << amplitude;
        EXPECT_NEAR(Mic::level_dbfs(power.data(), 1, 4.0f), sine_dbfs(amplitude) + 12.041, 0.05) << amplitude;
    }
    const std::vector<float> silence(1025, 0.0f);
    EXPECT_EQ(Mic::level_dbfs(silence.data(), 3, 1.0f), Mic::floor_dbfs);
    EXPECT_EQ(Mic::level_dbfs(silence.data(), 0, 1.0f), Mic::floor_dbfs);
}

TEST(MicAnalysis, StrongestPeakNamesTheNoteSung)
{
    struct Case {
        double hz;
        const char* name;
    };
    for (const Case& c : {Case{440, "A4"}, Case{261.63, "C4"}, Case{196, "G3"}, Case{880, "A5"}, Case{310, "D#4"},
                          Case{1760, "A6"}}) {
        const std::vector<float> power = sine_power(c.hz, 0.3);
        std::vector<float> magnitudes(1025);
        for (int k = 0; k < 1025; ++k) magnitudes[k] = std::sqrt(power[k] / 2048);
        const Mic::Peak peak = Mic::strongest_peak(magnitudes.data(), 0.05f);
        ASSERT_TRUE(peak.found) << c.hz;
        // Within a few hertz, and so the right note, though bins are 21.5 Hz apart.
        EXPECT_NEAR(peak.hz, c.hz, 0.15 * 21.53) << c.hz;
        EXPECT_EQ(nearest_note(peak.hz).name, c.name) << c.hz << " heard as " << peak.hz;
    }
    const std::vector<float> quiet(1025, 0.01f);
    EXPECT_FALSE(Mic::strongest_peak(quiet.data(), 0.05f).found);
}

TEST(MicAnalysis, ResponseIsTheCrystals)
{
    Crystal crystal;
    crystal.harmonics.push_back(Harmonic{440.0f, 0x3FF});
    crystal.init();
    const std::vector<float> power = sine_power(440, 0.2);
    std::vector<float> magnitudes(1025);
    for (int k = 0; k < 1025; ++k) magnitudes[k] = std::sqrt(power[k] / 2048);
    std::vector<float> out(Crystal::out_bins, 0.0f);
    crystal.update(magnitudes.data(), out.data(), 0.01f);
    EXPECT_GT(crystal.response, 0.0f);
    EXPECT_EQ(crystal.response_to(magnitudes.data()), crystal.response);
}

class MicScreenLogic : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-mic-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        Settings::current = Settings::Values();
        Settings::file_path = dir + "/velmora/settings";
    }
    void TearDown() override
    {
        Settings::current = Settings::Values();
        Settings::file_path.clear();
        std::filesystem::remove_all(dir);
    }
    std::string saved() const
    {
        std::ifstream in(Settings::file_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static SDL_Event key(SDLKey sym)
    {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = sym;
        return event;
    }
    std::string dir;
};

TEST_F(MicScreenLogic, ShowsTheDemoCrystalsAndHearsThroughTheSensitivity)
{
    MicScreen screen;
    ASSERT_EQ(screen.crystals.size(), 3u);
    EXPECT_EQ(screen.crystals[0].harmonics[0].freq, 440.0f);
    EXPECT_EQ(screen.level_dbfs, Mic::floor_dbfs);

    // A pure 440 Hz tone at -24 dBFS: crystal 0 is short of lighting at 0 dB
    // and lights at 12 dB. The level read is the microphone's own, before
    // the sensitivity.
    const double amplitude = std::pow(10.0, -24.0 / 20) * std::sqrt(2.0);
    const std::vector<float> power = sine_power(440, amplitude);
    screen.take_power(power.data(), 1);
    EXPECT_NEAR(screen.level_dbfs, -24.0f, 0.05f);
    EXPECT_LT(screen.responses[0], Crystal::lighting_response);
    EXPECT_LT(screen.responses[1], 0.25f * screen.responses[0]);
    ASSERT_TRUE(screen.note_found);
    EXPECT_EQ(nearest_note(screen.note_hz).name, "A4");

    for (int i = 0; i < 4; ++i) screen.handle_event(key(SDLK_RIGHT));
    EXPECT_EQ(Settings::current.sensitivity_db, 12);
    screen.take_power(power.data(), 1);
    EXPECT_NEAR(screen.level_dbfs, -24.0f, 0.05f);
    EXPECT_GT(screen.responses[0], Crystal::lighting_response);
    // Only crystal 0 would light.
    EXPECT_LT(screen.responses[1], Crystal::lighting_response);
    EXPECT_LT(screen.responses[2], Crystal::lighting_response);

    // No new window: the view stays.
    const float lit = screen.responses[0];
    screen.take_power(nullptr, 0);
    EXPECT_NEAR(screen.level_dbfs, -24.0f, 0.05f);
    EXPECT_EQ(screen.responses[0], lit);
}

// Power that overflowed (or held no number) is heard as silence: no bar,
// response or note is made of it.
TEST_F(MicScreenLogic, OverflowedPowerIsHeardAsSilence)
{
    MicScreen screen;
    std::vector<float> power = sine_power(440, 0.5);
    const int bin = int(std::lround(440.0 / Crystal::in_spacing));
    power[bin] = INFINITY;
    power[bin + 1] = std::nanf("");
    screen.take_power(power.data(), 1);
    for (float m : screen.magnitudes) ASSERT_TRUE(std::isfinite(m));
    EXPECT_EQ(screen.magnitudes[bin], 0.0f);
    EXPECT_EQ(screen.magnitudes[bin + 1], 0.0f);
    for (float r : screen.responses) EXPECT_TRUE(std::isfinite(r)) << r;
}

TEST_F(MicScreenLogic, SensitivityStepsStayInRangeAndAreRemembered)
{
    MicScreen screen;
    EXPECT_FALSE(std::filesystem::exists(Settings::file_path)) << "written before any change";
    struct Step {
        SDLKey key;
        int db;
    };
    std::vector<Step> steps = {{SDLK_LEFT, -3}, {SDLK_RIGHT, 0}, {SDLK_RIGHT, 3}, {SDLK_EQUALS, 6}, {SDLK_MINUS, 3}};
    for (int i = 0; i < 12; ++i) steps.push_back({SDLK_PLUS, std::min(30, 6 + 3 * i)});
    for (int i = 0; i < 16; ++i) steps.push_back({SDLK_KP_MINUS, std::max(-12, 27 - 3 * i)});
    for (int i = 0; i < 14; ++i) steps.push_back({SDLK_RIGHT, std::min(30, -9 + 3 * i)});
    for (const Step& step : steps) {
        screen.handle_event(key(step.key));
        EXPECT_EQ(Settings::current.sensitivity_db, step.db);
    }
    EXPECT_NE(saved().find("\nsensitivity=30\n"), std::string::npos) << saved();
    EXPECT_EQ(Settings::load(Settings::file_path).sensitivity_db, 30);
}

TEST_F(MicScreenLogic, GuideSwitchByKeyAndButton)
{
    MicScreen screen;
    ASSERT_EQ(screen.buttons.size(), 5u);
    EXPECT_EQ(screen.buttons[2].text, "Note guide: off");
    EXPECT_EQ(screen.buttons[3].text, "Find my level");
    EXPECT_EQ(screen.buttons[4].text, "Find my voice");
    screen.handle_event(key(SDLK_g));
    EXPECT_TRUE(Settings::current.note_guide);
    EXPECT_EQ(screen.buttons[2].text, "Note guide: on");
    EXPECT_NE(saved().find("\nnote_guide=on\n"), std::string::npos) << saved();
    screen.buttons[2].action(screen);
    EXPECT_FALSE(Settings::current.note_guide);
    EXPECT_EQ(screen.buttons[2].text, "Note guide: off");
    screen.buttons[1].action(screen);
    EXPECT_EQ(Settings::current.sensitivity_db, 3);
    screen.buttons[0].action(screen);
    EXPECT_EQ(Settings::current.sensitivity_db, 0);
}

// "Find my level" over made-up records: each crystal's response at 0 dB
// and the strongest note, grab by grab.
struct CalibrationCase {
    const char* name;
    std::vector<float> sung;    // crystal 0's response while held
    float others;               // the loudest of crystals 1 and 2
    float note_hz;
    Mic::Calibration::Outcome outcome;
    int step_db;                // when chosen
    const char* says;
};

class Calibrating : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(Calibrating, ChoosesTheStepWithTheMostRoomOrSaysWhy)
{
    const CalibrationCase& c = GetParam();
    const std::vector<Crystal> crystals = LevelMode().crystals;
    std::vector<Mic::Heard> heard;
    for (float sung : c.sung) heard.push_back(Mic::Heard{{sung, c.others * 0.5f, 0.0f}, c.note_hz, 0.5f});
    // A quiet breath: too faint to count as the note, but crystal 2's
    // loudest moment all the same.
    heard.push_back(Mic::Heard{{0.0f, 0.0f, c.others}, c.note_hz, 0.01f});
    const Mic::Calibration found = Mic::calibrate(crystals, heard);
    EXPECT_EQ(int(found.outcome), int(c.outcome));
    if (c.outcome == Mic::Calibration::Outcome::chosen) {
        EXPECT_EQ(found.sung, 0);
        EXPECT_EQ(found.step_db, c.step_db);
        EXPECT_TRUE(Settings::valid_sensitivity(found.step_db));
    }
    EXPECT_EQ(Mic::describe(found, crystals), c.says);
}

// Crystal 0 at 0.1 lights from +14 dB, the others at 0.02 from +28 dB.
INSTANTIATE_TEST_SUITE_P(
    Records, Calibrating,
    ::testing::Values(
        CalibrationCase{"InTheMiddle", {0.1f, 0.1f, 0.1f}, 0.02f, 440.0f, Mic::Calibration::Outcome::chosen, 21,
                        "+21 dB: A4 lights with 7 dB to spare; no other crystal lights (B3 is 7 dB short)"},
        // The median, not a lucky loud grab, says how loud the note is held.
        CalibrationCase{"HeldNotPeak", {0.1f, 0.1f, 0.4f}, 0.02f, 880.0f, Mic::Calibration::Outcome::chosen, 21,
                        "+21 dB: A4 lights with 7 dB to spare; no other crystal lights (B3 is 7 dB short)"},
        // Room to spare both ways: the quietest step with 12 dB of it.
        CalibrationCase{"PlentyOfRoom", {1.0f}, 0.001f, 440.0f, Mic::Calibration::Outcome::chosen, 6,
                        "+6 dB: A4 lights with 12 dB to spare; no other crystal lights (B3 is 48 dB short)"},
        // Loud: below 0 dB.
        CalibrationCase{"Loud", {2.0f}, 0.5f, 440.0f, Mic::Calibration::Outcome::chosen, -6,
                        "-6 dB: A4 lights with 6 dB to spare; no other crystal lights (B3 is 6 dB short)"},
        CalibrationCase{"TooLoud", {8.0f}, 2.0f, 440.0f, Mic::Calibration::Outcome::crowded, 0,
                        "Too loud: B3 lights along with A4 even at -12 dB; sing softer or further from the "
                        "microphone"},
        CalibrationCase{"Crowded", {0.1f}, 0.09f, 440.0f, Mic::Calibration::Outcome::crowded, 0,
                        "A4 never lights alone: B3 lights from +15 dB, A4 only from +14 dB; try a hum or another "
                        "vowel"},
        CalibrationCase{"TooQuiet", {0.01f}, 0.001f, 440.0f, Mic::Calibration::Outcome::too_quiet, 0,
                        "Too quiet: A4 would light only from +34 dB; sing louder or nearer the microphone"},
        CalibrationCase{"WrongNote", {0.1f}, 0.02f, 523.0f, Mic::Calibration::Outcome::wrong_note, 0,
                        "C5 523 Hz is none of the crystals' notes: sing A4, D#4 or B3"},
        CalibrationCase{"Silence", {0.0f}, 0.0f, 0.0f, Mic::Calibration::Outcome::silent, 0,
                        "Heard nothing: sing one crystal's note and hold it (is the right microphone chosen?)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Calibration, SharedBandsOfTheDemoCrystals)
{
    const std::vector<Crystal> crystals = LevelMode().crystals;
    const std::vector<std::string> shared = Mic::shared_harmonics(crystals);
    // 440 Hz and 480 Hz are neighbouring bins: a loud A4 lights B3.
    EXPECT_EQ(shared, (std::vector<std::string>{"A4 and D#4 both hear 2170-2200 Hz, 3080-3100 Hz",
                                                "A4 and B3 both hear 440-480 Hz",
                                                "D#4 and B3 both hear 930-960 Hz, 1200-1240 Hz, 2160-2170 Hz"}));
    // Two crystals an octave apart share every band of the higher one.
    std::vector<Crystal> octave(2);
    octave[0].harmonics = {Harmonic{220.0f, 0x3}};
    octave[1].harmonics = {Harmonic{440.0f, 0x1}};
    for (Crystal& crystal : octave) crystal.init();
    EXPECT_EQ(Mic::shared_harmonics(octave), std::vector<std::string>{"A3 and A4 both hear 440 Hz"});
}

// The screen's own "Find my level": four seconds of a held A4, then the
// step chosen, said, and remembered.
TEST_F(MicScreenLogic, FindMyLevelChoosesSaysAndRemembers)
{
    MicScreen screen;
    const std::vector<float> power = sine_power(440, std::pow(10.0, -24.0 / 20) * std::sqrt(2.0));
    screen.take_power(power.data(), 1);
    EXPECT_TRUE(screen.heard.empty()) << "heard before asked";
    screen.handle_event(key(SDLK_f));
    EXPECT_EQ(screen.listen_left, MicScreen::listen_seconds);
    for (int grab = 0; grab < 80; ++grab) screen.take_power(power.data(), 1);
    testing::internal::CaptureStdout();
    screen.finish_listening();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(screen.listen_left, 0.0f);
    EXPECT_EQ(screen.calibration_text.rfind("+15 dB: A4 lights with ", 0), 0u) << screen.calibration_text;
    EXPECT_EQ(console, "Find my level: " + screen.calibration_text + "\n");
    EXPECT_EQ(Settings::current.sensitivity_db, 15);
    EXPECT_EQ(Settings::load(Settings::file_path).sensitivity_db, 15);

    // Silence changes nothing and says so.
    const std::vector<float> silence(1025, 0.0f);
    screen.buttons[3].action(screen);
    for (int grab = 0; grab < 80; ++grab) screen.take_power(silence.data(), 1);
    testing::internal::CaptureStdout();
    screen.finish_listening();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(screen.calibration_text.rfind("Heard nothing", 0), 0u) << screen.calibration_text;
    EXPECT_EQ(Settings::current.sensitivity_db, 15);
}

// The screen's own "Find my voice": a low note, then a high one, each with
// the pitch the estimate gives; the range and step found, said and
// remembered. One note only changes nothing and says what to do.
TEST_F(MicScreenLogic, FindMyVoiceFindsSaysAndRemembersTheRange)
{
    MicScreen screen;
    const std::vector<float> low = sine_power(220, 0.05), high = sine_power(440, 0.05);
    screen.handle_event(key(SDLK_v));
    EXPECT_EQ(screen.voice_left, 2 * MicScreen::voice_note_seconds);
    for (int grab = 0; grab < 43; ++grab) screen.take_power(low.data(), 1, 220.0f);
    for (int grab = 0; grab < 43; ++grab) screen.take_power(high.data(), 1, 440.0f);
    testing::internal::CaptureStdout();
    screen.finish_finding_voice();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(screen.voice_left, 0.0f);
    EXPECT_EQ(screen.calibration_text.rfind("+21 dB: your range A3 220 Hz to A4 440 Hz; both notes light", 0), 0u)
        << screen.calibration_text;
    EXPECT_EQ(console, "Find my voice: " + screen.calibration_text + "\n");
    EXPECT_EQ(Settings::current.sensitivity_db, 21);
    EXPECT_EQ(Settings::current.range, (Settings::Range{220, 440}));
    EXPECT_NE(saved().find("\nrange=220-440\n"), std::string::npos) << saved();
    EXPECT_EQ(Settings::load(Settings::file_path).range, (Settings::Range{220, 440}));

    // By the button this time, one note held: nothing changes.
    screen.buttons[4].action(screen);
    for (int grab = 0; grab < 80; ++grab) screen.take_power(high.data(), 1, 440.0f);
    testing::internal::CaptureStdout();
    screen.finish_finding_voice();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(screen.calibration_text.rfind("Heard one note, A4 440 Hz", 0), 0u) << screen.calibration_text;
    EXPECT_EQ(Settings::current.sensitivity_db, 21);
    EXPECT_EQ(Settings::current.range, (Settings::Range{220, 440}));

    // Find my level stops Find my voice, and the other way round.
    screen.handle_event(key(SDLK_v));
    screen.handle_event(key(SDLK_f));
    EXPECT_EQ(screen.voice_left, 0.0f);
    EXPECT_EQ(screen.listen_left, MicScreen::listen_seconds);
    screen.handle_event(key(SDLK_v));
    EXPECT_EQ(screen.listen_left, 0.0f);
}

} // namespace
