// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/RtAudioStream.h"

#include "sound/RtAudioLibrary.h"
#include "sound/ServerCall.h"
#include "sound/StreamQueues.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <rtaudio/RtAudio.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Sound {

namespace {

// A side that delivers or takes nothing for this long has stalled; just
// after starting the wait is longer: an idle PulseAudio sink can take about
// two seconds to deliver its first buffer.
constexpr double stall_seconds = 1.0;
constexpr double warm_up_seconds = 5.0;
// A callback within this time means the library's thread is moving.
constexpr double alive_seconds = 0.5;
// Consecutive callbacks with library warnings that mean the stream is dead
// (a lost server fails every read and write); a lone xrun is not.
constexpr int warnings_that_fail = 8;
// How long stopping may take: a healthy stream needs at most one read (the
// library's thread holds its lock while it waits for the device), a stalled
// one would never come back.
constexpr double stop_patience = 2.5;
constexpr double stalled_stop_patience = 0.3;
constexpr double waking_patience = 1.0;
// The library's pieces the sound server keeps queued in front of the
// speakers. What the server holds covers both a late audio thread and a
// late client thread of the library's (which carries the samples to the
// server), so the queue is kept there rather than in our own ring.
constexpr unsigned int server_pieces = 4;
// Output queued in our ring when a tick begins, in halves of the library's
// pieces: what the audio thread may come late by, beyond what the server
// holds, and what it adds to the answer's delay. A stream starts at the
// least, and each time the output callback had to wait for a tick for long
// (or in vain) it keeps half a piece more, up to the most: a busy machine
// buys its safety with delay, before the player hears a gap. After a quiet
// while (about a minute of ticks) it gives half a piece back. The least is
// half a piece: the piece queued for the game's answer (answer_halves) lies
// on top of the mark whenever a tick comes late, since the wait for the
// answer never takes the queue below the mark.
constexpr std::size_t least_mark_halves = 1;
constexpr std::size_t most_mark_halves = 8;
constexpr int quiet_ticks = 1300;
// Ticks after starting, or after a stall, during which the mark stays: the
// devices' first pieces come unevenly, which says nothing of the machine's
// load.
constexpr int settling_ticks = 40;
// Queued beyond the mark, in halves of a piece: the time the audio thread
// may wait after a tick for the game to answer the input it brought
// (output_spare), so that the next output already carries the answer
// instead of waiting a whole buffer for the next tick. It covers a game
// that answers within about a frame.
constexpr std::size_t answer_halves = 2;
// Ticks over which input that is always left waiting counts as a standing
// delay: about a second, so that a capture thread that came late a few
// times in a row, which leaves a piece behind for a while, costs no cut in
// what the crystals hear.
constexpr int input_watch = 22;
// The rings hold a second of sound, so that a stall of the audio thread
// shorter than that loses no input.
constexpr std::size_t ring_frames = 44100;
// The library's pieces per buffer of the audio thread.
constexpr unsigned int pieces_per_buffer = 4;
// The niceness asked for the library's threads and the audio thread, that
// of the sound server's own; where the system refuses it they run as they
// were.
constexpr int thread_niceness = -11;

// One side's liveness, written by its callback only.
struct Side {
    std::atomic<double> last_call{0};  // monotonic seconds of the last callback, 0 before the first
    bool scheduled = false;            // its thread has asked for a higher priority
    int warnings_seen = 0;             // the state's warning count at the last callback
    int warning_streak = 0;            // callbacks in a row that followed a warning
};


} // namespace

