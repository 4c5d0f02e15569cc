// SPDX-License-Identifier: GPL-3.0-or-later
// The stream's lifecycle: init, deinit, and poll, which takes what the
// device watcher found once a frame and hands it work. The rest of the
// module lies beside this file (sound/SoundInternal.h names the rooms).
#include "sound/SoundInternal.h"

#include "base/Assert.h"
#include "sound/rtaudio/RtAudioStream.h"
#include "sound/rtaudio/ServerCall.h"

#include <algorithm>
#include <iostream>

namespace Sound {

AudioBroken audio_broken;
int32_t buffer_size = 2048;
bool use_audio_thread = true;

namespace internal {

std::atomic<StreamState> current_state{StreamState::broken};
Stream* audio = nullptr;
SDL_mutex* audio_lock = nullptr;
SDL_Thread* audio_thread = nullptr;

} // namespace internal

using namespace internal;

namespace {

StreamFactory stream_factory;

// The devices of the last init, by name: what a stream that died, or that
// the server moved to another device, goes back to.
Choice wanted_input;
Choice wanted_output;
// Failed attempts to open them again since the stream was lost, and when
// the next may be made (monotonic seconds): 1, 2, 4 ... 30 s apart.
int failed_attempts = 0;
double next_attempt = 0;
constexpr double longest_pause = 30.0;
// What "Default" stood for at the watcher's last listing.
DefaultDevices watched_defaults;

} // namespace

namespace internal {

std::unique_ptr<Stream> make_stream()
{
    if (stream_factory) {
        return stream_factory();
    }
    return std::make_unique<RtAudioStream>();
}

bool open_stream(int32_t output, int32_t input, StreamState opened, bool quiet, std::string* failure)
{
    reset_pass();
    auto fail = [quiet, failure](const char* prefix, const StreamError& error) {
        if (!quiet) {
            std::cerr << prefix << error.message() << std::endl;
        }
        if (failure) {
            *failure = error.message();
        }
        delete audio;
        audio = nullptr;
        return false;
    };
    std::unique_ptr<Stream> created;
    try {
        created = make_stream();
    } catch (StreamError& error) {
        return fail("Error opening audio: ", error);
    }
    audio = created.release();
    try {
        audio->open(output, input, &buffer_size, number_of_buffers);
    } catch (StreamError& error) {
        return fail("Error opening stream: ", error);
    }
    try {
        audio->start();
    } catch (StreamError& error) {
        return fail("Error starting stream: ", error);
    }
    audio_lock = SDL_CreateMutex();
    // Before the thread starts: a thread that fails at once says so.
    current_state = opened;
    if (use_audio_thread) {
        audio_thread = SDL_CreateThread(thread_main, nullptr);
    }
    return true;
}

void stop_stream(bool quiet)
{
    if (audio_lock) {
        ask_audio_thread_to_stop(quiet);
        // A device that delivers nothing would keep the thread waiting.
        if (audio) {
            audio->interrupt();
        }
        if (audio_thread) {
            SDL_WaitThread(audio_thread, nullptr);
            audio_thread = nullptr;
        }
        SDL_DestroyMutex(audio_lock);
        audio_lock = nullptr;
        if (!quiet) {
            std::cout << "Closing audio device." << std::endl;
        }
    }
    if (audio) {
        try {
            audio->abort();
            audio->close();
        } catch (StreamError& error) {
            if (!quiet) {
                std::cerr << "Error stopping stream: " << error.message() << std::endl;
            }
        }
        delete audio;
        audio = nullptr;
    }
}

} // namespace internal

AudioBroken::operator bool() const
{
    const StreamState state = current_state;
    return state == StreamState::broken || state == StreamState::lost;
}

AudioBroken& AudioBroken::operator=(bool broken)
{
    if (broken != bool(*this)) {
        current_state = broken ? StreamState::broken : StreamState::closed;
    }
    return *this;
}

void use_stream_factory(StreamFactory factory)
{
    stream_factory = std::move(factory);
}

Stream* stream()
{
    return audio;
}

namespace {

// Whether the wanted devices are listed now.
bool wanted_listed()
{
    return number_of(wanted_input) != 0 && number_of(wanted_output) != 0;
}

// The system moved its default away from what the stream opened as
// "Default" (where the stream can tell).
bool default_moved()
{
    if (!audio || watched_defaults == DefaultDevices{}) {
        return false;
    }
    const DefaultDevices opened = audio->default_devices();
    return (wanted_input.name == "Default" && !opened.input.empty() && opened.input != watched_defaults.input) ||
           (wanted_output.name == "Default" && !opened.output.empty() && opened.output != watched_defaults.output);
}

void hand_over(StreamState state)
{
    hand_to_watcher(state, Job{wanted_input, wanted_output});
}

// Takes the watcher's outcome into the game's view of the stream, saying how
// it went unless `quiet`.
void take_outcome(const Outcome& outcome, bool quiet)
{
    if (outcome.opened) {
        // Its audio thread may have failed already: then poll sees that.
        StreamState reopened = StreamState::reopened;
        current_state.compare_exchange_strong(reopened, StreamState::running);
        failed_attempts = 0;
        input_device = number_of(wanted_input) ? number_of(wanted_input) : input_device;
        output_device = number_of(wanted_output) ? number_of(wanted_output) : output_device;
        if (!quiet) {
            std::cout << "Audio reopened: input \"" << wanted_input.name << "\", output \"" << wanted_output.name
                      << "\"." << std::endl;
        }
        return;
    }
    current_state = StreamState::lost;
    if (!outcome.attempted) {
        next_attempt = monotonic_seconds(); // as soon as they are listed
        return;
    }
    if (failed_attempts == 0 && !quiet) {
        std::cerr << "velmora: could not open the audio devices again (input \"" << wanted_input.name
                  << "\", output \"" << wanted_output.name << "\"): " << outcome.failure
                  << " Trying again now and then, or pick others on the menu." << std::endl;
    }
    next_attempt = monotonic_seconds() + std::min(longest_pause, double(1 << std::min(failed_attempts, 5)));
    ++failed_attempts;
}

// The game takes the stream back from the watcher, quietly.
void take_stream_back()
{
    Outcome outcome;
    if (finish_watcher_job(outcome)) {
        take_outcome(outcome, true);
    }
}

} // namespace

void init()
{
    take_stream_back();
    if (audio_thread || audio_lock || current_state == StreamState::lost) {
        deinit();
    }
    ASSERT(!audio_thread);
    wanted_input = choice_of(input_device);
    wanted_output = choice_of(output_device);
    failed_attempts = 0;
    if (!open_stream(output_device, input_device, StreamState::running, false)) {
        current_state = StreamState::broken;
    }
}

void deinit()
{
    take_stream_back();
    std::cout << "Deinit-ing sound." << std::endl;
    if (current_state == StreamState::lost) {
        current_state = StreamState::broken;
    }
    if (!audio_lock) {
        return;
    }
    stop_stream(false);
    current_state = StreamState::closed;
}

StreamState stream_state()
{
    return current_state;
}

bool lost_devices()
{
    return current_state == StreamState::lost;
}

void poll()
{
    if (!watcher_running()) {
        return;
    }
    const bool listed_anew = take_watched_list(watched_defaults);
    Outcome outcome;
    if (take_watcher_outcome(outcome)) {
        take_outcome(outcome, false);
    }
    if (job_out()) {
        return;
    }
    const StreamState state = current_state;
    if (state == StreamState::failed) {
        // The thread has said why ("Ticking stream: ..."); the game hears
        // silence until the devices are back.
        failed_attempts = 0;
        hand_over(StreamState::lost);
        return;
    }
    if (state == StreamState::lost) {
        if (monotonic_seconds() >= next_attempt && wanted_listed()) {
            hand_over(StreamState::lost);
        }
        return;
    }
    // The server moved the stream off a device that went away (the
    // numbers fell back): back to it once it is listed again. And a stream
    // on "Default" follows the system's default.
    if (listed_anew && state == StreamState::running && !wanted_input.name.empty() && wanted_listed() &&
        (input_device != number_of(wanted_input) || output_device != number_of(wanted_output) ||
         default_moved())) {
        hand_over(StreamState::moving);
    }
}

} // namespace Sound
