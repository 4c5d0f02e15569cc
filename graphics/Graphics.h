// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iosfwd>
#include <string>

// The one window with its OpenGL context, work queued until the context
// exists, and the GL error report.
namespace Graphics {

extern const int screen_width;   // pixels
// The window's title.
extern const char* const window_caption;
extern const int screen_height;  // pixels
extern const bool fullscreen;

// Flag bits for init.
enum : unsigned {
    INIT_ACCUM = 1u << 0,    // accumulation buffer
    INIT_STENCIL = 1u << 1,  // stencil buffer
    INIT_VSYNC = 1u << 2,    // sync with the display refresh (unsupported; says so)
};

// Opens the window and runs the GL-ready queue; true when the context exists.
// Its complaints go to the error stream, or to `errors` when given (so that
// a caller doing other work meanwhile can print them in their turn).
bool init(unsigned flags);
bool init(unsigned flags, std::ostream& errors);
// Sets what init sets in the environment, and nothing more. Called before
// other threads start, it keeps init from adding a variable while they read
// the environment.
void prepare_environment();
// Shuts the video subsystem down if init started it. Safe to call again.
void deinit();
bool initialized();
// Which GL context is current: a new number for each window init opens, 0
// while there is none. Textures made in one context are gone in the next.
unsigned context_number();

using ReadyFunction = void (*)(int);
// Queues work for when the context appears. Only valid before it exists.
void when_initialized(ReadyFunction function, int argument);

// Prints one line per pending GL error, labelled with `where`.
void check_gl_errors(const std::string& where);
// The line for one error code: its number and GLU's text for it, or
// "unknown error" for a code GLU does not know (1287, context lost).
void report_gl_error(const std::string& where, unsigned code);

// Window width over height (4/3).
float aspect();

} // namespace Graphics
