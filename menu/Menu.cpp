#include "menu/Menu.h"

#include "base/Assert.h"
#include "editor/EditMode.h"
#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "level/Level.h"
#include "level/LevelMode.h"
#include "mic/MicScreen.h"
#include "settings/Settings.h"
#include "sound/Sound.h"

#include <GL/gl.h>
#include <SDL/SDL.h>

#include <cmath>
#include <memory>

const char* const menu_tagline = "\"Sing, and the crystals sing back\"";
const char* const menu_credits = "Made with SDL, OpenGL, RtAudio, FFTW and Gentium";

namespace {

const char* const font_name = "gentium.txf";

const Vec3 label_grey(0.5f, 0.5f, 0.5f);
const Vec3 device_grey(0.7f, 0.7f, 0.7f);
const Vec3 device_selected(0.7f, 0.7f, 0.9f);
// Green above 1 is kept as given; glColor clamps it when drawing.
const Vec3 button_green(0.5f, 1.5f, 0.5f);
const Vec3 microphone_blue(0.6f, 0.8f, 1.0f);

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

Menu::Menu()
{
    // Devices plugged in or removed since the last listing show up.
    Sound::refresh_devices();
    layout();
    freqs.resize(Sound::fft_output_size, 0.0f);
}

void Menu::layout()
{
    const float aspect = Graphics::aspect();
    items.clear();

    add_item(items, "Velmora", Vec2(-1.0f, 0.5f), 0.5f, Vec3(1, 1, 1));
    add_item(items, menu_tagline, Vec2(-0.9f, 0.55f), 0.1f, label_grey);
    add_item(items, menu_credits, Vec2(-aspect, -1.0f), 0.1f, label_grey);

    // Both lists show every device; device number k is list entry k - 1.
    const uint32_t count = static_cast<uint32_t>(Sound::device_names.size());
    for (uint32_t k = 1; k <= count; ++k) {
        const std::string& name = Sound::device_names[k - 1];
        const float y = 0.0f - static_cast<float>(k) * 0.07f;
        const bool selected = static_cast<int64_t>(k) == Sound::input_device;
        add_item(items, selected ? "in> " + name + " <in" : name, Vec2(0.1f - aspect, y), 0.07f,
                 selected ? device_selected : device_grey, select_input, k);
    }
    for (uint32_t k = 1; k <= count; ++k) {
        const std::string& name = Sound::device_names[k - 1];
        const float y = 0.0f - static_cast<float>(k) * 0.07f;
        const bool selected = static_cast<int64_t>(k) == Sound::output_device;
        add_item(items, selected ? "out> " + name + " <out" : name, Vec2(0.0f, y), 0.07f,
                 selected ? device_selected : device_grey, select_output, k);
    }

    if (Sound::audio_broken) {
        add_item(items, "AUDIO BROKEN! Please select different devices", Vec2(-0.7f, 0.1f), 0.1f,
                 Vec3(1.0f, 0.5f, 0.5f));
    } else {
        add_item(items, "Play", Vec2(-0.7f, 0.3f), 0.2f, button_green, play);
        add_item(items, "Edit", Vec2(0.6f, 0.3f), 0.2f, button_green, edit);
    }
    // Top right, clear of the title, the buttons and the device lists.
    add_item(items, "Microphone", Vec2(0.8f, 0.9f), 0.08f, microphone_blue, microphone);
}

void Menu::update(float)
{
    if (Sound::audio_broken) {
        return;
    }
    ASSERT(freqs.size() == Sound::fft_output_size);
    const int32_t count = Sound::grab_input_spectrum(freqs.data());
    if (count == 0) {
        return;  // no new window: the graph keeps the last one
    }
    const float factor = 1.0f / static_cast<float>(count) / 2048.0f;
    for (float& value : freqs) {
        value = std::sqrt(value * factor);
    }
    Settings::apply_sensitivity(freqs.data(), static_cast<unsigned>(freqs.size()));
}

Vec2 menu_point(int mx, int my)
{
    const float aspect = Graphics::aspect();
    const float w = static_cast<float>(Graphics::screen_width);
    const float h = static_cast<float>(Graphics::screen_height);
    return Vec2(2.0f * static_cast<float>(mx) / w * aspect - aspect, 1.0f - 2.0f * static_cast<float>(my) / h);
}

bool item_contains(const MenuItem& item, float width, const Vec2& point)
{
    return item.position.x <= point.x && point.x <= item.position.x + width && item.position.y <= point.y &&
           point.y <= item.position.y + item.height;
}

void Menu::click(const Vec2& point)
{
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(font_name);
    // By index, and with the count read afresh each step: a device action
    // rebuilds `items`, and the walk goes on through the new list.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].action) {
            continue;
        }
        const float width = font->text_width(items[i].text, items[i].height);
        if (!item_contains(items[i], width, point)) {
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
        click(menu_point(event.button.x, event.button.y));
    }
}