struct RtAudioStream::State {
    SampleRing output; // audio thread -> output callback
    SampleRing input;  // input callback -> audio thread
    // The stream buffer the audio thread fills and reads: room for two
    // buffers of output, one of input.
    std::vector<float> samples;
    std::size_t frames = 0;         // the audio thread's buffer
    std::size_t output_piece = 0;   // the output callback's
    std::size_t pending_output = 0; // output frames the next tick queues
    sem_t input_ready;              // posted by both callbacks
    sem_t output_ready;             // posted by the audio thread for a waiting output callback
    std::atomic<bool> output_waiting{false};
    std::atomic<double> output_wait_began{0};
    double output_patience = 0;     // how long the output callback may wait for it
    std::atomic<std::uint64_t> long_waits{0}; // ... and waited more than half of that, not in vain
    bool opened = false;
    bool started = false;
    // Stopping hung in the library: the object is left to a helper thread.
    bool abandoned = false;
    // ... with nothing more to say: the devices were still waking up, which
    // is no failure, or the stream had failed and the tick has said so.
    bool given_up_quietly = false;
    std::atomic<bool> interrupted{false};
    // The audio thread's own: a tick has delivered a whole buffer of input;
    // the output queue's mark, and the silent frames it has seen counted.
    bool heard = false;
    std::size_t mark_halves = least_mark_halves;
    std::uint64_t silent_seen = 0;
    int quiet_ticks_seen = 0;
    int ticks_seen = 0;
    // The audio thread has asked for a higher priority.
    bool scheduled = false;
    // The next input callback comes before the library's first read.
    std::atomic<bool> skip_input{false};
    double started_at = 0;
    std::atomic<double> first_input{0}; // first callback that brought captured input
    std::atomic<double> last_input{0};  // last one
    Side playing;
    Side capturing;
    // The audio thread's own: the input callback's piece, and the least
    // input left in the ring after a tick during the current watch, and
    // the ticks watched so far.
    std::size_t input_piece = 0;
    std::size_t least_left = SIZE_MAX;
    int ticks_watched = 0;

    std::atomic<std::uint64_t> output_silent{0};
    std::atomic<std::uint64_t> output_dropped{0};
    std::atomic<std::uint64_t> input_padded{0};
    std::atomic<std::uint64_t> input_skipped{0};

    // Error reports from the library (its error callback).
    std::atomic<bool> running{false};   // between start and abort
    std::atomic<bool> failed{false};    // the stream died while running
    std::atomic<int> warning_count{0};  // warnings reported so far
    std::atomic<double> last_warning_at{0};
    MessageSlot last_warning;
    MessageSlot failure;

    // Last, so they go first: their threads use everything above.
    std::unique_ptr<RtAudio> playback; // lists the devices, and plays
    std::unique_ptr<RtAudio> capture;  // made by open, on the same back end

    State()
    {
        sem_init(&input_ready, 0, 0);
        sem_init(&output_ready, 0, 0);
    }
    ~State()
    {
        capture.reset();
        playback.reset();
        sem_destroy(&output_ready);
        sem_destroy(&input_ready);
    }
};

namespace {

using State = RtAudioStream::State;

// The library's error callback carries no user pointer: what it reports
// belongs to the call into the library running on this thread (its errors
// are that call's), or else to the stream whose callback runs on it.
thread_local State* reporting = nullptr;

// Frames in `halves` halves of the stream's output piece.
std::size_t halves_to_frames(const State& state, std::size_t halves)
{
    return halves * state.output_piece / 2;
}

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

// Whether a side has not got going since starting: no input read yet, or
// no output taken since then (an idle sink fills its buffer, then takes
// nothing until it has woken up, about when an idle source delivers).
bool input_waking(State& state)
{
    return state.first_input.load() == 0;
}
bool output_waking(State& state)
{
    double first = state.first_input.load();
    return first == 0 || state.playing.last_call.load() <= first;
}

// What has stalled, and since when, or an empty text while both sides
// move: a side that has got going is given `limit`, one waking up
// `waking_limit`.
std::string stalled_side(State& state, double now, double limit, double waking_limit)
{
    double input_since = std::max(state.last_input.load(), state.started_at);
    double output_since = std::max(state.playing.last_call.load(), state.started_at);
    if (now - input_since > (input_waking(state) ? waking_limit : limit)) {
        return "the audio input has delivered nothing for " + seconds_text(now - input_since);
    }
    if (now - output_since > (output_waking(state) ? waking_limit : limit)) {
        return "the audio output has taken nothing for " + seconds_text(now - output_since);
    }
    return "";
}

} // namespace

const char* const RtAudioStream::default_device_name = "Default";

