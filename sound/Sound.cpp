// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/Sound.h"

#include "base/Assert.h"
#include "sound/Dsp.h"
#include "sound/Pitch.h"
#include "sound/RtAudioStream.h"
#include "sound/ServerCall.h"
#include "sound/Wisdom.h"

#include <SDL/SDL.h>
#include <SDL/SDL_mutex.h>
#include <SDL/SDL_thread.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

namespace Sound {

std::vector<std::string> device_names;
int32_t input_device = 1;
int32_t output_device = 1;
bool audio_broken = true;
int32_t buffer_size = 2048;
bool use_audio_thread = true;
unsigned fft_plan_flags = 0;

namespace {

StreamFactory stream_factory;

std::unique_ptr<Stream> make_stream()
{
    if (stream_factory) {
        return stream_factory();
    }
    return std::make_unique<RtAudioStream>();
}

// Owned by init/deinit; only the main thread changes them.
Stream* audio = nullptr;
SDL_mutex* audio_lock = nullptr;
SDL_Thread* audio_thread = nullptr;

// Transform buffers and plans: made once, kept for the run.
float* fft_in = nullptr;
fftwf_complex* fft_out = nullptr;
fftwf_plan forward_plan = nullptr;
fftwf_complex* synth_spectrum = nullptr;
float* synth_out = nullptr;
fftwf_plan inverse_plan = nullptr;
// The pitch of each window, from its transform; made with the plans.
Pitch::Estimator* pitch_estimator = nullptr;

// Audio thread's own state (init resets it while no thread exists).
uint32_t fft_in_count = 0;
float synth_amplitudes[synth_bins];
uint32_t synth_phases[synth_bins];
float fade_tail[fade_size];
uint32_t synth_pos = 0;

// Shared with the audio thread, guarded by audio_lock.
float accumulated_power[fft_output_size];
int32_t accumulated_count = 0;
float requested_spectrum[synth_bins];
bool thread_die = false;
// Windows counted since the stream opened; the count the game's last grab
// took, and the count its last set answered (the grab before it).
uint32_t windows_counted = 0;
uint32_t windows_taken = 0;
uint32_t windows_answered = 0;
// The newest window's pitch, and the count of windows when it was found.
InputPitch latest_pitch;

// Posted by each set and by a stop request, for an audio thread waiting
// for the game's answer.
sem_t answer_posted;
bool answer_posted_made = false;

void lock()
{
    if (SDL_mutexP(audio_lock) == -1) {
        std::cerr << "Lock trouble." << std::endl;
        std::exit(1);
    }
}

void unlock()
{
    SDL_mutexV(audio_lock);
}

} // namespace

void use_stream_factory(StreamFactory factory)
{
    stream_factory = std::move(factory);
}

Stream* stream()
{
    return audio;
}

bool working()
{
    return audio_lock != nullptr;
}

namespace {

// Set by the first list_devices, also when it found no server (one that
// hung at start): refresh_devices lists again only a list that came from
// the devices (tests may fill device_names by hand).
bool listed = false;
// Counts the changes of device_names.
uint32_t list_version = 0;

// Reads every device's name through `probe` into `names` (empty), a
// trailing NUL dropped from each; `each` sees every stored name in order.
// Library errors propagate after the names read so far (they stay).
void read_device_names(Stream& probe, std::vector<std::string>& names,
                       const std::function<void(int, const std::string&)>& each)
{
    auto tidy = [&names, &each] {
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string& name = names[i];
            if (!name.empty() && name.back() == '\0') {
                name.erase(name.size() - 1);
            }
            each(int(i + 1), name);
        }
    };
    try {
        probe.list_device_names(names);
    } catch (StreamError&) {
        tidy();
        throw;
    }
    tidy();
}

// A chosen device as the player knows it: its name, and which of the
// devices of that name it is (1 for the first), so that of two equal names
// the one picked stays picked when the list is made again.
struct Choice {
    std::string name; // empty: none
    int occurrence = 1;
};

std::string name_of(int32_t number)
{
    if (number < 1 || std::size_t(number) > device_names.size()) {
        return "";
    }
    return device_names[std::size_t(number - 1)];
}

Choice choice_of(int32_t number)
{
    Choice choice{name_of(number), 0};
    for (int32_t k = 1; k <= number && !choice.name.empty(); ++k) {
        choice.occurrence += device_names[std::size_t(k - 1)] == choice.name;
    }
    return choice;
}

// The device of `choice` in the list of now: the same occurrence of its
// name, else the last device of that name; 0 when none has it.
int32_t number_of(const Choice& choice)
{
    int32_t found = 0;
    int seen = 0;
    for (std::size_t k = 0; k < device_names.size() && seen < choice.occurrence; ++k) {
        if (!choice.name.empty() && device_names[k] == choice.name) {
            found = int32_t(k + 1);
            ++seen;
        }
    }
    return found;
}

// After a new listing: the device that was chosen is chosen again under its
// new number; one that has gone falls back to the default.
void keep_chosen(int32_t& number, const Choice& choice, const char* what)
{
    if (choice.name.empty()) {
        return;
    }
    if (int32_t now = number_of(choice)) {
        number = now;
        return;
    }
    number = 1;
    if (device_names.empty()) {
        return; // the listing's own error line says why
    }
    std::cerr << "velmora: the audio " << what << " device \"" << choice.name << "\" is gone; using \"" << name_of(1)
              << "\" (plug it in again, or pick another on the menu)." << std::endl;
}

// Reads the device list through a new stream object: empty when there is
// no server. Errors are printed unless `quiet`. What "Default" stands for
// goes into `defaults` when given.
std::vector<std::string> read_list(bool quiet, DefaultDevices* defaults = nullptr, bool* answered = nullptr)
{
    std::vector<std::string> names;
    if (answered) {
        *answered = false;
    }
    std::unique_ptr<Stream> probe;
    try {
        probe = make_stream();
    } catch (StreamError& error) {
        if (!quiet) {
            std::cerr << "Error opening audio: " << error.message() << std::endl;
        }
    }
    try {
        if (probe) {
            read_device_names(*probe, names, [](int, const std::string&) {});
            if (defaults) {
                *defaults = probe->default_devices();
            }
            if (answered) {
                *answered = true;
            }
        }
    } catch (StreamError& error) {
        if (!quiet) {
            std::cerr << "Error enumerating device names: " << error.message() << std::endl;
        }
    }
    return names;
}

// Takes `names` as the device list, keeping the chosen devices.
void adopt_list(std::vector<std::string> names)
{
    const Choice input = choice_of(input_device);
    const Choice output = choice_of(output_device);
    device_names = std::move(names);
    ++list_version;
    keep_chosen(input_device, input, "input");
    keep_chosen(output_device, output, "output");
}

} // namespace

