// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The level chooser, opened from the menu's "Levels": the shipped levels in
// order, then the player's own, each with its number, its title and, once
// finished, a mark and its best time. Up/Down choose, Return plays the chosen
// level (LevelRun) and a click plays the level clicked, E opens the chosen
// one in the editor, Escape goes back. With the player's range saved, every
// level is moved into it as it starts (the notes it will be sung at show
// under its hint), and O plays the chosen one at its own pitch. A list too long to fit scrolls as the
// menu's device lists do: the wheel over it, or a click on its "^ N more" /
// "v N more" row; the chosen level stays among the entries shown. The list's
// positions on screen are slots; what a slot shows is a `Shown`.

#include "base/Vec.h"
#include "chooser/LevelList.h"
#include "chooser/LevelRun.h"
#include "chooser/Progress.h"
#include "screen/ListWindow.h"
#include "screen/Screen.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class LevelChooser : public Screen {
public:
    // Where the levels and the progress are.
    struct Folders {
        std::string shipped;   // the installed levels; empty: none
        std::string own;       // the player's (the editor saves there); empty: none
        std::string progress;  // the progress file; empty: kept for this run only
    };
    // Runs the editor on `level` until it quits, saving to `save_path`.
    using Editor = std::function<void(const Level& level, const std::string& save_path)>;
    // Runs the microphone screen, where Find my voice is, until it quits.
    using FindVoice = std::function<void()>;

    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    LevelChooser(Folders folders, Editor editor);

    // The installed levels, the player's folder for levels and the progress
    // file, as this process finds them.
    static Folders player_folders();
    // Runs a chooser on those until it quits.
    static void run(Editor editor, FindVoice find_voice = nullptr);

    void handle_event(const SDL_Event& event) override;
    void draw() override;
    // Its keys, for F1.
    std::vector<KeyHelpLine> keys() const override;

    // Lists the levels again, keeping the chosen one by name.
    void refresh();
    // Chooses entry `index` (kept within the list) and scrolls it into view.
    void choose(std::size_t index);
    // Scrolls by `steps` entries (negative: up) when the list is too long to
    // fit; a chosen level scrolled out of view gives way to the nearest shown one.
    void scroll(long steps);
    // Plays entry `index`, and the next ones while the player asks for them:
    // moved into the player's range when one is saved, unless `own_pitch`.
    void play(std::size_t index, bool own_pitch = false);
    // Entry `index`'s level as it will be played: moved by `semitones` into
    // the saved range (Settings::current.range; 0 without one, or with
    // `own_pitch`). Entry `index` must be playable.
    Level played_level(std::size_t index, bool own_pitch, int& semitones) const;
    // With a range saved, the notes entry `index` will be sung at and how
    // far they were moved: "Your notes: A3 D4 (moved an octave down)";
    // empty without a range or a playable level.
    std::string notes_line(std::size_t index) const;
    // Where Return goes after entry `index` is finished (counting it as
    // finished): the next entry, except after the last of the game's levels,
    // which leads to the first of them still to do, and once all are done to
    // the player's own levels with a word that says so.
    struct After {
        std::size_t next = none;   // none: nothing after it
        std::string words;         // for "Return: WORDS"
        std::string note;          // for the finish panel; may be empty
    };
    After after_finishing(std::size_t index) const;
    // The first level not yet finished, else the first.
    std::size_t first_unfinished() const;
    // Opens entry `index` in the editor; a shipped level is saved as a copy
    // in the player's folder.
    void edit(std::size_t index);
    // Records a finish and writes the progress; returns whether it is the
    // level's best time and whether the progress file now holds it.
    FinishRecord record_finish(const std::string& name, double seconds);

    // What a slot shows: an entry, one of the rows that scroll, or nothing
    // (the place of a "more" row with nothing more that way).
    struct Shown {
        enum class What { nothing, entry, more_above, more_below };
        What what = What::nothing;
        std::size_t entry = 0; // the entry's index, for What::entry

        static Shown of_entry(std::size_t index) { return Shown{What::entry, index}; }
        bool is_more() const { return what == What::more_above || what == What::more_below; }
        bool operator==(const Shown& other) const
        {
            return what == other.what && (what != What::entry || entry == other.entry);
        }
    };
    // What each slot shows, top to bottom.
    std::vector<Shown> shown_slots() const;
    // An entry's texts: its number, its title, and the finished mark with
    // the best time (empty while not finished); empty past the list.
    std::string entry_number(std::size_t index) const;
    std::string entry_title(std::size_t index) const;
    std::string entry_mark(std::size_t index) const;
    // A slot's title: the entry's, or what a "more" row says.
    std::string title_of(const Shown& shown) const;
    // What the slot under `point` (window units) shows; nothing off the list.
    Shown shown_at(const Vec2& point) const;
    // Top of slot `slot`, window units.
    static float slot_y(std::size_t slot);

    Folders folders;
    Editor editor;
    std::vector<LevelEntry> entries;
    Progress progress;
    bool progress_writable = true;  // false: the file was malformed, left alone
    std::size_t chosen = 0;
    ListWindow list;                // which entries are shown; its count follows `entries`
    std::string notice;             // why the last choice could not be played
    FindVoice find_voice;           // V; none: the key does nothing

    // While no voice is saved (no range) and the microphone screen can be
    // reached: the line that offers Find my voice first; else empty.
    std::string find_voice_line() const;
};
