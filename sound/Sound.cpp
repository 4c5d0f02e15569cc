#include "sound/Sound.h"

#include "base/Assert.h"
#include "sound/Dsp.h"
#include "sound/RtAudioStream.h"
#include "sound/Wisdom.h"

#include <SDL/SDL.h>
#include <SDL/SDL_mutex.h>
#include <SDL/SDL_thread.h>

#include <cstdlib>
#include <functional>
#include <iostream>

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

int32_t number_of(const std::string& name)
{
    for (std::size_t k = 0; k < device_names.size(); ++k) {
        if (device_names[k] == name) {
            return int32_t(k + 1);
        }
    }
    return 0;
}

std::string name_of(int32_t number)
{
    if (number < 1 || std::size_t(number) > device_names.size()) {
        return "";
    }
    return device_names[std::size_t(number - 1)];
}

// After a new listing: the device that was chosen under `name` is chosen
// again under its new number; one that has gone falls back to the default.
void keep_chosen(int32_t& number, const std::string& name, const char* what)
{
    if (name.empty()) {
        return;
    }
    if (int32_t now = number_of(name)) {
        number = now;
        return;
    }
    number = 1;
    if (device_names.empty()) {
        return; // the listing's own error line says why
    }
    std::cerr << "The audio " << what << " device \"" << name << "\" is gone; using \""
              << name_of(1) << "\"." << std::endl;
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
    const std::string input_name = input_device_name();
    const std::string output_name = output_device_name();
    // No server (any more) means no devices.
    std::vector<std::string> names;
    std::unique_ptr<Stream> probe;
    try {
        probe = make_stream();
    } catch (StreamError& error) {
        std::cerr << "Error opening audio: " << error.message() << std::endl;
    }
    try {
        if (probe) {
            read_device_names(*probe, names, [](int, const std::string&) {});
        }
    } catch (StreamError& error) {
        std::cerr << "Error enumerating device names: " << error.message() << std::endl;
    }
    probe.reset();
    device_names = std::move(names);
    keep_chosen(input_device, input_name, "input");
    keep_chosen(output_device, output_name, "output");
}

std::string input_device_name()
{
    return name_of(input_device);
}

std::string output_device_name()
{
    return name_of(output_device);
}

bool choose_input_device(const std::string& name)
{
    int32_t number = number_of(name);
    if (number) {
        input_device = number;
    }
    return number != 0;
}

bool choose_output_device(const std::string& name)
{
    int32_t number = number_of(name);
    if (number) {
        output_device = number;
    }
    return number != 0;
}

void init()
{
    if (audio_thread || audio_lock) {
        deinit();
    }
    ASSERT(!audio_thread);

    audio_broken = false;
    alloc_buffers();

    fft_in_count = 0;
    for (int j = 0; j < synth_bins; ++j) {
        synth_amplitudes[j] = 0;
        synth_phases[j] = 0;
        requested_spectrum[j] = 0;
    }
    synth_pos = 0;

    std::unique_ptr<Stream> created;
    try {
        created = make_stream();
    } catch (StreamError& error) {
        std::cerr << "Error opening audio: " << error.message() << std::endl;
        audio_broken = true;
        return;
    }
    audio = created.release();
    try {
        audio->open(output_device, input_device, &buffer_size, number_of_buffers);
    } catch (StreamError& error) {
        std::cerr << "Error opening stream: " << error.message() << std::endl;
        audio_broken = true;
        delete audio;
        audio = nullptr;
        return;
    }
    try {
        audio->start();
    } catch (StreamError& error) {
        std::cerr << "Error starting stream: " << error.message() << std::endl;
        audio_broken = true;
        delete audio;
        audio = nullptr;
        return;
    }

    clear_accumulator();
    audio_lock = SDL_CreateMutex();
    thread_die = false;
    if (use_audio_thread) {
        audio_thread = SDL_CreateThread(thread_main, nullptr);
    }
}

void deinit()
{
    std::cout << "Deinit-ing sound." << std::endl;
    if (!audio_lock) {
        return;
    }
    lock();
    thread_die = true;
    unlock();
    // A device that delivers nothing would keep the thread waiting.
    audio->interrupt();

    std::cout << "Waiting for thread to die." << std::endl;
    if (audio_thread) {
        SDL_WaitThread(audio_thread, nullptr);
        audio_thread = nullptr;
    }
    SDL_DestroyMutex(audio_lock);
    audio_lock = nullptr;

    std::cout << "Closing audio device." << std::endl;
    try {
        audio->abort();
        audio->close();
    } catch (StreamError& error) {
        std::cerr << "Error stopping stream: " << error.message() << std::endl;
    }
    delete audio;
    audio = nullptr;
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
            lock();
            add_window_power(fft_out, accumulated_power);
            accumulated_count += 1;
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
    return true;
}

int thread_main(void*)
{
    for (;;) {
        if (!run_pass()) {
            return 1;
        }
        lock();
        if (thread_die) {
            std::cout << "Got thread die signal" << std::endl;
            unlock();
            return 0;
        }
        unlock();
    }
}

int32_t grab_input_spectrum(float* out)
{
    if (!audio_lock) {
        std::cout << "Trying to grab buffer without working audio." << std::endl;
        for (int k = 0; k < fft_output_size; ++k) {
            out[k] = 0;
        }
        return 1;
    }
    lock();
    int32_t n = accumulated_count;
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
    if (!audio_lock) {
        std::cout << "Trying to set buffer without working audio." << std::endl;
        return;
    }
    lock();
    std::copy(in, in + synth_bins, requested_spectrum);
    unlock();
}

} // namespace Sound
