// SPDX-License-Identifier: GPL-3.0-or-later
// The device watcher: a thread that lists the devices twice a second and
// does the jobs the game's thread hands it (stop the stream, open the chosen
// devices again), so that nothing the game's frame does waits on the sound
// server.
#include "sound/SoundInternal.h"

#include "sound/rtaudio/ServerCall.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace Sound {

using namespace internal;

namespace {

struct Watcher {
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

    ~Watcher() { halt(); }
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
Watcher watcher;
constexpr int unanswered_listings = 3;
constexpr double listing_interval = 0.5;

void list_for_watcher(std::unique_lock<std::mutex>& guard)
{
    guard.unlock();
    DefaultDevices defaults;
    bool answered = false;
    std::vector<std::string> names = read_list(true, &defaults, &answered);
    guard.lock();
    // A server busy with a long list, or with our own reopening, may
    // miss one deadline: the devices are gone only once it has not
    // answered for a while.
    watcher.unanswered = answered ? 0 : watcher.unanswered + 1;
    if (answered || watcher.unanswered >= unanswered_listings) {
        watcher.names = std::move(names);
        watcher.defaults = defaults;
        watcher.fresh = true;
    }
}

void do_job(std::unique_lock<std::mutex>& guard)
{
    const Job job = *watcher.job;
    guard.unlock();
    stop_stream(true);
    guard.lock();
    Outcome outcome;
    const int32_t input = number_of(job.input, watcher.names);
    const int32_t output = number_of(job.output, watcher.names);
    if (!watcher.superseded && !watcher.stop && input != 0 && output != 0) {
        guard.unlock();
        outcome.attempted = true;
        outcome.opened = open_stream(output, input, StreamState::reopened, true, &outcome.failure);
        guard.lock();
    }
    watcher.job.reset();
    watcher.outcome = outcome;
    watcher.done.notify_all();
}

void work(const std::atomic<bool>* stop)
{
    make_background_thread(stop);
    std::unique_lock<std::mutex> guard(watcher.lock);
    double next_listing = 0;
    while (!watcher.stop) {
        if (watcher.job) {
            do_job(guard);
            continue;
        }
        if (monotonic_seconds() >= next_listing) {
            list_for_watcher(guard);
            next_listing = monotonic_seconds() + listing_interval;
            continue;
        }
        watcher.wake.wait_for(guard, std::chrono::duration<double>(next_listing - monotonic_seconds()),
                              [] { return watcher.stop || watcher.job.has_value(); });
    }
    make_background_thread(nullptr);
}

} // namespace

namespace internal {

bool watcher_running()
{
    return watcher.thread.joinable();
}

bool take_watched_list(DefaultDevices& defaults)
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> guard(watcher.lock);
        if (!watcher.fresh) {
            return false;
        }
        watcher.fresh = false;
        names = watcher.names;
        defaults = watcher.defaults;
    }
    if (names != device_names) {
        adopt_list(std::move(names));
    }
    return true;
}

void hand_to_watcher(StreamState state, const Job& job)
{
    current_state = state;
    std::lock_guard<std::mutex> guard(watcher.lock);
    watcher.superseded = false;
    watcher.outcome.reset();
    watcher.job = job;
    watcher.wake.notify_all();
}

bool job_out()
{
    std::lock_guard<std::mutex> guard(watcher.lock);
    return watcher.job.has_value() || watcher.outcome.has_value();
}

bool take_watcher_outcome(Outcome& outcome)
{
    std::lock_guard<std::mutex> guard(watcher.lock);
    if (!watcher.outcome) {
        return false;
    }
    outcome = std::move(*watcher.outcome);
    watcher.outcome.reset();
    return true;
}

bool finish_watcher_job(Outcome& outcome)
{
    {
        std::unique_lock<std::mutex> guard(watcher.lock);
        if (watcher.job) {
            watcher.superseded = true;
            watcher.done.wait(guard, [] { return !watcher.job.has_value(); });
        }
    }
    return take_watcher_outcome(outcome);
}

} // namespace internal

void watch_devices()
{
    if (!watcher.thread.joinable()) {
        watcher.stop = false;
        watcher.fresh = false;
        watcher.thread = std::thread(work, &watcher.stop);
    }
}

void stop_watching_devices()
{
    watcher.halt();
}

} // namespace Sound
