// Program entry: brings up SDL, sound and the window, runs the main menu as
// the bottom screen, and shuts everything down in reverse once no screen is
// left running.
//
// Usage: velmora [--level FILE] [DEVICE NAME]
// DEVICE NAME picks the audio input device whose listed name is exactly it.
// --level FILE plays and edits the level in that file instead of the demo
// level; a file that cannot be used stops the game with one line saying why.

#include "base/DataPath.h"
#include "editor/EditMode.h"
#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "level/LevelFile.h"
#include "levels/LevelChooser.h"
#include "menu/Menu.h"
#include "mic/MicScreen.h"
#include "screen/Screen.h"
#include "settings/Settings.h"
#include "sound/RtAudioStream.h"
#include "sound/Sound.h"
#include "sound/Wisdom.h"

#include <SDL/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lists the devices, takes the remembered choices and the input device
// named on the command line (null: none), and opens the stream. A failure
// only leaves the audio-broken flag set; the menu shows it.
void start_sound(const char* named)
{
    Sound::list_devices();
    // The remembered choices; the device name below still overrides the input.
    Settings::start();
    Sound::choose_remembered_devices(Settings::current.input_device, Settings::current.output_device);

    if (named) {
        // Every device of that exact name announces itself; the last one wins.
        for (int32_t number : Sound::device_numbers(named)) {
            Sound::input_device = number;
            std::cout << "Setting sound device to " << Sound::device_names[std::size_t(number - 1)] << std::endl;
        }
    }

    // Later starts reuse the transform plans the first one measured.
    Sound::wisdom_file = Sound::wisdom_path();
    Sound::init();
}

// What the menu's Edit and Microphone items open: the editor on the menu's
// level, whose saves become the menu's level, and the microphone screen.
MenuScreens menu_screens()
{
    MenuScreens screens;
    screens.edit = [](Menu& menu) { EditMode::run(menu.level, menu.level_file); };
    screens.microphone = [](Menu&) { MicScreen::run(); };
    // The chooser's E edits a level in the editor, saving where it says.
    screens.levels = [](Menu&) {
        LevelChooser::run([](const Level& level, const std::string& save_path) {
            std::shared_ptr<const Level> edited = std::make_shared<const Level>(level);
            std::string file = save_path;
            EditMode::run(edited, file);
        });
    };
    return screens;
}

} // namespace

int main(int argc, char** argv)
{
    // Without its font the menu can show nothing and take no click: say
    // where it was looked for instead of opening an unusable window.
    const std::vector<std::string> data_folders = Data::folders();
    if (!Data::find(Graphics::game_font, data_folders)) {
        std::cout << Data::not_found_line(Graphics::game_font, data_folders) << std::endl;
        return 1;
    }

    // Ctrl+C and kill end the game like Alt+Escape, through the shut-down below.
    end_on_quit_signals();

    // --level FILE (or --level=FILE) is taken out; what is left is as before.
    std::shared_ptr<const Level> level;
    std::string level_file;
    std::vector<char*> args(argv, argv + argc);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string arg = args[i];
        if (arg != "--level" && arg.rfind("--level=", 0) != 0)
            continue;
        const bool joined = arg != "--level";
        if (!joined && i + 1 >= args.size()) {
            std::cerr << "velmora: --level needs a file name" << std::endl;
            return 2;
        }
        if (level) {
            std::cerr << "velmora: --level is given twice" << std::endl;
            return 2;
        }
        level_file = joined ? arg.substr(8) : std::string(args[i + 1]);
        args.erase(args.begin() + std::ptrdiff_t(i), args.begin() + std::ptrdiff_t(i + (joined ? 1 : 2)));
        try {
            level = std::make_shared<const Level>(LevelFile::load(level_file));
        } catch (const LevelFile::Error& error) {
            std::cerr << "velmora: " << error.what() << std::endl;
            return 1;
        }
        --i;
    }
    argc = static_cast<int>(args.size());
    argv = args.data();

    if (SDL_Init(SDL_INIT_TIMER) != 0) {
        std::cout << "Could not initialize sdl: " << SDL_GetError() << std::endl;
        return 1;
    }

    // Sound comes up on a thread of its own while the window opens: listing
    // the devices and opening the stream wait mostly on the sound server,
    // the window on the X server and the GL driver. The window's complaints
    // are held back until sound is up, so every line comes in the same order
    // as when one followed the other. Whatever either start-up adds to the
    // environment is added first: adding a variable may move the environment
    // under a thread reading it.
    Graphics::prepare_environment();
    Sound::RtAudioStream::prepare_environment();
    // The font file is read on that thread too; the menu's first frame only
    // makes its texture.
    std::thread sound_start([named = argc > 1 ? argv[1] : nullptr] {
        Graphics::read_font_ahead(Graphics::game_font);
        start_sound(named);
    });
    std::ostringstream window_errors;
    const bool window = Graphics::init(0, window_errors);
    sound_start.join();
    std::cerr << window_errors.str() << std::flush;

    if (!window) {
        std::cout << "Could not initialize graphics, not continuing." << std::endl;
        // Leave at once: the audio thread may still be running, and nothing
        // of the shut-down below may run without a window. Static destructors
        // are skipped too, so no library is torn down under that thread.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(1);
    }

    // The devices were listed a moment ago: the menu takes the list as it is.
    Menu menu(Menu::Devices::as_listed);
    menu.level = level;
    menu.level_file = level_file;
    menu.screens = menu_screens();
    menu.layout();  // with the items the screens bring
    // Devices plugged in or removed show up in the menu's lists, and a
    // stream whose device went away is opened again when it is back.
    Sound::watch_devices();
    run_screen(menu);

    Graphics::deinit();
    Sound::stop_watching_devices();
    Sound::deinit();
    SDL_Quit();
    return 0;
}
