// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Inside the sound module (sound/Sound.h): what its files share.
//   Devices.cpp        the device list and the player's choice
//   DeviceWatcher.cpp  the thread that lists devices and reopens streams
//   AudioThread.cpp    the audio thread's pass and the exchange with the game
//   Sound.cpp          the stream's lifecycle: init, deinit, poll

#include "sound/Sound.h"

#include <SDL/SDL_mutex.h>
#include <SDL/SDL_thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Sound {
namespace internal {

// --- The stream's state (Sound.cpp) ------------------------------------
//
// The game's thread changes it, but for two steps: the watcher, having
// opened a stream again, makes it reopened before that stream's audio thread
// starts, and the audio thread, ending on a tick error, makes running or
// reopened failed.
// While the watcher has a job the stream's objects are the watcher's: the
// game's thread does not touch them.
extern std::atomic<StreamState> current_state;

// Owned by init/deinit, or by the watcher while it has a job.
extern Stream* audio;
extern SDL_mutex* audio_lock;
extern SDL_Thread* audio_thread;

std::unique_ptr<Stream> make_stream();
// Opens and starts the stream on devices `output` and `input`, makes the
// state `opened` (running, or reopened by the watcher) and starts the audio
// thread; false on failure (the state as it was), printed unless `quiet`,
// and the library's message in `failure`.
bool open_stream(int32_t output, int32_t input, StreamState opened, bool quiet, std::string* failure = nullptr);
// Stops and joins the audio thread and closes the stream, saying each step
// (deinit), or without a word (a reopen).
void stop_stream(bool quiet);

// --- Devices (Devices.cpp) ---------------------------------------------

// A chosen device as the player knows it: its name, and which of the
// devices of that name it is (1 for the first), so that of two equal names
// the one picked stays picked when the list is made again.
struct Choice {
    std::string name; // empty: none
    int occurrence = 1;
};

Choice choice_of(int32_t number);
// The device of `choice` in `names` (the list of now when not given): the
// same occurrence of its name, else the last device of that name; 0 when
// none has it.
int32_t number_of(const Choice& choice, const std::vector<std::string>& names = device_names);
// Reads the device list through a new stream object: empty when there is
// no server. Errors are printed unless `quiet`. What "Default" stands for
// goes into `defaults` when given; `answered` says whether the server did.
std::vector<std::string> read_list(bool quiet, DefaultDevices* defaults = nullptr, bool* answered = nullptr);
// Takes `names` as the device list, keeping the chosen devices.
void adopt_list(std::vector<std::string> names);

// --- The watcher (DeviceWatcher.cpp) -----------------------------------

// What the watcher was asked to do: stop the stream that runs (if any) and
// open these devices again, when its latest list names them.
struct Job {
    Choice input;
    Choice output;
};

struct Outcome {
    bool attempted = false; // the devices were listed and opening was tried
    bool opened = false;
    std::string failure;    // why opening failed
};

bool watcher_running();
// The watcher's latest list, taken when it differs from ours (and what
// "Default" stood for then into `defaults`); false when it has listed
// nothing new.
bool take_watched_list(DefaultDevices& defaults);
// Hands the stream to the watcher, to stop it and open `job`'s devices.
void hand_to_watcher(StreamState state, const Job& job);
// True while the watcher has a job, or an outcome not taken yet.
bool job_out();
// The watcher's outcome, if it has one.
bool take_watcher_outcome(Outcome& outcome);
// The game takes the stream back: a job the watcher is doing is finished
// (without opening, when it has not begun to); its outcome, if any.
bool finish_watcher_job(Outcome& outcome);

// --- The audio thread (AudioThread.cpp) --------------------------------

void lock();
void unlock();
// Zeroes the synthesis, the exchange with the game and the stop request for
// a new stream. Only while no audio thread runs.
void reset_pass();
// Asks the audio thread to stop after its pass ("Waiting for thread to
// die." unless `quiet`), and wakes it where it waits for the game.
void ask_audio_thread_to_stop(bool quiet);

} // namespace internal
} // namespace Sound