void RtAudioStream::prepare_environment()
{
    prepare_latency_variable();
}

RtAudioStream::RtAudioStream() : state(std::make_shared<State>())
{
    State* s = state.get();
    call_server(state, [s] { s->playback = open_library(); });
}

RtAudioStream::~RtAudioStream()
{
    state->running.store(false);
    if (state->abandoned) {
        return; // a helper thread holds the state until the library lets go
    }
    if (state->started) {
        // Never stopped: stop it now, within the same deadlines.
        try {
            abort();
        } catch (StreamError&) {
        }
    }
    if (state->abandoned) {
        return;
    }
    if (state->opened) {
        // The library closes what is still open as its objects go, which
        // must not hang the game either.
        State* s = state.get();
        try {
            if (!call_in_time(state, stop_patience, false, [s] {
                    s->capture.reset();
                    s->playback.reset();
                })) {
                state->abandoned = true;
            }
        } catch (StreamError&) {
        }
    }
}

int RtAudioStream::device_count()
{
    // Results live beside the call, not on this stack: a call given up
    // comes back later and still writes them.
    auto count = std::make_shared<unsigned int>(0);
    State* s = state.get();
    call_server(state, [s, count] { *count = s->playback->getDeviceCount(); });
    return *count == 0 ? 0 : int(*count) + 1;
}

std::string RtAudioStream::device_name(int number)
{
    if (number == 1 && device_count() > 0) {
        return default_device_name;
    }
    auto name = std::make_shared<std::string>();
    State* s = state.get();
    call_server(state, [s, name, number] {
        RtAudio& audio = *s->playback;
        *name = audio.getDeviceInfo(library_device(audio, audio.getDeviceCount(), number, false)).name;
    });
    return *name;
}

void RtAudioStream::list_device_names(std::vector<std::string>& names)
{
    // Filled as the names come, so that a call given up keeps those read
    // before the server stopped answering.
    struct Listing {
        std::mutex lock;
        std::vector<std::string> names;
        DefaultDevices defaults;
    };
    auto listing = std::make_shared<Listing>();
    auto add = [listing](const std::string& name) {
        std::lock_guard<std::mutex> guard(listing->lock);
        listing->names.push_back(name);
    };
    State* s = state.get();
    auto take = [this, &names, listing] {
        std::lock_guard<std::mutex> guard(listing->lock);
        names.insert(names.end(), listing->names.begin(), listing->names.end());
        defaults = listing->defaults;
    };
    try {
        call_server(state, [s, add, listing] {
            RtAudio& audio = *s->playback;
            unsigned int count = audio.getDeviceCount();
            if (count == 0 || current_call()->failed) {
                return;
            }
            add(default_device_name);
            std::vector<RtAudio::DeviceInfo> infos;
            for (unsigned int i = 0; i < count; ++i) {
                infos.push_back(audio.getDeviceInfo(i));
                if (current_call()->failed) {
                    return; // the error is thrown once the call is back
                }
                add(infos.back().name);
            }
            // As opening finds it.
            auto info = [&infos](unsigned int i) { return infos[i]; };
            DefaultDevices found;
            found.input = infos[default_device(count, true, info)].name;
            found.output = infos[default_device(count, false, info)].name;
            std::lock_guard<std::mutex> guard(listing->lock);
            listing->defaults = found;
        });
    } catch (StreamError&) {
        take();
        throw;
    }
    take();
}