void Menu::draw()
{
    const float aspect = Graphics::aspect();

    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glScalef(1.0f / aspect, 1.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(font_name);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    for (const MenuItem& item : items) {
        glColor3f(item.color.x, item.color.y, item.color.z);
        font->draw_text(item.text, item.position, item.height);
    }

    if (!Sound::audio_broken) {
        glColor3f(0.5f, 0.0f, 0.0f);
        font->draw_text("(input spectrum -- this should move!)", Vec2(0.1f - aspect, 0.05f), 0.05f);

        // One menu unit of height per unit of magnitude, unscaled; the bins
        // spread over the left half of the window.
        glPushMatrix();
        glTranslatef(0.1f - aspect, 0.1f, 0.0f);
        glScalef(aspect / static_cast<float>(freqs.size()), 1.0f, 1.0f);
        glColor3f(1.0f, 0.0f, 0.0f);
        glBegin(GL_LINE_STRIP);
        for (std::size_t i = 0; i < freqs.size(); ++i) {
            glVertex2f(static_cast<float>(i), freqs[i]);
        }
        glEnd();
        glPopMatrix();
    }

    glDisable(GL_BLEND);
}

namespace {

// Runs a fresh screen on top of the menu until it quits, then destroys it.
// On the heap: a play screen carries its whole level.
template <class Mode>
void run_mode()
{
    std::unique_ptr<Mode> mode = std::make_unique<Mode>();
    run_screen(*mode);
}

// The player's pick is remembered by name for the next start.
void remember_device(std::string& remembered, uint32_t number)
{
    if (number >= 1 && number <= Sound::device_names.size()) {
        remembered = Sound::device_names[number - 1];
        Settings::changed();
    }
}

} // namespace

// Play and Edit start from the menu's level when there is one, else from the
// demo level; a save in the editor makes the saved level the menu's.
void play(Menu& menu, const MenuItem&)
{
    std::unique_ptr<LevelMode> mode = std::make_unique<LevelMode>();
    if (menu.level)
        use_level(*mode, *menu.level);
    run_screen(*mode);
}

void edit(Menu& menu, const MenuItem&)
{
    std::unique_ptr<EditMode> mode =
        menu.level ? std::make_unique<EditMode>(*menu.level, menu.level_file) : std::make_unique<EditMode>();
    mode->on_saved = [&menu](const Level& level, const std::string& file) {
        menu.level = std::make_shared<const Level>(level);
        menu.level_file = file;
    };
    run_screen(*mode);
}

void microphone(Menu&, const MenuItem&)
{
    run_mode<MicScreen>();
}

void select_input(Menu& menu, const MenuItem& item)
{
    Sound::input_device = static_cast<int32_t>(item.param);
    remember_device(Settings::current.input_device, item.param);
    // Listing again keeps the pick by name, wherever its number moved.
    Sound::refresh_devices();
    Sound::init();
    menu.layout();
}

void select_output(Menu& menu, const MenuItem& item)
{
    Sound::output_device = static_cast<int32_t>(item.param);
    remember_device(Settings::current.output_device, item.param);
    // Listing again keeps the pick by name, wherever its number moved.
    Sound::refresh_devices();
    Sound::init();
    menu.layout();
}
