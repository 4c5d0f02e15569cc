#include "app/Screen.h"
#include "graphics/Graphics.h"
#include "level/LevelMode.h"
#include "sound/Sound.h"

#include <SDL/SDL.h>

#include <iostream>
#include <string>

// Until the main menu exists the program opens straight onto the demo
// level: devices, sound, window, one play screen, then everything in
// reverse.
int main(int argc, char** argv)
{
    if (SDL_Init(SDL_INIT_TIMER) != 0) {
        std::cout << "Could not initialize sdl: " << SDL_GetError() << std::endl;
        return 1;
    }
    Sound::list_devices();
    if (argc > 1) {
        const std::string wanted = argv[1];
        // Every match is announced; with duplicate names the last one wins.
        for (size_t k = 0; k < Sound::device_names.size(); ++k) {
            if (Sound::device_names[k] == wanted) {
                Sound::input_device = static_cast<int32_t>(k + 1);
                std::cout << "Setting sound device to " << Sound::device_names[k] << std::endl;
            }
        }
    }
    Sound::init();
    if (!Graphics::init(0)) {
        std::cout << "Could not initialize graphics, not continuing." << std::endl;
        return 1;
    }
    {
        LevelMode level;
        run_screen(level);
    }
    Graphics::deinit();
    Sound::deinit();
    SDL_Quit();
    return 0;
}
