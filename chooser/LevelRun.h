// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A level played from the chooser: the play screen with a goal. It shows
// the level's hint for a few seconds, keeps the time, and listens for the
// fact the play screen reports (every orb full); then it shows "Level
// complete" with the time, and Return asks for the next level, Escape goes
// back to the chooser.
//
// Help for a player who is stuck: H shows the hint again, R starts the
// level afresh, keys 1-9 play crystal N's note, P shows the pitch lane, and
// a ring beside each crystal closes as what it hears comes near lighting it
// (a sung note that cannot light it shows none). After a while
// without any orb gaining charge the notes to sing are named, and a while
// later the level's tune is played (S plays it again).

#include "chooser/NotePlayer.h"
#include "chooser/PitchLane.h"
#include "level/Level.h"
#include "level/LevelMode.h"
#include "screen/Screen.h"

#include <functional>
#include <string>
#include <vector>

// What became of a finish: whether it is the level's best time, and whether
// it was written down to be there next time.
struct FinishRecord {
    bool best = false;
    bool kept = true;
};

class LevelRun : public Screen {
public:
    // How long the hint stays, fading over its last second.
    static constexpr float hint_seconds = 6.0f;
    // Without an orb gaining charge for this long the notes to sing are
    // named; for the longer one the tune is played.
    static constexpr float stuck_notes_seconds = 45.0f;
    static constexpr float stuck_tune_seconds = 90.0f;
    // How long keys 1-9 play a crystal's note.
    static constexpr float note_seconds = 1.0f;
    // A crystal's ring shows from this far short of lighting (dB) and
    // closes as the crystal comes to light.
    static constexpr float ring_span_db = 12.0f;

    // `has_next`: whether Return after the finish has a level to go to.
    LevelRun(const Level& level, bool has_next);
    // A note still playing stops with the run: the sound module would
    // otherwise go on playing the last spectrum it was given under the
    // chooser and the menu.
    ~LevelRun() override;

    // Plays a frame and keeps the time until the level is finished.
    void update(float elapsed_seconds) override;
    // Escape goes back to the chooser; once finished, Return goes on to the
    // next level (when there is one); H, R, S and 1-9 help; G passes to the
    // play screen.
    void handle_event(const SDL_Event& event) override;
    void draw() override;
    // Its keys, for F1.
    std::vector<KeyHelpLine> keys() const override;

    // The lines over the level: the hint while it shows, the finish once
    // there is one (empty strings are not drawn).
    std::string hint_line() const;
    std::string finish_line() const;
    std::string finish_keys_line() const;
    // The help for a stuck player while it shows: the notes to sing in
    // order, and whether the tune plays.
    std::string stuck_line() const;
    // The notes to sing in order, named: from the solution, else each
    // crystal's note.
    std::string notes_line() const;

    // Starts the level afresh: elements, orbs, the clock and the help.
    void restart();
    // Plays crystal `index`'s note (its lowest heard frequency) for
    // note_seconds; nothing for a crystal the level does not have.
    void play_crystal_note(std::size_t index);
    // Plays the solution through, when the level has one.
    void play_tune();

    // The crystals' numbers and rings, in window units.
    void draw_rings(const Graphics::CachedFont& font) const;
    // How much of a ring a crystal of response `response` shows: 0 (none)
    // from ring_span_db short of lighting, 1 (closed) once it lights.
    static float ring_share(float response);

    LevelMode play;
    Level level;                   // as it started, for R
    std::string hint;
    // What to sing, at the pitch the level is played at; may be empty.
    std::vector<Stretch> solution;
    bool has_next;
    std::string next_words = "next level";  // what Return after the finish goes to
    std::string finish_note;       // a line under the finish; may be empty
    float seconds = 0.0f;          // of play, until the finish
    float hint_age = 0.0f;         // since the hint was last shown
    float stuck_seconds = 0.0f;    // since an orb last gained charge
    float charge_seen = 0.0f;      // every orb's charge together, last frame
    bool tune_played = false;      // in this stuck spell
    bool tune_offered = false;     // S plays the tune from then on
    NotePlayer notes;
    PitchLane lane;
    uint32_t pitch_window = 0;     // the analysis window the lane heard last
    bool finished = false;
    bool next_wanted = false;      // Return after the finish
    FinishRecord record;           // what on_finished answered
    // Called once, at the finish, with the time it took; answers whether
    // that is the level's best and whether it was kept.
    std::function<FinishRecord(double seconds)> on_finished;
};
