// SPDX-License-Identifier: GPL-3.0-or-later
#include "chooser/LevelChooser.h"

#include "base/DataPath.h"
#include "base/Files.h"
#include "base/UserPaths.h"
#include "chooser/LevelRun.h"
#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "graphics/WindowView.h"
#include "level/Notes.h"
#include "level/Transpose.h"
#include "settings/Settings.h"

#include <GL/gl.h>
#include <SDL/SDL.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

namespace {

// Window units. slot_y(s) = list_top - row_step * s puts slot 2's top at 0.62 - 0.19 = 0.43. Each
// row's text is row_height tall, leaving 0.025 between rows.
constexpr float row_height = 0.07f;
constexpr float row_step = 0.095f;
constexpr float list_top = 0.62f;

} // namespace

// Progress is loaded before refresh() and choose() because first_unfinished() consults it.
// refresh() must fill `entries` before choose() clamps against them.
LevelChooser::LevelChooser(Folders folders, Editor editor) : folders(std::move(folders)), editor(std::move(editor))
{
    const ProgressFile::Loaded loaded = ProgressFile::load(this->folders.progress);
    progress = loaded.progress;
    progress_writable = loaded.writable;
    refresh();
    choose(first_unfinished());
}

LevelChooser::Folders LevelChooser::player_folders()
{
    return Folders{shipped_levels_folder(Data::folders()), UserPaths::levels_folder(), UserPaths::progress_file()};
}

void LevelChooser::run(Editor editor, FindVoice find_voice)
{
    // On the heap: a chooser holds every level it lists.
    std::unique_ptr<LevelChooser> chooser = std::make_unique<LevelChooser>(player_folders(), std::move(editor));
    // Set after construction, because the constructor takes only the folders and the editor.
    chooser->find_voice = std::move(find_voice);
    run_screen(*chooser);
}

void LevelChooser::refresh()
{
    // The chosen name is remembered before relisting; it is empty when nothing valid is chosen,
    // such as on the first call with no entries yet.
    const std::string was = chosen < entries.size() ? entries[chosen].name : std::string();
    entries = list_levels(folders.shipped, folders.own);
    // Falls back to entry 0 when the old name is gone. If a name appears twice, the last match
    // wins.
    std::size_t again = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == was)
            again = i;
    choose(again);
}

void LevelChooser::choose(std::size_t index)
{
    // Clamps: an empty list gives 0, and an index past the end gives the last entry. This is why
    // Down on the last entry stays there. The list's count is updated before show() so it scrolls
    // against the current size.
    chosen = entries.empty() ? 0 : index < entries.size() ? index : entries.size() - 1;
    list.count = entries.size();
    list.show(chosen);
}

void LevelChooser::scroll(long steps)
{
    // The count is refreshed here too, since `entries` may have changed since the last choose().
    list.count = entries.size();
    list.scroll(steps);
    // When every entry fits nothing scrolls, so the choice needs no correction.
    if (list.fits()) return;
    // The chosen level stays on screen, so Return never plays one out of view.
    if (chosen < list.first)
        chosen = list.first;
    else if (chosen >= list.first + ListWindow::scrolled_rows)
        chosen = list.first + ListWindow::scrolled_rows - 1;
}

std::vector<LevelChooser::Shown> LevelChooser::shown_slots() const
{
    using What = Shown::What;
    std::vector<Shown> slots;
    // When scrolling, the top and bottom slots are kept for the "more" rows. A placeholder holds
    // the place when there is nothing more that way, so entry slots keep their positions.
    if (!list.fits()) slots.push_back(Shown{list.above() > 0 ? What::more_above : What::nothing, 0});
    for (std::size_t i = list.first; i < list.first + list.shown(); ++i) slots.push_back(Shown::of_entry(i));
    if (!list.fits()) slots.push_back(Shown{list.below() > 0 ? What::more_below : What::nothing, 0});
    return slots;
}

std::string LevelChooser::title_of(const Shown& shown) const
{
    switch (shown.what) {
    case Shown::What::entry: return entry_title(shown.entry);
    case Shown::What::more_above: return list.above_text();
    case Shown::What::more_below: return list.below_text();
    case Shown::What::nothing: break;
    }
    return std::string();
}

