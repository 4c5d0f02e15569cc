// SPDX-License-Identifier: GPL-3.0-or-later
// The baseline of the launch benchmark: a bare SDL window with a GL context
// of the game's size and buffers, cleared and shown once.

#include <GL/gl.h>
#include <SDL/SDL.h>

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
    SDL_WM_SetCaption("Velmora", "Velmora");
    if (!SDL_SetVideoMode(800, 600, 24, SDL_OPENGL)) {
        std::fprintf(stderr, "Could not open the window: %s\n", SDL_GetError());
        return 1;
    }
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapBuffers();
    SDL_Quit();
    return 0;
}
