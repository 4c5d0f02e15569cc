#pragma once

// The microphone screen, reached from the menu: what the game hears, live.
// A level meter, the strongest note, for each crystal of the demo level its
// note and how close its response is to lighting it, and the two settings
// that help a player be heard: the sensitivity and the note guide. Escape
// returns to the menu.

#include "base/Vec.h"
#include "level/Crystal.h"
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

    // Grabs the input spectrum and measures it.
    void update(float elapsed_seconds) override;
    // Escape returns; Left/Right or -/+ change the sensitivity by one step;
    // G switches the note guide; a mouse click presses a button.
    void handle_event(const SDL_Event& event) override;
    void draw() override;

    // Measures one grab: `power` holds the sums of squared magnitudes of
    // `windows` analysis windows (1025 bins); 0 windows keeps the last view.
    void take_power(const float* power, int32_t windows);
    // Raises (+1) or lowers (-1) the sensitivity by one step, within range,
    // and remembers it.
    void step_sensitivity(int direction);
    // Switches the note guide and remembers it.
    void toggle_guide();
    // Presses the button whose text box holds `point` (window units).
    void click(const Vec2& point);
    // Rebuilds the buttons' texts from the settings.
    void layout();

    std::vector<MicButton> buttons;
    // The demo level's crystals: their tuning and colours.
    std::vector<Crystal> crystals;

    // The view of the last grab, heard through the sensitivity.
    float level_dbfs;                    // input level, Mic::floor_dbfs for silence
    bool note_found = false;
    float note_hz = 0.0f;
    std::vector<float> responses;        // per crystal; lights above Crystal::lighting_response
    std::vector<float> magnitudes;       // 1025 input magnitudes

private:
    std::vector<float> power;            // what each grab hands over
};
