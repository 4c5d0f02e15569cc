// SPDX-License-Identifier: GPL-3.0-or-later
// Menu clicks in a real window (Xvfb + Mesa) with the game's font: hits on
// the exact edges of a text's box, labels that do nothing, a wheel step over
// Play running the play screen, Edit running the editor, and a device pick
// by mouse restarting the stream and rebuilding the list. And the menu's
// frames, whose texts come back from a picture of their first drawing, are
// what a menu drawing everything afresh draws, whatever changes.

#include "editor/EditMode.h"
#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "menu/Menu.h"
#include "mic/MicScreen.h"
#include "screen/Screen.h"
#include "sound/MemoryStream.h"
#include "sound/Sound.h"
#include "support/GlWindow.h"
#include "support/SoundSupport.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const float A = 800.0f / 600.0f;

// Texts of the items whose action fired, in order.
std::vector<std::string> fired;

void record(Menu&, const MenuItem& item)
{
    fired.push_back(item.text);
}

class MenuClicks : public test_support::GlWindow {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GlWindow::SetUp());
        Sound::device_names = {"Alpha", "Beta", "Gamma"};
        Sound::input_device = 1;
        Sound::output_device = 1;
        Sound::audio_broken = false;
        Sound::use_audio_thread = false;
        fired.clear();
    }
    void TearDown() override
    {
        test_support::close_sound();
        layers.clear();
        GlWindow::TearDown();
    }

    static float width(const MenuItem& item)
    {
        return Graphics::get_font("gentium.txf")->text_width(item.text, item.height);
    }
    // `placed` overlaps no other item of the menu, and stands clear of the
    // spectrum graph.
    static void expect_clear(const Menu& menu, const MenuItem& placed)
    {
        const float left = placed.position.x, right = left + width(placed);
        const float bottom = placed.position.y, top = bottom + placed.height;
        for (const MenuItem& item : menu.items) {
            if (&item == &placed) continue;
            const bool apart = item.position.x + width(item) < left || right < item.position.x ||
                               item.position.y + item.height < bottom || top < item.position.y;
            EXPECT_TRUE(apart) << item.text << " overlaps the " << placed.text << " item";
        }
        EXPECT_GT(left, 0.1f) << placed.text << " is over the spectrum graph";
    }
    static const MenuItem& item_named(const Menu& menu, const std::string& text)
    {
        for (const MenuItem& item : menu.items)
            if (item.text == text) return item;
        ADD_FAILURE() << "no item " << text;
        static MenuItem none;
        return none;
    }
    // The window pixel at the middle of the item's text.
    static SDL_Event press_on(const MenuItem& item, Uint8 button)
    {
        const float x = item.position.x + width(item) / 2;
        const float y = item.position.y + item.height / 2;
        SDL_Event event{};
        event.type = SDL_MOUSEBUTTONDOWN;
        event.button.button = button;
        event.button.state = SDL_PRESSED;
        event.button.x = Uint16(std::lround((x + A) / (2 * A) * 800));
        event.button.y = Uint16(std::lround((1 - y) / 2 * 600));
        return event;
    }
    static void replace_actions(Menu& menu)
    {
        for (MenuItem& item : menu.items)
            if (item.action) item.action = record;
    }
    static void queue_escape()
    {
        SDL_Event escape{};
        escape.type = SDL_KEYDOWN;
        escape.key.state = SDL_PRESSED;
        escape.key.keysym.sym = SDLK_ESCAPE;
        ASSERT_EQ(SDL_PushEvent(&escape), 0);
    }
};

TEST_F(MenuClicks, EdgesOfTheBoxHitOutsideMissesLabelsDoNothing)
{
    Menu menu;
    replace_actions(menu);
    const MenuItem& play_item = item_named(menu, "Play");
    const float w = width(play_item);
    ASSERT_GT(w, 0.1f) << "the font did not load";
    const float left = play_item.position.x, right = left + w;
    const float bottom = play_item.position.y, top = bottom + play_item.height;
    auto out = [](float v, float dir) { return std::nextafter(v, dir); };

    struct Case {
        const char* what;
        Vec2 point;
        std::vector<std::string> fired;
    } cases[] = {
        {"bottom-left corner", {left, bottom}, {"Play"}},
        {"top-right corner", {right, top}, {"Play"}},
        {"left edge", {left, (bottom + top) / 2}, {"Play"}},
        {"right edge", {right, (bottom + top) / 2}, {"Play"}},
        {"just left", {out(left, -10), (bottom + top) / 2}, {}},
        {"just right", {out(right, 10), (bottom + top) / 2}, {}},
        {"just below", {(left + right) / 2, out(bottom, -10)}, {}},
        {"just above", {(left + right) / 2, out(top, 10)}, {}},
        {"title", {-0.8f, 0.7f}, {}},
        {"tagline", {-0.85f, 0.6f}, {}},
        {"credits", {-A + 0.05f, -0.95f}, {}},
        {"between the lists", {-0.05f, -0.1f}, {}},
        {"an input entry", {0.1f - A + 0.01f, -0.14f + 0.035f}, {"Beta"}},
        {"an output entry", {0.01f, -0.21f + 0.035f}, {"Gamma"}},
    };
    for (const Case& c : cases) {
        fired.clear();
        menu.click(c.point);
        EXPECT_EQ(fired, c.fired) << c.what;
    }
}

