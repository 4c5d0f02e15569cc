// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/Screen.h"

#include "graphics/KeyHelp.h"

#include <SDL/SDL.h>

#include <signal.h>
#include <iostream>

std::vector<Layer> layers;
void (*frame_hook)() = nullptr;

namespace {

// Written inside the signal handler and read by the frame loop, so it has to be a volatile
// sig_atomic_t.
volatile sig_atomic_t quit_signalled = 0;

// Only raises the flag; the frame loops notice it at the end of their event polling. Resetting
// both signals to their default makes a second signal end the process at once.
void on_quit_signal(int)
{
    quit_signalled = 1;
    // The next one takes the default way out. sigaction, unlike std::signal,
    // may be called here.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGINT, &fallback, nullptr);
    sigaction(SIGTERM, &fallback, nullptr);
}

bool is_alt_escape(const SDL_Event& event)
{
    return event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE &&
           (event.key.keysym.mod & KMOD_ALT) != 0;
}

bool top_is_running()
{
    return !layers.empty() && !layers.back().quit;
}

// Waits until at least the minimum interval has passed since `clock_base`,
// moves the base on by the real time elapsed and returns the capped step.
std::uint32_t wait_for_frame(std::uint32_t& clock_base)
{
    // Unsigned subtraction keeps elapsed right across a wrap of SDL_GetTicks. The loop checks the
    // clock again after each delay until the interval has really passed.
    std::uint32_t elapsed = SDL_GetTicks() - clock_base;
    while (elapsed < min_frame_interval_ms) {
        SDL_Delay(min_frame_interval_ms - elapsed);
        elapsed = SDL_GetTicks() - clock_base;
    }
    // The base advances by the full real time, but the returned step is capped. After a 200 ms
    // stall, update gets 0.066 s and the lost time is not replayed in later frames.
    clock_base += elapsed;
    return elapsed > max_step_ms ? max_step_ms : elapsed;
}

} // namespace

// A screen may call run_screen from its own handlers, which pushes another layer and runs a nested
// loop; this loop picks up again once that layer is popped.
void run_screen(Screen& pushed)
{
    layers.push_back(Layer{&pushed, false});

    std::uint32_t clock_base = SDL_GetTicks();
    while (top_is_running()) {
        Screen& screen = *layers.back().screen;
        std::uint32_t elapsed = wait_for_frame(clock_base);

        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            // An event handler can push, quit or clear layers partway through the polling, so key
            // help takes an event only while this loop's screen is still the top layer.
            if (!layers.empty() && layers.back().screen == &screen && take_key_help_event(layers.back(), event)) {
                continue;
            }
            screen.handle_event(event);
            if (is_alt_escape(event)) {
                clear_layers();
            }
        }
        // Clearing the stack ends this loop and every outer loop, because each of them finds the
        // stack empty.
        if (quit_signalled) {
            clear_layers();
        }
        if (frame_hook) {
            frame_hook();
        }
        screen.update(static_cast<float>(elapsed) / 1000.0f);
        screen.draw();
        if (!layers.empty() && layers.back().screen == &screen && layers.back().showing_keys) {
            Graphics::draw_key_help(screen.key_help());
        }
        SDL_GL_SwapBuffers();
    }

    // After clear_layers the stack is empty and nothing is popped; otherwise the top layer marked
    // to quit is removed.
    if (!layers.empty() && layers.back().quit) {
        layers.pop_back();
    }
}

void quit_screen(Screen& screen)
{
    if (layers.empty()) {
        std::cerr << "trying to quit an empty layer." << std::endl;
        return;
    }
    if (layers.back().screen != &screen) {
        std::cerr << "trying to quit the wrong screen." << std::endl;
        return;
    }
    layers.back().quit = true;
}

void clear_layers()
{
    // Swapping with an empty vector frees the storage as well as the elements.
    std::vector<Layer>().swap(layers);
}

std::vector<std::string> Screen::key_help() const
{
    std::vector<std::string> lines;
    for (const KeyHelpLine& line : keys())
        lines.push_back(line.text);
    return lines;
}

bool take_key_help_event(Layer& layer, const SDL_Event& event)
{
    // The panel covers the screen: a click there is meant for the panel,
    // not for whatever lies under it, and its release goes with it.
    if (event.type == SDL_MOUSEBUTTONDOWN && layer.showing_keys) {
        layer.showing_keys = false;
        layer.hiding_click = true;
        return true;
    }
    if (event.type == SDL_MOUSEBUTTONUP && layer.hiding_click) {
        layer.hiding_click = false;
        return true;
    }
    if (event.type != SDL_KEYDOWN) {
        return false;
    }
    if (event.key.keysym.sym == SDLK_F1) {
        layer.showing_keys = !layer.showing_keys;
        return true;
    }
    // Alt+Escape is never taken here, so it still reaches the screen and the loop's clear-all
    // check.
    if (event.key.keysym.sym == SDLK_ESCAPE && layer.showing_keys && !(event.key.keysym.mod & KMOD_ALT)) {
        layer.showing_keys = false;
        return true;
    }
    return false;
}

void end_on_quit_signals()
{
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool quit_signal_received()
{
    return quit_signalled != 0;
}