void RtAudioStream::open(int output_device, int input_device, int32_t* buffer_frames,
                         int number_of_buffers)
{
    // The audio thread's buffer; the library moves samples in pieces of a
    // quarter of it, so that what waits in front of the speakers and what
    // the device holds back is counted in pieces, not in whole buffers.
    unsigned int frames = unsigned(std::max(*buffer_frames, 0));
    struct Pieces {
        unsigned int output;
        unsigned int input = 0;
        DefaultDevices defaults;
    };
    auto pieces = std::make_shared<Pieces>();
    pieces->output = (frames + pieces_per_buffer - 1) / pieces_per_buffer;
    State* s = state.get();
    call_server(state, [s, pieces, output_device, input_device, number_of_buffers] {
        // The threads the library and its sound server client start from
        // here inherit this thread's priority: the callbacks' threads, and
        // the client's own that carry the samples to and from the server.
        bool asked = false;
        ask_priority(asked);
        unsigned int& piece = pieces->output;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = unsigned(number_of_buffers);
        const unsigned int count = s->playback->getDeviceCount();
        pieces->defaults.output = s->playback->getDeviceInfo(library_device(*s->playback, count, 1, false)).name;
        pieces->defaults.input = s->playback->getDeviceInfo(library_device(*s->playback, count, 1, true)).name;
        RtAudio::StreamParameters output;
        output.deviceId = library_device(*s->playback, count, output_device, false);
        output.nChannels = 1;
        RtAudio::StreamParameters input;
        input.deviceId = library_device(*s->playback, count, input_device, true);
        input.nChannels = 1;
        if (!s->capture) {
            s->capture = std::make_unique<RtAudio>(s->playback->getCurrentApi());
            s->capture->showWarnings(false);
        }
        // Output first: its device is checked first, as for a duplex stream.
        set_playback_latency(int((server_pieces * piece * 1000 + 44099) / 44100));
        try {
            s->playback->openStream(&output, nullptr, RTAUDIO_FLOAT32, 44100, &piece, on_output, s, &options,
                                    on_library_error);
        } catch (RtAudioError&) {
            set_playback_latency(0);
            throw;
        }
        set_playback_latency(0);
        pieces->input = piece;
        try {
            s->capture->openStream(nullptr, &input, RTAUDIO_FLOAT32, 44100, &pieces->input, on_input, s,
                                   &options, on_library_error);
        } catch (RtAudioError&) {
            s->playback->closeStream();
            throw;
        }
    });
    if (frames == 0) {
        frames = pieces->output * pieces_per_buffer; // the library chose
    }
    s->input_piece = pieces->input;
    s->output_piece = pieces->output;
    // One piece: the server's queue holds a little less than what was
    // asked of it (it keeps part for the device), and the rest is for the
    // library's client thread, which may come late itself.
    s->output_patience = double(pieces->output) / 44100.0;
    defaults = pieces->defaults;
    *buffer_frames = int32_t(frames);
    std::size_t ring = (ring_frames / std::max<std::size_t>(frames, 1) + 2) * std::max<std::size_t>(frames, 1);
    s->output.reset(ring);
    s->input.reset(ring);
    s->frames = frames;
    s->pending_output = frames;
    s->samples.assign(2 * frames, 0.0f);
    while (sem_trywait(&s->input_ready) == 0) {
    }
    while (sem_trywait(&s->output_ready) == 0) {
    }
    s->failed.store(false);
    s->interrupted.store(false);
    s->opened = true;
}

void RtAudioStream::start()
{
    State* s = state.get();
    s->started_at = monotonic_seconds();
    s->playing.last_call.store(0);
    s->capturing.last_call.store(0);
    s->first_input.store(0);
    s->last_input.store(0);
    s->least_left = SIZE_MAX;
    s->ticks_watched = 0;
    s->heard = false;
    s->mark_halves = least_mark_halves;
    s->long_waits.store(0);
    s->silent_seen = s->output_silent.load();
    s->quiet_ticks_seen = 0;
    s->ticks_seen = 0;
    s->skip_input.store(reads_after_callback(s->playback->getCurrentApi()));
    s->running.store(true);
    s->started = true;
    try {
        call_server(state, [s] {
            s->playback->startStream();
            s->capture->startStream();
        });
    } catch (StreamError&) {
        s->running.store(false);
        throw;
    }
}