// The game's own texts (not device names, which can be anything) stay
// inside the window.
TEST_F(MenuClicks, OwnTextsFitTheWindow)
{
    for (bool broken : {false, true}) {
        Sound::audio_broken = broken;
        Menu menu;
        for (const MenuItem& item : menu.items) {
            if (item.action == Menu::select_input || item.action == Menu::select_output) continue;
            EXPECT_GE(item.position.x, -A) << item.text;
            EXPECT_LE(item.position.x + width(item), A) << item.text;
            EXPECT_GE(item.position.y, -1.0f) << item.text;
            EXPECT_LE(item.position.y + item.height, 1.0f) << item.text;
        }
    }
}

// The microphone's item sits where no other item is, whatever the device
// lists, and clear of the spectrum graph; without working audio it is not
// offered.
TEST_F(MenuClicks, TheMicrophoneItemOverlapsNothing)
{
    std::vector<std::string> many;
    for (int k = 1; k <= 16; ++k) many.push_back("A rather long device name, number " + std::to_string(k));
    for (const std::vector<std::string>& devices : {std::vector<std::string>{}, Sound::device_names, many}) {
        for (bool broken : {false, true}) {
            Sound::device_names = devices;
            Sound::audio_broken = broken;
            Menu menu;
            if (broken) {
                // Like Play and Edit: the player picks working devices first.
                for (const MenuItem& item : menu.items) EXPECT_NE(item.text, "Microphone");
                continue;
            }
            const MenuItem& mic = item_named(menu, "Microphone");
            EXPECT_EQ(mic.action, Menu::microphone);
            expect_clear(menu, mic);
        }
    }
}

// "Levels" is there only when the entry hands the menu a chooser and the
// audio works, and then it sits where no other item is and opens it.
TEST_F(MenuClicks, TheLevelsItemIsThereWhenHandedAChooserAndOverlapsNothing)
{
    {
        Menu plain;
        for (const MenuItem& item : plain.items) EXPECT_NE(item.text, "Levels");
    }
    std::vector<std::string> many;
    for (int k = 1; k <= 16; ++k) many.push_back("A rather long device name, number " + std::to_string(k));
    for (const std::vector<std::string>& devices : {std::vector<std::string>{}, Sound::device_names, many}) {
        for (bool broken : {false, true}) {
            Sound::device_names = devices;
            Sound::audio_broken = broken;
            Menu menu;
            int opened = 0;
            menu.screens.levels = [&opened](Menu&) { ++opened; };
            menu.layout();
            if (broken) {
                // A level would hear nothing and print a line every frame.
                for (const MenuItem& item : menu.items) EXPECT_NE(item.text, "Levels");
                continue;
            }
            const MenuItem& levels = item_named(menu, "Levels");
            EXPECT_EQ(levels.action, Menu::levels);
            expect_clear(menu, levels);
            menu.handle_event(press_on(levels, SDL_BUTTON_LEFT));
            EXPECT_EQ(opened, 1);
        }
    }
}

TEST_F(MenuClicks, TheWarningIsALabel)
{
    Sound::audio_broken = true;
    Menu menu;
    replace_actions(menu);
    const MenuItem& warning = item_named(menu, "AUDIO BROKEN! Please select different devices");
    const std::size_t count = menu.items.size();
    menu.handle_event(press_on(warning, SDL_BUTTON_LEFT));
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(menu.items.size(), count);
}

