// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Calls into the audio library that may wait on the sound server or on a
// device, each with a deadline, so that a server that hangs never hangs the
// game. Past its deadline a call is left to finish on its own thread, which
// keeps what the call uses alive (its `keep`) until the library lets go; the
// caller learns at once. The library's errors, thrown or handed to its error
// callback while the call runs, come out as StreamError.

#include "sound/Clock.h"
#include "sound/Stream.h"

#include <atomic>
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
// given up marks the server as not answering until it comes back. On a
// background thread (below) it is also given up as soon as that thread is
// asked to stop.
bool call_in_time(std::shared_ptr<void> keep, double patience, bool server_call, std::function<void()> call);

// A call that talks to the sound server: at most server_patience seconds,
// and none at all while an earlier one still hangs. Such calls take turns
// (the library's device table is one for the process); the wait for the
// turn does not count against the deadline, and a call of the game's own
// goes before any waiting call of a background thread. Throws StreamError
// when the server does not answer.
void call_server(std::shared_ptr<void> keep, std::function<void()> call);

// Makes the calling thread a background one (the device watcher): its
// server calls let the game's go first, and each of its calls, and its wait
// for a turn, gives up as soon as `stop` is set, so that stopping the
// thread never waits on the server. Null makes it an ordinary thread again.
void make_background_thread(const std::atomic<bool>* stop);

// How long a call may wait on the sound server (creating, listing, opening,
// starting).
constexpr double server_patience = 2.0;

// "1.5 s"
std::string seconds_text(double seconds);

} // namespace Sound
