// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the editor tests share: a sound module on a memory stream (so the
// level's update exchanges spectra quietly, as with a working device), event
// makers, and an editor whose held keys come from the test.

#include "editor/EditMode.h"
#include "sound/MemoryStream.h"
#include "sound/Sound.h"
#include "support/SoundSupport.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace editor_test {

// Opens the sound module on an in-memory stream without its thread: every
// grab finds no new window and every set is taken silently.
class QuietSound {
public:
    QuietSound()
    {
        Sound::use_stream_factory(Sound::MemoryStream::factory(tape));
        Sound::use_audio_thread = false;
        Sound::input_device = 1;
        Sound::output_device = 1;
        testing::internal::CaptureStdout();
        Sound::init();
        testing::internal::GetCapturedStdout();
    }
    ~QuietSound() { test_support::close_sound(); }
    QuietSound(const QuietSound&) = delete;
    QuietSound& operator=(const QuietSound&) = delete;

private:
    std::shared_ptr<Sound::MemoryTape> tape = std::make_shared<Sound::MemoryTape>();
};

inline SDL_Event motion(int x, int y)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = static_cast<Uint16>(x);
    e.motion.y = static_cast<Uint16>(y);
    return e;
}

inline SDL_Event button(bool down, int which = SDL_BUTTON_LEFT)
{
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = static_cast<Uint8>(which);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

inline SDL_Event key(SDLKey sym, bool down = true)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = SDL_GetModState();
    return e;
}

// An editor on the demo level, with quiet sound, held keys under the test's
// control and no modifier held.
class EditorTest : public ::testing::Test {
protected:
    QuietSound sound;
    EditMode ed;
    std::set<SDLKey> held;

    EditorTest()
    {
        SDL_SetModState(KMOD_NONE);
        ed.key_held = [this](SDLKey k) { return held.count(k) != 0; };
    }
    ~EditorTest() override { SDL_SetModState(KMOD_NONE); }

    // What a pointer motion to this level point does, without the pixel grid.
    void move_to(Vec2 p)
    {
        ed.pointer = p;
        ed.update_hover();
        ed.apply_drag();
    }
    void press() { ed.handle_event(button(true)); }
    void release() { ed.handle_event(button(false)); }
    void type(SDLKey sym) { ed.handle_event(key(sym)); }

    // An empty level to build small fixtures in.
    void clear_level()
    {
        ed.level.crystals.clear();
        ed.level.orbs.clear();
        ed.level.rods.clear();
        ed.level.paths.clear();
        ed.update_hover();
    }
    uint32_t add_crystal(Vec2 at)
    {
        ed.level.crystals.emplace_back();
        Crystal& c = ed.level.crystals.back();
        c.position = at;
        c.harmonics.push_back(Harmonic{440.0f, 1023});
        c.init();
        return static_cast<uint32_t>(ed.level.crystals.size() - 1);
    }
    uint32_t add_orb(Vec2 at, float target = 1.0f)
    {
        ed.level.orbs.emplace_back();
        Orb& o = ed.level.orbs.back();
        o.position = at;
        o.target = target;
        o.init();
        return static_cast<uint32_t>(ed.level.orbs.size() - 1);
    }
    uint32_t add_rod(Vec2 at, float rotation = 0.0f)
    {
        ed.level.rods.emplace_back();
        Rod& r = ed.level.rods.back();
        r.position = at;
        r.rotation = rotation;
        r.trip = 0.5f;
        r.init();
        return static_cast<uint32_t>(ed.level.rods.size() - 1);
    }
    uint32_t add_path(std::vector<Vec2> nodes)
    {
        ed.level.paths.emplace_back();
        ed.level.paths.back().nodes = std::move(nodes);
        ed.level.paths.back().reset();
        return static_cast<uint32_t>(ed.level.paths.size() - 1);
    }
    // Puts some energy on a path, so that a reset shows.
    void charge(uint32_t p)
    {
        for (float& v : ed.level.paths[p].values)
            v = 1.0f;
    }
    bool is_reset(uint32_t p) const
    {
        for (float v : ed.level.paths[p].values)
            if (v != 0.0f)
                return false;
        return true;
    }
};

} // namespace editor_test
