// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's saving, undo and redo: every editing step can be taken back
// and done again, a save writes the level that is being edited, and a save
// that fails says why and leaves the editor as it was.
#include "EditorSupport.h"

#include "base/Files.h"
#include "level/LevelFile.h"
#include "support/Process.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>

using namespace editor_test;

namespace {

namespace fs = std::filesystem;

// Serialises the level being edited to the JSON a level file would hold. The tests compare these
// strings as the level's kept state. After orb charge and crystal intensity change, they still
// expect the string to be unchanged.
std::string text_of(const LevelMode& level)
{
    return LevelFile::to_json(level_of(level));
}

// A scratch folder that is also the working directory while it lives.
struct ScratchDir {
    fs::path dir;
    // Initialised before the constructor body runs, so it records the working directory from
    // before the switch.
    fs::path previous = fs::current_path();
    ScratchDir()
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array
        // and not a string literal.
        char name[] = "/tmp/velmora-editfile-XXXXXX";
        dir = ::mkdtemp(name);
        // Relative names such as "mine.json" or "own/..." now land inside the scratch folder.
        fs::current_path(dir);
    }
    ~ScratchDir()
    {
        // Goes back first, so the process is not left in a folder that is being removed.
        fs::current_path(previous);
        // The error_code overload of remove_all reports failure through this value instead of
        // throwing, so the destructor does not throw.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

class EditorFileTest : public EditorTest {
protected:
    void save()
    {
        // The editor reads Ctrl from SDL's modifier state when the key arrives. The state is
        // cleared afterwards so later keys are not taken as Ctrl combinations.
        SDL_SetModState(KMOD_LCTRL);
        type(SDLK_s);
        SDL_SetModState(KMOD_NONE);
    }
    // Keeps k in the fixture's held set for the given number of 0.1 s updates. With frames 0 only
    // the closing update runs.
    void hold(SDLKey k, int frames)
    {
        held.insert(k);
        for (int i = 0; i < frames; ++i)
            ed.update(0.1f);
        held.erase(k);
        // One more short update with the key no longer held. The undo test expects a three-frame
        // hold to make exactly one step.
        ed.update(0.01f);
    }
};

} // namespace

TEST_F(EditorFileTest, EveryEditingStepIsUndoneAndRedoneAsOneStep)
{
    struct Step {
        const char* name;
        std::function<void()> edit;
    };
    // The coordinates are those of the demo level: crystal 0 at the origin, orb 0 at (10, 0), orb
    // 1 at (-10, 0) and rod 0 at (-3, -3). Page Up from Crystal mode reaches Orbs. One Page Down
    // reaches Paths (0 → 3), and two reach Rods (0 → 3 → 2).
    const Step steps[] = {
        {"dragging a crystal", [&] { move_to({0, 0}); press(); move_to({1, 1}); move_to({3, -2}); release(); }},
        {"stepping a frequency", [&] { move_to({0, 0}); type(SDLK_UP); }},
        {"flipping a multiple", [&] { move_to({0, 0}); type(SDLK_5); }},
        {"making a harmonic", [&] { move_to({0, 0}); type(SDLK_c); }},
        {"adding an orb", [&] { type(SDLK_PAGEUP); move_to({6, 6}); type(SDLK_SPACE); }},
        {"holding Right on an orb", [&] { type(SDLK_PAGEUP); move_to({10, 0}); hold(SDLK_RIGHT, 3); }},
        {"spinning a rod", [&] { type(SDLK_PAGEDOWN); type(SDLK_PAGEDOWN); move_to(ed.level.rods[0].gate_in_point());
                                 // Grabs the rod's gate-in end and drags it straight above the
                                 // centre, which turns the rod instead of moving it.
                                 press(); move_to({-3, 0}); release(); }},
        {"flipping a rod's operation", [&] { type(SDLK_PAGEDOWN); type(SDLK_PAGEDOWN); move_to({-3, -3});
                                             type(SDLK_RETURN); }},
        {"inserting a path node", [&] { type(SDLK_PAGEDOWN); move_to({-4, 0.25f}); type(SDLK_RETURN); }},
        {"deleting a path", [&] { type(SDLK_PAGEDOWN); move_to({-4, 0.25f}); type(SDLK_BACKSPACE); }},
        {"dragging a path's end onto an orb", [&] { type(SDLK_PAGEDOWN); move_to({-10, 0}); press();
                                                    // The end passes through (2, 2), away from
                                                    // everything, before it is released on orb 0.
                                                    move_to({2, 2}); move_to({10, 0}); release(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        {
            // A default LevelMode is the demo level. Building it anew undoes whatever the previous
            // step changed.
            LevelMode demo;  // a fresh demo level each time
            use_level(ed.level, level_of(demo));
        }
        // History is emptied and its current text is set to the fresh level. The one step the edit
        // records is then measured against this level, not the previous case's.
        ed.history.undo_steps.clear();
        ed.history.redo_steps.clear();
        ed.history.current = text_of(ed.level);
        // Several steps use Page keys counted from Crystal mode, so each must start there.
        ed.mode = EditMode::mode_crystal;

        const std::string before = text_of(ed.level);
        step.edit();
        const std::string after = text_of(ed.level);
        ASSERT_NE(after, before) << "the step changed nothing";
        // A drag or a hold spans many events but must still be recorded as a single step.
        ASSERT_EQ(ed.history.undo_steps.size(), 1u) << "one step, not several";

        type(SDLK_u);
        EXPECT_EQ(text_of(ed.level), before);
        // The count in the notice is what is left in the list after this undo, so one step undone
        // leaves 0.
        EXPECT_EQ(ed.notice_line(), "undone, 0 more to undo");
        type(SDLK_r);
        EXPECT_EQ(text_of(ed.level), after);
        EXPECT_EQ(ed.notice_line(), "redone, 0 more to redo");
        // The wiring stays valid: the play screen runs on it.
        ed.update(0.02f);
    }
}

TEST_F(EditorFileTest, WhatEditsNothingIsNoStep)
{
    move_to({0, 0});
    // Return on a crystal only raises its intensity, which is not part of the kept text.
    type(SDLK_RETURN);  // a tap
    // Tab restarts every element in place; positions and tuning are unchanged.
    type(SDLK_TAB);     // re-init
    type(SDLK_a);       // harmonic selection
    type(SDLK_PAGEUP);  // mode
    move_to({10, 0});
    // The key is added and removed around only the closing 0.01 s update, so no value moves.
    hold(SDLK_LEFT, 0);
    // Press and release at the same point: the drag starts and ends without moving anything.
    press();            // a drag that does not move
    release();
    EXPECT_TRUE(ed.history.undo_steps.empty());
    type(SDLK_u);
    EXPECT_EQ(ed.notice_line(), "nothing to undo");
    type(SDLK_r);
    EXPECT_EQ(ed.notice_line(), "nothing to redo");
}

// A key looks at the level's fields to find whether anything changed: a
// change to any one of them, however small, is a step, and play alone is
// none.
TEST_F(EditorFileTest, AChangeToAnyFieldIsAStep)
{
    const struct {
        const char* name;
        std::function<void(LevelMode&)> change;
    } changes[] = {
        {"camera", [](LevelMode& l) { l.camera.z = std::nextafter(l.camera.z, 100.0f); }},
        {"crystal colour", [](LevelMode& l) { l.crystals[1].color.y = -l.crystals[1].color.y; }},
        {"crystal position", [](LevelMode& l) { l.crystals[2].position.x = std::nextafter(l.crystals[2].position.x, 0.0f); }},
        {"harmonic frequency", [](LevelMode& l) { l.crystals[0].harmonics[0].freq += 0.5f; }},
        {"harmonic multiples", [](LevelMode& l) { l.crystals[0].harmonics[0].multiples ^= 1u << 31; }},
        {"crystal outputs", [](LevelMode& l) { l.crystals[0].outputs.push_back(1); }},
        {"orb target", [](LevelMode& l) { l.orbs[1].target += 0.5f; }},
        {"orb inputs", [](LevelMode& l) { l.orbs[0].inputs.clear(); }},
        {"rod rotation", [](LevelMode& l) { l.rods[0].rotation += 1.0f; }},
        {"rod trip", [](LevelMode& l) { l.rods[0].trip = 0.25f; }},
        {"rod negative", [](LevelMode& l) { l.rods[0].negative = !l.rods[0].negative; }},
        {"rod inputs", [](LevelMode& l) { l.rods[0].inputs.push_back(0); }},
        {"rod gate_in", [](LevelMode& l) { l.rods[0].gate_in[0] = 0; }},
        {"rod gate_out", [](LevelMode& l) { l.rods[0].gate_out.clear(); }},
        {"path node", [](LevelMode& l) { l.paths[3].nodes.back().y = std::nanf(""); }},
        {"path nodes", [](LevelMode& l) { l.paths[1].nodes.push_back(Vec2(1.0f, 2.0f)); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        const std::string before = text_of(ed.level);
        // Only the step list is cleared. history.current still matches the level, since the
        // previous case ended on an undo back to it.
        ed.history.undo_steps.clear();
        // Play changes no field that is kept.
        ed.level.orbs[0].charge += 1.0f;
        ed.level.crystals[0].intensity = 1.0f;
        // F12 only gives the editor a key event. The expectations show that the comparison of the
        // level's text with history.current decides whether a step is recorded.
        type(SDLK_F12);
        EXPECT_TRUE(ed.history.undo_steps.empty());

        // Each change is as small as its field allows, such as one float step via nextafter or one
        // bit of multiples.
        c.change(ed.level);
        type(SDLK_F12);
        ASSERT_EQ(ed.history.undo_steps.size(), 1u);
        // Recording the step moves history.current to the new text, so the next comparison starts
        // from here.
        EXPECT_EQ(ed.history.current, text_of(ed.level));
        type(SDLK_u);
        EXPECT_EQ(text_of(ed.level), before);
        // After the undo, the level's text equals history.current again, so this key records
        // nothing.
        type(SDLK_F12);
        EXPECT_TRUE(ed.history.undo_steps.empty()) << "back where it was: no new step";
    }
}

TEST_F(EditorFileTest, UndoGoesBackTwoHundredStepsAndKeepsWhatItDoesNotChange)
{
    type(SDLK_PAGEUP);  // Orbs
    move_to({10, 0});
    // Orb 0's target starts at 10 in the demo level, and each Up adds 0.5.
    const float start = ed.level.orbs[0].target;
    for (int i = 0; i < 250; ++i)
        type(SDLK_UP);
    // 250 presses at 0.5 each: start + 125.
    EXPECT_EQ(ed.level.orbs[0].target, start + 125.0f);
    // The list is capped. The oldest 50 steps were dropped once it reached max_steps.
    EXPECT_EQ(ed.history.undo_steps.size(), UndoHistory::max_steps);

    // Orb 1 has some charge that no step touches.
    ed.level.orbs[1].charge = 2.5f;
    for (size_t i = 0; i < UndoHistory::max_steps; ++i) type(SDLK_u);
    // Undoing max_steps steps leaves the 50 dropped ones: 50 × 0.5 = 25 above the start. This
    // holds only when max_steps is 200.
    EXPECT_EQ(ed.level.orbs[0].target, start + 25.0f);
    // Undo restores only what the text holds, so the charge set between steps survives.
    EXPECT_EQ(ed.level.orbs[1].charge, 2.5f);
    type(SDLK_u);
    EXPECT_EQ(ed.notice_line(), "nothing to undo");
    EXPECT_EQ(ed.level.orbs[0].target, start + 25.0f);

    // A new step after undoing drops what could have been redone.
    type(SDLK_r);
    // After one redo, 199 steps remain to redo. Any new step empties that list.
    type(SDLK_DOWN);
    EXPECT_TRUE(ed.history.redo_steps.empty());
}

TEST_F(EditorFileTest, SavesToItsFileAndTheMenuHearsOfIt)
{
    ScratchDir scratch;
    // Writes the demo level to disk first, so the editor below opens a level that already has its
    // file.
    LevelFile::save("mine.json", level_of(ed.level));
    EditMode editor(LevelFile::load("mine.json"), "mine.json");
    EXPECT_EQ(editor.notice_line(), "ctrl+s saves mine.json, u undo, r redo");
    std::string told;
    // The callback receives the saved level and the file name. The test records both as one string
    // to check them together.
    editor.on_saved = [&told](const Level& level, const std::string& file) {
        told = file + " " + LevelFile::to_json(level);
    };

    // This editor is driven by direct calls, not the fixture's helpers. The pointer is set and the
    // hover found before the press, so the press lands on crystal 0.
    editor.pointer = Vec2(0, 0);
    editor.update_hover();
    editor.handle_event(button(true));
    editor.pointer = Vec2(4, 5);
    editor.update_hover();
    // Moves the dragged crystal to the pointer at (4, 5) before the release ends the drag.
    editor.apply_drag();
    editor.handle_event(button(false));

    testing::internal::CaptureStdout();
    // Right Ctrl works as well as the left one used elsewhere.
    SDL_SetModState(KMOD_RCTRL);
    editor.handle_event(key(SDLK_s));
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saved level to mine.json\n");
    EXPECT_EQ(editor.notice_line(), "saved to mine.json");

    const Level saved = LevelFile::load("mine.json");
    EXPECT_EQ(saved.crystals[0].position, Vec2(4, 5));
    EXPECT_EQ(LevelFile::to_json(saved), text_of(editor.level));
    EXPECT_EQ(told, "mine.json " + text_of(editor.level));

    // s alone is no save.
    editor.handle_event(key(SDLK_s));
    // The notice still shows the earlier save, so the plain s changed nothing.
    EXPECT_EQ(editor.notice_line(), "saved to mine.json");
}

// A copy of a shipped level is offered a name that is free when the editor
// opens; its first save claims that name, or the next free one when another
// writer took it meanwhile, and never writes over what is there.
TEST_F(EditorFileTest, ACopysNameIsClaimedAtItsFirstSave)
{
    ScratchDir scratch;
    const Level level = level_of(ed.level);
    const struct {
        bool taken_meanwhile;
        const char* saved_to;
    } cases[] = {{false, "own/04-a-gate.json"}, {true, "own/04-a-gate-2.json"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved_to);
        // Each case starts with no "own" folder, so the name offered at construction is the plain
        // one.
        fs::remove_all("own");
        EditMode editor(level, "own/04-a-gate.json");
        // The file named at construction does not exist yet, so the editor treats it as new.
        EXPECT_TRUE(editor.level_file_is_new);
        if (c.taken_meanwhile) {
            // Made after the editor chose its name. A return of 0 is taken as success.
            ASSERT_EQ(Files::write_whole_making_folders("own/04-a-gate.json", "theirs"), 0);
        }
        // Both saves must go to the same file. Once claimed, the name is no longer searched for.
        for (int save = 0; save < 2; ++save) {
            testing::internal::CaptureStdout();
            SDL_SetModState(KMOD_RCTRL);
            editor.handle_event(key(SDLK_s));
            SDL_SetModState(KMOD_NONE);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Saved level to ") + c.saved_to + "\n")
                << "the second save goes to the same file";
        }
        EXPECT_EQ(editor.level_file, c.saved_to);
        EXPECT_EQ(LevelFile::to_json(LevelFile::load(c.saved_to)), LevelFile::to_json(level));
        if (c.taken_meanwhile) {
            // The other writer's file keeps its content: the save chose a new name instead of
            // overwriting.
            EXPECT_EQ(test_support::read_file("own/04-a-gate.json"), "theirs");
        }
    }
}

// The play screen holds no title, hint or solution; the editor writes those
// of the file it started from again.
TEST_F(EditorFileTest, ASaveKeepsTheLevelsTitleHintAndSolution)
{
    ScratchDir scratch;
    Level named = level_of(ed.level);
    named.title = "Two voices";
    named.hint = "Hold both notes together.";
    // Each entry is seconds followed by a list of notes; the second has none.
    named.solution = {{8.0f, {323.0f, 495.3f}}, {2.5f, {}}};
    LevelFile::save("named.json", named);
    EditMode editor(LevelFile::load("named.json"), "named.json");
    editor.pointer = Vec2(0, 0);
    editor.update_hover();
    editor.handle_event(key(SDLK_UP));  // retunes the crystal under the pointer
    testing::internal::CaptureStdout();
    SDL_SetModState(KMOD_LCTRL);
    editor.handle_event(key(SDLK_s));
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saved level to named.json\n");

    const Level saved = LevelFile::load("named.json");
    // The file is written in version 3 whatever it was read from.
    EXPECT_EQ(saved.version, 3);
    EXPECT_EQ(saved.title, "Two voices");
    EXPECT_EQ(saved.hint, "Hold both notes together.");
    ASSERT_EQ(saved.solution.size(), 2u);
    EXPECT_EQ(saved.solution[0].seconds, 8.0f);
    EXPECT_EQ(saved.solution[0].notes, (std::vector<float>{323.0f, 495.3f}));
    EXPECT_EQ(saved.solution[1].seconds, 2.5f);
    EXPECT_TRUE(saved.solution[1].notes.empty());
    EXPECT_NE(saved.crystals[0].harmonics[0].freq, named.crystals[0].harmonics[0].freq);
}

// Sets (or, with null, unsets) an environment variable for a scope.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> previous;
    ScopedEnv(const char* variable, const char* value) : name(variable)
    {
        // Copied at once, since a later setenv may overwrite the memory getenv's pointer refers
        // to.
        if (const char* old = std::getenv(variable)) previous = old;
        if (value)
            ::setenv(variable, value, 1);
        else
            ::unsetenv(variable);
    }
    ~ScopedEnv()
    {
        // Restores the old value, or removes the variable when it was unset before.
        if (previous)
            ::setenv(name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

// A level with no file of its own is saved in the player's levels folder,
// made if need be, under its full path; never in the working directory.
TEST_F(EditorFileTest, ANewLevelGoesToANewFileInThePlayersLevelsFolder)
{
    ScratchDir scratch;
    // Both homes lie inside the scratch folder, so the test writes nothing outside it.
    const std::string data = (scratch.dir / "data").string(), home = (scratch.dir / "home").string();
    struct Case {
        const char* name;
        const char* xdg_data_home;
        const char* home;
        std::string folder;
    };
    // An absolute XDG_DATA_HOME is used directly. When it is unset or relative, the folder under
    // HOME is used instead.
    for (const Case& c : {Case{"XDG_DATA_HOME", data.c_str(), home.c_str(), data + "/velmora/levels/"},
                          Case{"HOME", nullptr, home.c_str(), home + "/.local/share/velmora/levels/"},
                          Case{"relative XDG_DATA_HOME", "data", home.c_str(), home + "/.local/share/velmora/levels/"}}) {
        SCOPED_TRACE(c.name);
        // Set per case. The two guards restore the variables at the end of each iteration.
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home), home_env("HOME", c.home);
        fs::create_directories(c.folder);
        // level-1.json is already taken, so the first free name is level-2.json and the existing
        // file must survive.
        std::ofstream(c.folder + "level-1.json") << "someone else's";
        // A default editor holds the demo level with no file of its own.
        EditMode editor;
        testing::internal::CaptureStdout();
        SDL_SetModState(KMOD_LCTRL);
        editor.handle_event(key(SDLK_s));
        SDL_SetModState(KMOD_NONE);
        const std::string file = c.folder + "level-2.json";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saved level to " + file + "\n");
        EXPECT_EQ(editor.level_file, file);
        EXPECT_EQ(editor.notice_line(), "saved to " + file);
        EXPECT_EQ(test_support::read_file(c.folder + "level-1.json"), "someone else's");
        EXPECT_EQ(LevelFile::to_json(LevelFile::load(file)), text_of(editor.level));
        // From then on that file is the level's.
        editor.handle_event(key(SDLK_TAB));
        testing::internal::CaptureStdout();
        SDL_SetModState(KMOD_LCTRL);
        editor.handle_event(key(SDLK_s));
        SDL_SetModState(KMOD_NONE);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saved level to " + file + "\n");
        // The last two cases share one folder. Without this removal, level-2.json would already
        // exist and the third case would save to level-3.json.
        fs::remove_all(c.folder);
    }
    EXPECT_FALSE(fs::exists(scratch.dir / "level-1.json")) << "saved in the working directory";

    // Nowhere to keep it: one line says why, nothing is written, the editor goes on.
    ScopedEnv xdg("XDG_DATA_HOME", nullptr), home_env("HOME", nullptr);
    // Both variables are now unset, so there is no folder to save into.
    EditMode editor;
    testing::internal::CaptureStderr();
    SDL_SetModState(KMOD_LCTRL);
    editor.handle_event(key(SDLK_s));
    SDL_SetModState(KMOD_NONE);
    const std::string line =
        "Could not save the level: no folder for saved levels: neither XDG_DATA_HOME nor HOME is a full path";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "velmora: " + line + "\n");
    EXPECT_EQ(editor.notice_line(), line);
    // The failed save leaves the level without a file, so a later save tries again.
    EXPECT_EQ(editor.level_file, "");
}

TEST_F(EditorFileTest, AFailedSaveSaysWhyAndTheEditorGoesOn)
{
    ScratchDir scratch;
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string line;
    } cases[] = {
        {"a missing folder", [&] { ed.level_file = "gone/level.json"; },
         "Could not save the level: gone/level.json: cannot save: No such file or directory"},
        {"a frequency no file holds",
         [&] {
             ed.level_file = "level.json";
             // Infinity has no JSON number form. The message names its place with the path
             // /crystals/1/harmonics/0/freq.
             ed.level.crystals[1].harmonics[0].freq = std::numeric_limits<float>::infinity();
         },
         "Could not save the level: level.json: /crystals/1/harmonics/0/freq: not a finite number (inf); not saved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Kept to check that a failed save does not move the level to another file.
        const std::string file = ed.level_file;
        testing::internal::CaptureStderr();
        save();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "velmora: " + c.line + "\n");
        EXPECT_EQ(ed.notice_line(), c.line);
        EXPECT_EQ(ed.level_file, file);
        EXPECT_FALSE(fs::exists(file));
        // The editor keeps running after the failure.
        ed.update(0.02f);
    }
    // Neither the missing folder nor any partial file was created.
    EXPECT_TRUE(fs::is_empty(scratch.dir)) << "no temporary file is left behind";
}

TEST_F(EditorFileTest, TheNoticeFadesAndTheStatusLineStaysAsItWas)
{
    // Notices are kept apart from the status line, which must read the same before and after.
    const std::string status = ed.status_line();
    EXPECT_EQ(ed.notice_line(), "");
    type(SDLK_u);
    EXPECT_EQ(ed.notice_line(), "nothing to undo");
    EXPECT_EQ(ed.status_line(), status);
    // 41 updates of 0.1 s give 4.1 s, by which time the notice must have faded.
    for (int i = 0; i < 41; ++i)
        ed.update(0.1f);
    EXPECT_EQ(ed.notice_line(), "");
}

// Escape asks once before it drops changes that a level's file does not
// hold; the demo level, which has no file, goes at once as it always did.
TEST_F(EditorFileTest, EscapeAsksOnceBeforeDroppingChangesToALevelWithAFile)
{
    ScratchDir scratch;
    const Level demo = level_of(ed.level);
    struct Case {
        const char* name;
        const char* file;                           // the level's file; empty: none
        std::vector<SDLKey> before, between;        // keys before the first Escape, and after it
        bool first_leaves, second_leaves;           // whether each Escape leaves
    };
    // A key not otherwise used here. type_keys turns it into Ctrl+S, so both can share one key
    // list.
    const SDLKey save = SDLK_F15;  // stands for Ctrl+S below
    const Case cases[] = {
        {"the demo level, changed", "", {SDLK_UP}, {}, true, true},
        {"a file, unchanged", "mine.json", {}, {}, true, true},
        {"a file, changed", "mine.json", {SDLK_UP}, {}, false, true},
        {"a file, changed and undone", "mine.json", {SDLK_UP, SDLK_u}, {}, true, true},
        {"a file, changed and saved", "mine.json", {SDLK_UP, save}, {}, true, true},
        {"a file, changed again after the warning", "mine.json", {SDLK_UP}, {SDLK_UP}, false, false},
        {"a file, saved after the warning", "mine.json", {SDLK_UP}, {save}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty file name means no file: the default editor on the demo level.
        EditMode editor = c.file[0] ? EditMode(demo, c.file) : EditMode();
        // Up in the key lists retunes this crystal, which makes a change.
        editor.pointer = {0, 0};  // on the first crystal: Up retunes it
        editor.update_hover();
        const auto type_keys = [&](const std::vector<SDLKey>& keys) {
            for (SDLKey k : keys) {
                SDL_SetModState(k == save ? KMOD_LCTRL : KMOD_NONE);
                editor.handle_event(key(k == save ? SDLK_s : k));
            }
            SDL_SetModState(KMOD_NONE);
        };
        // A single layer whose quit flag Escape sets.
        layers.assign(1, Layer{&editor, false});
        type_keys(c.before);
        editor.handle_event(key(SDLK_ESCAPE));
        EXPECT_EQ(layers.back().quit, c.first_leaves);
        if (!c.first_leaves) {
            EXPECT_EQ(editor.notice_line(), "Unsaved changes: Escape again to leave, Ctrl+S to save");
        }
        // Cleared so the second Escape's effect is read on its own.
        layers.back().quit = false;
        type_keys(c.between);
        editor.handle_event(key(SDLK_ESCAPE));
        EXPECT_EQ(layers.back().quit, c.second_leaves);
        // The layer points to the editor local to this iteration, so it is dropped before that
        // editor goes away.
        layers.clear();
    }
}
