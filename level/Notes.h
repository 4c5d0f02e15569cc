// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Names of notes for the player: the equal-tempered scale with A4 at 440 Hz.

#include <string>

struct NoteName {
    std::string name;   // letter, '#' for a sharp, octave: "A4", "C#5"; empty for no pitch
    float cents = 0.0f; // how far the frequency lies from that note, -50 to 50
};

// The note nearest `hz` (positive and finite, else an empty name).
NoteName nearest_note(float hz);

// "A4 440 Hz": the nearest note and the frequency rounded to whole hertz.
std::string note_label(float hz);
