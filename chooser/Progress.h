// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The player's progress through the levels: which are finished and the best
// time of each, kept from one run to the next in a plain text file,
// $XDG_DATA_HOME/velmora/progress:
//
//     # Velmora progress: a finished level and its best time in seconds a line
//     shipped/01-one-crystal.json=12.340
//     own/level-1.json=40.020
//
// A level is named by where it lives (shipped with the game, or the
// player's own folder) and its file name. Blank lines and lines starting
// with '#' are ignored; any other line that is not such a pair, or a level
// named twice, makes the whole file malformed. The game then says so in one
// line and leaves the file alone: nothing is written over it in that run,
// so whatever it still holds can be mended by hand.

#include <map>
#include <optional>
#include <string>

struct Progress {
    // Best time in seconds of each finished level, by its name.
    std::map<std::string, double> best;

    // The best time of `level`, if it was finished.
    std::optional<double> best_of(const std::string& level) const;
    // Records a finish in `seconds`; returns whether it is a new best (the
    // first finish always is).
    bool finished(const std::string& level, double seconds);
};

namespace ProgressFile {

// Longest file read; a real one holds a line per level.
constexpr std::size_t max_bytes = 1u << 20;

// Whether `name` can stand in the file: "shipped/" or "own/" and a file
// name without slashes or control characters. Others are not written.
bool valid_name(const std::string& name);
// The file's text for `progress`.
std::string format(const Progress& progress);
// Reads the text into `progress` (left as it was on failure); on a fault
// returns false with the reason, naming the line, in `error`.
bool parse(const std::string& text, Progress& progress, std::string& error);

// What load found.
struct Loaded {
    Progress progress;
    // False when the file was there but could not be read or understood:
    // it must then be left alone.
    bool writable = true;
};

// Reads `path`: a missing file is no progress yet, silently; an unreadable
// or malformed one prints one line on the error stream and gives none.
// An empty path (no folder for the player's data) gives none.
Loaded load(const std::string& path);
// Writes `progress` whole (a temporary renamed over the file), making its
// folder if needed. On failure prints one line on the error stream and
// returns false; the old file stays as it was.
bool save(const std::string& path, const Progress& progress);

} // namespace ProgressFile
