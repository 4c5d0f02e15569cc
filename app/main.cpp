// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: brings up SDL, sound and the window, runs the main menu as
// the bottom screen, and shuts everything down in reverse once no screen is
// left running.
//
// Usage: velmora [--level FILE] [DEVICE NAME]   (and --help, --version)
// DEVICE NAME picks the audio input device whose listed name is exactly it.
// --level FILE plays and edits the level in that file instead of the demo
// level; a file that cannot be used stops the game with one line saying why.

#include "base/DataPath.h"
#include "editor/EditMode.h"
#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "level/LevelFile.h"
#include "chooser/LevelChooser.h"
#include "menu/Menu.h"
#include "mic/MicScreen.h"
#include "screen/Screen.h"
#include "settings/Settings.h"
#include "sound/rtaudio/RtAudioStream.h"
#include "sound/Sound.h"
#include "sound/Wisdom.h"

#include <SDL/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const usage =
    "usage: velmora [--level FILE] [DEVICE NAME]\n"
    "Sing, hum or whistle into a microphone: crystals tuned to notes light up and\n"
    "send energy along paths into orbs.\n"
    "  DEVICE NAME   the audio input device whose listed name is exactly this\n"
    "                (the game prints the list when it starts)\n"
    "  --level FILE  play and edit the level in this file instead of the demo level\n"
    "  --help        print this and exit\n"
    "  --version     print the version and exit\n"
    "On every screen F1 shows its keys.\n";

// What the command line asks for. A mistake is one line and status 2.
struct Arguments {
    bool help = false;
    bool version = false;
    std::optional<std::string> level_file;
    std::vector<std::string> rest;  // the device name first, as before
    std::string mistake;            // empty: none
};

Arguments parse_arguments(int argc, char** argv)
{
    Arguments parsed;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else if (arg == "--version") {
            parsed.version = true;
        } else if (arg == "--level" || arg.rfind("--level=", 0) == 0) {
            const bool joined = arg != "--level";
            if (!joined && i + 1 >= argc) {
                parsed.mistake = "--level needs a file name";
                return parsed;
            }
            if (parsed.level_file) {
                parsed.mistake = "--level is given twice";
                return parsed;
            }
            parsed.level_file = joined ? arg.substr(8) : std::string(argv[++i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            parsed.mistake = "unknown option " + arg + " (velmora --help for usage)";
            return parsed;
        } else {
            parsed.rest.push_back(arg);
        }
    }
    return parsed;
}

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
        const std::vector<int32_t> numbers = Sound::device_numbers(named);
        for (int32_t number : numbers) {
            Sound::input_device = number;
            std::cout << "Setting sound device to " << Sound::device_names[std::size_t(number - 1)] << std::endl;
        }
        if (numbers.empty()) {
            std::cerr << "velmora: no audio device is called \"" << named << "\"; using \""
                      << Sound::input_device_name() << "\" for input instead" << std::endl;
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
        }, [] {
            // The chooser's V: the microphone screen, already listening for
            // the low note of Find my voice.
            std::unique_ptr<MicScreen> screen = std::make_unique<MicScreen>();
            screen->start_finding_voice();
            run_screen(*screen);
        });
    };
    return screens;
}

} // namespace

int main(int argc, char** argv)
{
    const Arguments arguments = parse_arguments(argc, argv);
    if (!arguments.mistake.empty()) {
        std::cerr << "velmora: " << arguments.mistake << std::endl;
        return 2;
    }
    if (arguments.help) {
        std::cout << usage << std::flush;
        return 0;
    }
    if (arguments.version) {
        std::cout << "velmora " << VELMORA_VERSION << std::endl;
        return 0;
    }

    // Without its font the menu can show nothing and take no click: say
    // where it was looked for instead of opening an unusable window.
    const std::vector<std::string> data_folders = Data::folders();
    if (!Data::find(Graphics::game_font, data_folders)) {
        std::cout << Data::not_found_line(Graphics::game_font, data_folders) << std::endl;
        return 1;
    }

    // Ctrl+C and kill end the game like Alt+Escape, through the shut-down below.
    end_on_quit_signals();

    std::shared_ptr<const Level> level;
    const std::string level_file = arguments.level_file.value_or("");
    if (arguments.level_file) {
        try {
            level = std::make_shared<const Level>(LevelFile::load(level_file));
        } catch (const LevelFile::Error& error) {
            std::cerr << "velmora: " << error.what() << std::endl;
            return 1;
        }
    }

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
    // Only the first word left is a device name; any further ones are ignored.
    std::thread sound_start([named = arguments.rest.empty() ? nullptr : arguments.rest[0].c_str()] {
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
    // Each frame takes what the watcher found: new lists, a stream that
    // died or devices back.
    frame_hook = Sound::poll;
    run_screen(menu);

    Graphics::deinit();
    Sound::stop_watching_devices();
    Sound::deinit();
    SDL_Quit();
    return 0;
}
