// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pitch lane beside a level run (P shows or hides it): a vertical scale
// of semitones covering the level's sung notes and about an octave either
// way, each crystal's notes as bands in its colour as wide as the pitch that
// lights it, and the sung pitch as a dot with a trail of the last seconds
// running to the left. Under it the nearest note and how far off it is
// ("G4 -20c") while a voice is heard. It takes the newest estimate of each
// analysis window (Sound::input_pitch), so it follows the voice within one.

#include "base/Vec.h"
#include "level/Crystal.h"
#include "level/Level.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Graphics {
class CachedFont;
}

class PitchLane {
public:
    static constexpr float trail_seconds = 3.0f;
    // Beyond the lowest and highest sung note.
    static constexpr float margin_semitones = 12.0f;
    // A band spans the pitches that light its crystal from as loud as
    // this many dB over what lights it at its best pitch.
    static constexpr float band_db = 6.0f;
    // The lane on the window (window units): right of the level's square.
    static constexpr float left = 1.03f;
    static constexpr float right = 1.31f;
    static constexpr float bottom = -0.86f;
    static constexpr float top = 0.86f;

    struct Band {
        std::size_t crystal = 0;
        float low_hz = 0.0f;
        float high_hz = 0.0f;
        Vec3 color;
    };
    struct Heard {
        float time = 0.0f;   // seconds of the lane's clock
        float hz = 0.0f;     // 0: no voice
    };

    // Lays the lane out for a level: its span from the notes the solution
    // sings (each crystal's lowest heard note when there is none), its bands
    // from every frequency a crystal hears.
    void set_level(const std::vector<Crystal>& crystals, const std::vector<Stretch>& solution);
    // The newest window's pitch, 0 for no voice.
    void hear(float hz);
    // Advances the clock; what is older than the trail is let go.
    void update(float elapsed);

    // The newest pitch as its nearest note and cents ("G4 -20c"); empty
    // while no voice is heard.
    std::string readout() const;
    // Window y of `hz` on the scale (outside bottom..top when off it).
    float y_of(float hz) const;
    // Whether some harmonic (1 to 8) of `hz` lies in one of crystal
    // `crystal`'s bands: a note that may light it.
    bool may_light(std::size_t crystal, float hz) const;
    void draw(const Graphics::CachedFont& font) const;

    float low_hz = 220.0f;
    float high_hz = 880.0f;
    std::vector<Band> bands;
    std::vector<Heard> trail;  // oldest first
    float now = 0.0f;
};

// The pitches around `hz` that light `crystal` from no louder than
// `over_db` above what lights it at `hz`: {low, high} in Hz.
std::pair<float, float> lighting_band(const Crystal& crystal, float hz, float over_db);

// Every frequency a crystal hears: each harmonic's multiples.
std::vector<float> heard_frequencies(const Crystal& crystal);
