#include "sound/RtAudioStream.h"

#include <alsa/asoundlib.h>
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
// How long a call may wait on the sound server (creating, listing,
// opening, starting), and how long stopping may take: a healthy stream
// needs at most one read (the library's thread holds its lock while it
// waits for the device), a stalled one would never come back.
constexpr double server_patience = 2.0;
constexpr double stop_patience = 2.5;
constexpr double stalled_stop_patience = 0.3;
constexpr double waking_patience = 1.0;
// Output callbacks over which a queue that never drains counts as a
// standing delay (about 0.4 s at 2048 frames).
constexpr int queue_watch = 8;
// Ticks over which input that is always left waiting counts as a standing
// delay.
constexpr int input_watch = 4;
// The rings hold a second of sound, so that a stall of the audio thread
// shorter than that loses no input.
constexpr std::size_t ring_frames = 44100;
// The library's pieces per buffer of the audio thread.
constexpr unsigned int pieces_per_buffer = 4;

double monotonic_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Single-producer single-consumer ring of samples. The producer and the
// consumer each own one counter; neither ever waits for the other.
class SampleRing {
public:
    void reset(std::size_t capacity)
    {
        data.assign(capacity, 0.0f);
        written.store(0);
        read.store(0);
    }
    // Either side: an instant's view.
    std::size_t available() const
    {
        return written.load(std::memory_order_acquire) - read.load(std::memory_order_acquire);
    }
    // Producer side.
    std::size_t space() const { return data.size() - available(); }
    void push(const float* source, std::size_t count)
    {
        std::size_t at = written.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < count; ++i) {
            data[(at + i) % data.size()] = source[i];
        }
        written.store(at + count, std::memory_order_release);
    }
    // Consumer side.
    void pop(float* target, std::size_t count)
    {
        std::size_t at = read.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < count; ++i) {
            target[i] = data[(at + i) % data.size()];
        }
        read.store(at + count, std::memory_order_release);
    }
    void skip(std::size_t count)
    {
        read.store(read.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

private:
    std::vector<float> data;
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> read{0};
};

// A fixed text slot the library's threads can fill without allocating.
class MessageSlot {
public:
    void set(const std::string& message)
    {
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
        std::size_t length = std::min(message.size(), sizeof(text) - 1);
        std::memcpy(text, message.data(), length);
        text[length] = '\0';
        busy.clear(std::memory_order_release);
    }
    std::string get()
    {
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
        std::string copy(text);
        busy.clear(std::memory_order_release);
        return copy;
    }
    // Without allocating, for the library's threads.
    void copy_from(MessageSlot& other)
    {
        while (other.busy.test_and_set(std::memory_order_acquire)) {
        }
        char copy[sizeof text];
        std::memcpy(copy, other.text, sizeof copy);
        other.busy.clear(std::memory_order_release);
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
        std::memcpy(text, copy, sizeof text);
        busy.clear(std::memory_order_release);
    }

private:
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    char text[512] = {};
};

// One side's liveness, written by its callback only.
struct Side {
    std::atomic<double> last_call{0};  // monotonic seconds of the last callback, 0 before the first
    int warnings_seen = 0;             // the state's warning count at the last callback
    int warning_streak = 0;            // callbacks in a row that followed a warning
};

// The library's warnings and errors go to stderr by themselves; ALSA's own
// library prints its complaints too. Ours are one line each, so theirs stay
// quiet: what matters reaches us as exceptions or through the error callback.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

} // namespace

