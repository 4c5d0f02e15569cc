// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The baselines' window: SDL with a GL context of the game's size and
// buffers, titled `caption`. Says why on the error stream and returns false
// when it cannot be opened.

#include <GL/gl.h>
#include <SDL/SDL.h>

#include <cstdio>

namespace bench_support {

inline bool open_bare_window(const char* caption)
{
    if (SDL_Init(SDL_INIT_TIMER) != 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "Could not start SDL: %s\n", SDL_GetError());
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_WM_SetCaption(caption, caption);
    if (!SDL_SetVideoMode(800, 600, 24, SDL_OPENGL)) {
        std::fprintf(stderr, "Could not open the window: %s\n", SDL_GetError());
        return false;
    }
    glClearColor(0, 0, 0, 1);
    return true;
}

} // namespace bench_support
