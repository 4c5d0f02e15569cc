// SPDX-License-Identifier: GPL-3.0-or-later
#include "chooser/LevelRun.h"

#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "graphics/WindowView.h"
#include "level/Notes.h"
#include "settings/Settings.h"

#include <GL/gl.h>
#include <SDL/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// The level is kept by value so restart can load it again.
LevelRun::LevelRun(const Level& level, bool has_next)
    : level(level), hint(level.hint), solution(level.solution), has_next(has_next)
{
    use_level(play, level);
    // The lane is set up after use_level, so it gets the crystals just loaded into play.
    lane.set_level(play.crystals, solution);
}

LevelRun::~LevelRun()
{
    // Only a note from the NotePlayer still sounding (any nonzero added_output bin) needs the
    // sound module's spectrum replaced.
    const bool sounding =
        std::any_of(play.added_output.begin(), play.added_output.end(), [](float value) { return value != 0.0f; });
    if (sounding && Sound::stream_state() == Sound::StreamState::running)
        Sound::set_output_spectrum(LevelMode::output_spectrum);
}

namespace {

float total_charge(const LevelMode& play)
{
    float charge = 0.0f;
    for (const Orb& orb : play.orbs)
        charge += orb.charge;
    return charge;
}

// The lowest frequency a crystal hears, 0 for none.
float lowest_note(const Crystal& crystal)
{
    // Zero means "hears nothing", so it is skipped, and the smallest positive frequency is kept.
    float lowest = 0.0f;
    for (const Harmonic& harmonic : crystal.harmonics) {
        const float hz = harmonic.lowest_heard();
        if (hz > 0.0f && (lowest == 0.0f || hz < lowest))
            lowest = hz;
    }
    return lowest;
}

// "6 s", "2.5 s".
std::string seconds_text(float seconds)
{
    char text[32];
    // Rounded to tenths, and %g drops a trailing zero: 6.04 gives "6 s", 2.46 gives "2.5 s".
    std::snprintf(text, sizeof text, "%g s", double(std::round(seconds * 10.0f) / 10.0f));
    return text;
}

} // namespace

void LevelRun::update(float elapsed_seconds)
{
    // The NotePlayer writes this frame's notes into play.added_output before the play screen
    // updates.
    notes.update(elapsed_seconds, play.added_output);
    play.update(elapsed_seconds);
    const Sound::InputPitch pitch = Sound::input_pitch();
    // A new window number means a new pitch reading; frames between windows repeat the old
    // reading, and comparing numbers keeps the lane from hearing it twice.
    if (pitch.window != pitch_window) {
        pitch_window = pitch.window;
        lane.hear(pitch.hz);
    }
    lane.update(elapsed_seconds);
    hint_age += elapsed_seconds;
    // After the finish, sound, play and the lane go on, but the clock and the stuck help stop.
    if (finished)
        return;
    seconds += elapsed_seconds;
    const float charge = total_charge(play);
    // Any rise in total charge ends the stuck spell and lets the tune play again in the next
    // spell. A flat or falling total counts as stuck, and charge_seen is updated every frame.
    if (charge > charge_seen) {
        stuck_seconds = 0.0f;
        tune_played = false;
    } else {
        stuck_seconds += elapsed_seconds;
    }
    charge_seen = charge;
    // The tune plays once per stuck spell, at 90 s. tune_offered stays set until restart, so S
    // keeps working; a level without a solution never gets it.
    if (stuck_seconds >= stuck_tune_seconds && !tune_played && !solution.empty()) {
        tune_played = true;
        tune_offered = true;
        play_tune();
    }
    // finished stops every later pass at the return above, so on_finished runs at most once;
    // without it, record keeps its defaults (not best, kept).
    if (play.all_orbs_full()) {
        finished = true;
        notes.stop();
        if (on_finished)
            record = on_finished(double(seconds));
    }
}

// Resets every field the constructor and update change, so a restarted run behaves as a new one.
void LevelRun::restart()
{
    // As a new play screen starts: no input heard yet, nothing ringing.
    std::fill(std::begin(LevelMode::input_magnitudes), std::end(LevelMode::input_magnitudes), 0.0f);
    std::fill(std::begin(LevelMode::output_spectrum), std::end(LevelMode::output_spectrum), 0.0f);
    use_level(play, level);
    notes.stop();
    lane.trail.clear();
    seconds = 0.0f;
    hint_age = 0.0f;
    stuck_seconds = 0.0f;
    charge_seen = 0.0f;
    tune_played = false;
    tune_offered = false;
    finished = false;
    next_wanted = false;
    record = FinishRecord{};
}

