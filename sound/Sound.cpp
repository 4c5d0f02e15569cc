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
#include <optional>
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

// The device of `choice` in `names` (the list of now when not given): the
// same occurrence of its name, else the last device of that name; 0 when
// none has it.
int32_t number_of(const Choice& choice, const std::vector<std::string>& names = device_names)
{
    int32_t found = 0;
    int seen = 0;
    for (std::size_t k = 0; k < names.size() && seen < choice.occurrence; ++k) {
        if (!choice.name.empty() && names[k] == choice.name) {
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

// The chosen devices as the last list that had any named them: a listing
// that found no server (or none answering in time) empties the list, and
// the choices come back with the devices.
Choice kept_input;
Choice kept_output;

// Takes `names` as the device list, keeping the chosen devices.
void adopt_list(std::vector<std::string> names)
{
    if (!device_names.empty()) {
        kept_input = choice_of(input_device);
        kept_output = choice_of(output_device);
    }
    const Choice input = kept_input;
    const Choice output = kept_output;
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

// The stream as the game's thread sees it. Only that thread changes it.
//  closed:  none open (before the first init, after deinit, or an init that
//           failed: audio_broken says which);
//  running: open, with its audio thread: the exchange calls work;
//  moving:  the device worker is opening the chosen devices again (they came
//           back, or "Default" moved): the game hears silence meanwhile;
//  lost:    the stream died under the game, or opening it again failed: the
//           game hears silence, audio_broken is set, and the worker tries
//           again once the devices are listed.
// While the worker has a job (moving, and lost with a job out) the stream's
// objects are the worker's: the game's thread does not touch them.
enum class StreamState { closed, running, moving, lost };
StreamState stream_state = StreamState::closed;

// The audio thread says it ended on a tick error.
std::atomic<bool> thread_failed{false};
// Set while the stream is stopped for a reopen: the thread goes quietly.
bool quiet_stop = false;
// The devices of the last init, by name: what a stream that died, or that
// the server moved to another device, goes back to.
Choice wanted_input;
Choice wanted_output;
// Failed attempts to open them again since the stream was lost, and when
// the next may be made (monotonic seconds): 1, 2, 4 ... 30 s apart.
int failed_attempts = 0;
double next_attempt = 0;
constexpr double longest_pause = 30.0;

// Opens and starts the stream on devices `output` and `input` and starts
// the audio thread; false on failure, printed unless `quiet`, and the
// library's message in `failure`.
bool open_stream(int32_t output, int32_t input, bool quiet, std::string* failure = nullptr)
{
    audio_broken = false;
    thread_failed = false;
    alloc_buffers();

    fft_in_count = 0;
    for (int j = 0; j < synth_bins; ++j) {
        synth_amplitudes[j] = 0;
        synth_phases[j] = 0;
        requested_spectrum[j] = 0;
    }
    synth_pos = 0;

    auto fail = [quiet, failure](const char* prefix, const StreamError& error) {
        if (!quiet) {
            std::cerr << prefix << error.message() << std::endl;
        }
        if (failure) {
            *failure = error.message();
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
        audio->open(output, input, &buffer_size, number_of_buffers);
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

// Whether the wanted devices are listed now.
bool wanted_listed()
{
    return number_of(wanted_input) != 0 && number_of(wanted_output) != 0;
}

// What the device worker was asked to do: stop the stream that runs (if
// any) and open these devices again, when its latest list names them.
struct Job {
    Choice input;
    Choice output;
};

struct Outcome {
    bool attempted = false; // the devices were listed and opening was tried
    bool opened = false;
    std::string failure;    // why opening failed
};

// The device worker: a thread that lists the devices twice a second and
// does the jobs the game's thread hands it, so that nothing the game's
// frame does waits on the sound server.
struct Worker {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    std::atomic<bool> stop{false};
    bool fresh = false;
    std::vector<std::string> names;
    DefaultDevices defaults;
    // Listings in a row that got no answer from the server.
    int unanswered = 0;
    std::optional<Job> job;
    std::optional<Outcome> outcome;
    // The game took the stream back (a pick, or the end): a job not yet
    // opening stops the old stream only.
    bool superseded = false;

    ~Worker() { halt(); }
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
Worker worker;
constexpr int unanswered_listings = 3;
constexpr double listing_interval = 0.5;

void list_for_worker(std::unique_lock<std::mutex>& guard)
{
    guard.unlock();
    DefaultDevices defaults;
    bool answered = false;
    std::vector<std::string> names = read_list(true, &defaults, &answered);
    guard.lock();
    // A server busy with a long list, or with our own reopening, may
    // miss one deadline: the devices are gone only once it has not
    // answered for a while.
    worker.unanswered = answered ? 0 : worker.unanswered + 1;
    if (answered || worker.unanswered >= unanswered_listings) {
        worker.names = std::move(names);
        worker.defaults = defaults;
        worker.fresh = true;
    }
}

void do_job(std::unique_lock<std::mutex>& guard)
{
    const Job job = *worker.job;
    guard.unlock();
    stop_stream(true);
    guard.lock();
    Outcome outcome;
    const int32_t input = number_of(job.input, worker.names);
    const int32_t output = number_of(job.output, worker.names);
    if (!worker.superseded && !worker.stop && input != 0 && output != 0) {
        guard.unlock();
        outcome.attempted = true;
        outcome.opened = open_stream(output, input, true, &outcome.failure);
        guard.lock();
    }
    worker.job.reset();
    worker.outcome = outcome;
    worker.done.notify_all();
}

void work(const std::atomic<bool>* stop)
{
    make_background_thread(stop);
    std::unique_lock<std::mutex> guard(worker.lock);
    double next_listing = 0;
    while (!worker.stop) {
        if (worker.job) {
            do_job(guard);
            continue;
        }
        if (monotonic_seconds() >= next_listing) {
            list_for_worker(guard);
            next_listing = monotonic_seconds() + listing_interval;
            continue;
        }
        worker.wake.wait_for(guard, std::chrono::duration<double>(next_listing - monotonic_seconds()),
                             [] { return worker.stop || worker.job.has_value(); });
    }
    make_background_thread(nullptr);
}

bool worker_running()
{
    return worker.thread.joinable();
}

// What "Default" stood for at the worker's last listing.
DefaultDevices watched_defaults;

// The worker's latest list, when it differs from ours; false when the
// worker has listed nothing new.
bool take_watched_list()
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> guard(worker.lock);
        if (!worker.fresh) {
            return false;
        }
        worker.fresh = false;
        names = worker.names;
        watched_defaults = worker.defaults;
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

// Hands the stream to the worker, to stop it and open the wanted devices.
void hand_to_worker(StreamState state)
{
    stream_state = state;
    std::lock_guard<std::mutex> guard(worker.lock);
    worker.superseded = false;
    worker.outcome.reset();
    worker.job = Job{wanted_input, wanted_output};
    worker.wake.notify_all();
}

bool job_out()
{
    return stream_state == StreamState::moving ||
           (stream_state == StreamState::lost && [] {
               std::lock_guard<std::mutex> guard(worker.lock);
               return worker.job.has_value() || worker.outcome.has_value();
           }());
}

// Takes the worker's outcome into the game's view of the stream, saying how
// it went unless `quiet`.
void take_outcome(const Outcome& outcome, bool quiet)
{
    if (outcome.opened) {
        stream_state = StreamState::running;
        audio_broken = false;
        failed_attempts = 0;
        input_device = number_of(wanted_input) ? number_of(wanted_input) : input_device;
        output_device = number_of(wanted_output) ? number_of(wanted_output) : output_device;
        if (!quiet) {
            std::cout << "Audio reopened: input \"" << wanted_input.name << "\", output \"" << wanted_output.name
                      << "\"." << std::endl;
        }
        return;
    }
    stream_state = StreamState::lost;
    audio_broken = true;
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

// The worker's outcome, if it has one.
std::optional<Outcome> worker_outcome()
{
    std::lock_guard<std::mutex> guard(worker.lock);
    std::optional<Outcome> outcome;
    outcome.swap(worker.outcome);
    return outcome;
}

// The game takes the stream back: a job the worker is doing is finished
// (without opening, when it has not begun to) and its outcome taken quietly.
void take_stream_back()
{
    std::unique_lock<std::mutex> guard(worker.lock);
    if (worker.job) {
        worker.superseded = true;
        worker.done.wait(guard, [] { return !worker.job.has_value(); });
    }
    std::optional<Outcome> outcome;
    outcome.swap(worker.outcome);
    guard.unlock();
    if (outcome) {
        take_outcome(*outcome, true);
    }
}

} // namespace

void init()
{
    take_stream_back();
    if (audio_thread || audio_lock || stream_state == StreamState::lost) {
        deinit();
    }
    ASSERT(!audio_thread);
    wanted_input = choice_of(input_device);
    wanted_output = choice_of(output_device);
    failed_attempts = 0;
    stream_state = open_stream(output_device, input_device, false) ? StreamState::running : StreamState::closed;
}

void deinit()
{
    take_stream_back();
    std::cout << "Deinit-ing sound." << std::endl;
    if (stream_state == StreamState::lost) {
        stream_state = StreamState::closed;
    }
    if (!audio_lock) {
        return;
    }
    stop_stream(false);
    stream_state = StreamState::closed;
}

void watch_devices()
{
    if (!worker.thread.joinable()) {
        worker.stop = false;
        worker.fresh = false;
        worker.thread = std::thread(work, &worker.stop);
    }
}

void stop_watching_devices()
{
    worker.halt();
}

bool working()
{
    return stream_state == StreamState::running && audio_lock != nullptr;
}

uint32_t device_list_version()
{
    return list_version;
}

bool lost_devices()
{
    return stream_state == StreamState::lost;
}

void poll()
{
    if (!worker_running()) {
        return;
    }
    const bool listed_anew = take_watched_list();
    if (std::optional<Outcome> outcome = worker_outcome()) {
        take_outcome(*outcome, false);
    }
    if (job_out()) {
        return;
    }
    if (stream_state == StreamState::running && thread_failed) {
        // The thread has said why ("Ticking stream: ..."); the game hears
        // silence until the devices are back.
        audio_broken = true;
        failed_attempts = 0;
        hand_to_worker(StreamState::lost);
        return;
    }
    if (stream_state == StreamState::lost) {
        if (monotonic_seconds() >= next_attempt && wanted_listed()) {
            hand_to_worker(StreamState::lost);
        }
        return;
    }
    // The server moved the stream off a device that went away (the
    // numbers fell back): back to it once it is listed again. And a stream
    // on "Default" follows the system's default.
    if (listed_anew && stream_state == StreamState::running && !wanted_input.name.empty() && wanted_listed() &&
        (input_device != number_of(wanted_input) || output_device != number_of(wanted_output) ||
         default_moved())) {
        hand_to_worker(StreamState::moving);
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
    if (stream_state != StreamState::running || !audio_lock) {
        return InputPitch{};
    }
    lock();
    const InputPitch pitch = latest_pitch;
    unlock();
    return pitch;
}

int32_t grab_input_spectrum(float* out)
{
    if (stream_state == StreamState::moving || stream_state == StreamState::lost) {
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
    if (stream_state == StreamState::moving || stream_state == StreamState::lost) {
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
