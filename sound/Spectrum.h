// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the game makes of the input spectrum the sound module hands over
// (Sound::grab_input_spectrum): sums of power over a number of windows.

#include <cstdint>

namespace Sound {

// Turns `count` sums of power over `windows` analysis windows into
// magnitudes, in place: sqrt(power / windows / fft_input_size). A bin whose power
// overflowed or held no number measures nothing and becomes 0, heard as
// silence. `windows` must be 1 or more.
void power_to_magnitudes(float* values, unsigned count, int32_t windows);

} // namespace Sound
