// The microphone screen without a window: what it measures from the input
// spectrum, note names, and its two settings.

#include "level/Crystal.h"
#include "level/Notes.h"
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
    // and lights at 12 dB; the meter rises by the same 12 dB.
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
    EXPECT_NEAR(screen.level_dbfs, -12.0f, 0.05f);
    EXPECT_GT(screen.responses[0], Crystal::lighting_response);
    // Only crystal 0 would light.
    EXPECT_LT(screen.responses[1], Crystal::lighting_response);
    EXPECT_LT(screen.responses[2], Crystal::lighting_response);

    // No new window: the view stays.
    screen.take_power(nullptr, 0);
    EXPECT_NEAR(screen.level_dbfs, -12.0f, 0.05f);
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
    std::vector<Step> steps = {{SDLK_LEFT, 0}, {SDLK_RIGHT, 3}, {SDLK_EQUALS, 6}, {SDLK_MINUS, 3}};
    for (int i = 0; i < 12; ++i) steps.push_back({SDLK_PLUS, std::min(30, 6 + 3 * i)});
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
    ASSERT_EQ(screen.buttons.size(), 3u);
    EXPECT_EQ(screen.buttons[2].text, "Note guide: off");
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

} // namespace
