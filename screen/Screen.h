// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <SDL/SDL_events.h>

#include <cstdint>
#include <string>
#include <vector>

// One line of a screen's F1 help: the words shown, and the keys, buttons and
// events they explain, named as the screen's code names them ("SDLK_UP",
// "KMOD_CTRL", "SDL_BUTTON_WHEELUP", "SDL_MOUSEMOTION"). A unit test holds
// every screen's handling code against these names, both ways: a key a
// screen answers belongs on a line of its keys(), and a line names no key
// the screen ignores.
struct KeyHelpLine {
    std::string text;
    std::vector<std::string> inputs;
};

// One mode of the program (menu, play, editor). Only the top screen of the
// stack receives events, updates and draws.
class Screen {
public:
    virtual ~Screen() {}
    virtual void update(float /*elapsed_seconds*/) {}
    virtual void handle_event(const SDL_Event& /*event*/) {}
    // Renders the whole window; the frame loop swaps buffers.
    virtual void draw() {}
    // The screen's keys and mouse actions, shown over it while F1 is on. A
    // key added to handle_event gets its words here, on a line that names it.
    virtual std::vector<KeyHelpLine> keys() const { return {}; }
    // The texts of keys(), as the panel draws them.
    std::vector<std::string> key_help() const;
};

struct Layer {
    Screen* screen = nullptr;  // not owned
    bool quit = false;         // set once the screen has asked to end
    bool showing_keys = false; // F1: its keys are drawn over it
    bool hiding_click = false; // a click hid them: its release is not the screen's
};

// The stack of running screens; the last element is the top.
extern std::vector<Layer> layers;

// Called by the frame loop once a frame, after the events and before the
// screen's update; the program's entry sets it. It must not wait: it runs
// inside every frame. Null: nothing.
extern void (*frame_hook)();

constexpr std::uint32_t min_frame_interval_ms = 10;
constexpr std::uint32_t max_step_ms = 66;

// Pushes the screen and runs frames until it quits (or the stack is emptied).
void run_screen(Screen& screen);
// Marks the top screen to end at the end of this frame; it must be `screen`.
void quit_screen(Screen& screen);
// Drops every layer at once (Alt+Escape).
void clear_layers();
// F1 shows or hides the layer's keys, and Escape (without Alt) or a mouse
// click hides them while they show: such a key or click (with its release)
// is the frame loop's, and true is returned; every other event is the
// screen's.
bool take_key_help_event(Layer& layer, const SDL_Event& event);

// Makes SIGINT and SIGTERM end the program the way Alt+Escape does: each
// running loop finishes its current frame and ends, and the entry shuts down
// as usual. Once one has arrived, a second of either kind ends the process
// at once, in case shutting down hangs. Call before SDL starts its video, which
// then leaves these signals alone (the window's close request still arrives
// as an ordinary event).
void end_on_quit_signals();
// Whether one of those signals has arrived.
bool quit_signal_received();
