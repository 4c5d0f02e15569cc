// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Vec.h"
#include "level/Crystal.h"
#include "level/Orb.h"
#include "level/Path.h"
#include "level/Rod.h"

#include <string>
#include <type_traits>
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

// The wiring table: which lists of an element name paths, at which end of
// a path, and where on the element that end attaches. Copying and comparing
// levels look at the fields above; everything that follows or changes the
// wiring (playability, the order elements start in, the editor's snapping,
// detaching and renumbering) looks here, so a new list is added once.
enum class PathEnd { start, end };

// Calls visit(list, end, point) for each wiring list of `element` (a
// Crystal, Orb or Rod, const or not):
//   crystal outputs: path starts, at the crystal
//   orb inputs:      path ends, at the orb
//   rod inputs:      path ends, at the rod
//   rod gate_out:    path starts, at its gate-out point
//   rod gate_in:     path ends, at its gate-in point
template <class Element, class Visit>
void wiring_of(Element& element, Visit&& visit)
{
    using Kind = std::remove_const_t<Element>;
    if constexpr (std::is_same_v<Kind, Crystal>) {
        visit(element.outputs, PathEnd::start, element.position);
    } else if constexpr (std::is_same_v<Kind, Orb>) {
        visit(element.inputs, PathEnd::end, element.position);
    } else {
        static_assert(std::is_same_v<Kind, Rod>, "crystals, orbs and rods are wired to paths");
        visit(element.inputs, PathEnd::end, element.position);
        visit(element.gate_out, PathEnd::start, element.gate_out_point());
        visit(element.gate_in, PathEnd::end, element.gate_in_point());
    }
}

// The same for every element of `level` (a Level or a LevelMode): the
// crystals, then the orbs, then the rods.
template <class Elements, class Visit>
void for_each_wiring(Elements& level, Visit&& visit)
{
    for (auto& crystal : level.crystals) wiring_of(crystal, visit);
    for (auto& orb : level.orbs) wiring_of(orb, visit);
    for (auto& rod : level.rods) wiring_of(rod, visit);
}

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
