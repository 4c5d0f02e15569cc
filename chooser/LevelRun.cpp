// SPDX-License-Identifier: GPL-3.0-or-later
#include "chooser/LevelRun.h"

#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "screen/WindowView.h"

#include <GL/gl.h>
#include <SDL/SDL.h>

#include <cstdio>
#include <vector>

LevelRun::LevelRun(const Level& level, bool has_next) : hint(level.hint), has_next(has_next)
{
    use_level(play, level);
}

void LevelRun::update(float elapsed_seconds)
{
    play.update(elapsed_seconds);
    if (finished)
        return;
    seconds += elapsed_seconds;
    if (play.all_orbs_full()) {
        finished = true;
        new_best = on_finished && on_finished(double(seconds));
    }
}

void LevelRun::handle_event(const SDL_Event& event)
{
    if (event.type != SDL_KEYDOWN) {
        return;
    }
    const SDLKey key = event.key.keysym.sym;
    if (key == SDLK_ESCAPE) {
        quit_screen(*this);
    } else if (finished && has_next && (key == SDLK_RETURN || key == SDLK_KP_ENTER)) {
        next_wanted = true;
        quit_screen(*this);
    } else if (key != SDLK_RETURN) {
        play.handle_event(event);
    }
}

std::string LevelRun::hint_line() const
{
    return seconds < hint_seconds && !finished ? hint : std::string();
}

std::string LevelRun::finish_line() const
{
    if (!finished)
        return std::string();
    char line[64];
    std::snprintf(line, sizeof line, "in %.1f s%s", double(seconds), new_best ? ", your best" : "");
    return line;
}

std::string LevelRun::finish_keys_line() const
{
    if (!finished)
        return std::string();
    return has_next ? "Return: next level    Escape: levels" : "Escape: levels";
}

std::vector<std::string> wrap_text(const Graphics::CachedFont& font, const std::string& text, float height,
                                   float width)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && font.text_width(longer, height) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

namespace {

// Text with a dark shadow, so it reads over the level.
void shadowed(const Graphics::CachedFont& font, const std::string& text, Vec2 at, float height, Vec3 color,
              float alpha)
{
    glColor4f(0.0f, 0.0f, 0.0f, 0.7f * alpha);
    font.draw_text(text, Vec2(at.x + 0.01f, at.y - 0.01f), height);
    glColor4f(color.x, color.y, color.z, alpha);
    font.draw_text(text, at, height);
}

// `text` centred across the window at height `y`.
Vec2 centred(const Graphics::CachedFont& font, const std::string& text, float height, float y)
{
    return Vec2(-0.5f * font.text_width(text, height), y);
}

} // namespace

void LevelRun::draw()
{
    play.draw();
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(Graphics::game_font);
    if (!font)
        return;
    WindowView::push();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    const std::string hint_text = hint_line();
    if (!hint_text.empty()) {
        const float left = hint_seconds - seconds;
        const float alpha = left < 1.0f ? left : 1.0f;
        const float height = 0.07f;
        const std::vector<std::string> lines = wrap_text(*font, hint_text, height, 2.0f * Graphics::aspect() - 0.3f);
        for (std::size_t i = 0; i < lines.size(); ++i)
            shadowed(*font, lines[i], centred(*font, lines[i], height, 0.88f - 0.09f * float(i)), height,
                     Vec3(1.0f, 1.0f, 0.8f), alpha);
    }
    if (finished) {
        // On a dark panel in the upper half, so it reads over any level.
        glDisable(GL_TEXTURE_2D);
        glColor4f(0.0f, 0.0f, 0.0f, 0.6f);
        glRectf(-1.1f, 0.12f, 1.1f, 0.72f);
        glEnable(GL_TEXTURE_2D);
        const std::string title = "Level complete";
        shadowed(*font, title, centred(*font, title, 0.2f, 0.45f), 0.2f, Vec3(0.6f, 1.0f, 0.6f), 1.0f);
        const std::string time = finish_line();
        shadowed(*font, time, centred(*font, time, 0.1f, 0.31f), 0.1f, Vec3(1.0f, 1.0f, 1.0f), 1.0f);
        const std::string keys = finish_keys_line();
        shadowed(*font, keys, centred(*font, keys, 0.07f, 0.18f), 0.07f, Vec3(0.8f, 0.8f, 0.8f), 1.0f);
    }

    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    WindowView::pop();
}

std::vector<KeyHelpLine> LevelRun::keys() const
{
    // The play screen's keys, but Escape leads back to the levels, and Return
    // is this screen's.
    std::vector<KeyHelpLine> lines = play.keys();
    lines.pop_back();
    lines.insert(lines.begin() + 1,
                 has_next ? KeyHelpLine{"Fill every orb to finish the level; then Return goes on to the next one",
                                        {"SDLK_RETURN", "SDLK_KP_ENTER"}}
                          : KeyHelpLine{"Fill every orb to finish the level (the last one)", {}});
    lines.push_back({"Escape: back to the levels      Alt+Escape: quit the game", {"SDLK_ESCAPE"}});
    return lines;
}
