// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The game's random numbers: the C library's generator (never seeded),
// brought into 0..32767 whatever RAND_MAX the library has (glibc's is
// 2^31 - 1, and its high bits are the ones worth keeping). Elements draw
// their models and spins from it, the editor its colours.
int next_random();
