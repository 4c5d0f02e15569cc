// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// "Find my voice": the player's range and loudness from a recording of a
// comfortable low note and then a comfortable high note, each held a
// couple of seconds, any vowel. Plain maths over what was heard, no device
// and no clock, so the microphone screen (live) and velmora-sim
// --calibrate (a recording) find alike.
//
// The sung pitch of each grab comes from the pitch estimate (sound/Pitch.h),
// not the strongest bin: on "ah" a voice's second or third harmonic is
// louder than its fundamental. Grabs of steady pitch that last at least
// held_seconds are held notes; the lowest and the highest of them, at least
// least_range_semitones apart, are the range.
//
// The sensitivity is chosen for the crystals the player will meet: level
// crystals on the player's own notes, hearing each note and its octave. For
// each of the two notes a crystal on it must light (by its median response over the
// note, as Find my level judges the sung crystal) and crystals two
// semitones either side must not (by their loudest response). As with Find
// my level, the step with the most room both ways wins (up to
// enough_spare_db), the quieter on a tie. Where no step keeps the
// neighbours dark, being heard comes first: the step lights both notes and
// the outcome says the neighbours light too.

#include "level/Crystal.h"

#include <string>
#include <vector>

namespace Mic {

// A note must be held this long to count.
constexpr float held_seconds = 0.7f;
// Two notes closer than this are one note sung a little unsteadily.
constexpr float least_range_semitones = 3.0f;
// The crystals that must stay dark lie this far either side of a note.
constexpr float neighbour_semitones = 2.0f;
// What the crystals of the shipped levels hear of a sung note: the note and
// the octave above it. A low voice's fundamental is weak and low notes two
// semitones apart share an input bin; their octaves are strong and apart.
constexpr unsigned level_multiples = 3;
// Input bins kept of each grab: the crystals judged hear no higher.
constexpr unsigned voice_bins = 128;

// What one grab of the input told, at 0 dB sensitivity.
struct VoiceGrab {
    float pitch_hz = 0.0f;    // the sung pitch; 0 for no voice
    float seconds = 0.0f;     // how much sound the grab covers
    std::vector<float> magnitudes;  // the lowest voice_bins input magnitudes
};

// One grab's record: `magnitudes` are the 1025 input magnitudes at 0 dB.
VoiceGrab hear_voice(float pitch_hz, float seconds, const float* magnitudes);

struct VoiceNote {
    float hz = 0.0f;             // median pitch over the held note
    float seconds = 0.0f;        // how long it was held
    float lights_from_db = 0.0f; // where a crystal on it lights (median response)
    float neighbours_from_db = 0.0f; // where the first crystal two semitones away lights (loudest)
};

struct FoundVoice {
    enum class Outcome {
        chosen,     // the range and step_db
        silent,     // no held note
        one_note,   // one held note, or two too close: no range
        too_quiet,  // the range, but even the highest step leaves a note dark
        crowded,    // the range and step_db, at which both notes light and a neighbour too
    };
    Outcome outcome = Outcome::silent;
    VoiceNote low, high;        // the range's ends, when there are two notes
    int low_hz = 0, high_hz = 0; // the range in whole hertz (0: none)
    int step_db = 0;             // the sensitivity, when chosen
    float spare_db = 0.0f;       // at step_db: the quieter note's room past lighting
    float neighbours_short_db = 0.0f; // and the nearest neighbour's below it
    std::vector<VoiceNote> held; // every held note, in the order sung

    bool has_range() const { return high_hz > 0; }
    // Whether step_db is worth remembering: both notes light at it.
    bool heard() const { return outcome == Outcome::chosen || outcome == Outcome::crowded; }
};

FoundVoice find_voice(const std::vector<VoiceGrab>& grabs);

// One line for the player: what was found and chosen, or what to do.
// "+15 dB: your range A2 110 Hz to E4 330 Hz; both light with 9 dB to spare,
// notes two semitones away stay 12 dB short"
std::string describe(const FoundVoice& found);

} // namespace Mic
