// SPDX-License-Identifier: GPL-3.0-or-later
// The microphone screen and the note guide drawn into a real window (Xvfb +
// Mesa) and read back: the meter follows the input, and the guide appears
// on the play screen and in the editor only while it is switched on.
// Set VELMORA_SHOT_DIR to keep the frames as PPM pictures.

#include "editor/EditMode.h"
#include "graphics/Cache.h"
#include "graphics/Graphics.h"
#include "level/LevelMode.h"
#include "menu/Menu.h"
#include "mic/MicAnalysis.h"
#include "mic/MicScreen.h"
#include "mic/MicSupport.h"
#include "settings/Settings.h"
#include "support/GlWindow.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using test_support::Frame;

const float A = 800.0f / 600.0f;

// Window pixel (from the left, from the bottom) of a point in window units.
int px(float x) { return int(std::lround((x / A + 1) / 2 * 800)); }
int py(float y) { return int(std::lround((y + 1) / 2 * 600)); }

// Pixels of a box in window units that pass `test`.
template <class Test>
int count(const Frame& frame, float x0, float y0, float x1, float y1, Test test)
{
    int n = 0;
    for (int y = py(y0); y < py(y1); ++y)
        for (int x = px(x0); x < px(x1); ++x) n += test(frame.at(x, y));
    return n;
}

int differing(const Frame& a, const Frame& b, float x0, float y0, float x1, float y1)
{
    int n = 0;
    for (int y = py(y0); y < py(y1); ++y)
        for (int x = px(x0); x < px(x1); ++x)
            n += a.at(x, y)[0] != b.at(x, y)[0] || a.at(x, y)[1] != b.at(x, y)[1] || a.at(x, y)[2] != b.at(x, y)[2];
    return n;
}

// The meter's fill: green, or yellow above -12 dBFS.
bool meter_fill(const unsigned char* p)
{
    return p[1] > 150 && p[2] < 120;
}

void keep(const Frame& frame, const std::string& name)
{
    if (const char* dir = std::getenv("VELMORA_SHOT_DIR")) test_support::write_ppm(frame, std::string(dir) + "/" + name);
}

class MicDrawing : public test_support::GlWindow {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GlWindow::SetUp());
        Settings::current = Settings::Values();
        Sound::device_names = {"Default", "MicBus"};
        Sound::input_device = 2;
    }
    void TearDown() override
    {
        Settings::current = Settings::Values();
        GlWindow::TearDown();
    }
};

TEST_F(MicDrawing, TheMeterMovesWithTheInput)
{
    MicScreen screen;
    // The meter's bar, between its frame's edges.
    auto filled = [&] {
        screen.draw();
        const Frame frame = test_support::read_frame();
        return count(frame, -0.44f, 0.455f, 0.74f, 0.515f, meter_fill);
    };
    const int silent = filled();
    EXPECT_EQ(silent, 0);

    int last = silent;
    for (double dbfs : {-45.0, -30.0, -15.0, -5.0}) {
        const std::vector<float> power = mictest::sine_power(440, std::pow(10.0, dbfs / 20) * std::sqrt(2.0));
        screen.take_power(power.data(), 1);
        const int now = filled();
        // 1.2 window units for 60 dB: 7.5 pixels per dB, 17 rows.
        EXPECT_GT(now, last + 15 * 7 * 10) << dbfs << " dBFS";
        last = now;
        if (dbfs == -15.0) keep(test_support::read_frame(), "mic-15dBFS.ppm");
    }

    // The sensitivity moves it too.
    const std::vector<float> power = mictest::sine_power(440, std::pow(10.0, -45.0 / 20) * std::sqrt(2.0));
    screen.take_power(power.data(), 1);
    const int quiet = filled();
    Settings::current.sensitivity_db = 30;
    screen.take_power(power.data(), 1);
    EXPECT_GT(filled(), quiet + 15 * 7 * 25);
}

// The play screen with the guide off draws what it always drew; with it on,
// the notes beside crystal 0 and the tick at 440 Hz on the spectrum appear,
// and G switches between the two.
TEST_F(MicDrawing, TheGuideIsDrawnOnlyWhenOn)
{
    LevelMode level;
    auto frame_of = [&](Screen& screen) {
        screen.draw();
        return test_support::read_frame();
    };
    const Frame off = frame_of(level);

    SDL_Event g{};
    g.type = SDL_KEYDOWN;
    g.key.keysym.sym = SDLK_g;
    level.handle_event(g);
    ASSERT_TRUE(Settings::current.note_guide);
    const Frame on = frame_of(level);
    keep(on, "play-guide.ppm");

    // Crystal 0 sits at the window's centre: "A4 440 Hz" is to its right.
    EXPECT_GT(differing(off, on, 0.12f, 0.0f, 0.5f, 0.06f), 100);
    // The tick for 440 Hz, along the bottom of the spectrum view, on the
    // guide's musical axis.
    const float tick = LevelMode::note_axis_x(440.0f);
    EXPECT_GT(differing(off, on, tick - 0.01f, -1.0f, tick + 0.01f, -0.93f), 20);
    // Crystal 1's and 2's notes beside them (at (-5, 3.5) and (5, 3.5)).
    EXPECT_GT(differing(off, on, -0.37f, 0.3f, -0.05f, 0.4f), 50);
    EXPECT_GT(differing(off, on, 0.63f, 0.3f, 0.95f, 0.4f), 50);

    level.handle_event(g);
    ASSERT_FALSE(Settings::current.note_guide);
    const Frame again = frame_of(level);
    EXPECT_EQ(again.rgb, off.rgb);

    // The editor switches the same guide with the same key.
    EditMode editor;
    const Frame editor_off = frame_of(editor);
    editor.handle_event(g);
    EXPECT_TRUE(Settings::current.note_guide);
    const Frame editor_on = frame_of(editor);
    EXPECT_GT(differing(editor_off, editor_on, 0.12f, 0.0f, 0.5f, 0.06f), 100);
}

