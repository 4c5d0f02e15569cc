// SPDX-License-Identifier: GPL-3.0-or-later
#include "chooser/LevelList.h"

#include "level/LevelFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

// A null level (the file could not be read) or an empty title both fall back to the file name, so
// an unplayable entry still has something to show.
std::string LevelEntry::shown_title() const
{
    return level && !level->title.empty() ? level->title : file;
}

bool numbered_level_file(const std::string& file)
{
    // Longer than 8 characters means at least one character between the "NN-" prefix and ".json":
    // "01-a.json" passes, "01-.json" does not.
    return file.size() > 8 && std::isdigit(static_cast<unsigned char>(file[0])) &&
           std::isdigit(static_cast<unsigned char>(file[1])) && file[2] == '-' &&
           file.compare(file.size() - 5, 5, ".json") == 0;
}

namespace {

// The file names in `folder` that `wanted` accepts, sorted; none when the
// folder cannot be read.
std::vector<std::string> files_in(const std::string& folder, bool (*wanted)(const std::string&))
{
    std::vector<std::string> files;
    std::error_code error;
    // The error_code overloads keep an unreadable folder from throwing: the loop ends at the first
    // error, and whatever was gathered so far is still sorted and returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        std::error_code kind;
        // The name test runs first, so the status is looked up only for matching names; a failed
        // status lookup counts as not a regular file and skips just that entry.
        if (wanted(file) && it->is_regular_file(kind))
            files.push_back(file);
    }
    // Byte order, so shipped files come out by their two-digit prefix: "02-x.json" before
    // "10-a.json".
    std::sort(files.begin(), files.end());
    return files;
}

bool json_file(const std::string& file)
{
    // Names starting with a dot are left out, and at least one character must come before ".json".
    return file.size() > 5 && file[0] != '.' && file.compare(file.size() - 5, 5, ".json") == 0;
}

LevelEntry read_entry(const std::string& folder, const std::string& file, bool shipped)
{
    LevelEntry entry;
    entry.file = file;
    entry.path = (fs::path(folder) / file).string();
    entry.shipped = shipped;
    // The prefix keeps a shipped file and an own file of the same name apart in the progress file.
    entry.name = (shipped ? "shipped/" : "own/") + file;
    try {
        // Only LevelFile::Error is caught; the entry is still returned, with level left null and
        // fault set.
        entry.level = std::make_shared<const Level>(LevelFile::load(entry.path));
    } catch (const LevelFile::Error& error) {
        entry.fault = error.what();
        std::cerr << "velmora: " << entry.fault << "; the level is listed but cannot be played" << std::endl;
    }
    return entry;
}

} // namespace

std::string shipped_levels_folder(const std::vector<std::string>& data_folders)
{
    for (const std::string& folder : data_folders) {
        const std::string levels = (fs::path(folder) / "levels").string();
        // data_folders is searched in order; a "levels" folder counts only if it holds at least
        // one numbered file.
        if (!files_in(levels, numbered_level_file).empty())
            return levels;
    }
    return std::string();
}

std::vector<LevelEntry> list_levels(const std::string& shipped_folder, const std::string& own_folder)
{
    std::vector<LevelEntry> entries;
    if (!shipped_folder.empty())
        for (const std::string& file : files_in(shipped_folder, numbered_level_file))
            entries.push_back(read_entry(shipped_folder, file, true));
    if (!own_folder.empty())
        for (const std::string& file : files_in(own_folder, json_file))
            entries.push_back(read_entry(own_folder, file, false));
    return entries;
}

std::string save_path_for(const LevelEntry& entry, const std::string& own_folder)
{
    if (!entry.shipped)
        return entry.path;
    if (own_folder.empty())
        return std::string();
    // Both listings accept only names ending in ".json", so dropping the last five characters
    // leaves the stem.
    const std::string stem = entry.file.substr(0, entry.file.size() - 5);
    for (int n = 1; n < 1000; ++n) {
        // n 1 tries the shipped name itself; then, for "01-x.json", "01-x-2.json", "01-x-3.json"
        // and so on up to "01-x-999.json".
        const std::string name = n == 1 ? entry.file : stem + "-" + std::to_string(n) + ".json";
        const fs::path path = fs::path(own_folder) / name;
        std::error_code error;
        // A name whose existence check fails is treated as taken and the next number is tried.
        if (!fs::exists(path, error) && !error)
            return path.string();
    }
    // Every candidate is taken or unreadable.
    return std::string();
}
