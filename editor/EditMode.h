// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Vec.h"
#include "editor/UndoHistory.h"
#include "level/Level.h"
#include "level/LevelMode.h"
#include "screen/Screen.h"

#include <SDL/SDL_keysym.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The level editor: a screen wrapped around a live play screen. The player
// moves, adds, deletes, retunes and rewires the level's elements while the
// simulation keeps running. The edited level dies with the editor unless the
// player saves it (Ctrl+S); u and r undo and redo editing steps.
//
// Index fields name an element of the container they refer to; any value at
// or beyond that container's size (all ones included) means "none".
class EditMode : public Screen {
public:
    // Values of `mode`: four editing modes, then the drag states.
    enum : int32_t {
        mode_crystal = 0,
        mode_orbs = 1,
        mode_rods = 2,
        mode_paths = 3,
        dragging_crystal = 4,   // back to mode_crystal on release
        dragging_orb = 5,       // back to mode_orbs
        dragging_rod = 6,       // back to mode_rods
        spinning_rod = 7,       // back to mode_rods
        dragging_path_point = 8 // back to mode_paths
    };
    // Values of `hover_rod_part`.
    enum : uint32_t { rod_part_none = 0, rod_part_gate_in = 1, rod_part_gate_out = 2, rod_part_centre = 3 };
    static constexpr uint32_t none = 0xFFFFFFFFu;

    // Builds the demo level and finds what lies under the pointer at (0, 0).
    EditMode();
    // Edits `start` instead, saving it to `file` (a new file in the player's
    // levels folder when empty; see level_file_is_new).
    EditMode(const Level& start, std::string file);
    ~EditMode() override;

    // Runs an editor on top of the screens until it quits: on `level` (the
    // demo level when null), saving to `file`. A save makes the saved level
    // and its file `level` and `file`.
    static void run(std::shared_ptr<const Level>& level, std::string& file);

    // Advances the level and applies held Left/Right to the hovered orb or rod.
    void update(float elapsed_seconds) override;
    // Pointer motion, drags and key commands; nothing reaches `level`.
    void handle_event(const SDL_Event& event) override;
    // The level, then the overlay: lines, highlights, status and info text.
    void draw() override;
    // Its keys, for F1.
    std::vector<KeyHelpLine> keys() const override;

    // --- State and input (EditMode.cpp) ---------------------------------
    // Recomputes every hover field from `pointer`.
    void update_hover();
    // Space, Backspace and Tab; the first two only in modes 0 to 3.
    void add_element();
    void delete_element();
    void reinit_level();

    static float frequency_to_note(float hz);
    static float note_to_frequency(float note);
    // Rounds halves away from zero.
    static float round_half_away(float x);
    // A random unit-length colour; draws blue, green, red in that order.
    static Vec3 random_color();

    // --- Dragging and path wiring (EditWiring.cpp) ----------------------
    // Moves whatever is being dragged to the pointer; called after every
    // pointer motion, after update_hover.
    void apply_drag();
    // Puts every path end that exactly one list of its kind names onto that
    // element's attachment point.
    void snap_path_ends();
    // Counts one attachment in `dest` and records `point` in `pos_dest` for
    // every path named by `source`.
    static void collect_path_ends(const std::vector<uint32_t>& source, const Vec2& point,
                                  std::vector<uint32_t>& dest, std::vector<Vec2>& pos_dest);
    // Removes `path` from every start list (crystal outputs, rod gate_out)
    // and/or every end list (orb inputs, rod inputs and gate_in).
    void detach_path(bool starts, bool ends, unsigned path);
    // Drops `path` from the list and renumbers the later paths, ready for
    // erasing that path.
    static void remove_path_index(std::vector<uint32_t>& list, unsigned path);

    // --- Editing steps (EditMode.cpp) -----------------------------------
    // Records the level as one editing step if it changed since the last
    // one; nothing while a drag or a held Left/Right is still going on.
    void record_step();
    // u and r: back to the level before the last step, and forth again.
    void undo();
    void redo();

