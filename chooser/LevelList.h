// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The levels the chooser offers: the shipped ones, numbered in their file
// names ("01-one-crystal.json"), in that order, then the player's own, the
// .json files of the folder where the editor saves, by name.

#include "level/Level.h"

#include <memory>
#include <string>
#include <vector>

struct LevelEntry {
    std::string name;    // in the progress file: "shipped/FILE" or "own/FILE"
    std::string file;    // file name only
    std::string path;    // where it is read from
    bool shipped = false;
    std::shared_ptr<const Level> level;  // null when it cannot be played
    std::string fault;   // the reader's one line, when it cannot

    // The title, else the file name.
    std::string shown_title() const;
};

// Whether `file` is a shipped level's name: two digits, a dash, ".json".
bool numbered_level_file(const std::string& file);

// The folder that holds the shipped levels: "levels" in the first of the
// game's data folders that has numbered level files; empty when none has.
std::string shipped_levels_folder(const std::vector<std::string>& data_folders);

// Every level of both folders, read and checked (either folder may be
// empty: not looked at). A file that cannot be used is listed with its
// fault, which is also printed as one line on the error stream.
std::vector<LevelEntry> list_levels(const std::string& shipped_folder, const std::string& own_folder);

// Where the editor saves a level started from `entry`: its own file for the
// player's level; for a shipped one a copy in `own_folder` under the same
// name, or NAME-2.json, NAME-3.json... when that is taken, never the
// installed file. Empty when there is no folder for it.
std::string save_path_for(const LevelEntry& entry, const std::string& own_folder);
