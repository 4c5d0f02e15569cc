// SPDX-License-Identifier: GPL-3.0-or-later
// The levels room without a window: the progress file, the list of levels
// and where an edited one is saved, a level played from the chooser that
// finishes when it is sung, and the chooser's list, keys and progress.
#include "level/LevelFile.h"
#include "level/LevelHarness.h"
#include "chooser/LevelChooser.h"
#include "chooser/LevelList.h"
#include "chooser/LevelRun.h"
#include "chooser/NotePlayer.h"
#include "chooser/PitchLane.h"
#include "chooser/Progress.h"
#include "graphics/Graphics.h"
#include "settings/Settings.h"
#include "support/Process.h"
#include "support/Voice.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// Each test gets a fresh folder under /tmp; mkdtemp writes the real name into the array, and the
// destructor removes the folder with all it holds, ignoring errors so it cannot throw.
struct Scratch {
    fs::path dir;
    Scratch()
    {
        char name[] = "/tmp/velmora-levels-XXXXXX";
        dir = ::mkdtemp(name);
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // Joins a name below the scratch folder, so tests can build deep paths such as
    // "data/velmora/progress".
    std::string at(const std::string& name) const { return (dir / name).string(); }
};

// Parent folders are made first, so a test can write a file deep in a new tree with one call;
// binary mode keeps the text byte for byte.
void write(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads a level file from the source tree, so copies placed in a scratch folder match the shipped
// ones exactly.
std::string shipped(const std::string& file)
{
    return read_file(VELMORA_SOURCE_DIR "/assets/levels/" + file);
}

SDL_Event key(SDLKey sym)
{
    // Only the type and the key's sym are set; everything else stays zeroed.
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = sym;
    return event;
}

// A mouse button pressed at `at`, in window units.
SDL_Event button(Uint8 which, Vec2 at)
{
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = which;
    // Window x runs from -aspect to +aspect and maps onto 0..screen_width; y is flipped because
    // window units grow upward while pixel rows grow downward, so (0, 1) lands on row 0 and (0, 0)
    // on the middle row.
    event.button.x = Uint16((at.x / Graphics::aspect() + 1.0f) * 0.5f * float(Graphics::screen_width));
    event.button.y = Uint16((1.0f - at.y) * 0.5f * float(Graphics::screen_height));
    return event;
}

} // namespace

// ---------------------------------------------------------------------------
// The progress file

TEST(ProgressFile, ReadsWhatItWritesAndRefusesAnythingElseNamingTheLine)
{
    Progress progress;
    // finished returns true for a first or a better time: 12.3456 is new, 20.0 is slower and
    // refused, 9.5 beats it and replaces it.
    EXPECT_TRUE(progress.finished("shipped/01-one-crystal.json", 12.3456));
    EXPECT_FALSE(progress.finished("shipped/01-one-crystal.json", 20.0));
    EXPECT_TRUE(progress.finished("shipped/01-one-crystal.json", 9.5));
    EXPECT_TRUE(progress.finished("own/my level.json", 40.02));
    EXPECT_TRUE(progress.finished("own/a=b.json", 1.5));
    EXPECT_TRUE(progress.finished("own/line\nbreak.json", 2.0));  // cannot be written: left out
    // Entries come out in name order after the header, seconds to three decimals, and a name may
    // hold spaces or '='; the round trip below shows such names are read back whole.
    const std::string text = ProgressFile::format(progress);
    EXPECT_EQ(text, "# Velmora progress: a finished level and its best time in seconds a line\n"
                    "own/a=b.json=1.500\n"
                    "own/my level.json=40.020\n"
                    "shipped/01-one-crystal.json=9.500\n");
    Progress back;
    std::string error;
    ASSERT_TRUE(ProgressFile::parse(text, back, error)) << error;
    // The newline name was kept in memory but not written, so it is dropped before comparing.
    progress.best.erase("own/line\nbreak.json");
    EXPECT_EQ(back.best, progress.best);

    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {"shipped/a.json=1.0\nshipped/a.json=2.0\n", "line 2: shipped/a.json is given twice"},
        {"# fine\n\nlevel.json=1.0\n", "line 3: expected shipped/FILE=SECONDS or own/FILE=SECONDS"},
        {"own/a.json=-1\n", "line 1: expected shipped/FILE=SECONDS or own/FILE=SECONDS"},
        {"own/a.json=1e9\n", "line 1: expected shipped/FILE=SECONDS or own/FILE=SECONDS"},
        {"own/a.json=\n", "line 1: expected shipped/FILE=SECONDS or own/FILE=SECONDS"},
        {"own/../x=1.0\n", "line 1: expected shipped/FILE=SECONDS or own/FILE=SECONDS"},
        {"own/a.json 1.0\n", "line 1: expected shipped/FILE=SECONDS or own/FILE=SECONDS"},
    };
    for (const auto& c : refused) {
        // A refused parse must leave the target exactly as it was, not half merged, so each case
        // starts from a copy.
        Progress kept = progress;
        EXPECT_FALSE(ProgressFile::parse(c.text, kept, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(kept.best, progress.best) << "left as it was";
    }
}

TEST(ProgressFile, IsWrittenWholeInAFolderMadeForItAndAMalformedOneIsLeftAlone)
{
    Scratch scratch;
    const std::string path = scratch.at("data/velmora/progress");
    testing::internal::CaptureStderr();
    // A missing file is no progress: nothing on stderr, empty and still writable.
    ProgressFile::Loaded none = ProgressFile::load(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no file yet is no progress, silently";
    EXPECT_TRUE(none.writable);
    EXPECT_TRUE(none.progress.best.empty());

    none.progress.finished("shipped/01-one-crystal.json", 3.0);
    // save makes data/velmora first, then the file.
    ASSERT_TRUE(ProgressFile::save(path, none.progress));
    EXPECT_EQ(ProgressFile::load(path).progress.best, none.progress.best);
    // Only "progress" is in the folder after the save, so no temporary is left behind.
    EXPECT_EQ(std::vector<std::string>{"progress"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch.at("data/velmora")))
            names.push_back(entry.path().filename().string());
        return names;
    }()) << "no temporary left behind";

    write(path, "shipped/01-one-crystal.json=3.000\nnonsense\n");
    testing::internal::CaptureStderr();
    const ProgressFile::Loaded bad = ProgressFile::load(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velmora: progress file " + path +
                  " not used (line 2: expected shipped/FILE=SECONDS or own/FILE=SECONDS); it is left as it is and"
                  " finishes are not saved: mend or remove it\n");
    // One bad line refuses the whole file, the good first line included, and writable false keeps
    // later finishes from overwriting what the player may want to mend.
    EXPECT_FALSE(bad.writable);
    EXPECT_TRUE(bad.progress.best.empty());

    // A place that cannot hold it: one line, false.
    write(scratch.at("file"), "x");
    testing::internal::CaptureStderr();
    // The file named "file" stands where a folder must be made, so save fails with the system's
    // "Not a directory" in one stderr line.
    EXPECT_FALSE(ProgressFile::save(scratch.at("file/velmora/progress"), none.progress));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velmora: could not save progress to " + scratch.at("file/velmora/progress") +
                  ": Not a directory; check the folder and its permissions\n");
}