void LevelRun::play_crystal_note(std::size_t index)
{
    // Keys 1-9 give indexes 0-8; an index past the level's crystals, or a crystal that hears
    // nothing, plays nothing.
    if (index >= play.crystals.size())
        return;
    const float hz = lowest_note(play.crystals[index]);
    if (hz <= 0.0f)
        return;
    // One stretch of note_seconds holding the single frequency, scaled by the gain the current
    // sensitivity setting gives.
    notes.play({Stretch{note_seconds, {hz}}}, play.crystals, Settings::input_gain(Settings::current.sensitivity_db));
}

void LevelRun::play_tune()
{
    if (!solution.empty())
        notes.play(solution, play.crystals, Settings::input_gain(Settings::current.sensitivity_db));
}

void LevelRun::handle_event(const SDL_Event& event)
{
    // Only key presses are handled; releases and other events never reach play.
    if (event.type != SDL_KEYDOWN) {
        return;
    }
    const SDLKey key = event.key.keysym.sym;
    // Escape is checked first, then Return. Return before the finish, or on the last level, falls
    // through to the final branch, which swallows it, and keys 1-9 never reach play either.
    if (key == SDLK_ESCAPE) {
        quit_screen(*this);
    } else if (finished && has_next && (key == SDLK_RETURN || key == SDLK_KP_ENTER)) {
        // Set before quitting, so the caller can tell Return from Escape.
        next_wanted = true;
        quit_screen(*this);
    } else if (key == SDLK_h) {
        hint_age = 0.0f;
    } else if (key == SDLK_r) {
        restart();
    } else if (key == SDLK_p) {
        Settings::toggle_pitch_lane();
    } else if (key == SDLK_s) {
        // S does nothing until the stuck help has played the tune once.
        if (tune_offered)
            play_tune();
    } else if (key >= SDLK_1 && key <= SDLK_9) {
        play_crystal_note(std::size_t(key - SDLK_1));
    } else if (key != SDLK_RETURN) {
        play.handle_event(event);
    }
}

std::string LevelRun::hint_line() const
{
    // Shown while hint_age is under hint_seconds; H sets hint_age back to 0 to show it again.
    return hint_age < hint_seconds && !finished ? hint : std::string();
}

std::string LevelRun::finish_line() const
{
    if (!finished)
        return std::string();
    char line[96];
    // For example 12.34 s, best and kept gives "in 12.3 s, your best".
    std::snprintf(line, sizeof line, "in %.1f s%s%s", double(seconds), record.best ? ", your best" : "",
                  record.kept ? "" : " (not saved: see the console)");
    return line;
}

std::string LevelRun::finish_keys_line() const
{
    if (!finished)
        return std::string();
    // With the default next_words: "Return: next level    Escape: levels".
    return has_next ? "Return: " + next_words + "    Escape: levels" : "Escape: levels";
}

std::string LevelRun::notes_line() const
{
    std::string line;
    if (!solution.empty()) {
        for (const Stretch& stretch : solution) {
            std::string names;
            for (std::size_t n = 0; n < stretch.notes.size(); ++n) {
                const std::string name = nearest_note(stretch.notes[n]).name;
                // The first name stands alone, the last is joined by " with ", the rest by ", ":
                // three notes A, C, E read "A, C with E".
                names += (n == 0 ? "" : n + 1 == stretch.notes.size() ? " with " : ", ") + name;
            }
            // A stretch without notes is a rest, so {A for 2 s}, {none for 1 s} reads "Sing A for
            // 2 s, then rest 1 s".
            line += (line.empty() ? "" : ", then ") +
                    (names.empty() ? "rest " + seconds_text(stretch.seconds)
                                   : names + " for " + seconds_text(stretch.seconds));
        }
        return "Sing " + line;
    }
    // Without a solution, crystals are numbered from 1 like keys 1-9. A crystal that hears nothing
    // is left out but keeps its number, and the line is empty when none hears anything.
    for (std::size_t c = 0; c < play.crystals.size(); ++c) {
        const float hz = lowest_note(play.crystals[c]);
        if (hz > 0.0f)
            line += (line.empty() ? "" : ", ") + std::to_string(c + 1) + ": " + nearest_note(hz).name;
    }
    return line.empty() ? line : "The crystals' notes are " + line + " (keys 1-9 play them)";
}

