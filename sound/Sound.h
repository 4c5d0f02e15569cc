// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sound module: device list and choice, the duplex stream, and the audio
// thread that sums the input power spectrum and resynthesises the requested
// output spectrum. All functions are called from the main thread unless
// their comment says otherwise.

#include "sound/SpectrumSizes.h"
#include "sound/Stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Sound {

// Samples played from each synthesised block: 0.05 s.
constexpr int block_size = 2205;
// Samples of cross-fade at the start of each block.
constexpr int fade_size = 100;
// First sample of synth_out that is played: the middle half of the period.
constexpr int play_start = 1102;
constexpr int number_of_buffers = 4;

// What the screens say under their warning when no device is listed at all.
constexpr const char* no_devices_text = "No audio devices found: is a sound server running?";

// Device names; element k names device number k + 1. Entry 1 is "Default"
// (the system's default microphone and speakers), the devices the audio
// library lists follow as 2, 3, ...; empty when the library lists none.
extern std::vector<std::string> device_names;
// Device numbers used for capture and playback (1..device_names.size()).
extern int32_t input_device;
extern int32_t output_device;
// Where the stream stands:
//  broken:  no stream: none opened yet, the last init failed to create the
//           audio object or to open or start the stream, or deinit closed a
//           lost one;
//  closed:  no stream: deinit closed a working one;
//  running: open, with its audio thread: the exchange calls work;
//  failed:  the audio thread ended on a tick error ("Ticking stream: ...");
//           the exchange calls find nothing new until poll hands the stream
//           to the device watcher;
//  moving:  the watcher is opening the chosen devices again (they came back,
//           or "Default" moved): the game hears silence meanwhile;
//  reopened: the watcher has opened them, and the next poll takes the
//           stream back as running ("Audio reopened: ...");
//  lost:    the stream died, or opening it again failed: the game hears
//           silence, and the watcher tries again once the devices are listed.
enum class StreamState : std::uint8_t { broken, closed, running, failed, moving, reopened, lost };
StreamState stream_state();
// True while the stream is broken or lost, as the menu asks; starts true.
// Read from stream_state(); setting it (a test laying out a screen) makes
// the state broken, or closed, whatever runs.
struct AudioBroken {
    operator bool() const;
    AudioBroken& operator=(bool broken);
};
extern AudioBroken audio_broken;
// Stream buffer length in frames; the stream may change it when opening and
// the new value is kept for later openings. Starts at 2048.
extern int32_t buffer_size;

// Prints "Audio devices:" and one line per device, and rebuilds device_names.
void list_devices();
// Lists the devices again, quietly, so that devices plugged in or removed
// since show up (and all of them once a server that did not answer the
// first listing is back); does nothing before the first list_devices. The chosen
// input and output devices stay chosen by name when their numbers move; one
// that has gone falls back to device 1 ("Default") with one line on the
// error stream. A failed listing (no server) prints its one line and leaves
// the list empty. Does not reopen the stream.
void refresh_devices();
// Every device number listed under exactly `name`, in order.
std::vector<int32_t> device_numbers(const std::string& name);
// Names of the chosen devices; empty when the number is not in the list.
std::string input_device_name();
std::string output_device_name();
// Chooses the device called exactly `name` for capture or playback; false,
// and nothing changes, when no listed device has that name. The stream is
// not reopened: call init for that.
bool choose_input_device(const std::string& name);
bool choose_output_device(const std::string& name);
// Chooses remembered devices by name (the first of equal names); an empty
// name changes nothing, and one that is not listed falls back to "Default"
// (else device 1) with one line on the error stream.
void choose_remembered_devices(const std::string& input, const std::string& output);
// Tears down a running stream, then opens and starts the stream on
// output_device and input_device and starts the audio thread. Failures are
// printed and leave the stream broken.
void init();
// Stops and joins the audio thread and closes the stream. Safe in any state.
void deinit();

