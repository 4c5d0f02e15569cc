// SPDX-License-Identifier: GPL-3.0-or-later
// The baseline of the CPU benchmark: a bare SDL window with a GL context of
// the game's size and buffers that takes its events, clears and swaps at
// most every 10 ms, paced as the game's frame loop is, until it is closed
// or killed.

#include "support/BareWindow.h"

#include <GL/gl.h>
#include <SDL/SDL.h>

#include <cstdint>

int main()
{
    if (!bench_support::open_bare_window("Bare loop")) {
        return 1;
    }
    uint32_t base = SDL_GetTicks();
    for (bool running = true; running;) {
        uint32_t elapsed = SDL_GetTicks() - base;
        while (elapsed < 10) {
            SDL_Delay(10 - elapsed);
            elapsed = SDL_GetTicks() - base;
        }
        base += elapsed;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)) {
                running = false;
            }
        }
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapBuffers();
    }
    SDL_Quit();
    return 0;
}
