// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's saving and its undo history.
#include "editor/EditMode.h"

#include "base/Files.h"
#include "base/UserPaths.h"
#include "level/LevelFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

// Every editing step leaves the level's text (the level file's own
// serializer) as a snapshot; undo and redo go back to one of them, keeping
// the elements that it does not change as they are, energy and all.

void EditMode::show_notice(const std::string& text)
{
    notice = text;
    notice_seconds = 4.0f;
}

namespace {

// Claims "level-N.json" in `folder`, the first N free: its full path, or
// empty with errno set when none can be had.
std::string claim_new_level_file(const std::string& folder)
{
    for (int n = 1; n < 10000; ++n) {
        const std::string name = folder + "level-" + std::to_string(n) + ".json";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST)
            return std::string();
    }
    errno = EEXIST;
    return std::string();
}

// A new level's file: level-N.json in the player's levels folder
// (UserPaths::levels_folder), made if need be. Empty, with the reason in
// `why`, when there is none.
std::string new_level_file(std::string& why)
{
    std::string folder = UserPaths::levels_folder();
    if (folder.empty()) {
        why = "no folder for saved levels: neither XDG_DATA_HOME nor HOME is a full path";
        return std::string();
    }
    if (folder.back() != '/')
        folder += '/';
    if (const int error = Files::make_folders(folder)) {
        why = folder + ": " + Files::describe(error);
        return std::string();
    }
    errno = 0;
    std::string file = claim_new_level_file(folder);
    if (file.empty())
        why = "no new file in " + folder + ": " + Files::describe(errno ? errno : EEXIST);
    return file;
}

} // namespace

void EditMode::save_level()
{
    std::string file = level_file;
    const bool fresh = file.empty();
    if (fresh) {
        std::string why;
        file = new_level_file(why);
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
        if (fresh)
            ::unlink(file.c_str());
        const std::string line = std::string("Could not save the level: ") + error.what();
        std::cerr << "velmora: " << line << std::endl;
        show_notice(line);
        return;
    }
    level_file = file;
    saved_text = LevelFile::to_json(level_of(level));
    std::cout << "Saved level to " << file << std::endl;
    show_notice("saved to " + file);
    if (on_saved)
        on_saved(saved, file);
}

void EditMode::set_step(Level step, std::string text)
{
    step_level = std::move(step);
    step_level_text = text;
    current_step = std::move(text);
}

void EditMode::start_history()
{
    Level start = level_of(level);
    std::string text = LevelFile::to_json(start);
    saved_text = text;
    set_step(std::move(start), std::move(text));
}

bool EditMode::may_leave()
{
    // The demo level that was never saved has no file to keep it in: it
    // goes as it always did.
    if (level_file.empty())
        return true;
    std::string now = LevelFile::to_json(level_of(level));
    if (now == saved_text || now == warned_text)
        return true;
    warned_text = std::move(now);
    show_notice(unsaved_warning);
    return false;
}

void EditMode::record_step()
{
    if (mode < mode_crystal || mode > mode_paths || holding_value)
        return;
    // Most keys and releases change nothing: the fields say so at a small
    // part of the cost of the text.
    if (current_step == step_level_text && holds(level, step_level))
        return;
    Level now = level_of(level);
    std::string step = LevelFile::to_json(now);
    if (step == current_step) {
        step_level = std::move(now);
        step_level_text = std::move(step);
        return;
    }
    undo_steps.push_back(std::move(current_step));
    if (undo_steps.size() > max_undo_steps)
        undo_steps.erase(undo_steps.begin());
    set_step(std::move(now), std::move(step));
    redo_steps.clear();
}

void EditMode::go_to_step(const std::string& step)
{
    Level to = LevelFile::from_snapshot(step);
    update_level(level, to);
    set_step(std::move(to), step);
    update_hover();
}

void EditMode::undo()
{
    if (undo_steps.empty()) {
        show_notice("nothing to undo");
        return;
    }
    redo_steps.push_back(current_step);
    std::string step = std::move(undo_steps.back());
    undo_steps.pop_back();
    go_to_step(step);
    show_notice("undone, " + std::to_string(undo_steps.size()) + " more to undo");
}

void EditMode::redo()
{
    if (redo_steps.empty()) {
        show_notice("nothing to redo");
        return;
    }
    undo_steps.push_back(current_step);
    std::string step = std::move(redo_steps.back());
    redo_steps.pop_back();
    go_to_step(step);
    show_notice("redone, " + std::to_string(redo_steps.size()) + " more to redo");
}
