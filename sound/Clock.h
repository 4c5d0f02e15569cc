// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sound module's one clock: monotonic seconds, so that a change of the
// wall clock never moves a deadline, a tick or a pause between tries.

#include <semaphore.h>

namespace Sound {

double monotonic_seconds();
// Waits on `semaphore` until it is posted or the clock reaches `wake`.
void wait_until(sem_t& semaphore, double wake);
// Sleeps until the clock reaches `wake` (at once when it has).
void sleep_until(double wake);

} // namespace Sound
