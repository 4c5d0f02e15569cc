// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's saving: to the level's own file, or to a new one in the
// player's levels folder.
#include "editor/EditMode.h"

#include "base/Files.h"
#include "base/UserPaths.h"
#include "level/LevelFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

// A new level's file, claimed (Files::claim_new_file) so that no other
// writer can take it: for `wanted`, a name of its own that did not exist
// when the editor started (a copy of a shipped level), that name or, when
// another took it meanwhile, the same with "-2", "-3" ...; else
// level-N.json in the player's levels folder (UserPaths::levels_folder).
// The folder is made if need be. Empty, with the reason in `why`, when
// there is none.
std::string claim_level_file(const std::string& wanted, std::string& why)
{
    std::string folder = wanted.empty() ? UserPaths::levels_folder() : wanted.substr(0, wanted.rfind('/') + 1);
    if (folder.empty() && wanted.empty()) {
        why = "no folder for saved levels: neither XDG_DATA_HOME nor HOME is a full path";
        return std::string();
    }
    if (!folder.empty() && folder.back() != '/') folder += '/';
    if (const int error = folder.empty() ? 0 : Files::make_folders(folder)) {
        why = folder + ": " + Files::describe(error);
        return std::string();
    }
    // A new level has no name of its own: it takes level-N.json below.
    const std::string file = wanted.empty() ? std::string() : wanted.substr(folder.size());
    const bool json = file.size() > 5 && file.compare(file.size() - 5, 5, ".json") == 0;
    const std::string stem = json ? file.substr(0, file.size() - 5) : file;
    auto name = [&](int n) {
        if (wanted.empty()) return "level-" + std::to_string(n) + ".json";
        return n == 1 ? file : stem + "-" + std::to_string(n) + (json ? ".json" : "");
    };
    int error = 0;
    std::string claimed = Files::claim_new_file(folder, name, 9999, error);
    if (claimed.empty())
        why = "no new file in " + (folder.empty() ? std::string("./") : folder) + ": " + Files::describe(error);
    return claimed;
}

} // namespace

void EditMode::save_level()
{
    std::string file = level_file;
    const bool fresh = file.empty() || level_file_is_new;
    if (fresh) {
        std::string why;
        file = claim_level_file(level_file, why);
        if (file.empty()) {
            const std::string line = "Could not save the level: " + why;
            std::cerr << "velmora: " << line << std::endl;
            show_notice(line);
            return;
        }
    }
    Level saved = level_of(level);
    saved.version = heading.version;
    saved.title = heading.title;
    saved.hint = heading.hint;
    saved.solution = heading.solution;
    try {
        LevelFile::save(file, saved);
    } catch (const LevelFile::Error& error) {
        if (fresh) ::unlink(file.c_str());
        const std::string line = std::string("Could not save the level: ") + error.what();
        std::cerr << "velmora: " << line << std::endl;
        show_notice(line);
        return;
    }
    level_file = file;
    level_file_is_new = false;
    saved_text = LevelFile::to_json(level_of(level));
    std::cout << "Saved level to " << file << std::endl;
    show_notice("saved to " + file);
    if (on_saved) on_saved(saved, file);
}

bool EditMode::may_leave()
{
    // The demo level that was never saved has no file to keep it in: it
    // goes as it always did.
    if (level_file.empty()) return true;
    std::string now = LevelFile::to_json(level_of(level));
    if (now == saved_text || now == warned_text) return true;
    warned_text = std::move(now);
    show_notice(unsaved_warning);
    return false;
}