    // --- Saving (EditSave.cpp) ------------------------------------------
    // Ctrl+S: writes the level to level_file, or to a new file in the
    // player's levels folder ("level-N.json") that becomes level_file. Says
    // how it went on the console and in the notice.
    void save_level();
    // Escape: whether the editor may leave now. It may at once unless the
    // level has a file and changes the file does not hold; then the first
    // Escape says so, and a second with the level as it was then leaves.
    bool may_leave();

    static constexpr const char* unsaved_warning = "Unsaved changes: Escape again to leave, Ctrl+S to save";

    // --- Overlay text (EditOverlay.cpp) ----------------------------------
    // The line at the bottom of the window: mode, hint and keys.
    std::string status_line() const;
    // The panel at the top left describing the hovered element of the mode's
    // kind; empty in Paths mode and while dragging.
    std::vector<std::string> info_lines() const;
    // The line above the status line: the last save or undo's outcome for a
    // few seconds, else the save and undo keys once there is a level file;
    // empty until then.
    std::string notice_line() const;
    // A float as a default output stream writes it (440, 466.164, 0.5).
    static std::string format_number(float value);
    // A closed outline of ten vertices in the current colour.
    static void draw_circle(float x, float y, float r);

    LevelMode level;
    Vec2 pointer;                       // mouse in level units; (0, 0) until it moves
    int32_t mode = mode_crystal;        // editing mode or drag state, see above
    uint32_t drag_index = none;         // crystal, orb, rod or path being dragged
    uint32_t drag_part = none;          // spinning: rod end (1 or 2); path point: node index
    uint32_t selected_harmonic = 0;     // into the hovered crystal's harmonics
    uint32_t hover_crystal = none;
    uint32_t hover_orb = none;
    uint32_t hover_rod = none;
    uint32_t hover_rod_part = rod_part_none;
    uint32_t hover_path = none;
    uint32_t hover_node = none;         // node of hover_path nearest along its nearest segment
    uint32_t hover_segment = none;      // first node of hover_path's nearest segment

    // Whether a key is held down now. Reads SDL's key state; tests put their
    // own in its place.
    std::function<bool(SDLKey)> key_held;

    // Where Ctrl+S saves; empty until the first save of a level that was
    // not started from a file.
    std::string level_file;
    // Whether level_file did not exist when the editor started (the name
    // offered for a copy): the first save claims it, or the next free name
    // after it when another writer took it meanwhile, instead of writing
    // over what is there.
    bool level_file_is_new = false;
    // The version, title, hint and solution of the level the editor started from,
    // which the play screen does not hold; a save writes them again. Its
    // lists stay empty.
    Level heading;
    // Called after every successful save with the saved level and its file.
    std::function<void(const Level&, const std::string&)> on_saved;
    // The level as text at each editing step.
    UndoHistory history;
    // The level as text when it was last saved or, unsaved, when the editor
    // began; and as it was when Escape last warned of unsaved changes.
    std::string saved_text;
    std::string warned_text;
    // The outcome of the last save, undo or redo, shown while
    // notice_seconds lasts.
    std::string notice;
    float notice_seconds = 0.0f;

private:
    void show_notice(const std::string& text);
    // Puts the level as the history's current step says.
    void go_to_current_step();
    // One step back (undo) or forth (redo), saying so in the notice.
    void walk_history(bool back);
    // Keeps `step`, the level as `text`, as step_level.
    void remember_step(Level step, std::string text);
    // Makes the level as it is the first step, with nothing to undo.
    void start_history();
    // The level of the last step looked at, and the text it was taken for:
    // a key that changed nothing is found by comparing fields, not by
    // writing the whole level out as text again.
    Level step_level;
    std::string step_level_text;
    bool holding_value = false;  // Left/Right changed a value this frame or earlier in the hold
    SDLMod key_mods = KMOD_NONE; // modifiers of the key event being handled

    void handle_key(SDLKey key);
    void crystal_key(SDLKey key);
    void orb_or_rod_key(SDLKey key);
    void path_key(SDLKey key);
};
