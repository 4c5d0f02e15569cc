// SPDX-License-Identifier: GPL-3.0-or-later
#include "menu/Menu.h"

#include "base/Assert.h"
#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "graphics/Plot.h"
#include "graphics/WindowView.h"
#include "level/Level.h"
#include "level/LevelMode.h"
#include "screen/ListWindow.h"
#include "settings/Settings.h"
#include "sound/Sound.h"
#include "sound/Spectrum.h"

#include <GL/gl.h>
#include <SDL/SDL.h>

#include <cmath>
#include <memory>

const char* const menu_tagline = "\"Sing, and the crystals sing back\"";
const char* const menu_credits = "Made with SDL, OpenGL, RtAudio, FFTW and Gentium";

namespace {

const Vec3 label_grey(0.5f, 0.5f, 0.5f);
const Vec3 device_grey(0.7f, 0.7f, 0.7f);
const Vec3 device_selected(0.7f, 0.7f, 0.9f);
// Green above 1 is kept as given; glColor clamps it when drawing.
const Vec3 button_green(0.5f, 1.5f, 0.5f);
const Vec3 microphone_blue(0.6f, 0.8f, 1.0f);
const Vec3 levels_gold(1.0f, 0.85f, 0.4f);

void add_item(std::vector<MenuItem>& items, const std::string& text, Vec2 position, float height,
              Vec3 color, MenuAction action = nullptr, uint32_t param = 0)
{
    MenuItem item;
    item.text = text;
    item.position = position;
    item.height = height;
    item.color = color;
    item.action = action;
    item.param = param;
    items.push_back(item);
}

} // namespace

Menu::Menu(Devices devices)
{
    // Devices plugged in or removed since the last listing show up.
    if (devices == Devices::refresh) {
        Sound::refresh_devices();
    }
    show_chosen_devices();
    layout();
    freqs.resize(Sound::fft_output_size, 0.0f);
}

namespace {

// One of the two device lists: where it stands, which device it marks and
// how, and what its rows do.
struct DeviceList {
    float x;
    int32_t chosen;           // device number
    const char* mark_before;  // around the chosen device's name
    const char* mark_after;
    MenuAction pick;
    MenuAction page;
};

// Device rows run down from the middle of the window, 0.07 apart; the
// ListWindow::rows of a list stay clear of the credits line.
float row_y(uint32_t row)
{
    return 0.0f - static_cast<float>(row) * 0.07f;
}

uint32_t device_count()
{
    return static_cast<uint32_t>(Sound::device_names.size());
}

// The window of a device list whose first device shown is `first`.
ListWindow devices_from(uint32_t first)
{
    return ListWindow{device_count(), first};
}

// `first` moved by `rows` and kept where a full window of devices is shown.
uint32_t scrolled(uint32_t first, long rows)
{
    ListWindow window = devices_from(first);
    window.scroll(rows);
    return static_cast<uint32_t>(window.first);
}

// `first` moved just far enough for the window to show device `chosen`.
uint32_t showing(uint32_t first, int32_t chosen)
{
    ListWindow window = devices_from(first);
    window.show(chosen >= 1 ? static_cast<std::size_t>(chosen) - 1 : window.count);
    return static_cast<uint32_t>(window.first);
}

// Appends one list: every device when they all fit; otherwise the window of
// devices from `first` on, with a row above and a row below that tell how
// many more lie that way (and page the list when clicked).
void add_device_list(std::vector<MenuItem>& items, const DeviceList& list, uint32_t first)
{
    ListWindow window = devices_from(first);
    window.scroll(0);
    const std::size_t top_row = window.fits() ? 1 : 2;
    for (std::size_t shown = 0; shown < window.shown(); ++shown) {
        const std::size_t index = window.first + shown;
        const uint32_t k = static_cast<uint32_t>(index) + 1; // device number k is list entry k - 1
        const std::string& name = Sound::device_names[index];
        const bool chosen = static_cast<int64_t>(k) == list.chosen;
        add_item(items, chosen ? list.mark_before + name + list.mark_after : name,
                 Vec2(list.x, row_y(static_cast<uint32_t>(top_row + shown))), 0.07f,
                 chosen ? device_selected : device_grey, list.pick, k);
    }
    if (window.above() > 0) {
        add_item(items, window.above_text(), Vec2(list.x, row_y(1)), 0.07f, label_grey, list.page, 0);
    }
    if (window.below() > 0) {
        add_item(items, window.below_text(), Vec2(list.x, row_y(ListWindow::rows)), 0.07f, label_grey, list.page, 1);
    }
}

} // namespace

