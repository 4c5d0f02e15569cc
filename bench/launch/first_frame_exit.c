/* Preloaded into a program that draws with SDL 1.2 and OpenGL: its first
   buffer swap shows the frame and ends the process, so the time from launch
   to the first frame on screen can be taken from outside. */
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <unistd.h>

void SDL_GL_SwapBuffers(void)
{
    void (*swap)(void) = (void (*)(void))dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    if (swap)
        swap();
    glFinish();
    _exit(0);
}
