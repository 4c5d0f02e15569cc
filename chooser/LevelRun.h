// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A level played from the chooser: the play screen with a goal. It shows
// the level's hint for a few seconds, keeps the time, and listens for the
// fact the play screen reports (every orb full); then it shows "Level
// complete" with the time, and Return asks for the next level, Escape goes
// back to the chooser.

#include "level/Level.h"
#include "level/LevelMode.h"
#include "screen/Screen.h"

#include <functional>
#include <string>
#include <vector>

namespace Graphics {
class CachedFont;
}

class LevelRun : public Screen {
public:
    // How long the hint stays, fading over its last second.
    static constexpr float hint_seconds = 6.0f;

    // `has_next`: whether Return after the finish has a level to go to.
    LevelRun(const Level& level, bool has_next);

    // Plays a frame and keeps the time until the level is finished.
    void update(float elapsed_seconds) override;
    // Escape goes back to the chooser; once finished, Return goes on to the
    // next level (when there is one); G passes to the play screen.
    void handle_event(const SDL_Event& event) override;
    void draw() override;
    // Its keys, for F1.
    std::vector<KeyHelpLine> keys() const override;

    // The lines over the level: the hint while it shows, the finish once
    // there is one (empty strings are not drawn).
    std::string hint_line() const;
    std::string finish_line() const;
    std::string finish_keys_line() const;

    LevelMode play;
    std::string hint;
    bool has_next;
    float seconds = 0.0f;          // of play, until the finish
    bool finished = false;
    bool next_wanted = false;      // Return after the finish
    bool new_best = false;         // what on_finished answered
    // Called once, at the finish, with the time it took; answers whether
    // that is the level's best.
    std::function<bool(double seconds)> on_finished;
};

// `text` broken at spaces into lines no wider than `width` at `height` (a
// word longer than that gets a line of its own).
std::vector<std::string> wrap_text(const Graphics::CachedFont& font, const std::string& text, float height,
                                   float width);