// ---------------------------------------------------------------------------
// The list of levels

TEST(LevelList, ShippedLevelsInOrderThenThePlayersOwnAndEditedCopiesNeverOverTheInstalledFile)
{
    Scratch scratch;
    const std::string ship = scratch.at("data/levels"), own = scratch.at("own/levels/");
    write(ship + "/02-two-crystals-two-orbs.json", shipped("02-two-crystals-two-orbs.json"));
    write(ship + "/01-one-crystal.json", shipped("01-one-crystal.json"));
    write(ship + "/demo.json", shipped("demo.json"));
    write(ship + "/notes.txt", "not a level");
    write(own + "/zebra.json", shipped("demo.json"));
    write(own + "/broken.json", "{");
    write(own + "/.hidden.json", shipped("demo.json"));

    // Candidates are tried in order; "nothing" does not exist and "own" is passed over although it
    // holds a levels folder, so data's levels folder is the answer, and with "own" alone none is
    // found.
    EXPECT_EQ(shipped_levels_folder({scratch.at("nothing"), scratch.at("own"), scratch.at("data")}), ship);
    EXPECT_EQ(shipped_levels_folder({scratch.at("own")}), "");

    testing::internal::CaptureStderr();
    // The listing leaves out notes.txt, the hidden file and shipped demo.json; shipped levels come
    // first in name order, then the player's own, also in name order, and complaints go to stderr.
    const std::vector<LevelEntry> entries = list_levels(ship, own);
    const std::string complaints = testing::internal::GetCapturedStderr();
    ASSERT_EQ(entries.size(), 4u);
    const std::vector<std::string> names = {entries[0].name, entries[1].name, entries[2].name, entries[3].name};
    EXPECT_EQ(names, (std::vector<std::string>{"shipped/01-one-crystal.json", "shipped/02-two-crystals-two-orbs.json",
                                               "own/broken.json", "own/zebra.json"}));
    EXPECT_EQ(entries[0].shown_title(), "One crystal");
    EXPECT_EQ(entries[3].shown_title(), "zebra.json") << "a level without a title shows its file name";
    // A level that fails to parse stays in the list with no Level and a fault naming the file and
    // the parser's message, so the chooser can show it but not play it.
    EXPECT_EQ(entries[2].level, nullptr);
    EXPECT_EQ(entries[2].fault, (fs::path(own) / "broken.json").string() +
                                    ": line 1, column 2: syntax error while parsing object key - unexpected end of "
                                    "input; expected string literal");
    EXPECT_EQ(complaints, "velmora: " + entries[2].fault + "; the level is listed but cannot be played\n");

    // The player's own level saves over itself; a shipped one as a copy
    // in the player's folder, under a name not yet taken.
    EXPECT_EQ(save_path_for(entries[3], own), entries[3].path);
    EXPECT_EQ(save_path_for(entries[0], own), (fs::path(own) / "01-one-crystal.json").string());
    write(own + "/01-one-crystal.json", "mine");
    EXPECT_EQ(save_path_for(entries[0], own), (fs::path(own) / "01-one-crystal-2.json").string());
    EXPECT_EQ(save_path_for(entries[0], ""), "");
}

// ---------------------------------------------------------------------------
// A level played from the chooser

class LevelRunTest : public level_harness::SoundOverMemory {
protected:
    void SetUp() override
    {
        SoundOverMemory::SetUp();
        Settings::current.sensitivity_db = 12;  // what an ordinary voice wants
    }
    void TearDown() override
    {
        // Settings and layers are global, so each test restores them for the next.
        Settings::current = Settings::Values();
        layers.clear();
        SoundOverMemory::TearDown();
    }
};

TEST_F(LevelRunTest, SingingTheFirstLevelFinishesItOnceAndReturnAsksForTheNext)
{
    const Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/01-one-crystal.json");
    LevelRun run(level, true);
    // The run is pushed as the top layer so its Return and Escape handling can set that layer's
    // quit flag.
    layers.push_back(Layer{&run, false});
    std::vector<double> finishes;
    // The callback stands in for the chooser's record_finish; what it returns is kept in
    // run.record and shapes the finish line.
    run.on_finished = [&finishes](double seconds) {
        finishes.push_back(seconds);
        return FinishRecord{true, true};
    };
    EXPECT_EQ(run.hint_line(), level.hint);
    EXPECT_EQ(run.finish_line(), "");

    // Return does nothing before the finish.
    run.handle_event(key(SDLK_RETURN));
    EXPECT_FALSE(layers.back().quit);

    // A sung A4 at -24 dBFS, 440 Hz, the crystal's note.
    hear(level_harness::tones({440.0}, std::pow(10.0, -24 / 20.0) * std::sqrt(2.0), 8.0));
    // One frame per 2048-sample buffer: 8·44100/2048 = 172 frames, about eight seconds, stopping
    // early at the finish.
    for (int f = 0; f < 8 * 44100 / 2048 && !run.finished; ++f) {
        pass();
        run.update(level_harness::step);
    }
    ASSERT_TRUE(run.finished) << "the orb reached " << run.play.orbs[0].charge;
    ASSERT_EQ(finishes.size(), 1u);
    // The finish time has to fall between 2 and 6 s of the sung tone.
    EXPECT_GT(finishes[0], 2.0);
    EXPECT_LT(finishes[0], 6.0);
    EXPECT_EQ(run.hint_line(), "");
    char line[32];
    // The finish line gives the time to one decimal.
    std::snprintf(line, sizeof line, "in %.1f s, your best", finishes[0]);
    EXPECT_EQ(run.finish_line(), line);
    // With kept false the line gains the "not saved" note; the flag is set back so the keys line
    // is checked as usual.
    run.record.kept = false;  // as when the progress file cannot be written
    EXPECT_EQ(run.finish_line(), std::string(line) + " (not saved: see the console)");
    run.record.kept = true;
    EXPECT_EQ(run.finish_keys_line(), "Return: next level    Escape: levels");

    // The clock stops and the fact is told once.
    pass();
    run.update(0.5f);
    EXPECT_EQ(finishes.size(), 1u);
    EXPECT_NEAR(run.seconds, finishes[0], 1e-6);

    // Return after the finish asks for the next level and quits the layer.
    run.handle_event(key(SDLK_RETURN));
    EXPECT_TRUE(run.next_wanted);
    EXPECT_TRUE(layers.back().quit);
}