void list_devices()
{
    listed = true;
    std::unique_ptr<Stream> probe;
    try {
        probe = make_stream();
    } catch (StreamError& error) {
        std::cerr << "Error opening audio: " << error.message() << std::endl;
        return;
    }
    ++list_version;
    try {
        device_names.clear();
        std::cout << "Audio devices:" << std::endl;
        read_device_names(*probe, device_names, [](int i, const std::string& name) {
            std::cout << " " << i << ":" << name << std::endl;
        });
    } catch (StreamError& error) {
        std::cerr << "Error enumerating device names: " << error.message() << std::endl;
    }
}

void refresh_devices()
{
    if (!listed) {
        return;
    }
    // No server (any more) means no devices.
    adopt_list(read_list(false));
}

std::string input_device_name()
{
    return name_of(input_device);
}

std::string output_device_name()
{
    return name_of(output_device);
}

std::vector<int32_t> device_numbers(const std::string& name)
{
    std::vector<int32_t> numbers;
    for (std::size_t k = 0; k < device_names.size(); ++k) {
        if (device_names[k] == name) {
            numbers.push_back(int32_t(k + 1));
        }
    }
    return numbers;
}

bool choose_input_device(const std::string& name)
{
    int32_t number = number_of(Choice{name, 1});
    if (number) {
        input_device = number;
    }
    return number != 0;
}

