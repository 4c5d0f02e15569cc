// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main menu: title, tagline, credits, a live graph of what the
// microphone hears, the input and output device lists, and Play and Edit.
// It is the first screen and the bottom of the stack; Escape on it ends the
// program.

#include "base/Vec.h"
#include "graphics/WindowPicture.h"
#include "screen/Screen.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Menu;
struct MenuItem;
namespace Graphics {
class CachedFont;
}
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

// What the Edit, Microphone and Levels items open, handed to the menu by the
// program's entry: those screens stand beside the menu, not below it. Each
// runs its screen on top of the menu until it quits; an empty one leaves its
// item doing nothing, except `levels`, whose item is there only when it is
// given (a menu without it is the menu as it always was).
struct MenuScreens {
    std::function<void(Menu& menu)> edit;
    std::function<void(Menu& menu)> microphone;
    std::function<void(Menu& menu)> levels;
};

// Menu units: x from -aspect (left edge) to +aspect, y from -1 (bottom) to +1.
class Menu : public Screen {
public:
    // Whether the menu lists the devices again when it is made, so that
    // devices plugged in or removed since the last listing show up, or takes
    // the list as it stands (the game's start, which has just listed them).
    enum class Devices { refresh, as_listed };
    explicit Menu(Devices devices = Devices::refresh);

    // Rebuilds `items` from the device list and the sound state.
    void layout();

    // Refreshes the spectrum graph from the sound module.
    void update(float elapsed_seconds) override;
    // Escape quits; any mouse button press clicks (wheel steps included),
    // except a wheel step over a device list too long to fit, which scrolls it.
    void handle_event(const SDL_Event& event) override;
    void draw() override;
    // Its keys, for F1.
    std::vector<KeyHelpLine> keys() const override;

    // Fires the action of every item whose box holds `point` (menu units),
    // edges included. Items are read by index, so an action may rebuild them.
    void click(const Vec2& point);

    // Scrolls the device list under `point` by `rows` entries (negative: up)
    // if that list is too long to fit, and lays the menu out again; returns
    // whether it did.
    bool scroll_at(const Vec2& point, int rows);
    // Scrolls each list that is too long to fit so that its chosen device
    // is shown.
    void show_chosen_devices();

    // The actions of the menu's items. Play, Edit and Microphone run their
    // screen on top of the menu (Edit and Microphone through `screens`); a device pick reopens the stream; a list's
    // "more" row scrolls that list by a page (param 0: up, 1: down).
    static void play(Menu& menu, const MenuItem& item);
    static void edit(Menu& menu, const MenuItem& item);
    static void microphone(Menu& menu, const MenuItem& item);
    static void levels(Menu& menu, const MenuItem& item);
    static void select_input(Menu& menu, const MenuItem& item);
    static void select_output(Menu& menu, const MenuItem& item);
    static void page_inputs(Menu& menu, const MenuItem& item);
    static void page_outputs(Menu& menu, const MenuItem& item);

    std::vector<MenuItem> items;
    std::vector<float> freqs;  // input magnitudes, Sound::fft_output_size bins
    // The device list and sound state the items were laid out for.
    uint32_t laid_out_devices = 0;
    bool laid_out_broken = false;
    // Index of the first device shown by each list while it is too long to
    // fit; 0 otherwise.
    uint32_t first_input = 0;
    uint32_t first_output = 0;

    // The level Play and Edit start from, and the file the editor saves it
    // to; null and empty for the demo level the play screen builds itself.
    // A save in the editor makes the saved level this one.
    std::shared_ptr<const Level> level;
    std::string level_file;
    MenuScreens screens;

private:
    // Everything the menu draws but the graph's line, as a picture taken
    // the last time it was drawn, and what it was drawn from: the items
    // and whether the graph's label was there. Redrawn whenever they
    // differ, and after a screen run on top (it may leave GL otherwise).
    Graphics::WindowPicture picture;
    std::vector<MenuItem> pictured_items;
    bool pictured_label = false;
    bool picture_fits() const;
    void draw_still(const Graphics::CachedFont& font) const;

    // Reopens the stream on the chosen devices; the pick's name goes into
    // `remembered` (a setting) once it has opened.
    void open_devices(std::string& remembered, std::string (*picked)());
};

// The point in menu units under mouse pixel (mx, my) of the window.
Vec2 menu_point(int mx, int my);

// The tagline (quotes included) and the credits line.
extern const char* const menu_tagline;
extern const char* const menu_credits;