// --- Devices that come and go ---------------------------------------
//
// Started by the game, a watcher thread lists the devices twice a second
// and does all the waiting on the sound server that devices coming and going
// need; poll, called once a frame, only takes what it found and hands it
// work, and never waits. It takes a changed list (keeping the chosen
// devices, as refresh_devices does) and looks after the stream: one that
// died under the game (its audio thread ended on a tick error) is stopped
// by the watcher, the game hears silence and the stream is lost while none
// runs, and the devices of the last init are opened again, by name, once
// they are listed ("Audio reopened: ..." on the standard output when that
// worked; when they are listed but do not open, one line on the error
// stream and new tries after 1, 2, 4 ... up to 30 s). A stream the server
// moved off a device that went away goes back to it the same way, and one
// on "Default" follows the system's default when it moves; meanwhile the
// game hears silence without a word. A pick (init) or deinit waits for the
// watcher's work in hand and takes the stream back. Nothing here runs
// unless the game calls it.
void watch_devices();
// Stops the watcher at once, giving up a listing in progress; call before
// the stream factory changes, and at exit.
void stop_watching_devices();
void poll();
// Changes with every new device list, so that a screen showing it knows
// to lay it out again.
uint32_t device_list_version();
// True while a stream that died (or failed to open again) waits for its
// devices.
bool lost_devices();

// Copies the summed power spectrum (fft_output_size raw sums of squared
// magnitudes) into `out` and clears it; returns the number of windows summed
// (0 leaves `out` untouched). Without working audio: zeros, returns 1.
int32_t grab_input_spectrum(float* out);
// The sung pitch of the newest analysis window (sound/Pitch.h), found by
// the audio thread from the window the crystals hear. Reading it takes
// nothing away: every screen may look once a frame. A new window changes
// `window`; hz is 0 while no voice is heard, and without working audio.
struct InputPitch {
    float hz = 0.0f;
    float periodicity = 0.0f;   // 1 for a perfectly repeating sound
    float level_dbfs = -200.0f; // the window's RMS below 5.5 kHz
    uint32_t window = 0;        // windows since the stream opened; 0: none yet
};
InputPitch input_pitch();
// Sets the requested output spectrum, synth_bins amplitudes, one per 10 Hz.
void set_output_spectrum(const float* in);

// Allocates the transform buffers and plans once; later calls do nothing.
void alloc_buffers();
// Zeroes the accumulated power spectrum and its window count.
void clear_accumulator();
// The audio thread's body: output, tick, input, stop check, until stopped
// (returns 0) or the tick fails (prints "Ticking stream: ...", returns 1).
int thread_main(void* unused);

// --- Seams for tests and headless tools -------------------------------

// Makes later list_devices/init open their stream through `factory` (for
// example MemoryStream::factory) instead of the sound card. An empty
// factory goes back to RtAudio.
void use_stream_factory(StreamFactory factory);
// When false, init opens and starts the stream and the lock but starts no
// audio thread; the caller then drives run_pass() itself, synchronously.
// Default true.
extern bool use_audio_thread;
// One pass of the audio thread's loop over the open stream: write_output
// into the stream buffer, tick, read_input from it; then hand the output up
// to the next block boundary to the stream early (Stream::play_early), and
// wait for the game's answer as long as the stream can spare. Returns false
// after a tick error (already printed as "Ticking stream: ..."). Only valid
// after a successful init with use_audio_thread false, or from the audio
// thread.
bool run_pass();
// Step 1 of a pass: fills `buffer` with `frames` synthesised samples,
// synthesising new blocks as needed. Audio-thread state: call only where
// the audio thread would (see run_pass).
void write_output(float* buffer, int frames);
// Step 3 of a pass: feeds `frames` captured samples into the analysis
// windows, adding each full window's power to the accumulator.
void read_input(const float* buffer, int frames);
// The open stream, or null when none is open.
Stream* stream();
// Passes of the audio thread, since the program started, whose output went
// out before the game had answered the newest input: the stream could not
// wait any longer, so that answer is heard a block later. Any thread.
std::uint64_t late_answers();
// Planner flags of the plans alloc_buffers makes. 0 measures: the fastest
// plans, chosen by timing, so their rounding may differ from run to run. A
// replay that must repeat to the sample sets FFTW_ESTIMATE before the first
// init or clear_synthesis (both allocate the plans). Default 0.
extern unsigned fft_plan_flags;
// Zeroes synth_out and the cross-fade tail, so that the next stream starts
// from silence as after the first allocation instead of with the last block
// of the previous stream. Allocates the buffers if needed. Only while no
// audio thread runs.
void clear_synthesis();

} // namespace Sound
