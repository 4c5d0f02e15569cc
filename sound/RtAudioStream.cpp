#include "sound/RtAudioStream.h"

#include <rtaudio/RtAudio.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace Sound {

namespace {

// How long a tick waits for input before it gives up on the device, and how
// long after starting it waits at least: an idle PulseAudio sink can take
// about two seconds to deliver its first buffer.
constexpr double tick_timeout_seconds = 1.0;
constexpr double warm_up_seconds = 5.0;
// Consecutive callback periods with library warnings that mean the stream is
// dead (a lost server fails every read and write); a lone xrun is not.
constexpr int warnings_that_fail = 8;
// How long stopping or closing may take before the device counts as hung. A
// healthy stream needs at most the warm-up above (the library's thread holds
// its lock while it waits for the device); one whose input already stalled
// gets a short wait.
constexpr auto stop_timeout = std::chrono::seconds(6);
constexpr auto stalled_stop_timeout = std::chrono::milliseconds(500);

double monotonic_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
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
    // Consumer side.
    std::size_t available() const { return written.load(std::memory_order_acquire) - read.load(std::memory_order_relaxed); }
    // Producer side.
    std::size_t space() const
    {
        return data.size() - (written.load(std::memory_order_relaxed) - read.load(std::memory_order_acquire));
    }
    void push(const float* source, std::size_t count)
    {
        std::size_t at = written.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < count; ++i) {
            data[(at + i) % data.size()] = source[i];
        }
        written.store(at + count, std::memory_order_release);
    }
    void pop(float* target, std::size_t count)
    {
        std::size_t at = read.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < count; ++i) {
            target[i] = data[(at + i) % data.size()];
        }
        read.store(at + count, std::memory_order_release);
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

private:
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    char text[512] = {};
};

} // namespace

struct RtAudioStream::State {
    SampleRing output; // audio thread -> callback
    SampleRing input;  // callback -> audio thread
    std::vector<float> samples; // the stream buffer the audio thread fills and reads
    sem_t input_ready;
    bool opened = false;
    // Stopping hung in the library: the object and its threads are left
    // alone for good rather than hang the game.
    bool abandoned = false;
    // A tick timed out waiting for input.
    std::atomic<bool> stalled{false};
    double started_at = 0;

    // Error reports from the library (its error callback).
    std::atomic<bool> running{false};   // between start and abort
    std::atomic<bool> failed{false};    // the stream died while running
    std::atomic<int> error_count{0};    // errors (not warnings) reported so far
    std::atomic<int> warning_streak{0}; // callback periods in a row with warnings
    std::atomic<bool> warned{false};    // a warning since the last callback
    MessageSlot last_error;
    MessageSlot failure;

    // Last, so it goes first: its threads use everything above.
    std::unique_ptr<RtAudio> audio;

    State() { sem_init(&input_ready, 0, 0); }
    ~State()
    {
        audio.reset();
        sem_destroy(&input_ready);
    }
};

