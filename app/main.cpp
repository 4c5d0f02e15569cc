#include "app/Screen.h"
#include "graphics/Graphics.h"

#include <GL/gl.h>
#include <SDL/SDL.h>

#include <iostream>

namespace {

// Stand-in first screen until the menu arrives: a calm colour, Escape quits.
class BlankScreen : public Screen {
public:
    void handle_event(const SDL_Event& event) override
    {
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) {
            quit_screen(*this);
        }
    }
    void draw() override
    {
        glClearColor(0.05f, 0.07f, 0.12f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
};

} // namespace

int main(int, char**)
{
    if (SDL_Init(SDL_INIT_TIMER) != 0) {
        std::cout << "Could not initialize sdl: " << SDL_GetError() << std::endl;
        return 1;
    }
    if (!Graphics::init(0)) {
        std::cout << "Could not initialize graphics, not continuing." << std::endl;
        return 1;
    }
    {
        BlankScreen screen;
        run_screen(screen);
    }
    Graphics::deinit();
    SDL_Quit();
    return 0;
}
