#pragma once

// The main menu: title, tagline, credits, a live graph of what the
// microphone hears, the input and output device lists, and Play and Edit.
// It is the first screen and the bottom of the stack; Escape on it ends the
// program.

#include "app/Screen.h"
#include "base/Vec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Menu;
struct MenuItem;
struct Level;

// Called with the menu and a copy of the clicked item. An action may rebuild
// the menu's items or run a whole nested screen.
using MenuAction = void (*)(Menu& menu, const MenuItem& item);

struct MenuItem {
    std::string text;
    Vec2 position;      // lower-left corner of the text's box, menu units
    float height = 0;   // text height, menu units
    Vec3 color;         // drawn as given; GL clamps components above 1
    MenuAction action = nullptr;  // null for a plain label
    uint32_t param = 0;           // device number for device entries, else 0
};

// Menu units: x from -aspect (left edge) to +aspect, y from -1 (bottom) to +1.
class Menu : public Screen {
public:
    Menu();

    // Rebuilds `items` from the device list and the sound state.
    void layout();

    // Refreshes the spectrum graph from the sound module.
    void update(float elapsed_seconds) override;
    // Escape quits; any mouse button press clicks (wheel steps included).
    void handle_event(const SDL_Event& event) override;
    void draw() override;

    // Fires the action of every item whose box holds `point` (menu units),
    // edges included. Items are read by index, so an action may rebuild them.
    void click(const Vec2& point);

    std::vector<MenuItem> items;
    std::vector<float> freqs;  // input magnitudes, Sound::fft_output_size bins

    // The level Play and Edit start from, and the file the editor saves it
    // to; null and empty for the demo level the play screen builds itself.
    // A save in the editor makes the saved level this one.
    std::shared_ptr<const Level> level;
    std::string level_file;
};

// The point in menu units under mouse pixel (mx, my) of the window.
Vec2 menu_point(int mx, int my);

// Whether `point` lies in the item's box, a text of width `width` (the
// text's advance at the item's height); all four edges count.
bool item_contains(const MenuItem& item, float width, const Vec2& point);

// The actions of the menu's items.
void play(Menu& menu, const MenuItem& item);
void edit(Menu& menu, const MenuItem& item);
// Runs the microphone screen.
void microphone(Menu& menu, const MenuItem& item);
void select_input(Menu& menu, const MenuItem& item);
void select_output(Menu& menu, const MenuItem& item);

// The tagline (quotes included) and the credits line.
extern const char* const menu_tagline;
extern const char* const menu_credits;