void Menu::layout()
{
    const float aspect = Graphics::aspect();
    items.clear();
    laid_out_devices = Sound::device_list_version();
    laid_out_broken = Sound::audio_broken;

    add_item(items, "Velmora", Vec2(-1.0f, 0.5f), 0.5f, Vec3(1, 1, 1));
    add_item(items, menu_tagline, Vec2(-0.9f, 0.55f), 0.1f, label_grey);
    add_item(items, menu_credits, Vec2(-aspect, -1.0f), 0.1f, label_grey);

    // Both lists offer every device; the device list may have changed length.
    first_input = scrolled(first_input, 0);
    first_output = scrolled(first_output, 0);
    add_device_list(items, {0.1f - aspect, Sound::input_device, "in> ", " <in", select_input, page_inputs},
                    first_input);
    add_device_list(items, {0.0f, Sound::output_device, "out> ", " <out", select_output, page_outputs},
                    first_output);

    if (Sound::audio_broken) {
        add_item(items, "AUDIO BROKEN! Please select different devices", Vec2(-0.7f, 0.1f), 0.1f,
                 Vec3(1.0f, 0.5f, 0.5f));
        if (Sound::device_names.empty()) {
            add_item(items, Sound::no_devices_text, Vec2(-0.7f, 0.03f), 0.06f, Vec3(1.0f, 0.5f, 0.5f));
        }
        return;
    }
    add_item(items, "Play", Vec2(-0.7f, 0.3f), 0.2f, button_green, play);
    add_item(items, "Edit", Vec2(0.6f, 0.3f), 0.2f, button_green, edit);
    // Like Play and Edit, these need working audio: without it the player
    // picks devices first. Top right, clear of the title, the buttons and
    // the device lists.
    add_item(items, "Microphone", Vec2(0.8f, 0.9f), 0.08f, microphone_blue, microphone);
    // Under it, as clear of everything else.
    if (screens.levels)
        add_item(items, "Levels", Vec2(0.8f, 0.78f), 0.08f, levels_gold, levels);
}

void Menu::show_chosen_devices()
{
    first_input = showing(first_input, Sound::input_device);
    first_output = showing(first_output, Sound::output_device);
}

bool Menu::scroll_at(const Vec2& point, int rows)
{
    const float aspect = Graphics::aspect();
    if (devices_from(0).fits() || point.y > 0.0f || point.y < row_y(ListWindow::rows)) {
        return false;
    }
    if (point.x >= 0.1f - aspect && point.x < 0.0f) {
        first_input = scrolled(first_input, rows);
    } else if (point.x >= 0.0f && point.x <= aspect) {
        first_output = scrolled(first_output, rows);
    } else {
        return false;
    }
    layout();
    return true;
}

void Menu::update(float)
{
    // The devices came or went, or the stream died or came back.
    if (laid_out_devices != Sound::device_list_version() || laid_out_broken != Sound::audio_broken) {
        show_chosen_devices();
        layout();
    }
    if (Sound::audio_broken) {
        return;
    }
    ASSERT(freqs.size() == Sound::fft_output_size);
    const int32_t count = Sound::grab_input_spectrum(freqs.data());
    if (count == 0) {
        return;  // no new window: the graph keeps the last one
    }
    Sound::power_to_magnitudes(freqs.data(), static_cast<unsigned>(freqs.size()), count);
    Settings::apply_sensitivity(freqs.data(), static_cast<unsigned>(freqs.size()));
}

Vec2 menu_point(int mx, int my)
{
    return WindowView::point(mx, my);
}

void Menu::click(const Vec2& point)
{
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(Graphics::game_font);
    // By index, and with the count read afresh each step: a device action
    // rebuilds `items`, and the walk goes on through the new list.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].action) {
            continue;
        }
        if (!Graphics::text_box_holds(font.get(), items[i].text, items[i].position, items[i].height, point)) {
            continue;
        }
        // The action gets its own copy: the original may be gone once
        // the action has rebuilt the list.
        const MenuItem clicked = items[i];
        clicked.action(*this, clicked);
    }
}

void Menu::handle_event(const SDL_Event& event)
{
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) {
        quit_screen(*this);
    } else if (event.type == SDL_MOUSEBUTTONDOWN) {
        const Vec2 point = menu_point(event.button.x, event.button.y);
        const int wheel = event.button.button == SDL_BUTTON_WHEELUP     ? -int(ListWindow::wheel_step)
                          : event.button.button == SDL_BUTTON_WHEELDOWN ? int(ListWindow::wheel_step)
                                                                        : 0;
        // Over a list too long to fit the wheel scrolls it; anywhere else a
        // wheel step is a click like any other button's.
        if (wheel != 0 && scroll_at(point, wheel)) {
            return;
        }
        click(point);
    }
}

namespace {

bool looks_the_same(const MenuItem& a, const MenuItem& b)
{
    return a.text == b.text && a.position.x == b.position.x && a.position.y == b.position.y &&
           a.height == b.height && a.color.x == b.color.x && a.color.y == b.color.y && a.color.z == b.color.z;
}

} // namespace

bool Menu::picture_fits() const
{
    if (!picture.held() || pictured_label == Sound::audio_broken || pictured_items.size() != items.size())
        return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!looks_the_same(items[i], pictured_items[i]))
            return false;
    }
    return true;
}