void RtAudioStream::abort()
{
    State* s = state.get();
    s->running.store(false);
    if (s->abandoned) {
        throw StreamError("the audio device does not respond.");
    }
    // A stream that delivers stops within one read; one with a stalled side
    // would not stop at all; a new one gets a moment to wake up.
    double now = monotonic_seconds();
    double patience = stop_patience;
    std::string stalled;
    if (s->started) {
        if (input_waking(*s) || output_waking(*s)) {
            patience = std::clamp(s->started_at + waking_patience - now, stalled_stop_patience,
                                  waking_patience);
        } else {
            stalled = stalled_side(*s, now, alive_seconds, alive_seconds);
            if (!stalled.empty()) {
                patience = stalled_stop_patience;
            }
        }
    }
    const bool starting = s->started && (input_waking(*s) || output_waking(*s)) &&
                          now - s->started_at < warm_up_seconds;
    s->started = false;
    bool in_time = false;
    try {
        in_time = call_in_time(state, patience, false, [s] {
            if (s->capture && s->capture->isStreamRunning()) {
                s->capture->abortStream();
            }
            if (s->playback->isStreamRunning()) {
                s->playback->abortStream();
            }
        });
    } catch (StreamError&) {
        // A stream found dead while running (the tick has said so) fails
        // to stop the same way, unless its callback stopped it first.
        if (s->failed.load()) {
            return;
        }
        throw;
    }
    if (!in_time) {
        s->abandoned = true;
        // Nothing new failed: the devices were still waking up, and the
        // stream goes once they have; or the stream was found dead (a
        // killed server), and stopping what is dead may hang in the library
        // now and then as well as fail.
        if (starting || s->failed.load()) {
            s->given_up_quietly = true;
            return;
        }
        if (stalled.empty()) {
            stalled = stalled_side(*s, monotonic_seconds(), patience / 2, patience / 2);
        }
        if (stalled.empty()) {
            stalled = "the audio device did not stop within " + seconds_text(patience);
        }
        throw StreamError(stalled + "; the stream closes by itself once it is back.");
    }
}

void RtAudioStream::close()
{
    State* s = state.get();
    s->opened = false;
    if (s->abandoned && s->given_up_quietly) {
        return;
    }
    if (s->abandoned) {
        throw StreamError("the audio device does not respond.");
    }
    bool in_time = call_in_time(state, stop_patience, false, [s] {
        if (s->capture && s->capture->isStreamOpen()) {
            s->capture->closeStream();
        }
        if (s->playback->isStreamOpen()) {
            s->playback->closeStream();
        }
    });
    if (!in_time) {
        s->abandoned = true;
        throw StreamError("the audio device did not close within " +
                          seconds_text(stop_patience) + "; it closes by itself once it is back.");
    }
}

float* RtAudioStream::buffer()
{
    return state->opened ? state->samples.data() : nullptr;
}

std::size_t RtAudioStream::queued_output_frames() const
{
    return state->output.available();
}

void RtAudioStream::interrupt()
{
    state->interrupted.store(true);
    sem_post(&state->input_ready);
}

int RtAudioStream::output_frames(int)
{
    // The synthesis is one endless signal: however many samples a tick
    // takes of it, nothing is cut. So the two sides' clocks are kept
    // together here, by queueing what brings the queue back to its mark,
    // instead of by dropping or padding what the speakers play.
    State& s = *state;
    // A tick that came in the nick of time, or a little too late, asks for
    // a higher mark; one that left the speakers waiting for longer than the
    // highest mark could cover (a stalled thread) does not, and the stream
    // settles again after it: the server refills its own emptied queue from
    // ours faster than it plays, which says nothing of the machine's load.
    const std::uint64_t long_waits = s.long_waits.exchange(0);
    const std::uint64_t silent = s.output_silent.load() - s.silent_seen;
    s.silent_seen += silent;
    if (silent > halves_to_frames(s, most_mark_halves)) {
        s.ticks_seen = 0;
    }
    const bool settling = s.ticks_seen < settling_ticks;
    s.ticks_seen += settling ? 1 : 0;
    if (!settling && (long_waits > 0 || silent > 0)) {
        s.mark_halves = std::min(s.mark_halves + 1, most_mark_halves);
        s.quiet_ticks_seen = 0;
    } else if (++s.quiet_ticks_seen >= quiet_ticks) {
        s.mark_halves = std::max(s.mark_halves - 1, least_mark_halves);
        s.quiet_ticks_seen = 0;
    }
    const std::size_t level = s.output.available();
    const std::size_t mark = halves_to_frames(s, s.mark_halves + answer_halves);
    const std::size_t wanted = s.frames + mark > level ? s.frames + mark - level : 0;
    s.pending_output = std::min(wanted, 2 * s.frames);
    return int(s.pending_output);
}