std::string LevelChooser::entry_title(std::size_t index) const
{
    if (index >= entries.size()) return std::string();
    const LevelEntry& entry = entries[index];
    // An entry whose level failed to load still lists, with a note saying so.
    return entry.shown_title() + (entry.level ? "" : "  (cannot be read)");
}

std::string LevelChooser::entry_number(std::size_t index) const
{
    // Entry numbers are shown 1-based.
    return index < entries.size() ? std::to_string(index + 1) : std::string();
}

std::string LevelChooser::entry_mark(std::size_t index) const
{
    if (index >= entries.size()) return std::string();
    // A mark is only given once the progress holds a best time for this level's name.
    const std::optional<double> best = progress.best_of(entries[index].name);
    if (!best)
        return std::string();
    char mark[48];
    // snprintf truncates to the 48-byte buffer if the text is longer.
    std::snprintf(mark, sizeof mark, "done   best %.1f s", *best);
    return mark;
}

float LevelChooser::slot_y(std::size_t slot)
{
    return list_top - row_step * float(slot);
}

LevelChooser::Shown LevelChooser::shown_at(const Vec2& point) const
{
    const float aspect = Graphics::aspect();
    // The horizontal bounds match the chosen band drawn in draw().
    if (point.x < 0.2f - aspect || point.x > aspect - 0.2f) return Shown{};
    const std::vector<Shown> slots = shown_slots();
    for (std::size_t s = 0; s < slots.size(); ++s)
        if (point.y >= slot_y(s) - 0.01f && point.y <= slot_y(s) + row_height + 0.015f) return slots[s];
    return Shown{};
}

FinishRecord LevelChooser::record_finish(const std::string& name, double seconds)
{
    FinishRecord record;
    // The time is recorded in memory first. The branches below only decide whether it also reaches
    // the file.
    record.best = progress.finished(name, seconds);
    std::printf("Level complete: %s in %.1f s%s\n", name.c_str(), seconds, record.best ? ", a best time" : "");
    std::fflush(stdout);
    // Each reason a finish cannot be kept sets kept to false. Only the last branch writes, and its
    // result decides kept.
    if (!ProgressFile::valid_name(name)) {
        std::cerr << "velmora: progress of " << name
                  << " is not kept: its file name cannot be written down; rename the level's file" << std::endl;
        record.kept = false;
    } else if (!progress_writable) {
        // Said once when the file was read.
        record.kept = false;
    } else if (folders.progress.empty()) {
        std::cerr << "velmora: progress is not kept: neither XDG_DATA_HOME nor HOME is a full path" << std::endl;
        record.kept = false;
    } else {
        record.kept = ProgressFile::save(folders.progress, progress);
    }
    return record;
}

Level LevelChooser::played_level(std::size_t index, bool own_pitch, int& semitones) const
{
    // Precondition: the entry's level must have loaded, since it is dereferenced unchecked.
    const Level& level = *entries[index].level;
    const Settings::Range& range = Settings::current.range;
    // Gives 0 semitones with own_pitch or without a saved range, so the level plays as written.
    semitones = own_pitch || !range.known()
                    ? 0
                    : Transpose::semitones_into(level, float(range.low_hz), float(range.high_hz));
    return Transpose::moved(level, semitones);
}

namespace {

// "an octave down", "3 semitones up", "2 octaves down", "not moved".
std::string how_far(int semitones)
{
    // Examples: -12 gives "an octave down", 24 gives "2 octaves up", 13 gives "13 semitones up", 1
    // gives "1 semitone up".
    if (semitones == 0)
        return "not moved";
    const int size = semitones < 0 ? -semitones : semitones;
    const std::string way = semitones < 0 ? " down" : " up";
    if (size % 12 == 0)
        return (size == 12 ? std::string("an octave") : std::to_string(size / 12) + " octaves") + way;
    return std::to_string(size) + (size == 1 ? " semitone" : " semitones") + way;
}

} // namespace

