// SPDX-License-Identifier: GPL-3.0-or-later
// Every screen's F1 help names exactly the keys, buttons and mouse events its
// code answers. Each help line lists the SDL names it explains; the screen's
// sources are read, without comments and strings, for the SDL names they
// test. A key added to a screen and not to its help, or help for a key no
// code answers, fails here with the name and the screen.

#include "chooser/LevelChooser.h"
#include "chooser/LevelRun.h"
#include "editor/EditMode.h"
#include "level/Level.h"
#include "level/LevelMode.h"
#include "menu/Menu.h"
#include "mic/MicScreen.h"
#include "screen/Screen.h"
#include "sound/Sound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The source without comments, string and character literals.
std::string code_of(const std::string& source)
{
    std::string code;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            i = source.find('\n', i);
            if (i == std::string::npos)
                break;
            code += '\n';
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            i = source.find("*/", i + 2);
            if (i == std::string::npos)
                break;
            ++i;
        } else if (c == '"' || c == '\'') {
            for (++i; i < source.size() && source[i] != c; ++i)
                if (source[i] == '\\')
                    ++i;
        } else {
            code += c;
        }
    }
    return code;
}

// The SDL names of keys, modifiers, buttons and mouse events in `code`.
std::set<std::string> inputs_named(const std::string& code)
{
    static const std::regex name(R"(\b(SDLK_\w+|KMOD_\w+|SDL_BUTTON_\w+|SDL_MOUSE\w+|SDL_GetModState)\b)");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), name); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    return names;
}

std::string read(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const fs::path source_dir = VELMORA_SOURCE_DIR;

struct Case {
    const char* name;
    std::vector<std::string> files;  // under the source tree, all that handle its input
    std::function<std::unique_ptr<Screen>()> make;
};

std::vector<Case> cases()
{
    return {
        {"menu", {"menu/Menu.cpp"},
         [] {
             auto menu = std::make_unique<Menu>();
             menu->screens.levels = [](Menu&) {};
             return menu;
         }},
        {"play", {"level/LevelMode.cpp"}, [] { return std::make_unique<LevelMode>(); }},
        // A chooser's level: the play screen's keys go through, but Return.
        {"level run", {"chooser/LevelRun.cpp", "level/LevelMode.cpp"},
         [] { return std::make_unique<LevelRun>(level_of(LevelMode()), true); }},
        {"chooser", {"chooser/LevelChooser.cpp"},
         [] { return std::make_unique<LevelChooser>(LevelChooser::Folders{}, nullptr); }},
        {"microphone", {"mic/MicScreen.cpp"}, [] { return std::make_unique<MicScreen>(); }},
        {"editor", {"editor/EditMode.cpp"}, [] { return std::make_unique<EditMode>(); }},
    };
}

TEST(KeyTable, EveryScreensHelpNamesExactlyTheInputsItsCodeAnswers)
{
    Sound::audio_broken = false;  // the menu shows Play and Edit
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::set<std::string> answered;
        for (const std::string& file : c.files) {
            const std::string source = read(source_dir / file);
            ASSERT_FALSE(source.empty()) << file;
            for (const std::string& input : inputs_named(code_of(source)))
                answered.insert(input);
        }
        ASSERT_FALSE(answered.empty());

        std::set<std::string> explained;
        for (const KeyHelpLine& line : c.make()->keys()) {
            EXPECT_FALSE(line.text.empty());
            explained.insert(line.inputs.begin(), line.inputs.end());
        }
        for (const std::string& input : answered)
            EXPECT_TRUE(explained.count(input)) << input << " is answered but no help line names it";
        for (const std::string& input : explained)
            EXPECT_TRUE(answered.count(input)) << input << " is on a help line but no code answers it";
    }
}

// A screen's input handled in a file the table above does not read would
// escape it: every file of the screens' folders that names an input must be
// one of a case's files.
TEST(KeyTable, EveryFileThatAnswersInputBelongsToAScreen)
{
    std::set<std::string> read_files;
    for (const Case& c : cases())
        read_files.insert(c.files.begin(), c.files.end());
    for (const char* folder : {"menu", "level", "chooser", "mic", "editor"}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(source_dir / folder)) {
            const std::string file = std::string(folder) + "/" + entry.path().filename().string();
            if (entry.path().extension() != ".cpp" || read_files.count(file))
                continue;
            EXPECT_TRUE(inputs_named(code_of(read(entry.path()))).empty())
                << file << " answers input: add it to its screen's case";
        }
    }
}

// The scan itself: names in comments and strings do not count, names in
// code do, each once.
TEST(KeyTable, TheScanReadsCodeOnly)
{
    const std::string source = "if (key == SDLK_p) // SDLK_q\n"
                               "    say(\"SDLK_r\", 'x'); /* SDL_BUTTON_LEFT */ m & KMOD_CTRL; k == SDLK_p;\n";
    EXPECT_EQ(inputs_named(code_of(source)), (std::set<std::string>{"SDLK_p", "KMOD_CTRL"}));
}

// The last level of a run has no next one: its help promises none.
TEST(KeyTable, TheLastLevelsHelpPromisesNoNextLevel)
{
    const LevelMode demo;
    for (bool has_next : {true, false}) {
        std::string all;
        for (const std::string& line : LevelRun(level_of(demo), has_next).key_help())
            all += line + "\n";
        EXPECT_EQ(all.find("Return") != std::string::npos, has_next) << all;
        EXPECT_NE(all.find("Escape: back to the levels"), std::string::npos) << all;
    }
}

} // namespace