struct RtAudioStream::State {
    SampleRing output; // audio thread -> output callback
    SampleRing input;  // input callback -> audio thread
    std::vector<float> samples; // the stream buffer the audio thread fills and reads
    sem_t input_ready;
    bool opened = false;
    bool started = false;
    // Stopping hung in the library: the object is left to a helper thread.
    bool abandoned = false;
    std::atomic<bool> interrupted{false};
    // The next input callback comes before the library's first read.
    std::atomic<bool> skip_input{false};
    double started_at = 0;
    std::atomic<double> first_input{0}; // first callback that brought captured input
    std::atomic<double> last_input{0};  // last one
    Side playing;
    Side capturing;
    // Output callback's own: the least output queued at its calls during
    // the current watch, and the calls watched so far.
    std::size_t least_queued = SIZE_MAX;
    int watched = 0;
    // The audio thread's own: the input callback's piece, and the least
    // input left in the ring after a tick during the current watch, and
    // the ticks watched so far.
    std::size_t input_piece = 0;
    std::size_t least_left = SIZE_MAX;
    int ticks_watched = 0;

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

    State() { sem_init(&input_ready, 0, 0); }
    ~State()
    {
        capture.reset();
        playback.reset();
        sem_destroy(&input_ready);
    }
};

namespace {

using State = RtAudioStream::State;

// The library's error callback carries no user pointer: what it reports
// belongs to the call into the library running on this thread (its errors
// are that call's), or else to the stream whose callback runs on it.
struct CallReport {
    State* state;
    bool failed = false;
    std::string message;
};
thread_local CallReport* calling = nullptr;
thread_local State* reporting = nullptr;

// Calls to the sound server given up and not come back yet: while one
// hangs, the server does not answer, and new calls fail at once instead of
// waiting out their own deadline.
std::atomic<int> hung_server_calls{0};

void fail(State& state, const std::string& message)
{
    if (!state.failed.exchange(true)) {
        state.failure.set(message);
    }
    sem_post(&state.input_ready);
}

void on_library_error(RtAudioError::Type type, const std::string& message)
{
    bool warning = type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING;
    if (calling) {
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

// Called by each callback: a dead server fails every read and write, so
// warnings between every two callbacks of a side mean the stream is dead.
// True when it is.
bool note_callback(State& state, Side& side, double now)
{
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

// Runs on the library's playback thread: no allocation, no logging, no waiting.
int on_output(void* output_buffer, void*, unsigned int frames, double, RtAudioStreamStatus, void* user)
{
    State& state = *static_cast<State*>(user);
    float* out = static_cast<float*>(output_buffer);
    if (note_callback(state, state.playing, monotonic_seconds())) {
        std::fill(out, out + frames, 0.0f);
        return 2; // abort: a dead server would otherwise spin this thread
    }
    // Output that stays queued beyond this callback's buffer and a margin
    // through a whole watch is a standing delay (the passes that caught up
    // after a stall queued it at once; a late pass made a callback play
    // silence), not the pacing's own unevenness (a device that delivers
    // input in bursts): drop it, oldest first, down to the margin, which is
    // what a pass may come late without a gap in the sound.
    std::size_t queued = state.output.available();
    state.least_queued = std::min(state.least_queued, queued);
    if (++state.watched == queue_watch) {
        std::size_t margin = frames / 2;
        if (state.least_queued > frames + 2 * margin) {
            state.output.skip(state.least_queued - frames - margin);
        }
        state.watched = 0;
        state.least_queued = SIZE_MAX;
    }
    std::size_t take = std::min<std::size_t>(frames, state.output.available());
    state.output.pop(out, take);
    std::fill(out + take, out + frames, 0.0f);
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

// Calls into the library on this thread, turning its errors into
// StreamError whether it throws them or hands them to the error callback.
template <class Call>
void call_library(State& state, Call call)
{
    CallReport report{&state, false, {}};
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

// Runs `call` on a helper thread and waits `patience` seconds for it. In
// time: its outcome, exceptions included. Too late: returns false, and the
// helper finishes alone, holding the state, so that whatever the library
// still uses stays alive until it lets go, and is released then.
template <class Call>
bool call_in_time(const std::shared_ptr<State>& state, double patience, bool server_call, Call call)
{
    struct Outcome {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        bool given_up = false;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread helper([keep = state, outcome, call, server_call]() mutable {
        std::exception_ptr error;
        try {
            call_library(*keep, call);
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
        keep.reset(); // when given up, possibly the last owner: the library's objects go here
        if (given_up && server_call) {
            hung_server_calls.fetch_sub(1);
        }
    });
    std::unique_lock<std::mutex> guard(outcome->lock);
    bool done = outcome->changed.wait_for(guard, std::chrono::duration<double>(patience),
                                          [&] { return outcome->done; });
    if (!done) {
        outcome->given_up = true;
        if (server_call) {
            hung_server_calls.fetch_add(1);
        }
        guard.unlock();
        helper.detach();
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

// A call that talks to the sound server: at most server_patience seconds.
template <class Call>
void call_server(const std::shared_ptr<State>& state, Call call)
{
    if (hung_server_calls.load() > 0) {
        throw StreamError("the sound server does not answer.");
    }
    if (!call_in_time(state, server_patience, true, call)) {
        throw StreamError("the sound server does not answer (waited " + seconds_text(server_patience) + ").");
    }
}

// The PulseAudio back end asks the server for no particular playback
// buffer, and the server then keeps about 200 ms queued in front of the
// speakers. The client library takes a latency from its environment
// instead, for the streams opened while it is set; we set it around
// opening the playback stream only, unless the player has set it. The
// first setting adds the variable while no other thread reads the
// environment; later ones only replace its value ("0" means unset to the
// library).
const char* const latency_variable = "PULSE_LATENCY_MSEC";
bool manage_latency = false;

void prepare_latency_variable()
{
    static bool prepared = false;
    if (!prepared) {
        prepared = true;
        if (!std::getenv(latency_variable)) {
            manage_latency = true;
            setenv(latency_variable, "0", 1);
        }
    }
}

// Opens the library's playback stream asking the server for
// `milliseconds` of buffer.
void set_playback_latency(int milliseconds)
{
    if (manage_latency) {
        setenv(latency_variable, std::to_string(milliseconds).c_str(), 1);
    }
}

// The first compiled back end that lists a device (the last one tried when
// none does), with its warnings off.
std::unique_ptr<RtAudio> open_library()
{
    snd_lib_error_set_handler(quiet_alsa);
    prepare_latency_variable();
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    std::unique_ptr<RtAudio> chosen;
    for (RtAudio::Api api : apis) {
        if (api == RtAudio::RTAUDIO_DUMMY) {
            continue;
        }
        auto audio = std::make_unique<RtAudio>(api);
        audio->showWarnings(false);
        bool has_devices = audio->getDeviceCount() > 0;
        chosen = std::move(audio);
        if (has_devices) {
            break;
        }
    }
    if (!chosen) {
        throw RtAudioError("RtAudio: no audio back end is compiled in.", RtAudioError::NO_DEVICES_FOUND);
    }
    return chosen;
}

// Our device number to the library's, given the library's device count
// (each count asks the sound server again): 1 is its default, 2.. its own
// list. Anything else becomes an index the library rejects with its own
// message.
unsigned int library_device(RtAudio& audio, unsigned int count, int number, bool for_input)
{
    if (number == 1) {
        // As the library finds its default (the first device marked so, else
        // its first), from the devices it has just counted.
        for (unsigned int i = 0; i < count; ++i) {
            RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
            if (for_input ? info.isDefaultInput : info.isDefaultOutput) {
                return i;
            }
        }
        return 0;
    }
    if (number >= 2 && unsigned(number - 2) < count) {
        return unsigned(number - 2);
    }
    return count;
}

// Back ends whose callback runs before their first read, with a zeroed input.
bool reads_after_callback(RtAudio::Api api)
{
    return api == RtAudio::LINUX_PULSE || api == RtAudio::LINUX_ALSA || api == RtAudio::LINUX_OSS;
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
    };
    auto listing = std::make_shared<Listing>();
    auto add = [listing](const std::string& name) {
        std::lock_guard<std::mutex> guard(listing->lock);
        listing->names.push_back(name);
    };
    State* s = state.get();
    auto take = [&names, listing] {
        std::lock_guard<std::mutex> guard(listing->lock);
        names.insert(names.end(), listing->names.begin(), listing->names.end());
    };
    try {
        call_server(state, [s, add] {
            RtAudio& audio = *s->playback;
            unsigned int count = audio.getDeviceCount();
            if (count == 0 || calling->failed) {
                return;
            }
            add(default_device_name);
            for (unsigned int i = 0; i < count; ++i) {
                std::string name = audio.getDeviceInfo(i).name;
                if (calling->failed) {
                    return; // the error is thrown once the call is back
                }
                add(name);
            }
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
    };
    auto pieces = std::make_shared<Pieces>();
    pieces->output = (frames + pieces_per_buffer - 1) / pieces_per_buffer;
    State* s = state.get();
    call_server(state, [s, pieces, output_device, input_device, number_of_buffers] {
        unsigned int& piece = pieces->output;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = unsigned(number_of_buffers);
        const unsigned int count = s->playback->getDeviceCount();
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
        // The server keeps two pieces queued in front of the speakers: the
        // one being played and the next.
        set_playback_latency(int((2 * piece * 1000 + 44099) / 44100));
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
    *buffer_frames = int32_t(frames);
    std::size_t ring = (ring_frames / std::max<std::size_t>(frames, 1) + 2) * std::max<std::size_t>(frames, 1);
    s->output.reset(ring);
    s->input.reset(ring);
    s->samples.assign(frames, 0.0f);
    while (sem_trywait(&s->input_ready) == 0) {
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
    s->least_queued = SIZE_MAX;
    s->watched = 0;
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
    const std::string where = "RtAudioStream::abort: ";
    if (s->abandoned) {
        throw StreamError(where + "the audio device does not respond.");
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
    s->started = false;
    bool in_time = call_in_time(state, patience, false, [s] {
        if (s->capture && s->capture->isStreamRunning()) {
            s->capture->abortStream();
        }
        if (s->playback->isStreamRunning()) {
            s->playback->abortStream();
        }
    });
    if (!in_time) {
        s->abandoned = true;
        if (stalled.empty()) {
            stalled = stalled_side(*s, monotonic_seconds(), patience / 2, patience / 2);
        }
        if (stalled.empty()) {
            stalled = "the audio device did not stop within " + seconds_text(patience);
        }
        throw StreamError(where + stalled + "; the stream closes by itself once it is back.");
    }
}

void RtAudioStream::close()
{
    State* s = state.get();
    s->opened = false;
    if (s->abandoned) {
        throw StreamError("RtAudioStream::close: the audio device does not respond.");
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
        throw StreamError("RtAudioStream::close: the audio device did not close within " +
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

void RtAudioStream::tick()
{
    State& s = *state;
    if (s.failed.load()) {
        throw StreamError(s.failure.get());
    }
    std::size_t frames = s.samples.size();
    // The ring holds a second: it is full only when the output has stalled,
    // which the check below reports.
    s.output.push(s.samples.data(), std::min(frames, s.output.space()));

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
            throw StreamError("RtAudioStream::tick: " + stalled + ".");
        }
        if (s.input.available() >= frames) {
            break;
        }
        double wake = now + 0.1;
        timespec until;
        until.tv_sec = time_t(wake);
        until.tv_nsec = long((wake - double(until.tv_sec)) * 1e9);
        sem_clockwait(&s.input_ready, CLOCK_MONOTONIC, &until);
    }
    s.input.pop(s.samples.data(), frames);

    // The input left for later ticks: after catching up with a stall (or a
    // device's first burst) whole pieces may stay behind every tick from
    // then on, each one a delay of everything heard. Those go, oldest first.
    s.least_left = std::min(s.least_left, s.input.available());
    if (++s.ticks_watched == input_watch) {
        if (s.least_left >= std::max<std::size_t>(s.input_piece, 1)) {
            s.input.skip(s.least_left);
        }
        s.ticks_watched = 0;
        s.least_left = SIZE_MAX;
    }
}

} // namespace Sound
