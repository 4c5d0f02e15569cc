// SPDX-License-Identifier: GPL-3.0-or-later
// The baseline of the CPU benchmark: a bare SDL window with a GL context of
// the game's size and buffers that takes its events, clears and swaps at
// most every 10 ms, paced as the game's frame loop is, until it is closed
// or killed.

#include <GL/gl.h>
#include <SDL/SDL.h>

#include <cstdint>
#include <cstdio>

int main()
{
    if (SDL_Init(SDL_INIT_TIMER) != 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "Could not start SDL: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_WM_SetCaption("Bare loop", "Bare loop");
    if (!SDL_SetVideoMode(800, 600, 24, SDL_OPENGL)) {
        std::fprintf(stderr, "Could not open the window: %s\n", SDL_GetError());
        return 1;
    }
    glClearColor(0, 0, 0, 1);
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
