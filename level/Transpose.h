// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A level moved into a voice's range: every crystal's frequencies (and the
// solution's notes) scaled by one factor, 2^(K/12) for K semitones. A new
// value; the level it came from, and its file, stay as they were. The
// chooser and velmora-sim move levels with the same two calls.

#include "level/Level.h"

#include <vector>

namespace Transpose {

// The furthest a level is ever moved, either way: four octaves.
constexpr int max_semitones = 48;

// `level` with every harmonic's frequency and every note of its solution
// multiplied by 2^(semitones / 12); 0 gives an exact copy.
Level moved(const Level& level, int semitones);

// The notes the level asks a voice for: the fundamentals its solution
// sings, or, without a solution, each harmonic's lowest heard frequency.
// Empty for a level that asks for none.
std::vector<float> sung_notes(const Level& level);

// How many semitones to move `level` so that its sung notes sit within
// low_hz .. high_hz: the move that leaves the fewest semitones outside the
// range, preferring whole octaves (the notes keep their names), then the
// smallest move. 0 when the notes already fit, when the level asks for no
// notes, or when the range is empty.
int semitones_into(const Level& level, float low_hz, float high_hz);

} // namespace Transpose
