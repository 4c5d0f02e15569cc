// SPDX-License-Identifier: GPL-3.0-or-later
// The baseline of the launch benchmark: a bare SDL window with a GL context
// of the game's size and buffers, cleared and shown once.

#include "support/BareWindow.h"

#include <GL/gl.h>
#include <SDL/SDL.h>


int main()
{
    if (!bench_support::open_bare_window("Velmora")) {
        return 1;
    }
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapBuffers();
    SDL_Quit();
    return 0;
}
