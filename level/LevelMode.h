// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Vec.h"
#include "level/Crystal.h"
#include "level/Orb.h"
#include "level/Path.h"
#include "level/Rod.h"
#include "screen/Screen.h"
#include "sound/Sound.h"

#include <vector>

// The play screen and the owner of a level: the element lists wired by
// indices into `paths`, and the per-frame pipeline from the player's voice
// through crystals, paths, rods and orbs back to the loudspeakers. The
// constructor builds the demo level (DemoLevel); the editor edits the lists
// in place.
class LevelMode : public Screen {
public:
    // Sizes of the module-level spectra.
    static constexpr unsigned input_bins = Crystal::in_bins;   // Crystal::in_spacing Hz apart
    static constexpr unsigned output_bins = Crystal::out_bins; // Crystal::out_spacing Hz apart

    // One set for every play screen; a new LevelMode zeroes
    // input_magnitudes and output_spectrum.
    // Magnitude of each analysis bin, kept while no new window arrives.
    static float input_magnitudes[input_bins];
    // Working spectrum of the current update.
    static float spectrum[output_bins];
    // What the last update handed to the sound module; the next one's feedback.
    static float output_spectrum[output_bins];
    // What the last update handed over when `added_output` was not empty.
    static float sent_spectrum[output_bins];

    LevelMode();
    ~LevelMode() override;

    void update(float elapsed_seconds) override;
    // Escape quits this screen; G shows or hides the note guide; everything
    // else is ignored.
    void handle_event(const SDL_Event& event) override;
    void draw() override;
    // Its keys, for F1.
    std::vector<KeyHelpLine> keys() const override;

    // Whether the level has orbs and every one is full: the fact that
    // finishes a level played from the chooser. Orbs never lose charge, so
    // once true it stays true. The play screen itself does nothing with it.
    bool all_orbs_full() const;

    // The note guide (a remembered setting, Settings::toggle_note_guide):
    // note names beside the crystals and their places along the input
    // spectrum, and the octaves.
    void draw_note_guide() const;
    // While the guide is on the input spectrum runs on a musical axis:
    // logarithmic from guide_low_hz to guide_high_hz, the range of voices.
    static constexpr float guide_low_hz = 60.0f;
    static constexpr float guide_high_hz = 2000.0f;
    // Window x (-1 to 1, the spectrum's square) of `hz` on that axis.
    static float note_axis_x(float hz);

    // Level units on top of window units (WindowView), as the camera frames them.
    // Undone by glPopMatrix.
    void push_level_view() const;

    std::vector<Crystal> crystals;
    std::vector<Orb> orbs;
    std::vector<Rod> rods;
    std::vector<Path> paths;
    // x, y: level point at the window centre; z: half the visible height.
    Vec3 camera;
    // A sound its owner adds to what the speakers play (a note to sing
    // along with): output_bins amplitudes added to the spectrum handed to
    // the sound module, never to the feedback, so that the level rings as
    // it would without it. Empty, as the play screen keeps it: nothing.
    std::vector<float> added_output;
};
