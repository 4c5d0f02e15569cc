// SPDX-License-Identifier: GPL-3.0-or-later
#include "level/Notes.h"

#include <cmath>
#include <cstdio>

NoteName nearest_note(float hz)
{
    NoteName note;
    if (!(hz > 0.0f) || !std::isfinite(hz)) {
        return note;
    }
    static const char* const letters[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // MIDI numbering: 69 is A4, 60 is C4.
    const double midi = 69.0 + 12.0 * std::log2(double(hz) / 440.0);
    const double nearest = std::floor(midi + 0.5);
    const long number = long(nearest);
    const long letter = ((number % 12) + 12) % 12;
    const long octave = (number - letter) / 12 - 1;
    note.name = std::string(letters[letter]) + std::to_string(octave);
    note.cents = float((midi - nearest) * 100.0);
    return note;
}

std::string note_label(float hz)
{
    const NoteName note = nearest_note(hz);
    if (note.name.empty()) {
        return std::string();
    }
    // Rounded as a double, halves away from zero, and written without an
    // integer type: a frequency stepped up far enough does not fit one.
    char whole[64];
    std::snprintf(whole, sizeof whole, "%.0f", std::round(double(hz)));
    return note.name + " " + whole + " Hz";
}
