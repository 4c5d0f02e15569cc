// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/rtaudio/ServerCall.h"

#include <rtaudio/RtAudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace Sound {

namespace {

thread_local CallReport* calling = nullptr;

// Set on a background thread: its stop request.
thread_local const std::atomic<bool>* background_stop = nullptr;

bool stopping()
{
    return background_stop && background_stop->load();
}

// Calls to the sound server given up and not come back yet: while one
// hangs, the server does not answer, and new calls fail at once instead of
// waiting out their own deadline.
std::atomic<int> hung_server_calls{0};

// The library keeps one table of the server's devices for the whole
// process, and fills it through one main loop of its own: two calls that
// list or open at once on different threads would read each other's
// half-made table, or one would wait forever for its listing to end. So
// server calls take turns. A turn ends when the library is done with the
// call, not when its caller gave up on it. The game's own calls (a pick)
// go before the watcher's next listing.
struct Turns {
    std::mutex lock;
    std::condition_variable changed;
    bool busy = false;
    int game_calls_waiting = 0;
};
Turns turns;

void tell_turn_waiters()
{
    { std::lock_guard<std::mutex> guard(turns.lock); }
    turns.changed.notify_all();
}

const char* const no_answer = "the sound server does not answer.";

// Waits for the server's turn, for as long as the call holding it is not
// given up; throws when the server has stopped answering meanwhile.
void take_turn()
{
    const bool background = background_stop != nullptr;
    std::unique_lock<std::mutex> guard(turns.lock);
    if (!background) {
        ++turns.game_calls_waiting;
    }
    for (;;) {
        const bool hung = hung_server_calls.load() > 0;
        if (hung || stopping()) {
            if (!background) {
                --turns.game_calls_waiting;
            }
            throw StreamError(hung ? no_answer : "the call was given up: the game is stopping.");
        }
        if (!turns.busy && (!background || turns.game_calls_waiting == 0)) {
            break;
        }
        if (background) {
            turns.changed.wait_for(guard, std::chrono::milliseconds(10));
        } else {
            turns.changed.wait(guard);
        }
    }
    if (!background) {
        --turns.game_calls_waiting;
    }
    turns.busy = true;
}

void end_turn()
{
    {
        std::lock_guard<std::mutex> guard(turns.lock);
        turns.busy = false;
    }
    turns.changed.notify_all();
}

} // namespace

void make_background_thread(const std::atomic<bool>* stop)
{
    background_stop = stop;
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

CallReport* current_call()
{
    return calling;
}

void call_library(const std::function<void()>& call)
{
    CallReport report;
    CallReport* before = calling;
    calling = &report;
    try {
        call();
    } catch (RtAudioError& error) {
        calling = before;
        throw StreamError(error.getMessage());
    }
    calling = before;
    if (report.failed) {
        throw StreamError(report.message);
    }
}

bool call_in_time(std::shared_ptr<void> keep, double patience, bool server_call, std::function<void()> call)
{
    struct Outcome {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        bool given_up = false;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread helper([keep = std::move(keep), outcome, call = std::move(call), server_call]() mutable {
        std::exception_ptr error;
        try {
            call_library(call);
        } catch (...) {
            error = std::current_exception();
        }
        bool given_up;
        {
            std::lock_guard<std::mutex> guard(outcome->lock);
            outcome->done = true;
            outcome->error = error;
            given_up = outcome->given_up;
        }
        outcome->changed.notify_all();
        // When given up, possibly the last owners: the library's objects go here.
        call = nullptr;
        keep.reset();
        if (given_up && server_call) {
            hung_server_calls.fetch_sub(1);
        }
    });
    std::unique_lock<std::mutex> guard(outcome->lock);
    const double deadline = monotonic_seconds() + patience;
    // A background thread looks at its stop request every few milliseconds.
    for (double now = monotonic_seconds(); !outcome->done && !stopping() && now < deadline; now = monotonic_seconds()) {
        const double wake = background_stop ? std::min(deadline, now + 0.01) : deadline;
        outcome->changed.wait_for(guard, std::chrono::duration<double>(wake - now));
    }
    if (!outcome->done) {
        outcome->given_up = true;
        if (server_call) {
            hung_server_calls.fetch_add(1);
        }
        guard.unlock();
        helper.detach();
        if (server_call) {
            tell_turn_waiters();
        }
        return false;
    }
    std::exception_ptr error = outcome->error;
    guard.unlock();
    helper.join();
    if (error) {
        std::rethrow_exception(error);
    }
    return true;
}

void call_server(std::shared_ptr<void> keep, std::function<void()> call)
{
    if (hung_server_calls.load() > 0) {
        throw StreamError(no_answer);
    }
    take_turn();
    auto in_turn = [call = std::move(call)] {
        struct Ending {
            ~Ending() { end_turn(); }
        } ending;
        call();
    };
    if (!call_in_time(std::move(keep), server_patience, true, std::move(in_turn))) {
        throw StreamError("the sound server does not answer (waited " + seconds_text(server_patience) + ").");
    }
}

} // namespace Sound
