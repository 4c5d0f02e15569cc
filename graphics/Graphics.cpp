// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/Graphics.h"

#include "base/Assert.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <SDL/SDL.h>

#include <cstdlib>
#include <deque>
#include <iostream>
#include <utility>

namespace Graphics {

const int screen_width = 800;
const char* const window_caption = "Velmora (F1: keys)";
const int screen_height = 600;
const bool fullscreen = false;

namespace {

// Set once SDL's video subsystem starts and cleared only by deinit; is_initialized also needs the
// window. So after a failed window both are false again, and after success both are true.
bool video_started = false;
bool is_initialized = false;
// Never reset, so each window init opens gets a new number: init, deinit, init gives 2.
unsigned contexts_made = 0;

// The queue is built on first call, so it exists whatever order other files' statics are set up
// in.
std::deque<std::pair<ReadyFunction, int>>& ready_queue()
{
    static std::deque<std::pair<ReadyFunction, int>> queue;
    return queue;
}

// SDL reads these attributes when the video mode is set, so init calls this before
// SDL_SetVideoMode.
void request_buffers(unsigned flags)
{
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    if (flags & INIT_ACCUM) {
        SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 16);
        SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 16);
        SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 16);
    }
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    if (flags & INIT_STENCIL) {
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

// Runs entries in the order they were queued, each once, and leaves the queue empty. A later init
// therefore runs only work queued since.
void run_ready_queue()
{
    auto& queue = ready_queue();
    while (!queue.empty()) {
        auto entry = queue.front();
        entry.first(entry.second);
        queue.pop_front();
    }
}

} // namespace

void prepare_environment()
{
    // Without a display SDL 1.2 would fall back to a text-mode driver that
    // draws on the terminal and has no OpenGL. Unless the user chose a driver,
    // ask for X11, so a missing display fails with SDL's own reason.
    setenv("SDL_VIDEODRIVER", "x11", 0);
}

bool init(unsigned flags)
{
    return init(flags, std::cerr);
}

// The video subsystem starts first, then the buffer attributes, caption and window follow. A
// failure after the subsystem started is undone below, so a failed init leaves nothing running and
// may be tried again.
bool init(unsigned flags, std::ostream& errors)
{
    prepare_environment();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        errors << "Could not init video: " << SDL_GetError() << std::endl;
    } else {
        video_started = true;
        request_buffers(flags);
        // The flag only produces a message; no attribute is set for it.
        if (flags & INIT_VSYNC) {
            errors << "Using a version of SDL that doesn't support VSYNC." << std::endl;
        }
        // The caption tells where every screen's keys are.
        SDL_WM_SetCaption(window_caption, "Velmora");
        Uint32 mode = SDL_OPENGL | (fullscreen ? SDL_FULLSCREEN : 0);
        if (SDL_SetVideoMode(screen_width, screen_height, 24, mode)) {
            is_initialized = true;
            ++contexts_made;
        } else {
            errors << "Could not create video surface: " << SDL_GetError() << std::endl;
        }
    }
    // The subsystem started but no window came, so it is shut down rather than left half open.
    if (video_started && !is_initialized) {
        deinit();
    }
    // Queued work runs only with a context; after a failure it stays queued for the next
    // successful init.
    if (is_initialized) {
        run_ready_queue();
    }
    return is_initialized;
}

void deinit()
{
    // Returns early when nothing started, so a repeated call does nothing.
    if (!video_started) return;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started = false;
    is_initialized = false;
}

bool initialized()
{
    return is_initialized;
}

unsigned context_number()
{
    return is_initialized ? contexts_made : 0;
}

void when_initialized(ReadyFunction function, int argument)
{
    // The queue runs only inside init, so work queued once the context exists would never run.
    ASSERT(!initialized());
    ready_queue().emplace_back(function, argument);
}

void check_gl_errors(const std::string& where)
{
    // glGetError returns one recorded error per call and clears it, so the loop reports each until
    // GL_NO_ERROR.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        report_gl_error(where, error);
    }
}

void report_gl_error(const std::string& where, unsigned code)
{
    // A null text would put the stream into its failed state and silence
    // every later line.
    const GLubyte* text = gluErrorString(code);
    std::cerr << "(in " << where << ") OpenGL error #" << code << ": "
              << (text ? reinterpret_cast<const char*>(text) : "unknown error") << std::endl;
}

float aspect()
{
    // 800 / 600 gives about 1.333.
    return static_cast<float>(screen_width) / static_cast<float>(screen_height);
}

} // namespace Graphics
