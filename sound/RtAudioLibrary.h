// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The audio library's side of the stream: which of its back ends to use,
// how our device numbers map onto its devices, and the PulseAudio client's
// playback buffer. Called on the threads of sound/ServerCall.h.

#include <rtaudio/RtAudio.h>

#include <memory>

namespace Sound {

// The first compiled back end that lists a device (the last one tried when
// none does), with its warnings and ALSA's own complaints off.
std::unique_ptr<RtAudio> open_library();

// Our device number to the library's, given the library's device count
// (each count asks the sound server again): 1 is its default, 2.. its own
// list. Anything else becomes an index the library rejects with its own
// message.
unsigned int library_device(RtAudio& audio, unsigned int count, int number, bool for_input);

// Back ends whose callback runs before their first read, with a zeroed input.
bool reads_after_callback(RtAudio::Api api);

// Sets what the first stream sets in the environment, once.
void prepare_latency_variable();
// Makes the playback streams opened from now on ask the server for
// `milliseconds` of buffer (0: the server's own choice), unless the player
// has set the variable.
void set_playback_latency(int milliseconds);

} // namespace Sound