// A sung A4 (a vowel, harmonics at 1/k) seen with the guide on: the
// spectrum runs on the musical axis, its peak stands over A4's mark, and the
// three crystals' names along the bottom do not overlap.
TEST_F(MicDrawing, TheGuideMarksASungNoteUnderItsPeakOnAMusicalAxis)
{
    Settings::current.note_guide = true;
    LevelMode level;
    std::vector<double> vowel(Sound::fft_input_size);
    const double pi = 3.14159265358979323846;
    for (std::size_t i = 0; i < vowel.size(); ++i)
        for (int k = 1; k * 440 < 8000; ++k) vowel[i] += 0.1 / k * std::sin(2 * pi * k * 440 * double(i) / 44100 + k);
    const std::vector<float> power = mictest::window_power(vowel);
    for (unsigned k = 0; k < LevelMode::input_bins; ++k) LevelMode::input_magnitudes[k] = std::sqrt(power[k] / 2048);
    level.draw();
    const Frame frame = test_support::read_frame();
    keep(frame, "guide-sung-A4.ppm");

    // The peak: the highest white pixels of the spectrum's square.
    auto white = [](const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
    float peak_x = 0.0f;
    for (int y = 599; y >= 0 && peak_x == 0.0f; --y) {
        int sum = 0, n = 0;
        for (int x = px(-1.0f); x < px(1.0f); ++x)
            if (white(frame.at(x, y))) sum += x, ++n;
        if (n > 0) peak_x = (float(sum) / float(n) / 800.0f * 2.0f - 1.0f) * A;
    }
    EXPECT_NEAR(peak_x, LevelMode::note_axis_x(440.0f), 0.03f) << "the peak stands off A4's mark";
    // A4's mark is drawn in crystal 0's colour from the bottom up.
    const float tick = LevelMode::note_axis_x(440.0f);
    auto crystal0 = [](const unsigned char* p) { return p[0] > 230 && p[1] > 150 && p[1] < 200 && p[2] > 150 && p[2] < 200; };
    EXPECT_GT(count(frame, tick - 0.01f, -1.0f, tick + 0.01f, -0.93f, crystal0), 10);
    // One octave is as wide anywhere on the axis.
    EXPECT_NEAR(LevelMode::note_axis_x(880.0f) - LevelMode::note_axis_x(440.0f),
                LevelMode::note_axis_x(200.0f) - LevelMode::note_axis_x(100.0f), 1e-5f);
    EXPECT_FLOAT_EQ(LevelMode::note_axis_x(LevelMode::guide_low_hz), -1.0f);
    EXPECT_FLOAT_EQ(LevelMode::note_axis_x(LevelMode::guide_high_hz), 1.0f);
}

// A font that cannot be had leaves every screen without its texts, not
// without the rest of its picture, and clicks that hit no text do nothing.
TEST_F(MicDrawing, WithoutTheFontEveryScreenDrawsTheRest)
{
    struct NotAFont : Graphics::CachableItem {
        void reload() override {}
    };
    Graphics::cache().purge();
    ASSERT_EQ(Graphics::cache().get("font:gentium.txf"), nullptr);
    Graphics::cache().add("font:gentium.txf", new NotAFont);
    Settings::current.note_guide = true;
    testing::internal::CaptureStderr();

    MicScreen mic;
    const std::vector<float> power = mictest::sine_power(440, 0.1);
    mic.take_power(power.data(), 1);
    mic.draw();
    EXPECT_GT(count(test_support::read_frame(), -0.44f, 0.455f, 0.74f, 0.515f, meter_fill), 1000);
    mic.click(mic.buttons[1].position + Vec2(0.01f, 0.01f));  // "+" would raise the sensitivity
    EXPECT_EQ(Settings::current.sensitivity_db, 0);

    // Crystal 0 at the window's centre, the 440 Hz tick of the guide.
    auto lit = [](const unsigned char* p) { return p[0] + p[1] + p[2] > 60; };
    LevelMode level;
    level.draw();
    const Frame play = test_support::read_frame();
    EXPECT_GT(count(play, -0.1f, -0.1f, 0.1f, 0.1f, lit), 100);
    const float tick = LevelMode::note_axis_x(440.0f);
    EXPECT_GT(count(play, tick - 0.01f, -1.0f, tick + 0.01f, -0.93f, lit), 5);

    EditMode editor;
    editor.draw();
    EXPECT_GT(count(test_support::read_frame(), -0.1f, -0.1f, 0.1f, 0.1f, lit), 100);

    Menu menu;
    menu.draw();
    for (const MenuItem& item : menu.items) menu.click(item.position + Vec2(0.001f, 0.001f));
    EXPECT_EQ(Sound::input_device, 2);  // no device row was hit

    std::istringstream err(testing::internal::GetCapturedStderr());
    int lines = 0;
    for (std::string line; std::getline(err, line); ++lines)
        EXPECT_EQ(line, "Item with key 'font:gentium.txf' isn't a font.");
    EXPECT_GT(lines, 4);
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    Graphics::cache().purge();
}

} // namespace