void choose_remembered_devices(const std::string& input, const std::string& output)
{
    auto choose = [](const std::string& remembered, int32_t& device, const char* kind) {
        if (remembered.empty()) {
            return;
        }
        if (int32_t found = number_of(Choice{remembered, 1})) {
            device = found;
            return;
        }
        const int32_t fallback = number_of(Choice{"Default", 1});
        device = fallback != 0 ? fallback : 1;
        std::cerr << "velmora: remembered " << kind << " device " << remembered
                  << " is not present; using Default (plug it in, or pick another on the menu)" << std::endl;
    };
    choose(input, input_device, "input");
    choose(output, output_device, "output");
}

bool choose_output_device(const std::string& name)
{
    int32_t number = number_of(Choice{name, 1});
    if (number) {
        output_device = number;
    }
    return number != 0;
}

namespace {

// Loss and recovery. The audio thread says it ended on a tick error; the
// rest is the main thread's (poll).
std::atomic<bool> thread_failed{false};
// The stream died under the game and none runs now: the exchange calls
// hear silence without a word, and poll reopens the wanted devices when
// they are listed again.
bool lost = false;
// The devices of the last init, by name: what a stream that died, or that
// the server moved to another device, goes back to.
Choice wanted_input;
Choice wanted_output;
double next_attempt = 0; // seconds on SDL's clock
// Set while the stream is stopped for a reopen: the thread goes quietly.
bool quiet_stop = false;

double now_seconds()
{
    return double(SDL_GetTicks()) / 1000.0;
}

// Opens and starts the stream on the chosen devices and starts the audio
// thread; false on failure, printed unless `quiet`.
bool open_stream(bool quiet)
{
    audio_broken = false;
    lost = false;
    thread_failed = false;
    alloc_buffers();

    fft_in_count = 0;
    for (int j = 0; j < synth_bins; ++j) {
        synth_amplitudes[j] = 0;
        synth_phases[j] = 0;
        requested_spectrum[j] = 0;
    }
    synth_pos = 0;

    auto fail = [quiet](const char* prefix, const StreamError& error) {
        if (!quiet) {
            std::cerr << prefix << error.message() << std::endl;
        }
        audio_broken = true;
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
        audio->open(output_device, input_device, &buffer_size, number_of_buffers);
    } catch (StreamError& error) {
        return fail("Error opening stream: ", error);
    }
    try {
        audio->start();
    } catch (StreamError& error) {
        return fail("Error starting stream: ", error);
    }

    clear_accumulator();
    windows_counted = 0;
    windows_taken = 0;
    windows_answered = 0;
    latest_pitch = InputPitch{};
    audio_lock = SDL_CreateMutex();
    thread_die = false;
    if (!answer_posted_made) {
        sem_init(&answer_posted, 0, 0);
        answer_posted_made = true;
    }
    if (use_audio_thread) {
        audio_thread = SDL_CreateThread(thread_main, nullptr);
    }
    return true;
}

// Stops and joins the audio thread and closes the stream, saying each step
// (deinit), or without a word (a reopen).
void stop_stream(bool quiet)
{
    if (audio_lock) {
        lock();
        thread_die = true;
        quiet_stop = quiet;
        // Said before the thread can answer it.
        if (!quiet) {
            std::cout << "Waiting for thread to die." << std::endl;
        }
        unlock();
        sem_post(&answer_posted);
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
        quiet_stop = false;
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
    thread_failed = false;
}

void stop_quietly()
{
    stop_stream(true);
}

// Whether the wanted devices are listed now.
bool wanted_listed()
{
    return number_of(wanted_input) != 0 && number_of(wanted_output) != 0;
}

// Opens the wanted devices again, quietly but for one line when it worked.
void reopen()
{
    stop_quietly();
    input_device = number_of(wanted_input);
    output_device = number_of(wanted_output);
    if (open_stream(true)) {
        std::cerr << "velmora: audio reopened: input \"" << wanted_input.name << "\", output \"" << wanted_output.name
                  << "\"." << std::endl;
        return;
    }
    lost = true;
    audio_broken = true;
    next_attempt = now_seconds() + 1.0;
}

// The device lists a watcher thread reads, twice a second.
struct Watcher {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool fresh = false;
    std::vector<std::string> names;
    DefaultDevices defaults;
    // Listings in a row that got no answer from the server.
    int unanswered = 0;

    ~Watcher() { halt(); }
    void halt()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }
};
Watcher watcher;
constexpr int unanswered_listings = 3;

void watch()
{
    std::unique_lock<std::mutex> guard(watcher.lock);
    while (!watcher.stop) {
        guard.unlock();
        DefaultDevices defaults;
        bool answered = false;
        std::vector<std::string> names = read_list(true, &defaults, &answered);
        guard.lock();
        // A server busy with a long list, or with our own reopening, may
        // miss one deadline: the devices are gone only once it has not
        // answered for a while.
        watcher.unanswered = answered ? 0 : watcher.unanswered + 1;
        if (answered || watcher.unanswered >= unanswered_listings) {
            watcher.names = std::move(names);
            watcher.defaults = defaults;
            watcher.fresh = true;
        }
        watcher.wake.wait_for(guard, std::chrono::milliseconds(500), [] { return watcher.stop; });
    }
}

// What "Default" stood for at the watcher's last listing.
DefaultDevices watched_defaults;

// The watcher's latest list, when it differs from ours; false when the
// watcher has listed nothing new.
bool take_watched_list()
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> guard(watcher.lock);
        if (!watcher.fresh) {
            return false;
        }
        watcher.fresh = false;
        names = watcher.names;
        watched_defaults = watcher.defaults;
    }
    if (names != device_names) {
        adopt_list(std::move(names));
    }
    return true;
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

} // namespace