double RtAudioStream::output_spare()
{
    State& s = *state;
    const std::size_t mark = halves_to_frames(s, s.mark_halves);
    const std::size_t level = s.output.available();
    return s.heard && level > mark ? double(level - mark) / 44100.0 : 0.0;
}

RtAudioStream::Counters RtAudioStream::counters() const
{
    return Counters{state->output_silent.load(), state->output_dropped.load(), state->input_padded.load(),
                    state->input_skipped.load()};
}

void RtAudioStream::tick()
{
    State& s = *state;
    ask_priority(s.scheduled);
    if (s.failed.load()) {
        throw StreamError(s.failure.get());
    }
    const std::size_t frames = s.frames;
    // The ring holds a second: it is full only when the output has stalled,
    // which the check below reports.
    const std::size_t queued = std::min(s.pending_output, s.output.space());
    s.output.push(s.samples.data(), queued);
    if (s.output_waiting.exchange(false)) {
        sem_post(&s.output_ready);
    }
    s.output_dropped.fetch_add(s.pending_output - queued);
    s.pending_output = frames;

    for (;;) {
        if (s.failed.load()) {
            throw StreamError(s.failure.get());
        }
        if (s.interrupted.load()) {
            std::fill(s.samples.begin(), s.samples.end(), 0.0f);
            return;
        }
        double now = monotonic_seconds();
        std::string stalled = stalled_side(s, now, stall_seconds, warm_up_seconds);
        if (!stalled.empty()) {
            // A server going away may first make the devices fall silent.
            if (now - s.last_warning_at.load() < stall_seconds) {
                throw StreamError(s.last_warning.get());
            }
            throw StreamError(stalled + ".");
        }
        const std::size_t heard = s.input.available();
        if (heard >= frames) {
            break;
        }
        // The input has stopped coming (four of its pieces overdue), or it
        // is late and the output callback has waited for this tick for half
        // its patience, and the speakers are about to run out: the sound goes
        // on, and the game hears silence where the input is missing (what
        // comes late is let go below, as any backlog is). A late piece of
        // input costs the crystals a moment of silence, where waiting for it
        // would cost the player a gap. Input that merely comes at another
        // moment of the output's cycle is waited for. Not before the input
        // has filled a buffer: the first is worth waiting for, while the
        // speakers play the silence they start with.
        const double overdue = 4.0 * double(s.input_piece) / 44100.0;
        const bool output_waiting = s.output_waiting.load();
        const double starving_at = s.output_wait_began.load() + s.output_patience / 2;
        if (s.heard && s.output.available() < s.output_piece &&
            (now - s.last_input.load() > overdue || (output_waiting && now >= starving_at))) {
            s.input.pop(s.samples.data(), heard);
            std::fill(s.samples.begin() + std::ptrdiff_t(heard), s.samples.begin() + std::ptrdiff_t(frames), 0.0f);
            s.input_padded.fetch_add(frames - heard);
            return;
        }
        const double wake = output_waiting && s.heard ? std::max(std::min(starving_at, now + 0.1), now + 0.0005)
                                                      : now + 0.1;
        wait_until(s.input_ready, wake);
    }
    s.input.pop(s.samples.data(), frames);
    s.heard = true;

    // The input left for later ticks: after catching up with a stall (or a
    // device's first burst) whole pieces may stay behind every tick from
    // then on, each one a delay of everything heard. Those go, oldest first.
    s.least_left = std::min(s.least_left, s.input.available());
    if (++s.ticks_watched == input_watch) {
        if (s.least_left >= std::max<std::size_t>(s.input_piece, 1)) {
            s.input.skip(s.least_left);
            s.input_skipped.fetch_add(s.least_left);
        }
        s.ticks_watched = 0;
        s.least_left = SIZE_MAX;
    }
}

} // namespace Sound
