// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Level files: a Level as JSON text and back. The one way a level becomes
// bytes: saving, the editor's undo and the tests all go through to_json.
//
//   {"version": 1,
//    "camera": [x, y, half_height],
//    "crystals": [{"color": [r, g, b], "position": [x, y],
//                  "harmonics": [{"freq": hz, "multiples": bits}], "outputs": [path, ...]}, ...],
//    "orbs": [{"color": ..., "position": ..., "target": t, "inputs": [path, ...]}, ...],
//    "rods": [{"color": ..., "position": ..., "rotation": radians, "trip": t, "negative": false,
//              "inputs": [...], "gate_in": [...], "gate_out": [...]}, ...],
//    "paths": [{"nodes": [[x, y], [x, y], ...]}, ...]}
//
// Version 2 is the same with two optional fields after the version, for
// levels meant to be played one after another:
//   "title": "One crystal",  "hint": "Sing the crystal's note and hold it."
// (printable ASCII, the font's characters; at most max_title and max_hint
// characters). A level written with neither is written as version 1, as
// before, unless it came from a version 2 file.
//
// Version 3 adds one more optional field after them: how the level is
// solved, the stretches a player sings in order, each with its length in
// seconds and the notes (Hz, at the level's own pitch) held together, an
// empty list for a rest:
//   "solution": [{"seconds": 6, "notes": [430.7]}, {"seconds": 4, "notes": []}]
// A level with a solution is written as version 3, one without as before.
//
// Every field must be there and no other. A float is written with the
// fewest digits that read back to the same bits.
//
// Reading checks everything before anything is built, so a level that loads
// can be played and edited: every index names a path, every path has two
// nodes or more, every number is finite and within its range, the counts
// stay within the limits below. A refusal is one line:
// "NAME: PLACE: WHAT", PLACE being "line L, column C" for text that is no
// JSON, or the JSON pointer of the faulty value ("/crystals/0/outputs/2");
// a solution's faulty length or note also gives its line and column.

#include "level/Level.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace LevelFile {

// The format versions this game reads and writes.
constexpr int version = 1;
constexpr int newest_version = 3;
// The first version with a title and a hint, and the first with a solution.
constexpr int worded_version = 2;
constexpr int solved_version = 3;

// Limits of what a file may hold (a level built by hand or in the editor
// stays far below them).
constexpr std::size_t max_file_bytes = 4u << 20;
constexpr std::size_t max_crystals = 256;
constexpr std::size_t max_harmonics = 32;       // per crystal
constexpr std::size_t max_orbs = 1024;
constexpr std::size_t max_rods = 1024;
constexpr std::size_t max_paths = 4096;
constexpr std::size_t max_nodes = 4096;         // per path
constexpr std::size_t max_wiring = 4096;        // entries in one wiring list
constexpr float max_coordinate = 1.0e5f;        // |x|, |y| of positions, nodes and the camera
constexpr float min_half_height = 0.01f;        // camera z
constexpr float max_half_height = 1000.0f;
constexpr float max_path_length = 1.0e6f;       // all paths together, level units
constexpr std::size_t max_title = 60;           // characters
constexpr std::size_t max_hint = 200;
constexpr std::size_t max_stretches = 1024;     // in a solution
constexpr std::size_t max_chord = 16;           // notes held together
constexpr float max_solution_seconds = 3600.0f; // all stretches together
constexpr float min_note_hz = 20.0f;            // what a solution may ask a voice for
constexpr float max_note_hz = 5000.0f;

// A file that cannot be read or used, or a level that cannot be saved.
// what() is the whole line, starting with the file's name.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& line) : std::runtime_error(line) {}
};

// The level as JSON text, ending in a newline. Non-finite numbers (a
// frequency stepped up past the largest float, say) are written as the
// strings "inf", "-inf" and "nan", which only from_snapshot accepts.
std::string to_json(const Level& level);

// Reads and checks level text; `name` starts every error line. Throws Error.
Level from_json(const std::string& text, const std::string& name);

// Reads back what to_json wrote of a level the editor holds: the same
// format without the limits and ranges, non-finite numbers included.
// Throws Error on text that is not such a level.
Level from_snapshot(const std::string& text);

// Reads the file at `path` (refusing one over max_file_bytes) and checks it.
Level load(const std::string& path);

// Writes `level` to `path` through a temporary file in the same folder that
// is renamed over it only when complete, so the file is either the old one
// or the new one whole. A level that from_json would refuse is not written.
// Throws Error with the reason.
void save(const std::string& path, const Level& level);

} // namespace LevelFile
