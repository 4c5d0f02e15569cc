// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Vec.h"
#include "level/Crystal.h"
#include "level/Orb.h"
#include "level/Path.h"
#include "level/Rod.h"

#include <string>
#include <vector>

// A level as its builder left it: the camera and the element lists with
// their settings and wiring, and nothing that play makes of them. The
// elements here were never initialised: no filters, models, charges or
// energy in flight; only these fields count:
//   crystals: color, position, harmonics, outputs
//   orbs:     color, position, target, inputs
//   rods:     color, position, rotation, trip, negative, inputs, gate_in, gate_out
//   paths:    nodes
// A level file of version 2 may also name the level and give the player a
// hint, and one of version 3 may say how it is solved; the play screen
// holds none of them, so whoever saves a level carries them over from the
// level it started from.

// One stretch of singing: the notes held together (Hz; none: a rest) for
// `seconds`.
struct Stretch {
    float seconds = 0.0f;
    std::vector<float> notes;
};

struct Level {
    int version = 1;                        // of the file it came from (LevelFile::version ..)
    std::string title;                      // may be empty (version 2 and on)
    std::string hint;                       // may be empty (version 2 and on)
    // What a player sings to finish it, stretch after stretch, at the
    // level's own pitch; may be empty (version 3 only).
    std::vector<Stretch> solution;
    Vec3 camera = Vec3(0.0f, 0.0f, 10.0f);  // as LevelMode::camera
    std::vector<Crystal> crystals;
    std::vector<Orb> orbs;
    std::vector<Rod> rods;
    std::vector<Path> paths;
};

class LevelMode;

// Whether every wiring index of `level` names one of its paths and every
// path has two nodes or more: what playing a level asks of it (a level read
// by LevelFile always is).
bool playable(const Level& level);

// The level that `mode` holds now.
Level level_of(const LevelMode& mode);

// Whether `mode` holds `level`: the same camera and elements, every field
// of the list above the same to the bit. Far cheaper than comparing texts.
bool holds(const LevelMode& mode, const Level& level);

// Puts `level` into `mode` in place of its camera and lists and starts every
// element afresh (crystals, orbs and rods init, paths reset), in the order
// the demo level is built: the demo level's own file starts with the same
// spins and models as Play's demo level. Every wiring index must name a path and every path have
// two nodes or more: a level read by LevelFile always does.
void use_level(LevelMode& mode, const Level& level);

// The same, but an element whose fields equal those of the one at its place
// in `level` is kept as it is, with its state of play (a lit crystal, a
// charged orb, energy on a path): what an undo in the editor wants.
void update_level(LevelMode& mode, const Level& level);