void Menu::draw_still(const Graphics::CachedFont& font) const
{
    for (const MenuItem& item : items) {
        glColor3f(item.color.x, item.color.y, item.color.z);
        font.draw_text(item.text, item.position, item.height);
    }
    if (!Sound::audio_broken) {
        glColor3f(0.5f, 0.0f, 0.0f);
        font.draw_text("(input spectrum -- this should move!)", Vec2(0.1f - Graphics::aspect(), 0.05f), 0.05f);
    }
}

void Menu::draw()
{
    const float aspect = Graphics::aspect();
    // Only the graph's line moves from frame to frame; the texts are put
    // back from the picture while they stay as they were drawn. A picture
    // copied back whole sets every pixel, the background too.
    const bool from_picture = picture_fits();
    if (from_picture && picture.fills_window()) {
        WindowView::set_up_screen();
    } else {
        WindowView::begin_screen();
    }
    if (from_picture) {
        picture.draw();
    } else if (Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(Graphics::game_font)) {
        draw_still(*font);
        picture.take();
        pictured_items = items;
        pictured_label = !Sound::audio_broken;
    }

    if (!Sound::audio_broken) {
        // One menu unit of height per unit of magnitude, unscaled; the bins
        // spread over the left half of the window.
        glPushMatrix();
        glTranslatef(0.1f - aspect, 0.1f, 0.0f);
        glScalef(aspect / static_cast<float>(freqs.size()), 1.0f, 1.0f);
        glColor3f(1.0f, 0.0f, 0.0f);
        Graphics::plot(GL_LINE_STRIP, freqs.data(), freqs.size());
        glPopMatrix();
    }

    glDisable(GL_BLEND);
}

// Play and Edit start from the menu's level when there is one, else from the
// demo level; a save in the editor makes the saved level the menu's.
// On the heap: a play screen carries its whole level.
void Menu::play(Menu& menu, const MenuItem&)
{
    std::unique_ptr<LevelMode> mode = std::make_unique<LevelMode>();
    if (menu.level)
        use_level(*mode, *menu.level);
    run_screen(*mode);
    menu.picture.forget();
}

void Menu::edit(Menu& menu, const MenuItem&)
{
    if (menu.screens.edit)
        menu.screens.edit(menu);
    menu.picture.forget();
}

void Menu::microphone(Menu& menu, const MenuItem&)
{
    if (menu.screens.microphone)
        menu.screens.microphone(menu);
    menu.picture.forget();
    // Back on the menu, the lists show the devices of now: a server that
    // did not answer when the menu was built may be back.
    Sound::refresh_devices();
    menu.show_chosen_devices();
    menu.layout();
}

void Menu::levels(Menu& menu, const MenuItem&)
{
    if (menu.screens.levels)
        menu.screens.levels(menu);
    menu.picture.forget();
}

void Menu::select_input(Menu& menu, const MenuItem& item)
{
    Sound::input_device = static_cast<int32_t>(item.param);
    menu.open_devices(Settings::current.input_device, Sound::input_device_name);
}

void Menu::select_output(Menu& menu, const MenuItem& item)
{
    Sound::output_device = static_cast<int32_t>(item.param);
    menu.open_devices(Settings::current.output_device, Sound::output_device_name);
}

void Menu::open_devices(std::string& remembered, std::string (*picked)())
{
    // Listing again keeps the pick, wherever its number moved.
    Sound::refresh_devices();
    Sound::init();
    // Remembered by name for the next start, once its stream has opened.
    if (!Sound::audio_broken) {
        remembered = picked();
        Settings::changed();
    }
    show_chosen_devices();
    layout();
}

namespace {

// A page keeps one device of the previous window in view.
void page(uint32_t& first, const MenuItem& item)
{
    first = scrolled(first, item.param ? ListWindow::page_step : -ListWindow::page_step);
}

} // namespace

void Menu::page_inputs(Menu& menu, const MenuItem& item)
{
    page(menu.first_input, item);
    menu.layout();
}

void Menu::page_outputs(Menu& menu, const MenuItem& item)
{
    page(menu.first_output, item);
    menu.layout();
}

std::vector<KeyHelpLine> Menu::keys() const
{
    std::vector<KeyHelpLine> lines = {
        {"Click a name in the left list: the microphone (the input)", {"SDL_MOUSEBUTTONDOWN"}},
        {"Click a name in the right list: the speakers (the output)", {"SDL_MOUSEBUTTONDOWN"}},
        {"Mouse wheel over a long list: scroll it; a click on its top or bottom row turns a page",
         {"SDL_BUTTON_WHEELUP", "SDL_BUTTON_WHEELDOWN"}},
    };
    // Only the items the menu shows now.
    if (!Sound::audio_broken)
        lines.push_back({"Click Play: play the demo level      Click Edit: change it in the editor",
                         {"SDL_MOUSEBUTTONDOWN"}});
    lines.push_back({std::string(screens.levels ? "Click Levels: choose a level to play      " : "") +
                         "Click Microphone: what the game hears, and Find my level",
                     {"SDL_MOUSEBUTTONDOWN"}});
    lines.push_back({"Escape: quit the game      Alt+Escape: quit from any screen", {"SDLK_ESCAPE"}});
    return lines;
}