// A level without orbs has nothing to fill: it never finishes.
TEST_F(LevelRunTest, ALevelWithoutOrbsIsNeverFullAndEscapeLeavesUnfinished)
{
    Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/01-one-crystal.json");
    // With no orbs, all_orbs_full is false rather than vacuously true, so the level cannot finish.
    level.orbs.clear();
    LevelRun run(level, false);
    layers.push_back(Layer{&run, false});
    pass();
    run.update(0.1f);
    EXPECT_FALSE(run.play.all_orbs_full());
    EXPECT_FALSE(run.finished);
    // Escape quits without asking for the next level.
    run.handle_event(key(SDLK_ESCAPE));
    EXPECT_TRUE(layers.back().quit);
    EXPECT_FALSE(run.next_wanted);
}

// ---------------------------------------------------------------------------
// The chooser

TEST(LevelChooser, ListsScrollsRecordsFinishesAndLeavesAMalformedProgressFileAlone)
{
    Scratch scratch;
    const std::string ship = scratch.at("data/levels"), own = scratch.at("own"), progress = scratch.at("progress");
    // Zero-padded names make name order match number order for all 14; with the own level that is
    // 15 entries.
    for (int i = 1; i <= 14; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%02d-level.json", i);
        write(ship + "/" + name, shipped("01-one-crystal.json"));
    }
    write(own + "/mine.json", shipped("demo.json"));
    // The progress file marks level 2 finished in 7.250 s, shown to one decimal as 7.2.
    write(progress, "shipped/02-level.json=7.250\n");

    LevelChooser chooser({ship, own, progress}, nullptr);
    ASSERT_EQ(chooser.entries.size(), 15u);
    EXPECT_EQ(chooser.entry_number(0), "1");
    EXPECT_EQ(chooser.entry_title(0), "One crystal");
    EXPECT_EQ(chooser.entry_mark(0), "");
    EXPECT_EQ(chooser.entry_mark(1), "done   best 7.2 s");
    EXPECT_EQ(chooser.entry_number(14), "15");
    EXPECT_EQ(chooser.entry_title(14), "mine.json");

    // Fifteen do not fit: ten at a time between the "more" rows.
    using Shown = LevelChooser::Shown;
    // With the list at the top: no row above, entries 0 to 9 in slots 1 to 10, and a last row for
    // the 15 − 10 = 5 below.
    std::vector<Shown> slots = chooser.shown_slots();
    ASSERT_EQ(slots.size(), ListWindow::rows);
    EXPECT_EQ(slots.front().what, Shown::What::nothing) << "nothing more above";
    EXPECT_EQ(chooser.title_of(slots.front()), "");
    EXPECT_TRUE(slots[1] == Shown::of_entry(0));
    EXPECT_EQ(chooser.title_of(slots[1]), "One crystal");
    EXPECT_EQ(slots.back().what, Shown::What::more_below);
    EXPECT_EQ(chooser.title_of(slots.back()), "v 5 more");
    // Twelve downs choose entry 12; the window follows so it shows entries 3 to 12, putting entry
    // 12 in slot 1 + 12 − 3 = 10 and leaving 3 above.
    for (int i = 0; i < 12; ++i) chooser.handle_event(key(SDLK_DOWN));
    EXPECT_EQ(chooser.chosen, 12u);
    slots = chooser.shown_slots();
    EXPECT_EQ(slots.front().what, Shown::What::more_above);
    EXPECT_EQ(chooser.title_of(slots.front()), "^ 3 more");
    EXPECT_TRUE(slots[10] == Shown::of_entry(12)) << "the chosen level is in view";
    // Choosing stops at the last and at the first entry, and going back to the first scrolls the
    // window back to the top.
    for (int i = 0; i < 20; ++i) chooser.handle_event(key(SDLK_DOWN));
    EXPECT_EQ(chooser.chosen, 14u);
    for (int i = 0; i < 20; ++i) chooser.handle_event(key(SDLK_UP));
    EXPECT_EQ(chooser.chosen, 0u);
    EXPECT_EQ(chooser.list.first, 0u);
    // Scrolling stops with the last entry at the bottom: first = 15 − 10 = 5.
    chooser.scroll(100);
    EXPECT_EQ(chooser.list.first, 5u);
    // Scrolling never leaves the chosen level out of view: it moves to the
    // nearest shown row, and Return plays what the player sees chosen.
    EXPECT_EQ(chooser.chosen, 5u);
    chooser.handle_event(key(SDLK_DOWN));
    chooser.scroll(-100);
    EXPECT_EQ(chooser.list.first, 0u);
    EXPECT_EQ(chooser.chosen, 6u) << "still in view: it stays";
    chooser.scroll(-100);
    // After choosing 2 and scrolling to first 4, entry 2 is out of view and the choice moves to 4,
    // the nearest shown.
    chooser.choose(2);
    chooser.scroll(4);
    EXPECT_EQ(chooser.chosen, 4u);
    // The wheel comes as a mouse event at a slot's position; it scrolls further down and the
    // chosen entry is still among the shown slots.
    chooser.handle_event(button(SDL_BUTTON_WHEELDOWN, Vec2(0.0f, LevelChooser::slot_y(3) + 0.03f)));
    EXPECT_GT(chooser.list.first, 4u);
    const std::vector<Shown> shown = chooser.shown_slots();
    EXPECT_NE(std::find(shown.begin(), shown.end(), Shown::of_entry(chooser.chosen)), shown.end());
    chooser.scroll(-100);

    // A click on a slot's text finds what it shows.
    const float y = LevelChooser::slot_y(3) + 0.03f;
    // A point a little above slot 3's position maps to that slot; 0.95, above the list, maps to
    // nothing.
    EXPECT_TRUE(chooser.shown_at(Vec2(0.0f, y)) == chooser.shown_slots()[3]);
    EXPECT_EQ(chooser.shown_at(Vec2(0.0f, 0.95f)).what, Shown::What::nothing);

    // A finish is written at once; a slower one keeps the best time.
    testing::internal::CaptureStdout();
    // Each finish prints a line and is written at once; 4.04 is a first time and a best, 9.0 is
    // slower than 7.25 and keeps the old time, yet the file is still written.
    const FinishRecord fast = chooser.record_finish("shipped/01-level.json", 4.04);
    const FinishRecord slow = chooser.record_finish("shipped/02-level.json", 9.0);
    EXPECT_TRUE(fast.best && fast.kept);
    EXPECT_TRUE(!slow.best && slow.kept);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Level complete: shipped/01-level.json in 4.0 s, a best time\n"
              "Level complete: shipped/02-level.json in 9.0 s\n");
    // Level 2 keeps 7.250, the better of its two times.
    EXPECT_EQ(read_file(progress), "# Velmora progress: a finished level and its best time in seconds a line\n"
                                   "shipped/01-level.json=4.040\n"
                                   "shipped/02-level.json=7.250\n");
    EXPECT_EQ(chooser.entry_mark(0), "done   best 4.0 s");

    // A malformed file is reported, and no finish writes over it.
    write(progress, "garbage\n");
    testing::internal::CaptureStderr();
    // A new chooser reading the garbage complains on stderr; its finishes are not kept and the
    // file stays as it was, but the time shows for this run.
    LevelChooser again({ship, own, progress}, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not used (line 1:"), std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(again.record_finish("shipped/01-level.json", 3.0).kept);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(progress), "garbage\n");
    EXPECT_EQ(again.entry_mark(0), "done   best 3.0 s") << "kept for this run";
}

// With the player's range saved, a level is moved into it when it starts
// and the chooser names the notes it will be sung at; O plays it at its own
// pitch. Without a range nothing moves and nothing more is shown.
TEST(LevelChooser, WithARangeSavedLevelsAreMovedIntoItUnlessPlayedAtTheirOwnPitch)
{
    Scratch scratch;
    const std::string ship = scratch.at("data/levels");
    Level a_and_d = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/02-two-crystals-two-orbs.json");
    // Crystal 1 hears only A4 (440 Hz), crystal 2 only D5 (587.33 Hz), and the solution sings them
    // in turn.
    a_and_d.crystals[0].harmonics = {{440.0f, 1}};
    a_and_d.crystals[1].harmonics = {{587.33f, 1}};
    a_and_d.solution = {{5.0f, {440.0f}}, {5.0f, {587.33f}}, {1.0f, {440.0f}}};
    write(ship + "/01-a-and-d.json", LevelFile::to_json(a_and_d));
    write(ship + "/02-broken.json", "{");

    testing::internal::CaptureStderr();
    // Empty paths give no own folder and no progress file.
    LevelChooser chooser({ship, "", ""}, nullptr);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(chooser.entries.size(), 2u);
    const std::string as_saved = LevelFile::to_json(*chooser.entries[0].level);
    // 99 is not a possible answer, so the check below shows that played_level sets it.
    int semitones = 99;

    // With default settings no range is saved: no notes line, the level played as saved, no shift.
    Settings::current = Settings::Values();
    EXPECT_EQ(chooser.notes_line(0), "");
    EXPECT_EQ(LevelFile::to_json(chooser.played_level(0, false, semitones)), as_saved);
    EXPECT_EQ(semitones, 0);

    struct Case {
        Settings::Range range;
        int semitones;
        std::string line;
    };
    const Case cases[] = {
        {{98, 330}, -12, "Your notes: A3 D4 (an octave down)"},
        {{175, 588}, 0, "Your notes: A4 D5 (not moved)"},
        {{466, 700}, 1, "Your notes: A#4 D#5 (1 semitone up)"},
        {{60, 160}, -24, "Your notes: A2 D3 (2 octaves down)"},
    };
    // The level spans 440 to 587.33 Hz; 98–330 moves it down an octave to 220–293.7, 175–588 holds
    // it unmoved, 466–700 moves it up a semitone to 466.2–622.3, and 60–160 moves it down two
    // octaves to 110–146.8.
    for (const Case& c : cases) {
        Settings::current.range = c.range;
        SCOPED_TRACE(Settings::format_range(c.range));
        EXPECT_EQ(chooser.notes_line(0), c.line);
        EXPECT_EQ(chooser.notes_line(1), "") << "a level that cannot be played names no notes";
        const Level moved = chooser.played_level(0, false, semitones);
        EXPECT_EQ(semitones, c.semitones);
        // The second crystal moves by 2^(s/12): at −12 it hears 293.665 Hz.
        EXPECT_NEAR(moved.crystals[1].harmonics[0].freq, 587.33 * std::pow(2.0, c.semitones / 12.0), 1e-3);
        // Played at its own pitch the level is as saved and the shift is 0.
        EXPECT_EQ(LevelFile::to_json(chooser.played_level(0, true, semitones)), as_saved);
        EXPECT_EQ(semitones, 0);
        // played_level returns a changed copy; the listed level stays as loaded.
        EXPECT_EQ(LevelFile::to_json(*chooser.entries[0].level), as_saved) << "the listed level is not changed";
    }
    Settings::current = Settings::Values();
}

TEST(LevelChooser, EditingAShippedLevelOpensItWithACopyInThePlayersFolderAsItsFile)
{
    Scratch scratch;
    const std::string ship = scratch.at("data/levels"), own = scratch.at("home/velmora/levels/");
    write(ship + "/01-one-crystal.json", shipped("01-one-crystal.json"));
    std::string opened_title, opened_path;
    // The editor callback saves to the path it was given, as Ctrl+S would, so the copy exists when
    // the list is read again.
    LevelChooser chooser({ship, own, ""}, [&](const Level& level, const std::string& path) {
        opened_title = level.title;
        opened_path = path;
        LevelFile::save(path, level);  // as the editor's Ctrl+S would
    });
    chooser.handle_event(key(SDLK_e));
    EXPECT_EQ(opened_title, "One crystal");
    EXPECT_EQ(opened_path, (fs::path(own) / "01-one-crystal.json").string());
    // Only the copy in the own folder is written; the installed file is byte for byte as shipped.
    EXPECT_EQ(read_file(ship + "/01-one-crystal.json"), shipped("01-one-crystal.json")) << "the installed file as it was";
    // The copy is listed among the player's own, and the chooser stays on
    // the level it edited.
    ASSERT_EQ(chooser.entries.size(), 2u);
    EXPECT_EQ(chooser.entries[1].name, "own/01-one-crystal.json");
    EXPECT_EQ(chooser.chosen, 0u);
}

// When the copy has nowhere to go the editor stays shut and the notice and
// the error stream say why, with the reason the system gave.
TEST(LevelChooser, ACopyWithNowhereToGoSaysWhy)
{
    Scratch scratch;
    const std::string ship = scratch.at("data/levels"), own = scratch.at("own");
    write(ship + "/01-one-crystal.json", shipped("01-one-crystal.json"));
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string notice;
    } cases[] = {
        {"a file where the folder goes", [&] { write(own, "not a folder"); },
         "No folder for your own levels (" + own + "): Not a directory"},
        {"every name for a copy taken",
         [&] {
             // The file's own name and every numbered name from -2 to -999 are taken, and the
             // expected notice shows that none beyond that is tried.
             write(own + "/01-one-crystal.json", "");
             for (int n = 2; n < 1000; ++n) write(own + "/01-one-crystal-" + std::to_string(n) + ".json", "");
         },
         "No free name for a copy in " + own + ": File exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no own folder, so the first case's file does not linger into the
        // second.
        fs::remove_all(own);
        c.arrange();
        bool opened = false;
        LevelChooser chooser({ship, own, ""}, [&](const Level&, const std::string&) { opened = true; });
        testing::internal::CaptureStderr();
        chooser.handle_event(key(SDLK_e));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(opened);
        EXPECT_EQ(chooser.notice, c.notice);
        // The stderr line carries the same notice, with the system's reason, and a hint.
        EXPECT_EQ(err, "velmora: " + c.notice + "; check that folder and its permissions\n");
    }
}

// ---------------------------------------------------------------------------
// Help for a stuck player

TEST_F(LevelRunTest, HShowsTheHintAgainAndRStartsTheLevelAfresh)
{
    const Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/01-one-crystal.json");
    LevelRun run(level, true);
    layers.push_back(Layer{&run, false});
    // One second of A4 at −24 dBFS charges the orb a little without finishing it.
    hear(level_harness::tones({440.0}, std::pow(10.0, -24 / 20.0) * std::sqrt(2.0), 1.0));
    // hint_seconds·44100/2048 frames plus one, so the clock is past hint_seconds and the hint has
    // gone.
    for (int f = 0; f < int(LevelRun::hint_seconds * 44100 / 2048) + 1; ++f) {
        pass();
        run.update(level_harness::step);
    }
    ASSERT_GT(run.play.orbs[0].charge, 0.0f);
    ASSERT_FALSE(run.finished);
    EXPECT_EQ(run.hint_line(), "") << "the hint has gone";

    // H brings the hint back without touching the clock.
    run.handle_event(key(SDLK_h));
    EXPECT_EQ(run.hint_line(), level.hint);
    EXPECT_GT(run.seconds, LevelRun::hint_seconds) << "H leaves the clock alone";

    // R resets all the run has gained: the clock, the orb's charge, energy on the paths, the level
    // itself (holds compares it with the file) and the output spectrum, and shows the hint again.
    run.handle_event(key(SDLK_r));
    EXPECT_EQ(run.seconds, 0.0f);
    EXPECT_EQ(run.play.orbs[0].charge, 0.0f);
    EXPECT_EQ(run.play.paths[0].output(), 0.0f) << "no energy left on its way";
    EXPECT_TRUE(holds(run.play, level));
    EXPECT_EQ(*std::max_element(std::begin(LevelMode::output_spectrum), std::end(LevelMode::output_spectrum)), 0.0f)
        << "nothing rings on from before";
    EXPECT_EQ(run.hint_line(), level.hint);
    EXPECT_FALSE(layers.back().quit);

    // After a finish R starts it again, unfinished; the finish was told once.
    int finishes = 0;
    // Calls are counted to see that a finish is reported once, even across R.
    run.on_finished = [&finishes](double) {
        ++finishes;
        return FinishRecord{false, true};
    };
    hear(level_harness::tones({440.0}, std::pow(10.0, -24 / 20.0) * std::sqrt(2.0), 8.0));
    for (int f = 0; f < 8 * 44100 / 2048 && !run.finished; ++f) {
        pass();
        run.update(level_harness::step);
    }
    ASSERT_TRUE(run.finished);
    // R after the finish makes the level unfinished again and clears the finish line, without a
    // second report.
    run.handle_event(key(SDLK_r));
    EXPECT_FALSE(run.finished);
    EXPECT_EQ(run.finish_line(), "");
    EXPECT_EQ(finishes, 1);
}

// Silence for 45 s names the notes; for 90 s the tune plays, once, and S
// plays it again; any charge gained puts the help away.
TEST_F(LevelRunTest, AStuckPlayerIsToldTheNotesThenHearsTheTune)
{
    Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/02-two-crystals-two-orbs.json");
    ASSERT_EQ(level.crystals.size(), 2u);
    level.crystals[0].harmonics = {Harmonic{440.0f, 1}};
    level.crystals[1].harmonics = {Harmonic{110.0f, 0b1100}};  // 330 and 440 Hz: its lowest is E4
    LevelRun run(level, true);
    // Played notes are rounded to tens of hertz: 430.7 sounds as 430, 261.6 and 329.6 as 260 and
    // 330, while the stuck line names their nearest notes A4, C4 and E4.
    run.solution = {Stretch{4.0f, {430.7f}}, Stretch{1.5f, {}}, Stretch{3.0f, {261.6f, 329.6f}}};
    // Updates in 0.5 s steps with no sound pass, so nothing is heard and the stuck count grows
    // with each step.
    const auto frames = [&](float seconds) {
        for (float t = 0.0f; t < seconds; t += 0.5f)
            run.update(0.5f);
    };
    // 44.5 s is still short of the 45 s that names the notes; one more second passes it.
    frames(44.5f);
    EXPECT_EQ(run.stuck_line(), "");
    frames(1.0f);
    EXPECT_EQ(run.stuck_line(), "Sing A4 for 4 s, then rest 1.5 s, then C4 with E4 for 3 s");
    EXPECT_FALSE(run.notes.playing());
    // Naming the notes plays nothing yet.
    EXPECT_EQ(*std::max_element(run.play.added_output.begin(), run.play.added_output.end()), 0.0f);

    // 45 more seconds make 90.5: the tune starts with its first note.
    frames(45.0f);
    ASSERT_TRUE(run.notes.playing());
    EXPECT_EQ(run.notes.sounding(), std::vector<float>{430.0f});
    EXPECT_GT(run.play.added_output[43], 0.0f);
    EXPECT_EQ(run.stuck_line(),
              "Sing A4 for 4 s, then rest 1.5 s, then C4 with E4 for 3 s. Listen: this is the tune (S plays it again)");
    // The first stretch lasts 4 s, so 4.5 s later it is in the 1.5 s rest; two more seconds reach
    // the chord and three more see the tune to its end.
    frames(4.5f);
    EXPECT_TRUE(run.notes.sounding().empty()) << "the rest";
    frames(2.0f);
    EXPECT_EQ(run.notes.sounding(), (std::vector<float>{260.0f, 330.0f}));
    frames(3.0f);
    EXPECT_FALSE(run.notes.playing()) << "once";
    EXPECT_EQ(run.stuck_line(), "Sing A4 for 4 s, then rest 1.5 s, then C4 with E4 for 3 s. S plays the tune again");
    // The tune plays once in a spell of being stuck; S plays it again from its first note.
    frames(100.0f);
    EXPECT_FALSE(run.notes.playing()) << "once in a spell of being stuck";
    run.handle_event(key(SDLK_s));
    EXPECT_EQ(run.notes.sounding(), std::vector<float>{430.0f});

    // Charge gained: the help goes away and the count starts again.
    run.play.orbs[0].charge = 0.5f;
    run.update(0.5f);
    EXPECT_EQ(run.stuck_line(), "");
    EXPECT_EQ(run.stuck_seconds, 0.0f);

    // Without a solution the crystals' notes are named.
    run.solution.clear();
    EXPECT_EQ(run.notes_line(), "The crystals' notes are 1: A4, 2: E4 (keys 1-9 play them)");
}

TEST(LevelRunRings, CloseAsACrystalComesToLight)
{
    // ring_share gives the drawn part of the ring for a response some dB short of lighting; the
    // cases fit 1 − short/12 between 0 and 12 dB (3 dB gives 0.75, 11 dB 1/12), a full ring at or
    // over lighting and none beyond 12.
    const struct {
        float short_db;
        float share;
    } cases[] = {{-3.0f, 1.0f}, {0.01f, 1.0f}, {3.0f, 0.75f}, {6.0f, 0.5f}, {11.0f, 1.0f / 12.0f}, {12.5f, 0.0f},
                 {40.0f, 0.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(LevelRun::ring_share(Crystal::lighting_response * std::pow(10.0f, -c.short_db / 20.0f)), c.share,
                    2e-3)
            << c.short_db << " dB short";
    // Zero and NaN responses draw no ring.
    EXPECT_EQ(LevelRun::ring_share(0.0f), 0.0f);
    EXPECT_EQ(LevelRun::ring_share(std::nanf("")), 0.0f);
}

// Key 1 plays the crystal's note through the speakers; heard back as loud
// as it was played, at a low and at the highest sensitivity, it leaves the
// crystal dark, though not by much.
TEST_F(LevelRunTest, KeyOnePlaysTheCrystalsNoteTooQuietToLightItWhenHeardBack)
{
    const Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/01-one-crystal.json");
    const float hz = level.crystals[0].harmonics[0].lowest_heard();
    // The check runs at 12 dB and at the highest sensitivity.
    for (int db : {12, Settings::max_sensitivity_db}) {
        Settings::current.sensitivity_db = db;
        std::vector<float> out;
        {
            LevelRun run(level, false);
            // Samples played before the key are skipped, so out holds only this run's output.
            const std::size_t before = played().size();
            run.handle_event(key(SDLK_1));
            for (int f = 0; f < int(1.5 * 44100 / 2048); ++f) {
                pass();
                run.update(level_harness::step);
            }
            const std::vector<float> all = played();
            out.assign(all.begin() + long(before), all.end());
        }
        ASSERT_GT(out.size(), 44100u);
        // The window from 13230 to 35280 samples is 0.3 to 0.8 s after the key; the note is looked
        // for at its tens-rounded frequency and compared with one 6% higher, about a semitone up.
        const double note = test_support::tone_amplitude(out, 13230, 22050, std::round(hz / 10) * 10);
        EXPECT_GT(note, 1e-3) << db << " dB: the note sounds";
        EXPECT_GT(note, 30 * test_support::tone_amplitude(out, 13230, 22050, hz * 1.06)) << "and nothing near it";
        // Samples 61740 to 66150, 1.4 to 1.5 s, are expected nearly silent.
        EXPECT_LT(test_support::tone_amplitude(out, 66150 - 4410, 4410, hz), note / 30) << "for about a second";

        LevelRun heard_back(level, false);
        // The played output goes back in as microphone input at the same level.
        hear(out);
        float most_response = 0.0f, most_intensity = 0.0f;
        // out.size()/2048 + 2 frames pass every sample through, the last partial buffer included.
        for (std::size_t f = 0; f < out.size() / 2048 + 2; ++f) {
            pass();
            heard_back.update(level_harness::step);
            most_response = std::max(most_response, heard_back.play.crystals[0].response);
            most_intensity = std::max(most_intensity, heard_back.play.crystals[0].intensity);
        }
        // The crystal stays dark, its response kept between 0.2 and 0.5 of lighting_response.
        EXPECT_EQ(most_intensity, 0.0f) << db << " dB";
        EXPECT_LT(most_response, 0.5f * Crystal::lighting_response) << db << " dB";
        EXPECT_GT(most_response, 0.2f * Crystal::lighting_response) << db << " dB: loud enough to be heard";
    }
}

// ---------------------------------------------------------------------------
// The pitch lane

// Its scale covers the sung notes and an octave either way; each crystal's
// band holds its note and spans the pitches that light it from 6 dB over.
TEST(PitchLane, SpansTheSungNotesAndBandsAsWideAsWhatLights)
{
    const Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/02-two-crystals-two-orbs.json");
    ASSERT_FALSE(level.solution.empty());
    // The lane gets the crystals as use_level sets them up, and the level's solution.
    LevelMode play;
    use_level(play, level);
    PitchLane lane;
    lane.set_level(play.crystals, level.solution);
    float lowest = 1e9f, highest = 0.0f;
    for (const Stretch& stretch : level.solution)
        for (float hz : stretch.notes) {
            lowest = std::min(lowest, hz);
            highest = std::max(highest, hz);
        }
    // Both ends lie an octave beyond the sung notes, within a semitone (1/12 in log2).
    EXPECT_NEAR(std::log2(lowest / lane.low_hz), 1.0, 1.0 / 12) << lane.low_hz;
    EXPECT_NEAR(std::log2(lane.high_hz / highest), 1.0, 1.0 / 12) << lane.high_hz;
    EXPECT_GT(lane.y_of(lowest), PitchLane::bottom);
    EXPECT_LT(lane.y_of(highest), PitchLane::top);

    // A band for every note a crystal hears (level 2's G4 also hears its
    // octave), each around that note.
    std::size_t expected_bands = 0;
    // One band is expected per frequency each crystal hears.
    for (const Crystal& crystal : play.crystals)
        expected_bands += heard_frequencies(crystal).size();
    ASSERT_EQ(lane.bands.size(), expected_bands);
    for (const PitchLane::Band& band : lane.bands) {
        const Crystal& crystal = play.crystals[band.crystal];
        float note = 0.0f;
        // The band's note is the heard frequency strictly inside it.
        for (float hz : heard_frequencies(crystal))
            if (band.low_hz < hz && hz < band.high_hz)
                note = hz;
        ASSERT_GT(note, 0.0f) << "a band holds one of its crystal's notes";
        // Under three semitones wide.
        EXPECT_LT(std::log2(band.high_hz / band.low_hz) * 12, 3.0) << "narrower than a minor third";
        // At its edges a tone needs 6 dB more than at the note to light it.
        const std::vector<Crystal> one{crystal};
        // lighting_amplitude is taken at gain 1 for the crystal alone, so other crystals do not
        // shift the edges.
        const float at_note = lighting_amplitude(one, note, 1.0f);
        for (float edge : {band.low_hz, band.high_hz})
            EXPECT_NEAR(20 * std::log10(lighting_amplitude(one, edge, 1.0f) / at_note), 6.0, 0.2) << edge;
    }
    for (std::size_t c = 0; c < play.crystals.size(); ++c) {
        const float note = play.crystals[c].harmonics[0].lowest_heard();
        EXPECT_TRUE(lane.may_light(c, note));
        EXPECT_TRUE(lane.may_light(c, note / 2)) << "its second harmonic";
        EXPECT_FALSE(lane.may_light(c, note * std::pow(2.0f, 2.0f / 12))) << "two semitones up";
    }
}

TEST(PitchLane, ReadsOutTheNewestNoteAndKeepsThreeSecondsOfTrail)
{
    PitchLane lane;
    EXPECT_EQ(lane.readout(), "");
    const struct {
        float hz;
        const char* shown;
    } cases[] = {
        {392.0f * std::pow(2.0f, -20.0f / 1200), "G4 -20c"},
        {440.0f, "A4 +0c"},
        {110.0f * std::pow(2.0f, 7.0f / 1200), "A2 +7c"},
        {0.0f, ""},
        {std::nanf(""), ""},
    };
    // Each sound is heard, then aged 0.5 s; 0 and NaN read out empty but still take a place in the
    // trail, which holds five entries.
    for (const auto& c : cases) {
        lane.hear(c.hz);
        lane.update(0.5f);
        EXPECT_EQ(lane.readout(), c.shown) << c.hz;
    }
    EXPECT_EQ(lane.trail.size(), 5u);
    // After this the first entry is 3.5 s old and the second 3.0 s; only the first goes, so the
    // front is 440 Hz.
    lane.update(1.0f);
    EXPECT_EQ(lane.trail.size(), 4u) << "what was heard 3 s ago is let go";
    EXPECT_EQ(lane.trail.front().hz, 440.0f);
}

// The voice model sings level 2's first note into a level run: from the
// window after the voice starts the lane shows it, inside crystal 1's band,
// and P remembers the lane.
TEST_F(LevelRunTest, TheLaneFollowsAVoiceWithinAWindowAndPRemembersIt)
{
    Scratch scratch;
    // The settings file goes to scratch so P's save can be seen and the player's own file is
    // untouched; the path is cleared at the end.
    Settings::file_path = scratch.at("settings");
    const Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/02-two-crystals-two-orbs.json");
    LevelRun run(level, true);
    layers.push_back(Layer{&run, false});
    EXPECT_FALSE(Settings::current.pitch_lane);
    run.handle_event(key(SDLK_p));
    EXPECT_TRUE(Settings::current.pitch_lane);
    // P saves the lane setting at once, as the line pitch_lane=on.
    EXPECT_NE(read_file(scratch.at("settings")).find("\npitch_lane=on\n"), std::string::npos);

    const float note = level.solution.at(0).notes.at(0);
    test_support::VoiceStyle style;
    style.vowel = test_support::Vowel::ah;
    // Three buffers of silence come before the voice.
    hear(std::vector<float>(2048 * 3, 0.0f));
    hear(test_support::sing({test_support::note(3.0, note)}, style).samples);
    int voiced_frame = -1, in_band = 0, frames = 0;
    // Three seconds of frames: 3·44100/2048 = 64.
    for (int f = 0; f < 3 * 44100 / 2048; ++f) {
        pass();
        run.update(level_harness::step);
        const float hz = run.lane.trail.empty() ? 0.0f : run.lane.trail.back().hz;
        if (hz > 0.0f && voiced_frame < 0)
            voiced_frame = f;
        // From three frames after the first voiced one up to 2 s (frame 43), each frame is
        // counted, and it counts as in band when it may light crystal 1 and lies within 50 cents
        // of the note.
        if (voiced_frame >= 0 && f > voiced_frame + 2 && f < 2 * 44100 / 2048) {
            ++frames;
            in_band += run.lane.may_light(0, hz) && std::fabs(1200 * std::log2(hz / note)) < 50;
        }
    }
    // Silence fills windows 1-3; the voice's first window is the fourth,
    // heard in the frame after its pass.
    EXPECT_GE(voiced_frame, 3);
    EXPECT_LE(voiced_frame, 5);
    // At least 95% of the counted frames.
    EXPECT_GE(in_band, frames * 95 / 100) << in_band << " of " << frames;
    EXPECT_GT(frames, 30);
    EXPECT_EQ(run.lane.readout().substr(0, 3), "G4 ");
    Settings::file_path.clear();
}

// ---------------------------------------------------------------------------
// Finding the way through the levels

// The chooser opens on the first level not yet finished; after the last of
// the game's levels Return leads to one still to do, or, once all are
// done, says so and goes on to the player's own.
TEST(LevelChooser, OpensOnTheFirstUnfinishedAndTheLastLevelSaysWhatIsLeft)
{
    Scratch scratch;
    const std::string ship = scratch.at("data/levels"), own = scratch.at("own"), progress = scratch.at("progress");
    for (int i = 1; i <= 3; ++i)
        write(ship + "/0" + std::to_string(i) + "-level.json", shipped("01-one-crystal.json"));
    write(own + "/mine.json", shipped("01-one-crystal.json"));
    // Levels 1 and 3 are finished; level 2 and the own level are not.
    write(progress, "shipped/01-level.json=7.250\nshipped/03-level.json=9.000\n");

    LevelChooser chooser({ship, own, progress}, nullptr);
    ASSERT_EQ(chooser.entries.size(), 4u);
    // The chooser opens on the first unfinished entry, level 2 at index 1.
    EXPECT_EQ(chooser.chosen, 1u);

    using After = LevelChooser::After;
    // Compares next, words and note field by field.
    const auto same = [](const After& a, const After& b) {
        return a.next == b.next && a.words == b.words && a.note == b.note;
    };
    // Finishing level 1 leads to 2; finishing the last shipped level while 2 is undone leads back
    // to it with a note; the own level, last in the list, leads nowhere.
    EXPECT_PRED2(same, chooser.after_finishing(0), (After{1, "next level", ""}));
    EXPECT_PRED2(same, chooser.after_finishing(2), (After{1, "level 2, not yet done", "The last level; 1 is still to do"}));
    EXPECT_PRED2(same, chooser.after_finishing(1), (After{2, "next level", ""}));
    EXPECT_PRED2(same, chooser.after_finishing(3), (After{}));

    testing::internal::CaptureStdout();
    // With level 2 done every shipped level is finished, so the last one leads to the own levels,
    // and a new chooser opens on the own one.
    chooser.record_finish("shipped/02-level.json", 5.0);
    testing::internal::GetCapturedStdout();
    EXPECT_PRED2(same, chooser.after_finishing(2), (After{3, "your own levels", "All the game's levels are done!"}));
    EXPECT_EQ(LevelChooser({ship, own, progress}, nullptr).chosen, 3u);
    // Without an own level everything listed is finished: the chooser opens on the first and the
    // last shipped level leads to none.
    std::filesystem::remove(own + "/mine.json");
    LevelChooser all_done({ship, own, progress}, nullptr);
    EXPECT_EQ(all_done.chosen, 0u) << "all finished: the first";
    EXPECT_PRED2(same, all_done.after_finishing(2), (After{LevelChooser::none, "", "All the game's levels are done!"}));

    // The finish says it, and Return names where it goes.
    LevelRun run(*chooser.entries[2].level, true);
    run.next_words = "your own levels";
    run.finished = true;
    EXPECT_EQ(run.finish_keys_line(), "Return: your own levels    Escape: levels");
}

// While no voice is saved the chooser offers Find my voice, and V opens the
// microphone screen; back with a range saved, the offer is gone.
TEST(LevelChooser, OffersFindMyVoiceUntilARangeIsSavedAndVOpensIt)
{
    Scratch scratch;
    const std::string ship = scratch.at("data/levels");
    write(ship + "/01-level.json", shipped("01-one-crystal.json"));
    Settings::current = Settings::Values();
    // find_voice unset: no line, and V does nothing.
    LevelChooser chooser({ship, "", ""}, nullptr);
    EXPECT_EQ(chooser.find_voice_line(), "") << "no microphone screen to go to";
    chooser.handle_event(key(SDLK_v));

    int opened = 0;
    // The callback stands in for the microphone screen and saves a range; after V the offer is
    // gone.
    chooser.find_voice = [&opened] {
        ++opened;
        Settings::current.range = Settings::Range{110, 392};
    };
    EXPECT_EQ(chooser.find_voice_line(), "New here? Find my voice first: V, then sing a low and a high note");
    chooser.handle_event(key(SDLK_v));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(chooser.find_voice_line(), "");
    Settings::current = Settings::Values();
}

// Escape while a note plays: the note stops with the level, it does not
// ring on under the chooser.
TEST_F(LevelRunTest, ANotePlayingStopsWithTheLevel)
{
    const Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/01-one-crystal.json");
    // Played notes are rounded to tens of hertz.
    const float hz = std::round(level.crystals[0].harmonics[0].lowest_heard() / 10.0f) * 10.0f;
    // left_at is how much had been played when the run ended.
    std::size_t left_at = 0;
    {
        LevelRun run(level, false);
        run.handle_event(key(SDLK_1));
        // Six frames, about 0.28 s, so the note is still sounding when the run ends.
        for (int f = 0; f < 6; ++f) {
            pass();
            run.update(level_harness::step);
        }
        left_at = played().size();
    }
    // Twelve more passes, about 0.56 s, after the run is gone.
    for (int f = 0; f < 12; ++f)
        pass();
    const std::vector<float> out = played();
    // The last 0.1 s before leaving holds the tone; the last 0.1 s of all output must be a
    // hundredth of that or less.
    const double playing = test_support::tone_amplitude(out, left_at - 4410, 4410, hz);
    EXPECT_GT(playing, 1e-3);
    EXPECT_LT(test_support::tone_amplitude(out, out.size() - 4410, 4410, hz), playing / 100);
}