// Wheel steps arrive as button presses: one over Play runs the play screen
// until its Escape, then the menu carries on with the same items.
TEST_F(MenuClicks, ButtonsRunTheirScreenUntilEscape)
{
    struct Case {
        const char* button_text;
        Uint8 button;
    } cases[] = {{"Play", SDL_BUTTON_WHEELUP},
                 {"Play", SDL_BUTTON_LEFT},
                 {"Edit", SDL_BUTTON_RIGHT},
                 {"Microphone", SDL_BUTTON_LEFT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button_text) + " button " + std::to_string(c.button));
        Menu menu;
        // What the game's entry hands every menu.
        menu.screens.edit = [](Menu& m) { EditMode::run(m.level, m.level_file); };
        menu.screens.microphone = [](Menu&) { MicScreen::run(); };
        layers.push_back(Layer{&menu, false});
        const std::size_t count = menu.items.size();
        queue_escape();

        // Without a stream the screen's spectrum exchange says so once per
        // frame: proof that it ran frames.
        CaptureStdout();
        menu.handle_event(press_on(item_named(menu, c.button_text), c.button));
        const std::string out = GetCapturedStdout();
        EXPECT_NE(out.find("Trying to grab buffer without working audio."), std::string::npos) << out;

        ASSERT_EQ(layers.size(), 1u);
        EXPECT_EQ(layers.back().screen, &menu);
        EXPECT_FALSE(layers.back().quit);
        EXPECT_EQ(menu.items.size(), count);
        SDL_Event left;
        EXPECT_EQ(SDL_PeepEvents(&left, 1, SDL_PEEKEVENT, SDL_ALLEVENTS), 0) << "the Escape was not taken";
        layers.clear();
    }
}

TEST_F(MenuClicks, ClickingADeviceRestartsTheStreamAndMovesTheMark)
{
    auto tape = std::make_shared<Sound::MemoryTape>();
    Sound::MemoryStream::Options options;
    options.devices = Sound::device_names;
    Sound::use_stream_factory(Sound::MemoryStream::factory(tape, options));
    CaptureStdout();
    Sound::init();
    GetCapturedStdout();
    ASSERT_FALSE(Sound::audio_broken);

    Menu menu;
    const std::size_t gamma_input = 3 + 2;  // after title, tagline, credits
    ASSERT_EQ(menu.items[gamma_input].text, "Gamma");
    CaptureStdout();
    menu.handle_event(press_on(menu.items[gamma_input], SDL_BUTTON_LEFT));
    const std::string out = GetCapturedStdout();

    EXPECT_EQ(out, "Deinit-ing sound.\nWaiting for thread to die.\nClosing audio device.\n");
    EXPECT_EQ(Sound::input_device, 3);
    EXPECT_EQ(Sound::output_device, 1);
    EXPECT_EQ(Sound::stream_state(), Sound::StreamState::running);
    std::vector<std::string> texts;
    for (const MenuItem& item : menu.items) texts.push_back(item.text);
    const std::vector<std::string> want = {"Velmora", menu_tagline, menu_credits, "Alpha", "Beta", "in> Gamma <in",
                                           "out> Alpha <out", "Beta", "Gamma", "Play", "Edit", "Microphone"};
    EXPECT_EQ(texts, want);
}

// Pixels where two frames differ.
int differences(const test_support::Frame& a, const test_support::Frame& b)
{
    int n = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3)
        n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return n;
}

TEST_F(MenuClicks, FramesFromThePictureAreWhatDrawingAfreshGives)
{
    Menu menu(Menu::Devices::as_listed);
    // A menu built now draws everything itself: the reference.
    auto afresh = [&menu] {
        Menu fresh(Menu::Devices::as_listed);
        fresh.items = menu.items;
        fresh.freqs = menu.freqs;
        fresh.draw();
        return test_support::read_frame();
    };
    auto spectrum = [&menu](float peak) {
        for (std::size_t i = 0; i < menu.freqs.size(); ++i)
            menu.freqs[i] = peak * std::exp(-0.001f * float((i - 300) * (i - 300))) + 0.01f * float(i % 7);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Step> steps = {
        {"the first frame", [] {}},
        {"the graph moves", [&] { spectrum(0.6f); }},
        {"it moves again", [&] { spectrum(0.3f); }},
        {"another input device is picked", [&] { Sound::input_device = 2; menu.layout(); }},
        {"an item is recoloured", [&] { menu.items[0].color = Vec3(0.2f, 0.9f, 0.4f); }},
        {"an item moves", [&] { menu.items[1].position.y -= 0.01f; }},
        {"the audio breaks", [&] { Sound::audio_broken = true; menu.layout(); }},
        {"it works again", [&] { Sound::audio_broken = false; menu.layout(); }},
    };
    test_support::Frame previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Twice: the second frame surely comes from the picture.
        menu.draw();
        menu.draw();
        const test_support::Frame frame = test_support::read_frame();
        EXPECT_EQ(differences(frame, afresh()), 0);
        if (&step != &steps.front()) {
            EXPECT_GT(differences(frame, previous), 0) << "the change should show";
        }
        previous = frame;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