std::string LevelRun::stuck_line() const
{
    // Shown from 45 s without progress.
    if (finished || stuck_seconds < stuck_notes_seconds)
        return std::string();
    const std::string named = notes_line();
    // Before the tune has played only the names show; afterwards the ending depends on whether the
    // tune is still sounding.
    if (!tune_offered || named.empty())
        return named;
    return named + (notes.playing() ? ". Listen: this is the tune (S plays it again)" : ". S plays the tune again");
}

float LevelRun::ring_share(float response)
{
    // The negated test also catches NaN.
    if (!(response > 0.0f))
        return 0.0f;
    // A response exactly at lighting_response gives 0 dB short below, so it also returns 1.
    if (response > Crystal::lighting_response)
        return 1.0f;
    // At a quarter of lighting_response the crystal is about 12.04 dB short, so the share is
    // max(0, 1 − 12.04/12) = 0; at half, about 6.02 dB short, it is about 0.5.
    const float short_db = 20.0f * std::log10(Crystal::lighting_response / response);
    return std::max(0.0f, 1.0f - short_db / ring_span_db);
}

namespace {

// Text with a dark shadow, so it reads over the level.
void shadowed(const Graphics::CachedFont& font, const std::string& text, Vec2 at, float height, Vec3 color,
              float alpha)
{
    // The shadow sits 0.01 right and below, at 0.7 of the text's alpha.
    glColor4f(0.0f, 0.0f, 0.0f, 0.7f * alpha);
    font.draw_text(text, Vec2(at.x + 0.01f, at.y - 0.01f), height);
    glColor4f(color.x, color.y, color.z, alpha);
    font.draw_text(text, at, height);
}

// `text` centred across the window at height `y`.
Vec2 centred(const Graphics::CachedFont& font, const std::string& text, float height, float y)
{
    // Half the width to the left of x 0 centres the text.
    return Vec2(-0.5f * font.text_width(text, height), y);
}

} // namespace

void LevelRun::draw()
{
    play.draw();
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(Graphics::game_font);
    // Without the font only the level is drawn, with no overlay.
    if (!font)
        return;
    WindowView::push();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    draw_rings(*font);
    if (Settings::current.pitch_lane) {
        lane.draw(*font);
        // lane.draw may leave texturing off, so it is enabled again for the text below.
        glEnable(GL_TEXTURE_2D);
    }

    float top = 0.88f;
    const float width = 2.0f * Graphics::aspect() - 0.3f;
    const std::string hint_text = hint_line();
    if (!hint_text.empty()) {
        const float left = hint_seconds - hint_age;
        // Fades over the last second: at hint_age 5.5, left is 0.5 and so is alpha.
        const float alpha = left < 1.0f ? left : 1.0f;
        const float height = 0.07f;
        for (const std::string& line : Graphics::wrap_text(*font, hint_text, height, width)) {
            shadowed(*font, line, centred(*font, line, height, top), height, Vec3(1.0f, 1.0f, 0.8f), alpha);
            top -= 0.09f;
        }
    }
    const std::string stuck_text = stuck_line();
    if (!stuck_text.empty()) {
        const float height = 0.065f;
        for (const std::string& line : Graphics::wrap_text(*font, stuck_text, height, width)) {
            shadowed(*font, line, centred(*font, line, height, top), height, Vec3(0.7f, 0.9f, 1.0f), 1.0f);
            top -= 0.08f;
        }
    }
    if (finished) {
        // On a dark panel in the upper half, so it reads over any level.
        glDisable(GL_TEXTURE_2D);
        glColor4f(0.0f, 0.0f, 0.0f, 0.6f);
        // With a finish_note the panel reaches down to 0.02 to take its line at 0.06.
        glRectf(-1.1f, finish_note.empty() ? 0.12f : 0.02f, 1.1f, 0.72f);
        glEnable(GL_TEXTURE_2D);
        const std::string title = "Level complete";
        shadowed(*font, title, centred(*font, title, 0.2f, 0.45f), 0.2f, Vec3(0.6f, 1.0f, 0.6f), 1.0f);
        const std::string time = finish_line();
        shadowed(*font, time, centred(*font, time, 0.1f, 0.31f), 0.1f, Vec3(1.0f, 1.0f, 1.0f), 1.0f);
        const std::string keys = finish_keys_line();
        shadowed(*font, keys, centred(*font, keys, 0.07f, 0.18f), 0.07f, Vec3(0.8f, 0.8f, 0.8f), 1.0f);
        if (!finish_note.empty())
            shadowed(*font, finish_note, centred(*font, finish_note, 0.07f, 0.06f), 0.07f, Vec3(1.0f, 0.9f, 0.5f),
                     1.0f);
    }

    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    WindowView::pop();
}

