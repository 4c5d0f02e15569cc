// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/Clock.h"

#include <cerrno>
#include <ctime>

namespace Sound {

namespace {

// Turns monotonic-clock seconds into absolute timespec deadlines for a semaphore wait and a sleep;
// for example, 2.25 s splits into tv_sec 2 and tv_nsec 250000000.
timespec as_timespec(double seconds)
{
    timespec at;
    at.tv_sec = time_t(seconds);
    at.tv_nsec = long((seconds - double(at.tv_sec)) * 1e9);
    return at;
}

} // namespace

double monotonic_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void wait_until(sem_t& semaphore, double wake)
{
    const timespec until = as_timespec(wake);
    sem_clockwait(&semaphore, CLOCK_MONOTONIC, &until);
}

void sleep_until(double wake)
{
    const timespec until = as_timespec(wake);
    // clock_nanosleep returns EINTR when a signal cuts it short; since the deadline is absolute,
    // retrying never stretches the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace Sound
