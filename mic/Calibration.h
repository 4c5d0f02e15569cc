// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// "Find my level": the sensitivity step at which the note a player sings
// lights its own crystal and no other. Plain maths over what was heard, no
// device and no clock, so the microphone screen (live) and velmora-sim
// --calibrate (a recording) choose alike.
//
// A crystal's response is linear in the input magnitudes, and the
// sensitivity multiplies the magnitudes: a response r heard at 0 dB is
// r * 10^(s / 20) at step s. So each crystal's response is recorded once,
// at 0 dB, and every step is judged from the record:
// - the sung crystal is the one that answers the voice best; it counts as
//   lit at a step when its median response over the voiced grabs is past
//   lighting (a crystal charges ten times faster than it fades, so half
//   the time is plenty);
// - any other crystal counts as lit when its loudest response in the whole
//   record is past lighting (one grab above lighting already charges it).
// The step chosen leaves the most room both ways (the smaller of the two
// margins, up to `enough_spare_db`), the quieter step on a tie.

#include "level/Crystal.h"
#include "settings/Settings.h"

#include <string>
#include <vector>

namespace Mic {

// More room than this is no better: quieter is then preferred.
constexpr float enough_spare_db = 12.0f;
// Neither margin may be thinner than this.
constexpr float least_margin_db = 0.5f;

// What one grab of the input told, at 0 dB sensitivity.
struct Heard {
    std::vector<float> responses;  // each crystal's response
    float peak_hz = 0.0f;          // the strongest note; 0 for none
    float peak_magnitude = 0.0f;   // its magnitude
};

// The middle one of `values` (of an even count, the upper of the two
// middle ones); 0 for none.
float median(std::vector<float> values);

// The sensitivity in dB past which a crystal whose response is `response`
// at 0 dB lights; +infinity for a response of 0.
float lights_from(float response);

// The sensitivity step that lights what must light (from `lights_db`) while
// what must stay dark (from `dark_from_db`) does not: the most room both
// ways, each margin at least least_margin_db, more than enough_spare_db no
// better, the quieter step on a tie. `found` is false when no step has room.
struct StepChoice {
    bool found = false;
    int step_db = 0;
    float spare_db = 0.0f; // how far above lights_db the step is
    float short_db = 0.0f; // how far below dark_from_db
};
StepChoice choose_step(float lights_db, float dark_from_db);

// One grab's record: `magnitudes` are the 1025 input magnitudes at 0 dB.
Heard hear(const std::vector<Crystal>& crystals, const float* magnitudes);

struct Calibration {
    enum class Outcome {
        chosen,      // step_db lights the sung crystal alone
        silent,      // nothing heard
        wrong_note,  // the note sung is none of the sung crystal's
        too_quiet,   // even the highest step leaves the sung crystal dark
        crowded,     // wherever the sung crystal lights, another does too
    };
    Outcome outcome = Outcome::silent;
    int sung = -1;            // crystal index; -1 when silent
    int step_db = 0;          // chosen when outcome is chosen
    float note_hz = 0.0f;     // the strongest note of the voiced grabs (median)
    // Per crystal: the lowest sensitivity in dB past which it lights (the
    // sung crystal by its median, the others by their loudest); +infinity
    // for a crystal that heard nothing.
    std::vector<float> lights_from_db;
    // At step_db: the sung crystal's margin past lighting, and the margin
    // below lighting of the other crystal nearest to it (-1: none heard).
    float spare_db = 0.0f;
    int nearest_other = -1;
    float nearest_other_short_db = 0.0f;
};

Calibration calibrate(const std::vector<Crystal>& crystals, const std::vector<Heard>& heard);

// Whether `hz` lies within a quarter tone of one of the crystal's heard
// multiples.
bool is_crystal_note(const Crystal& crystal, float hz);

// "A4": the note of a crystal's lowest heard frequency.
std::string crystal_name(const Crystal& crystal);

// One line for the player: what was chosen and why, or what to do.
// "+12 dB: A4 lights with 5 dB to spare; no other crystal lights"
std::string describe(const Calibration& calibration, const std::vector<Crystal>& crystals);

// Pairs of crystals whose bands fall into the same input bin, so that one
// note of either is heard by both: "A4 and B3 both hear 440-480 Hz" (the
// two bands' frequencies). Empty when none do.
std::vector<std::string> shared_harmonics(const std::vector<Crystal>& crystals);

} // namespace Mic
