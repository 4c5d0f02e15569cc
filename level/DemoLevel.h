// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The demo level, the one Play starts: crystal 0 (440 Hz) fills orb 0 on
// the right; crystal 1 (310 Hz) opens the rod that lets crystal 2 (240 Hz)
// fill orb 1 on the left. Every crystal hears its base frequency and the
// first ten multiples of it.

#include "level/Crystal.h"
#include "level/Orb.h"
#include "level/Path.h"
#include "level/Rod.h"

#include <vector>

namespace DemoLevel {

// Its three crystals, tuned and initialised, in their order in the level.
std::vector<Crystal> crystals();

// Fills the empty lists with the whole level, wired by index. The order of
// construction fixes every index.
void build(std::vector<Crystal>& crystals, std::vector<Orb>& orbs, std::vector<Rod>& rods, std::vector<Path>& paths);

} // namespace DemoLevel