namespace {

// The library's error callback carries no user pointer; only one stream is
// open at a time, so it reports to that one.
std::atomic<RtAudioStream::State*> reporting{nullptr};

void fail(RtAudioStream::State& state, const std::string& message)
{
    if (!state.failed.exchange(true)) {
        state.failure.set(message);
    }
    sem_post(&state.input_ready);
}

void on_library_error(RtAudioError::Type type, const std::string& message)
{
    RtAudioStream::State* state = reporting.load();
    if (!state) {
        return;
    }
    bool warning = type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING;
    if (!warning) {
        state->last_error.set(message);
        state->error_count.fetch_add(1);
    }
    if (!state->running.load()) {
        return;
    }
    if (!warning) {
        fail(*state, message);
    } else if (!state->warned.exchange(true)) {
        if (state->warning_streak.fetch_add(1) + 1 >= warnings_that_fail) {
            fail(*state, message);
        }
    }
}

// Runs on the library's thread: no allocation, no logging, no waiting.
int on_buffer(void* output_buffer, void* input_buffer, unsigned int frames, double,
              RtAudioStreamStatus, void* user)
{
    auto& state = *static_cast<RtAudioStream::State*>(user);
    if (!state.warned.exchange(false)) {
        state.warning_streak.store(0);
    }
    float* out = static_cast<float*>(output_buffer);
    if (state.failed.load()) {
        std::fill(out, out + frames, 0.0f);
        return 2; // abort: a dead server would otherwise spin this thread
    }
    std::size_t take = std::min<std::size_t>(frames, state.output.available());
    state.output.pop(out, take);
    std::fill(out + take, out + frames, 0.0f);

    std::size_t put = std::min<std::size_t>(frames, state.input.space());
    state.input.push(static_cast<const float*>(input_buffer), put);
    sem_post(&state.input_ready);
    return 0;
}

// Calls into the library, turning its errors into StreamError whether it
// throws them or hands them to the error callback.
template <class Call>
void call_library(RtAudioStream::State& state, Call call)
{
    int errors_before = state.error_count.load();
    try {
        call();
    } catch (RtAudioError& error) {
        throw StreamError(error.getMessage());
    }
    if (state.error_count.load() != errors_before) {
        throw StreamError(state.last_error.get());
    }
}

// Stopping must not hang the game when the device stopped answering (the
// library's thread can block forever inside a read, holding the lock that
// abortStream and closeStream need): the call runs on a helper thread, and if
// it does not come back in time the stream is abandoned.
template <class Call>
void call_library_in_time(RtAudioStream::State& state, const char* where, Call call)
{
    if (state.abandoned) {
        throw StreamError(std::string(where) + ": the audio device does not respond.");
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    RtAudioStream::State* shared = &state;
    std::thread worker([shared, call, done] {
        try {
            call_library(*shared, call);
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    auto patience = state.stalled.load() ? std::chrono::duration_cast<std::chrono::milliseconds>(stalled_stop_timeout)
                                         : std::chrono::duration_cast<std::chrono::milliseconds>(stop_timeout);
    if (result.wait_for(patience) != std::future_status::ready) {
        worker.detach();
        state.abandoned = true;
        throw StreamError(std::string(where) + ": the audio device does not respond.");
    }
    worker.join();
    result.get();
}

} // namespace

const char* const RtAudioStream::default_device_name = "Default";

RtAudioStream::RtAudioStream() : state(std::make_unique<State>())
{
    try {
        state->audio = std::make_unique<RtAudio>(RtAudio::UNSPECIFIED);
    } catch (RtAudioError& error) {
        throw StreamError(error.getMessage());
    }
}

RtAudioStream::~RtAudioStream()
{
    state->running.store(false);
    if (state->abandoned) {
        // A helper thread may still be stuck in the library with this state.
        state.release();
        return;
    }
    state->audio.reset();
    State* self = state.get();
    reporting.compare_exchange_strong(self, nullptr);
}

int RtAudioStream::device_count()
{
    unsigned int count = 0;
    call_library(*state, [&] { count = state->audio->getDeviceCount(); });
    return count == 0 ? 0 : int(count) + 1;
}

namespace {

// Our device number to the library's: 1 is its default, 2.. its own list.
// Anything else becomes an index the library rejects with its own message.
unsigned int library_device(RtAudio& audio, int number, bool for_input)
{
    unsigned int count = audio.getDeviceCount();
    if (number == 1) {
        return for_input ? audio.getDefaultInputDevice() : audio.getDefaultOutputDevice();
    }
    if (number >= 2 && unsigned(number - 2) < count) {
        return unsigned(number - 2);
    }
    return count;
}

} // namespace

std::string RtAudioStream::device_name(int number)
{
    if (number == 1 && device_count() > 0) {
        return default_device_name;
    }
    std::string name;
    call_library(*state, [&] {
        name = state->audio->getDeviceInfo(library_device(*state->audio, number, false)).name;
    });
    return name;
}

void RtAudioStream::open(int output_device, int input_device, int32_t* buffer_frames,
                         int number_of_buffers)
{
    reporting.store(state.get());
    unsigned int frames = unsigned(std::max(*buffer_frames, 0));
    call_library(*state, [&] {
        RtAudio::StreamParameters output;
        output.deviceId = library_device(*state->audio, output_device, false);
        output.nChannels = 1;
        RtAudio::StreamParameters input;
        input.deviceId = library_device(*state->audio, input_device, true);
        input.nChannels = 1;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = unsigned(number_of_buffers);
        state->audio->openStream(&output, &input, RTAUDIO_FLOAT32, 44100, &frames, on_buffer,
                                 state.get(), &options, on_library_error);
    });
    *buffer_frames = int32_t(frames);
    std::size_t ring = std::size_t(frames) * std::max(number_of_buffers, 2);
    state->output.reset(ring);
    state->input.reset(ring);
    state->samples.assign(frames, 0.0f);
    while (sem_trywait(&state->input_ready) == 0) {
    }
    state->failed.store(false);
    state->stalled.store(false);
    state->warning_streak.store(0);
    state->opened = true;
}

void RtAudioStream::start()
{
    state->started_at = monotonic_seconds();
    state->running.store(true);
    try {
        call_library(*state, [&] { state->audio->startStream(); });
    } catch (StreamError&) {
        state->running.store(false);
        throw;
    }
}

void RtAudioStream::abort()
{
    state->running.store(false);
    State* s = state.get();
    call_library_in_time(*state, "RtAudioStream::abort", [s] { s->audio->abortStream(); });
}

void RtAudioStream::close()
{
    state->opened = false;
    State* s = state.get();
    call_library_in_time(*state, "RtAudioStream::close", [s] { s->audio->closeStream(); });
}

float* RtAudioStream::buffer()
{
    return state->opened ? state->samples.data() : nullptr;
}

void RtAudioStream::tick()
{
    State& s = *state;
    if (s.failed.load()) {
        throw StreamError(s.failure.get());
    }
    std::size_t frames = s.samples.size();
    // If the device is behind, the newest output is what gets dropped.
    s.output.push(s.samples.data(), std::min(frames, s.output.space()));

    double deadline = std::max(monotonic_seconds() + tick_timeout_seconds, s.started_at + warm_up_seconds);
    timespec until;
    until.tv_sec = time_t(deadline);
    until.tv_nsec = long((deadline - double(until.tv_sec)) * 1e9);
    while (s.input.available() < frames) {
        if (s.failed.load()) {
            throw StreamError(s.failure.get());
        }
        if (sem_clockwait(&s.input_ready, CLOCK_MONOTONIC, &until) != 0 && errno == ETIMEDOUT
            && s.input.available() < frames) {
            if (s.failed.load()) {
                throw StreamError(s.failure.get());
            }
            s.stalled.store(true);
            throw StreamError("RtAudioStream::tick: no input from the audio device for a second.");
        }
    }
    s.input.pop(s.samples.data(), frames);
}

} // namespace Sound
