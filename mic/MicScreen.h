// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The microphone screen, reached from the menu: what the game hears, live.
// A level meter, the strongest note, for each crystal of the demo level its
// note and how close its response is to lighting it, and the two settings
// that help a player be heard: the sensitivity and the note guide. "Find my
// level" chooses the sensitivity from one note sung; "Find my voice" finds
// the player's range and the sensitivity for the levels from a low note
// and a high one. Escape returns to the menu.

#include "base/Vec.h"
#include "level/Crystal.h"
#include "mic/Calibration.h"
#include "mic/Voice.h"
#include "screen/Screen.h"

#include <cstdint>
#include <string>
#include <vector>

class MicScreen;

// A clickable text of the screen, in window units like the menu's items.
struct MicButton {
    std::string text;
    Vec2 position;  // lower-left corner of the text's box
    float height = 0.0f;
    void (*action)(MicScreen& screen) = nullptr;
};

class MicScreen : public Screen {
public:
    MicScreen();
    // Runs a microphone screen on top of the screens until it quits.
    static void run();

    // How long "Find my level" listens.
    static constexpr float listen_seconds = 4.0f;
    // How long "Find my voice" listens to each of its two notes.
    static constexpr float voice_note_seconds = 4.0f;

    // Grabs the input spectrum and measures it; ends "Find my level" once it
    // has listened long enough.
    void update(float elapsed_seconds) override;
    // Escape returns; Left/Right or -/+ change the sensitivity by one step;
    // G switches the note guide; F finds the player's level, V their voice;
    // a mouse click presses a button.
    void handle_event(const SDL_Event& event) override;
    void draw() override;
    // Its keys, for F1.
    std::vector<KeyHelpLine> keys() const override;

    // Measures one grab: `power` holds the sums of squared magnitudes of
    // `windows` analysis windows (1025 bins); 0 windows keeps the last view.
    // `pitch_hz` is the sung pitch of the newest of them (0: no voice).
    void take_power(const float* power, int32_t windows, float pitch_hz = 0.0f);
    // Raises (+1) or lowers (-1) the sensitivity by one step, within range,
    // and remembers it.
    void step_sensitivity(int direction);
    // Switches the note guide and remembers it.
    void toggle_guide();
    // "Find my level": listens for listen_seconds of update time, then
    // finish_listening.
    void start_listening();
    // Chooses the sensitivity from what was heard (Mic::calibrate), says
    // what it chose and why in calibration_text, and remembers the step.
    void finish_listening();
    // "Find my voice": listens for a low note, then a high one,
    // voice_note_seconds each, then finish_finding_voice.
    void start_finding_voice();
    // Finds the range and the sensitivity (Mic::find_voice), says what it
    // found in calibration_text and, once both notes light, remembers them.
    void finish_finding_voice();
    // Presses the button whose text box holds `point` (window units).
    void click(const Vec2& point);
    // Rebuilds the buttons' texts from the settings.
    void layout();

    std::vector<MicButton> buttons;
    // The demo level's crystals: their tuning and colours.
    std::vector<Crystal> crystals;

    // The view of the last grab.
    float level_dbfs;                    // the microphone's own level (before the
                                         // sensitivity), Mic::floor_dbfs for silence
    bool note_found = false;
    float note_hz = 0.0f;
    std::vector<float> responses;        // per crystal; lights above Crystal::lighting_response
    std::vector<float> magnitudes;       // 1025 input magnitudes, through the sensitivity

    float listen_left = 0.0f;            // seconds "Find my level" still listens; 0: not
    std::vector<Mic::Heard> heard;       // what it heard so far, one per grab
    float voice_left = 0.0f;             // seconds "Find my voice" still listens; 0: not
    std::vector<Mic::VoiceGrab> voice;   // what it heard so far, one per grab
    std::string calibration_text;        // what it last found, for the player
    std::vector<std::string> shared;     // crystals that hear the same bands

private:
    std::vector<float> power;            // what each grab hands over
};
