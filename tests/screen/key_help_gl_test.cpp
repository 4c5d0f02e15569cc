// SPDX-License-Identifier: GPL-3.0-or-later
// F1 on every screen: the frame loop shows the top screen's keys over it and
// F1 or Escape hides them again; until then the screen is drawn and handles
// its keys as ever. Drawn into a real window (Xvfb + Mesa) and read back.
// Set VELMORA_SHOT_DIR to keep the frames as PPM pictures.

#include "screen/Screen.h"
#include "editor/EditMode.h"
#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "graphics/KeyHelp.h"
#include "level/LevelMode.h"
#include "menu/Menu.h"
#include "mic/MicScreen.h"
#include "settings/Settings.h"
#include "sound/Sound.h"
#include "support/GlWindow.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using test_support::Frame;

SDL_Event key(SDLKey sym, SDLMod mod = KMOD_NONE)
{
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    return event;
}

std::size_t differing(const Frame& a, const Frame& b)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3)
        n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return n;
}

TEST(KeyHelpEvents, F1ShowsAndHidesEscapeOrAClickHidesNothingElseIsTaken)
{
    Layer layer;
    struct Step {
        SDL_Event event;
        bool taken;
        bool showing;
    };
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    SDL_Event release{};
    release.type = SDL_MOUSEBUTTONUP;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    const Step steps[] = {
        {key(SDLK_ESCAPE), false, false},          // the screen's Escape while nothing shows
        {key(SDLK_g), false, false},
        {click, false, false},                     // and its clicks
        {release, false, false},
        {key(SDLK_F1), true, true},
        {key(SDLK_g), false, true},                // the screen still hears its keys
        {motion, false, true},
        {key(SDLK_ESCAPE, KMOD_LALT), false, true}, // Alt+Escape still ends the game
        {click, true, false},                      // a click on the panel only hides it
        {release, true, false},
        {release, false, false},
        {key(SDLK_F1), true, true},
        {key(SDLK_ESCAPE), true, false},
        {key(SDLK_F1), true, true},
        {key(SDLK_F1), true, false},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(take_key_help_event(layer, step.event), step.taken) << int(step.event.key.keysym.sym);
        EXPECT_EQ(layer.showing_keys, step.showing) << int(step.event.key.keysym.sym);
    }
}

class KeyHelpDrawing : public test_support::GlWindow {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GlWindow::SetUp());
        Settings::current = Settings::Values();
        Sound::device_names = {"Default", "MicBus"};
    }
    void TearDown() override
    {
        Settings::current = Settings::Values();
        GlWindow::TearDown();
    }
    static void keep(const Frame& frame, const std::string& name)
    {
        if (const char* dir = std::getenv("VELMORA_SHOT_DIR"))
            test_support::write_ppm(frame, std::string(dir) + "/" + name);
    }
};

// Each screen names its own keys; the panel covers it, every line fits the
// window, and the screen drawn again afterwards is as before (the panel puts
// back the state it changed).
TEST_F(KeyHelpDrawing, EveryScreenShowsItsOwnKeysOverItself)
{
    struct Case {
        const char* name;
        std::unique_ptr<Screen> screen;
        std::vector<std::string> mentions;
    };
    Case cases[] = {
        {"menu", std::make_unique<Menu>(), {"Escape: quit the game", "Microphone"}},
        {"play", std::make_unique<LevelMode>(), {"G: the note guide", "Escape: back to the menu"}},
        {"editor", std::make_unique<EditMode>(), {"Ctrl+S", "u: undo", "r: redo", "G: the note guide", "Page Up"}},
        {"microphone", std::make_unique<MicScreen>(), {"Find my level", "Left/Right"}},
    };
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(Graphics::game_font);
    ASSERT_TRUE(font);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = c.screen->key_help();
        ASSERT_FALSE(lines.empty());
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        for (const std::string& mention : c.mentions) EXPECT_NE(all.find(mention), std::string::npos) << all;

        c.screen->draw();
        const Frame plain = test_support::read_frame();
        c.screen->draw();
        Graphics::draw_key_help(lines);
        const Frame helped = test_support::read_frame();
        keep(helped, std::string("keys-") + c.name + ".ppm");
        EXPECT_GT(differing(plain, helped), 20000u);
        c.screen->draw();
        EXPECT_EQ(differing(plain, test_support::read_frame()), 0u);
    }
}

// The real frame loop: F1 and Escape go to the panel, not to the screen,
// which still draws underneath; a second Escape is the screen's again.
TEST_F(KeyHelpDrawing, TheFrameLoopTakesF1AndEscapeWhileTheKeysShow)
{
    struct Probe : Screen {
        int frames = 0;
        std::vector<SDLKey> heard;
        std::vector<bool> showing;
        void update(float) override
        {
            ++frames;
            showing.push_back(layers.back().showing_keys);
            // Frame 1 asks for F1, 2 for g, 3 and 4 for Escape.
            SDL_Event next = key(frames == 1 ? SDLK_F1 : frames == 2 ? SDLK_g : SDLK_ESCAPE);
            if (frames <= 4) SDL_PushEvent(&next);
        }
        void handle_event(const SDL_Event& event) override
        {
            if (event.type != SDL_KEYDOWN) return;
            heard.push_back(event.key.keysym.sym);
            if (event.key.keysym.sym == SDLK_ESCAPE) quit_screen(*this);
        }
        std::vector<KeyHelpLine> keys() const override { return {{"Escape: go", {"SDLK_ESCAPE"}}}; }
    } probe;
    run_screen(probe);
    // F1 shows the keys from frame 2; g goes through to the screen; the
    // first Escape hides them (frame 4), the second ends the screen.
    EXPECT_EQ(probe.heard, (std::vector<SDLKey>{SDLK_g, SDLK_ESCAPE}));
    EXPECT_EQ(probe.showing, (std::vector<bool>{false, true, true, false, false}));
}

} // namespace