void init()
{
    if (audio_thread || audio_lock || lost) {
        deinit();
    }
    ASSERT(!audio_thread);
    wanted_input = choice_of(input_device);
    wanted_output = choice_of(output_device);
    open_stream(false);
}

void deinit()
{
    std::cout << "Deinit-ing sound." << std::endl;
    lost = false;
    if (!audio_lock) {
        return;
    }
    stop_stream(false);
}

void watch_devices()
{
    if (!watcher.thread.joinable()) {
        watcher.stop = false;
        watcher.thread = std::thread(watch);
    }
}

void stop_watching_devices()
{
    watcher.halt();
}

uint32_t device_list_version()
{
    return list_version;
}

bool lost_devices()
{
    return lost;
}

void poll()
{
    const bool listed_anew = take_watched_list();
    if (thread_failed && audio_thread) {
        // The thread has said why ("Ticking stream: ..."); the game hears
        // silence until the devices are back.
        stop_quietly();
        lost = true;
        audio_broken = true;
        next_attempt = now_seconds();
    }
    if (lost) {
        if (now_seconds() >= next_attempt && wanted_listed()) {
            reopen();
        }
        return;
    }
    // The server moved the stream off a device that went away (the
    // numbers fell back): back to it once it is listed again. And a stream
    // on "Default" follows the system's default.
    if (listed_anew && audio_lock && !wanted_input.name.empty() && wanted_listed() &&
        (input_device != number_of(wanted_input) || output_device != number_of(wanted_output) ||
         default_moved())) {
        reopen();
    }
}

void alloc_buffers()
{
    if (fft_in) {
        return;
    }
    // Wisdom from an earlier run turns the measuring below into a look-up.
    load_wisdom(wisdom_file);
    fft_in = static_cast<float*>(fftwf_malloc(sizeof(float) * fft_input_size));
    fft_out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * fft_output_size));
    forward_plan = plan_analysis(fft_in, fft_out, fft_plan_flags);
    synth_spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * synth_bins));
    synth_out = static_cast<float*>(fftwf_malloc(sizeof(float) * synth_size));
    inverse_plan = plan_synthesis(synth_spectrum, synth_out, fft_plan_flags);
    pitch_estimator = new Pitch::Estimator();
    save_wisdom(wisdom_file);
    // Measuring scribbles on the arrays; the first block plays synth_out as is.
    for (int n = 0; n < synth_size; ++n) {
        synth_out[n] = 0;
    }
}

void clear_synthesis()
{
    ASSERT(!audio_thread);
    alloc_buffers();
    for (int n = 0; n < synth_size; ++n) {
        synth_out[n] = 0;
    }
    for (int k = 0; k < fade_size; ++k) {
        fade_tail[k] = 0;
    }
}

void clear_accumulator()
{
    for (int k = 0; k < fft_output_size; ++k) {
        accumulated_power[k] = 0;
    }
    accumulated_count = 0;
}