// Beside each crystal its number (the key that plays its note) and a ring
// that closes as the crystal comes to light: a note it does not hear shows
// no ring, one sung too quietly a ring still open.
void LevelRun::draw_rings(const Graphics::CachedFont& font) const
{
    constexpr float two_pi = 6.2831855f;
    constexpr int segments = 48;
    // Radius and positions are divided by camera.z, the same way, so the rings keep their place
    // and size relative to the crystals.
    const float radius = 1.6f / play.camera.z;
    for (std::size_t c = 0; c < play.crystals.size(); ++c) {
        const Crystal& crystal = play.crystals[c];
        const Vec2 at((crystal.position.x - play.camera.x) / play.camera.z,
                      (crystal.position.y - play.camera.y) / play.camera.z);
        const Vec3 color = crystal.color * 0.6f + Vec3(0.4f, 0.4f, 0.4f);
        // Only the first nine crystals get a number, one for each key 1-9.
        if (c < 9) {
            glEnable(GL_TEXTURE_2D);
            const std::string number = std::to_string(c + 1);
            shadowed(font, number, Vec2(at.x - radius - 0.05f, at.y + radius - 0.05f), 0.05f, color, 0.8f);
        }
        float share = ring_share(crystal.response);
        const float sung = lane.trail.empty() ? 0.0f : lane.trail.back().hz;
        // A sung pitch the lane says cannot light crystal c hides its partial ring; a lit crystal
        // (share 1) and silence (no trail, or 0 Hz) are not affected.
        if (share < 1.0f && sung > 0.0f && !lane.may_light(c, sung))
            share = 0.0f;
        if (share <= 0.0f)
            continue;
        glDisable(GL_TEXTURE_2D);
        glLineWidth(share >= 1.0f ? 4.0f : 3.0f);
        glColor4f(color.x, color.y, color.z, share >= 1.0f ? 1.0f : 0.85f);
        // From the top, clockwise.
        glBegin(GL_LINE_STRIP);
        // At least one segment, so any share above 0 shows something: share 0.5 draws 24 of 48
        // segments, a half ring. At angle 0, sin is 0 and cos is 1, the top, and x grows as the
        // angle does.
        const int shown = std::max(1, int(std::lround(share * segments)));
        for (int i = 0; i <= shown; ++i) {
            const float a = two_pi * float(i) / float(segments);
            glVertex2f(at.x + radius * std::sin(a), at.y + radius * std::cos(a));
        }
        glEnd();
        glLineWidth(1.0f);
    }
    // Texturing is left on for the text that draw puts over the level next.
    glEnable(GL_TEXTURE_2D);
}

std::vector<KeyHelpLine> LevelRun::keys() const
{
    // The play screen's keys, but Escape leads back to the levels, and Return
    // is this screen's.
    std::vector<KeyHelpLine> lines = play.keys();
    // The play screen's last line is removed; the Escape line pushed at the end takes its place.
    lines.pop_back();
    // These four lines go in after the play screen's first line, in order.
    lines.insert(lines.begin() + 1,
                 has_next ? KeyHelpLine{"Fill every orb to finish the level; then Return goes on to the next one",
                                        {"SDLK_RETURN", "SDLK_KP_ENTER"}}
                          : KeyHelpLine{"Fill every orb to finish the level (the last one)", {}});
    lines.insert(lines.begin() + 2, {"1-9: hear that crystal's note      H: the hint again      R: start afresh",
                                     {"SDLK_1", "SDLK_9", "SDLK_h", "SDLK_r"}});
    lines.insert(lines.begin() + 3,
                 {"Stuck a while: the notes are named, later the tune plays (S: again)", {"SDLK_s"}});
    lines.insert(lines.begin() + 4, {"P: the pitch lane (the note you sing against the crystals' notes)", {"SDLK_p"}});
    lines.push_back({"Escape: back to the levels      Alt+Escape: quit the game", {"SDLK_ESCAPE"}});
    return lines;
}
