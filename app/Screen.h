#pragma once

#include <SDL/SDL_events.h>

#include <cstdint>
#include <vector>

// One mode of the program (menu, play, editor). Only the top screen of the
// stack receives events, updates and draws.
class Screen {
public:
    virtual ~Screen() {}
    virtual void update(float /*elapsed_seconds*/) {}
    virtual void handle_event(const SDL_Event& /*event*/) {}
    // Renders the whole window; the frame loop swaps buffers.
    virtual void draw() {}
};

struct Layer {
    Screen* screen = nullptr;  // not owned
    bool quit = false;         // set once the screen has asked to end
};

// The stack of running screens; the last element is the top.
extern std::vector<Layer> layers;

constexpr std::uint32_t min_frame_interval_ms = 10;
constexpr std::uint32_t max_step_ms = 66;

// Pushes the screen and runs frames until it quits (or the stack is emptied).
void run_screen(Screen& screen);
// Marks the top screen to end at the end of this frame; it must be `screen`.
void quit_screen(Screen& screen);
// Drops every layer at once (Alt+Escape).
void clear_layers();