void write_output(float* buffer, int frames)
{
    int i = 0;
    while (i < frames) {
        if (synth_pos >= uint32_t(block_size)) {
            synthesise_block(inverse_plan, synth_spectrum, synth_out, synth_amplitudes, synth_phases,
                             fade_tail);
            lock();
            add_requested(synth_amplitudes, requested_spectrum);
            unlock();
            synth_pos = 0;
        }
        i += play_samples(buffer + i, frames - i, synth_out, &synth_pos);
    }
}

void read_input(const float* buffer, int frames)
{
    ASSERT(fft_in);
    int i = 0;
    while (i < frames) {
        if (fft_in_count == uint32_t(fft_input_size)) {
            fftwf_execute(forward_plan);
            const Pitch::Estimate pitch = pitch_estimator->from_spectrum(fft_out);
            lock();
            add_window_power(fft_out, accumulated_power);
            accumulated_count += 1;
            windows_counted += 1;
            latest_pitch = InputPitch{pitch.hz, pitch.periodicity, pitch.level_dbfs, windows_counted};
            unlock();
            fft_in_count = 0;
        }
        while (i < frames && fft_in_count < uint32_t(fft_input_size)) {
            fft_in[fft_in_count] = buffer[i];
            ++fft_in_count;
            ++i;
        }
    }
}

// The game answers each new window within about a frame (a grab, then a
// set), and the next output samples the requested spectrum as it is when
// written: written at once, it would carry the answer to the window before
// and this answer would wait a whole buffer. So while the game is
// answering the windows as they come, the thread waits for the answer to
// the newest one, as long as the stream can spare the time.
void wait_for_answer()
{
    const double until = monotonic_seconds() + audio->output_spare();
    while (sem_trywait(&answer_posted) == 0) {
        // sets of earlier frames
    }
    for (;;) {
        lock();
        const uint32_t behind = windows_counted - windows_answered;
        const bool answering = windows_answered != 0 && behind <= 2;
        const bool stop = thread_die;
        unlock();
        const double now = monotonic_seconds();
        if (stop || !answering || behind == 0 || now >= until) {
            return;
        }
        wait_until(answer_posted, until);
    }
}

bool run_pass()
{
    ASSERT(audio);
    float* buffer = audio->buffer();
    ASSERT(buffer);
    write_output(buffer, audio->output_frames(buffer_size));

    try {
        audio->tick();
    } catch (StreamError& error) {
        std::cerr << "Ticking stream: " << error.message() << std::endl;
        return false;
    }

    ASSERT(fft_in);
    buffer = audio->buffer();
    ASSERT(buffer);
    read_input(buffer, buffer_size);
    wait_for_answer();
    return true;
}

int thread_main(void*)
{
    for (;;) {
        if (!run_pass()) {
            thread_failed = true;
            return 1;
        }
        lock();
        if (thread_die) {
            if (!quiet_stop) {
                std::cout << "Got thread die signal" << std::endl;
            }
            unlock();
            return 0;
        }
        unlock();
    }
}

InputPitch input_pitch()
{
    if (lost || !audio_lock) {
        return InputPitch{};
    }
    lock();
    const InputPitch pitch = latest_pitch;
    unlock();
    return pitch;
}

int32_t grab_input_spectrum(float* out)
{
    if (lost) {
        std::fill(out, out + fft_output_size, 0.0f);
        return 1;
    }
    if (!audio_lock) {
        std::cout << "Trying to grab buffer without working audio." << std::endl;
        for (int k = 0; k < fft_output_size; ++k) {
            out[k] = 0;
        }
        return 1;
    }
    lock();
    int32_t n = accumulated_count;
    windows_taken = windows_counted;
    if (n != 0) {
        for (int k = 0; k < fft_output_size; ++k) {
            out[k] = accumulated_power[k];
        }
    }
    clear_accumulator();
    unlock();
    return n;
}

void set_output_spectrum(const float* in)
{
    if (lost) {
        return;
    }
    if (!audio_lock) {
        std::cout << "Trying to set buffer without working audio." << std::endl;
        return;
    }
    lock();
    std::copy(in, in + synth_bins, requested_spectrum);
    windows_answered = windows_taken;
    unlock();
    sem_post(&answer_posted);
}

} // namespace Sound
