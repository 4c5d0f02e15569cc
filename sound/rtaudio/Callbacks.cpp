// SPDX-License-Identifier: GPL-3.0-or-later
// The callbacks on the library's threads: no allocation, no logging, and
// no waiting but the output callback's short wait for a tick.
#include "sound/rtaudio/StreamState.h"

#include "sound/Clock.h"
#include "sound/rtaudio/ServerCall.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace Sound {
namespace rtaudio {

namespace {

// Consecutive callbacks with library warnings that mean the stream is dead
// (a lost server fails every read and write); a lone xrun is not.
constexpr int warnings_that_fail = 8;
// The niceness asked for the library's threads and the audio thread, that
// of the sound server's own; where the system refuses it they run as they
// were.
constexpr int thread_niceness = -11;

// The library's error callback carries no user pointer: what it reports
// belongs to the call into the library running on this thread (its errors
// are that call's), or else to the stream whose callback runs on it.
thread_local State* reporting = nullptr;

} // namespace

void fail(State& state, const std::string& message)
{
    if (!state.failed.exchange(true)) {
        state.failure.set(message);
    }
    sem_post(&state.input_ready);
    sem_post(&state.output_ready);
}

void on_library_error(RtAudioError::Type type, const std::string& message)
{
    bool warning = type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING;
    if (CallReport* calling = current_call()) {
        if (!warning && !calling->failed) {
            calling->failed = true;
            calling->message = message;
        }
        return;
    }
    State* state = reporting;
    if (!state) {
        return;
    }
    if (warning) {
        state->last_warning.set(message);
        state->last_warning_at.store(monotonic_seconds());
        state->warning_count.fetch_add(1);
    } else if (state->running.load()) {
        fail(*state, message);
    }
}

// Raises the calling thread's priority among ordinary threads, once (as
// the sound server raises its own); refused, the thread goes on as it was.
// Not real-time scheduling: a library thread that spun under it would stop
// the sound server and everything else on its core.
void ask_priority(bool& asked)
{
    if (asked) {
        return;
    }
    asked = true;
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), thread_niceness);
}

// Called by each callback: a dead server fails every read and write, so
// warnings between every two callbacks of a side mean the stream is dead.
// True when it is.
bool note_callback(State& state, Side& side, double now)
{
    ask_priority(side.scheduled);
    reporting = &state;
    side.last_call.store(now);
    int warnings = state.warning_count.load();
    side.warning_streak = warnings != side.warnings_seen ? side.warning_streak + 1 : 0;
    side.warnings_seen = warnings;
    if (side.warning_streak >= warnings_that_fail && state.running.load() && !state.failed.exchange(true)) {
        state.failure.copy_from(state.last_warning);
        sem_post(&state.input_ready);
    }
    return state.failed.load();
}

// The output callback comes when the server has just taken the last piece
// and still holds the rest of its queue: a tick that is a little late can
// be waited for here, while the server plays on, instead of queueing a
// stretch of silence. Waits until `frames` are queued or the patience is
// spent.
void wait_for_output(State& state, std::size_t frames, double now)
{
    const double give_up = now + state.output_patience;
    state.output_wait_began.store(now);
    bool told = false;
    while (state.output.available() < frames && state.running.load() && !state.interrupted.load() &&
           !state.failed.load()) {
        while (sem_trywait(&state.output_ready) == 0) {
        }
        state.output_waiting.store(true);
        if (state.output.available() >= frames) {
            break;
        }
        if (!told) {
            sem_post(&state.input_ready); // a tick waiting for input may have to go on without it
            told = true;
        }
        now = monotonic_seconds();
        if (now >= give_up) {
            break;
        }
        wait_until(state.output_ready, std::min(give_up, now + 0.002));
    }
    state.output_waiting.store(false);
}

// Runs on the library's playback thread: no allocation, no logging; it
// waits only for a tick that is about to come (wait_for_output).
int on_output(void* output_buffer, void*, unsigned int frames, double, RtAudioStreamStatus, void* user)
{
    State& state = *static_cast<State*>(user);
    float* out = static_cast<float*>(output_buffer);
    const double now = monotonic_seconds();
    if (note_callback(state, state.playing, now)) {
        std::fill(out, out + frames, 0.0f);
        return 2; // abort: a dead server would otherwise spin this thread
    }
    if (state.output.available() < frames && state.first_input.load() != 0) {
        wait_for_output(state, frames, now);
        if (state.failed.load()) {
            std::fill(out, out + frames, 0.0f);
            return 2; // the other side found the server gone meanwhile
        }
        if (state.output.available() >= frames && monotonic_seconds() - now > state.output_patience / 2) {
            state.long_waits.fetch_add(1);
        }
    }
    // Nothing is dropped here: the audio thread queues as much as keeps the
    // queue at its mark (RtAudioStream::output_frames).
    std::size_t take = std::min<std::size_t>(frames, state.output.available());
    state.output.pop(out, take);
    std::fill(out + take, out + frames, 0.0f);
    if (take < frames && state.first_input.load() != 0) {
        state.output_silent.fetch_add(frames - take);
    }
    // A tick waiting for late input goes on without it once the queue runs low.
    sem_post(&state.input_ready);
    return 0;
}

// Runs on the library's capture thread: no allocation, no logging, no waiting.
int on_input(void*, void* input_buffer, unsigned int frames, double, RtAudioStreamStatus, void* user)
{
    State& state = *static_cast<State*>(user);
    double now = monotonic_seconds();
    if (note_callback(state, state.capturing, now)) {
        return 2;
    }
    if (state.skip_input.exchange(false)) {
        return 0; // not read from the device yet: zeros
    }
    if (state.first_input.load() == 0) {
        state.first_input.store(now);
    }
    state.last_input.store(now);
    std::size_t put = std::min<std::size_t>(frames, state.input.space());
    state.input.push(static_cast<const float*>(input_buffer), put);
    sem_post(&state.input_ready);
    return 0;
}

} // namespace rtaudio
} // namespace Sound
