// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Calls into the audio library that may wait on the sound server or on a
// device, each with a deadline, so that a server that hangs never hangs the
// game. Past its deadline a call is left to finish on its own thread, which
// keeps what the call uses alive (its `keep`) until the library lets go; the
// caller learns at once. The library's errors, thrown or handed to its error
// callback while the call runs, come out as StreamError.

#include "sound/Stream.h"

#include <semaphore.h>

#include <functional>
#include <memory>
#include <string>

namespace Sound {

// What the library reported through its error callback during the call
// running on this thread.
struct CallReport {
    bool failed = false;
    std::string message;
};

// The report of the library call running on this thread, or null when the
// thread is not inside one (a stream callback's thread, say).
CallReport* current_call();

// Runs `call` on this thread; the library's errors become StreamError.
void call_library(const std::function<void()>& call);

// Runs `call` (through call_library) on a helper thread and waits `patience`
// seconds for it. In time: its outcome, errors rethrown. Too late: false,
// and the helper finishes alone, holding `keep`. A `server_call` that is
// given up marks the server as not answering until it comes back.
bool call_in_time(std::shared_ptr<void> keep, double patience, bool server_call, std::function<void()> call);

// A call that talks to the sound server: at most server_patience seconds,
// and none at all while an earlier one still hangs. Such calls take turns
// (the library's device table is one for the process). Throws StreamError
// when the server does not answer.
void call_server(std::shared_ptr<void> keep, std::function<void()> call);

// How long a call may wait on the sound server (creating, listing, opening,
// starting).
constexpr double server_patience = 2.0;

double monotonic_seconds();
// Waits on `semaphore` until it is posted or the monotonic clock reaches
// `wake` (seconds).
void wait_until(sem_t& semaphore, double wake);
// "1.5 s"
std::string seconds_text(double seconds);

} // namespace Sound
