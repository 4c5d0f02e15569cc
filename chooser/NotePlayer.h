// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Notes played for the player to sing along with: a crystal's note on
// request, or a level's whole tune. They go out through the play screen's
// output spectrum (LevelMode::added_output), each note on its nearest 10 Hz
// bin, and quietly: a microphone that heard the speakers as loud as they
// play would still leave every crystal dark at the current sensitivity.

#include "level/Crystal.h"
#include "level/Level.h"

#include <cstddef>
#include <vector>

class NotePlayer {
public:
    // How far below lighting the most responsive crystal a note is played:
    // sound servers mixing a mono stream into two channels and back were
    // seen to add up to 6 dB on the way from the speakers to the game.
    static constexpr float quiet_share = 0.3f;
    // Never louder than this (peak, full scale 1), however deaf the crystals.
    static constexpr float loudest = 0.1f;

    // Starts `tune` from its start in place of anything playing; each note
    // as loud as the crystals allow at the input gain `gain` (a factor on
    // magnitudes, Settings::input_gain).
    void play(const std::vector<Stretch>& tune, const std::vector<Crystal>& crystals, float gain);
    void stop();
    bool playing() const { return at < stretches.size(); }
    // Advances by `elapsed` seconds and writes what sounds now into
    // `spectrum` (LevelMode::output_bins amplitudes, resized if need be).
    void update(float elapsed, std::vector<float>& spectrum);
    // The frequencies sounding now (on their bins), in tune order.
    std::vector<float> sounding() const;

    struct Note {
        unsigned bin = 0;          // of the output spectrum, 10 Hz apart
        float requested = 0.0f;    // what is asked of that bin
    };
    struct Played {
        float seconds = 0.0f;
        std::vector<Note> notes;
    };
    std::vector<Played> stretches;
    std::size_t at = 0;            // stretch sounding now; past the end: none
    float into = 0.0f;             // seconds into it
};

// The peak amplitude of a steady sine of `hz` that, heard at input gain
// `gain`, lights the crystal of `crystals` that hears it best; a very large
// number when none hears it at all.
float lighting_amplitude(const std::vector<Crystal>& crystals, float hz, float gain);

// What to ask of an output bin so that, once the synthesis has settled
// (each block keeps half and adds the request), it plays a sine of peak
// `amplitude`.
float requested_for(float amplitude);