std::string LevelChooser::notes_line(std::size_t index) const
{
    // Empty without a range, past the list, or for an unreadable entry; played_level would
    // dereference a null level.
    if (!Settings::current.range.known() || index >= entries.size() || !entries[index].level)
        return std::string();
    int semitones = 0;
    // own_pitch is false here, so the notes listed are the moved ones the player will sing.
    const Level level = played_level(index, false, semitones);
    // Each note once, in the order it is first sung.
    std::vector<std::string> names;
    for (float hz : Transpose::sung_notes(level)) {
        const std::string name = nearest_note(hz).name;
        // Notes that round to the same name are listed once, and notes with no name are skipped.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    if (names.empty())
        return std::string();
    std::string line = "Your notes:";
    for (const std::string& name : names)
        line += " " + name;
    return line + " (" + how_far(semitones) + ")";
}

void LevelChooser::play(std::size_t index, bool own_pitch)
{
    // Each pass plays one level. The loop ends when the player does not ask for the next one, or
    // when after.next is none, since none is larger than any index. own_pitch carries through the
    // whole chain.
    while (index < entries.size()) {
        // Chosen first, so the chooser shows the last level played when control returns.
        choose(index);
        const LevelEntry& entry = entries[index];
        if (!entry.level) {
            notice = entry.fault;
            return;
        }
        notice.clear();
        // Worked out before the run, while the progress does not yet hold this finish;
        // after_finishing excludes this entry from its count anyway.
        const After after = after_finishing(index);
        int semitones = 0;
        std::unique_ptr<LevelRun> run =
            std::make_unique<LevelRun>(played_level(index, own_pitch, semitones), after.next != none);
        run->next_words = after.words;
        run->finish_note = after.note;
        // The name is copied into the lambda rather than read through `entry`.
        const std::string name = entry.name;
        run->on_finished = [this, name](double seconds) { return record_finish(name, seconds); };
        run_screen(*run);
        if (!run->next_wanted)
            return;
        index = after.next;
    }
}

std::size_t LevelChooser::first_unfinished() const
{
    // Skips unreadable entries. Returns 0 when every readable level is finished or none loaded.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].level && !progress.best_of(entries[i].name))
            return i;
    return 0;
}

LevelChooser::After LevelChooser::after_finishing(std::size_t index) const
{
    After after;
    if (index >= entries.size())
        return after;
    // Shipped entries come first, so the last shipped entry is one at the end of the list or
    // followed by an own level.
    const bool last_shipped = entries[index].shipped && (index + 1 == entries.size() || !entries[index + 1].shipped);
    if (!last_shipped) {
        // The entry at the very end of the list gets After{} with next = none.
        if (index + 1 < entries.size())
            after = After{index + 1, "next level", ""};
        return after;
    }
    std::size_t to_do = 0, first = none;
    // Counts the unfinished readable shipped levels other than this one. For example, with 5
    // shipped, index 4 and entries 1 and 3 unfinished, to_do = 2 and first = 1, giving "level 2,
    // not yet done" and "...; 2 are still to do".
    for (std::size_t i = 0; i < entries.size() && entries[i].shipped; ++i)
        if (i != index && entries[i].level && !progress.best_of(entries[i].name)) {
            ++to_do;
            if (first == none)
                first = i;
        }
    if (to_do > 0) {
        after.next = first;
        after.words = "level " + std::to_string(first + 1) + ", not yet done";
        after.note = "The last level; " + std::to_string(to_do) + (to_do == 1 ? " is" : " are") + " still to do";
    } else {
        after.note = "All the game's levels are done!";
        if (index + 1 < entries.size()) {
            after.next = index + 1;
            after.words = "your own levels";
        }
    }
    return after;
}

void LevelChooser::edit(std::size_t index)
{
    if (index >= entries.size() || !editor)
        return;
    choose(index);
    const LevelEntry& entry = entries[index];
    if (!entry.level) {
        notice = entry.fault;
        return;
    }
    // The editor saves into the player's folder, which may not be there yet.
    const int error = folders.own.empty() ? ENOENT : Files::make_folders(folders.own);
    const std::string path = error == 0 ? save_path_for(entry, folders.own) : std::string();
    if (path.empty()) {
        // Made and there, the folder had no free name left for a copy.
        notice = error != 0 ? "No folder for your own levels (" + folders.own + "): " + Files::describe(error)
                            : "No free name for a copy in " + folders.own + ": " + Files::describe(EEXIST);
        std::cerr << "velmora: " << notice << "; check that folder and its permissions" << std::endl;
        return;
    }
    notice.clear();
    editor(*entry.level, path);
    // Relists after editing, keeping the choice by name, so a newly saved copy shows up in the
    // list.
    refresh();
}

void LevelChooser::handle_event(const SDL_Event& event)
{
    if (event.type == SDL_KEYDOWN) {
        switch (event.key.keysym.sym) {
        case SDLK_ESCAPE:
            quit_screen(*this);
            break;
        case SDLK_UP:
            // Up stops at the first entry; Down relies on choose() to clamp at the last.
            choose(chosen == 0 ? 0 : chosen - 1);
            break;
        case SDLK_DOWN:
            choose(chosen + 1);
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            play(chosen);
            break;
        case SDLK_e:
            edit(chosen);
            break;
        case SDLK_v:
            // The microphone screen, and back here with Escape.
            if (find_voice)
                find_voice();
            break;
        case SDLK_o:
            play(chosen, true);
            break;
        default:
            break;
        }
    } else if (event.type == SDL_MOUSEBUTTONDOWN) {
        // The wheel scrolls wherever the pointer is, since `shown` is not checked for it.
        const Vec2 point = WindowView::point(event.button.x, event.button.y);
        const Shown shown = shown_at(point);
        if (event.button.button == SDL_BUTTON_WHEELUP || event.button.button == SDL_BUTTON_WHEELDOWN) {
            scroll(event.button.button == SDL_BUTTON_WHEELUP ? -ListWindow::wheel_step : ListWindow::wheel_step);
        } else if (shown.is_more()) {
            // A click on a "more" row turns a page. A click on any entry plays it, and an
            // unreadable one just sets the notice.
            scroll(shown.what == Shown::What::more_above ? -ListWindow::page_step : ListWindow::page_step);
        } else if (shown.what == Shown::What::entry && shown.entry < entries.size()) {
            play(shown.entry);
        }
    }
}

void LevelChooser::draw()
{
    const float aspect = Graphics::aspect();
    WindowView::begin_screen();
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(Graphics::game_font);
    if (!font) {
        // With no font nothing is drawn, but blending is left disabled as at the normal end.
        glDisable(GL_BLEND);
        return;
    }

    const std::vector<Shown> slots = shown_slots();
    // The chosen entry's band, under its text.
    for (std::size_t s = 0; s < slots.size(); ++s) {
        // Shown::operator== compares the index only for entries, so only the slot holding the
        // chosen entry gets the band.
        if (!(slots[s] == Shown::of_entry(chosen))) continue;
        glColor4f(0.3f, 0.3f, 0.6f, 0.5f);
        glBegin(GL_QUADS);
        glVertex2f(0.2f - aspect, slot_y(s) - 0.012f);
        glVertex2f(aspect - 0.2f, slot_y(s) - 0.012f);
        glVertex2f(aspect - 0.2f, slot_y(s) + row_height + 0.01f);
        glVertex2f(0.2f - aspect, slot_y(s) + row_height + 0.01f);
        glEnd();
    }

    glColor3f(1.0f, 1.0f, 1.0f);
    font->draw_text("Levels", Vec2(0.2f - aspect, 0.78f), 0.16f);
    const std::string offer = find_voice_line();
    if (!offer.empty()) {
        glColor3f(0.6f, 0.8f, 1.0f);
        font->draw_text(offer, Vec2(aspect - 0.2f - font->text_width(offer, 0.055f), 0.8f), 0.055f);
    }
    if (entries.empty()) {
        glColor3f(0.7f, 0.7f, 0.7f);
        font->draw_text("No levels found", Vec2(0.3f - aspect, slot_y(0)), row_height);
    }
    for (std::size_t s = 0; s < slots.size(); ++s) {
        const Shown& shown = slots[s];
        if (shown.what == Shown::What::nothing) continue;
        const bool more = shown.is_more();
        const bool playable = more || entries[shown.entry].level != nullptr;
        // "More" rows and unreadable entries are grey; the chosen entry is white.
        if (more || !playable)
            glColor3f(0.5f, 0.5f, 0.5f);
        else if (shown.entry == chosen)
            glColor3f(1.0f, 1.0f, 1.0f);
        else
            glColor3f(0.75f, 0.75f, 0.8f);
        // Numbers right-aligned in a column of their own, titles after them.
        const std::string number = more ? std::string() : entry_number(shown.entry);
        // Subtracting the text width right-aligns each number at x = 0.45 - aspect.
        font->draw_text(number, Vec2(0.45f - aspect - font->text_width(number, row_height), slot_y(s)), row_height);
        font->draw_text(title_of(shown), Vec2((more ? 0.3f : 0.55f) - aspect, slot_y(s)), row_height);
        const std::string mark = more ? std::string() : entry_mark(shown.entry);
        if (!mark.empty()) {
            glColor3f(0.5f, 1.0f, 0.5f);
            font->draw_text(mark, Vec2(aspect - 0.3f - font->text_width(mark, row_height), slot_y(s)), row_height);
        }
    }

    // The chosen level's hint, or why it cannot be played.
    float y = -0.6f;
    if (!notice.empty()) {
        glColor3f(1.0f, 0.5f, 0.5f);
        for (const std::string& line : Graphics::wrap_text(*font, notice, 0.055f, 2.0f * aspect - 0.4f)) {
            font->draw_text(line, Vec2(0.2f - aspect, y), 0.055f);
            y -= 0.07f;
        }
    } else if (chosen < entries.size() && entries[chosen].level) {
        glColor3f(0.8f, 0.8f, 0.6f);
        for (const std::string& line :
             Graphics::wrap_text(*font, entries[chosen].level->hint, 0.06f, 2.0f * aspect - 0.4f)) {
            font->draw_text(line, Vec2(0.2f - aspect, y), 0.06f);
            y -= 0.075f;
        }
        const std::string notes = notes_line(chosen);
        if (!notes.empty()) {
            glColor3f(0.6f, 0.8f, 1.0f);
            font->draw_text(notes, Vec2(0.2f - aspect, y), 0.06f);
        }
    }
    glColor3f(0.5f, 0.5f, 0.5f);
    // O only means something once a range is saved.
    font->draw_text(Settings::current.range.known() ? "Up/Down choose   Return play   O own pitch   E edit   Escape back"
                                                    : "Up/Down choose   Return play   E edit   Escape back",
                    Vec2(0.2f - aspect, -0.95f), 0.06f);
    glDisable(GL_BLEND);
}

std::string LevelChooser::find_voice_line() const
{
    // Only offered when the microphone screen can be reached and no range is saved yet.
    if (!find_voice || Settings::current.range.known())
        return std::string();
    return "New here? Find my voice first: V, then sing a low and a high note";
}

std::vector<KeyHelpLine> LevelChooser::keys() const
{
    // Each help line pairs its text with the names of the keys or events it describes.
    return {
        {"Up/Down: choose a level      Return or a click on it: play it", {"SDLK_UP", "SDLK_DOWN", "SDLK_RETURN",
                                                                          "SDLK_KP_ENTER", "SDL_MOUSEBUTTONDOWN"}},
        {"Mouse wheel: scroll the list      A click on a \"more\" row: turn a page (the choice stays in view)",
         {"SDL_BUTTON_WHEELUP", "SDL_BUTTON_WHEELDOWN"}},
        {"E: edit the chosen level (a shipped level's copy goes to your own levels)", {"SDLK_e"}},
        {"O: play the chosen level at its own pitch, not moved into your voice's range", {"SDLK_o"}},
        {"V: Find my voice on the microphone screen (your range and loudness), then Escape comes back here",
         {"SDLK_v"}},
        {"Escape: back to the menu      Alt+Escape: quit the game", {"SDLK_ESCAPE"}},
    };
}
