// SPDX-License-Identifier: GPL-3.0-or-later
// The audio thread's pass (output, tick, input) and the exchange with the
// game: the summed input spectrum it grabs, the output spectrum it sets.
#include "sound/SoundInternal.h"

#include "base/Assert.h"
#include "sound/Dsp.h"
#include "sound/Pitch.h"
#include "sound/Wisdom.h"
#include "sound/rtaudio/ServerCall.h"

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>

namespace Sound {

unsigned fft_plan_flags = 0;

using namespace internal;

namespace {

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
// Output frames at the start of the stream buffer that went to the stream
// ahead of the next tick (Stream::play_early).
int early_frames = 0;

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

// Passes whose output went out before the game's answer to the newest
// window came, because the stream could not wait for it any longer.
std::atomic<std::uint64_t> answers_missed{0};

// Posted by each set and by a stop request, for an audio thread waiting
// for the game's answer.
sem_t answer_posted;
bool answer_posted_made = false;

// While the watcher stops or opens the stream, and until the game takes it
// back, the game hears silence, and the exchange calls neither wait nor
// complain.
bool silent()
{
    const StreamState state = current_state;
    return state == StreamState::moving || state == StreamState::reopened || state == StreamState::lost;
}

} // namespace

namespace internal {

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

void reset_pass()
{
    alloc_buffers();
    fft_in_count = 0;
    for (int j = 0; j < synth_bins; ++j) {
        synth_amplitudes[j] = 0;
        synth_phases[j] = 0;
        requested_spectrum[j] = 0;
    }
    synth_pos = 0;
    early_frames = 0;
    clear_accumulator();
    windows_counted = 0;
    windows_taken = 0;
    windows_answered = 0;
    latest_pitch = InputPitch{};
    thread_die = false;
    if (!answer_posted_made) {
        sem_init(&answer_posted, 0, 0);
        answer_posted_made = true;
    }
}

void ask_audio_thread_to_stop(bool quiet)
{
    lock();
    thread_die = true;
    // Said before the thread can answer it.
    if (!quiet) {
        std::cout << "Waiting for thread to die." << std::endl;
    }
    unlock();
    sem_post(&answer_posted);
}

} // namespace internal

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
// set), and the next block boundary written takes the requested spectrum
// as it is then: written at once, it would carry the answer to the window
// before and this answer would wait a whole block. So while the game is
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
            if (!stop && answering && behind != 0) {
                answers_missed.fetch_add(1, std::memory_order_relaxed);
            }
            return;
        }
        wait_until(answer_posted, until);
    }
}

// Only a block's start takes the requested spectrum: the samples before the
// next one are the same whatever the game answers. Handed to the stream
// before the wait, they keep its queue longer above the mark, so the wait
// for the answer can last longer by as much.
void play_early(float* buffer)
{
    const int before_boundary = synth_pos < uint32_t(block_size) ? block_size - int(synth_pos) : 0;
    early_frames = std::min(before_boundary, buffer_size);
    write_output(buffer, early_frames);
    audio->play_early(early_frames);
}

std::uint64_t late_answers()
{
    return answers_missed.load(std::memory_order_relaxed);
}

bool run_pass()
{
    ASSERT(audio);
    float* buffer = audio->buffer();
    ASSERT(buffer);
    const int frames = audio->output_frames(buffer_size);
    write_output(buffer + early_frames, std::max(frames - early_frames, 0));
    early_frames = 0;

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
    play_early(buffer);
    wait_for_answer();
    return true;
}

int thread_main(void*)
{
    for (;;) {
        if (!run_pass()) {
            StreamState state = current_state;
            while ((state == StreamState::running || state == StreamState::reopened) &&
                   !current_state.compare_exchange_weak(state, StreamState::failed)) {
            }
            return 1;
        }
        lock();
        if (thread_die) {
            // A stream the watcher stops for a reopen goes without a word.
            const StreamState state = current_state;
            if (state != StreamState::moving && state != StreamState::lost) {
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
    const StreamState state = current_state;
    if ((state != StreamState::running && state != StreamState::failed) || !audio_lock) {
        return InputPitch{};
    }
    lock();
    const InputPitch pitch = latest_pitch;
    unlock();
    return pitch;
}

int32_t grab_input_spectrum(float* out)
{
    if (silent()) {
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
    if (silent()) {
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
