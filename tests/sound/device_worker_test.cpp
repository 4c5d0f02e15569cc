// SPDX-License-Identifier: GPL-3.0-or-later
// The device watcher and what it does for the game's frame, over an
// in-memory stream whose listing and opening take turns at the "server" the
// way the sound card's do: the frame never waits for the server, a pick goes
// before the watcher, shutting down does not wait for a listing, a default
// that stays put is not reopened, and devices that fail to open are tried
// again with growing pauses.

#include "sound/MemoryStream.h"
#include "sound/rtaudio/ServerCall.h"
#include "sound/Sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the streams of one test share: how slow the "server" is, what it
// lists, and what was done with it.
struct Server {
    std::mutex lock;
    std::vector<std::string> devices{"Default", "Speakers", "Microphone", "Headset"};
    Sound::DefaultDevices defaults{"Microphone", "Speakers"};
    double listing_seconds = 0;
    double opening_seconds = 0;
    std::string open_error;
    std::atomic<int> listings_begun{0};
    // The next tick of whichever stream runs fails, as when a server dies.
    std::atomic<bool> die{false};
    std::atomic<int> opens{0};
    std::vector<std::pair<int, int>> opened; // (output, input) of each open that worked

    template <typename T> T get(const T& field)
    {
        std::lock_guard<std::mutex> guard(lock);
        return field;
    }
};

// A memory stream whose listing and opening are server calls.
class ServerStream : public Sound::MemoryStream {
public:
    ServerStream(std::shared_ptr<Sound::MemoryTape> tape, std::shared_ptr<Server> server)
        : MemoryStream(std::move(tape), options_of(*server)), server(std::move(server))
    {
    }

    void list_device_names(std::vector<std::string>& names) override
    {
        auto listed = std::make_shared<std::pair<std::vector<std::string>, Sound::DefaultDevices>>();
        std::shared_ptr<Server> s = server;
        Sound::call_server(server, [s, listed] {
            s->listings_begun += 1;
            std::this_thread::sleep_for(std::chrono::duration<double>(s->get(s->listing_seconds)));
            std::lock_guard<std::mutex> guard(s->lock);
            *listed = {s->devices, s->defaults};
        });
        names.insert(names.end(), listed->first.begin(), listed->first.end());
        seen = listed->second;
    }

    void open(int output_device, int input_device, int32_t* buffer_frames, int number_of_buffers) override
    {
        std::shared_ptr<Server> s = server;
        auto failure = std::make_shared<std::string>();
        auto defaults = std::make_shared<Sound::DefaultDevices>();
        Sound::call_server(server, [s, failure, defaults] {
            s->opens += 1;
            std::this_thread::sleep_for(std::chrono::duration<double>(s->get(s->opening_seconds)));
            std::lock_guard<std::mutex> guard(s->lock);
            *failure = s->open_error;
            *defaults = s->defaults;
        });
        if (!failure->empty()) {
            throw Sound::StreamError(*failure);
        }
        MemoryStream::open(output_device, input_device, buffer_frames, number_of_buffers);
        seen = *defaults;
        std::lock_guard<std::mutex> guard(server->lock);
        server->opened.emplace_back(output_device, input_device);
    }

    Sound::DefaultDevices default_devices() override { return seen; }

    void tick() override
    {
        if (server->die.exchange(false)) {
            throw Sound::StreamError("Memory stream failed.");
        }
        MemoryStream::tick();
    }

private:
    static Sound::MemoryStreamOptions options_of(Server& server)
    {
        Sound::MemoryStreamOptions options;
        options.devices = server.get(server.devices);
        options.pace = true;
        return options;
    }

    std::shared_ptr<Server> server;
    Sound::DefaultDevices seen;
};

class DeviceWorker : public ::testing::Test {
protected:
    std::shared_ptr<Sound::MemoryTape> tape = std::make_shared<Sound::MemoryTape>();
    std::shared_ptr<Server> server = std::make_shared<Server>();

    void SetUp() override
    {
        Sound::input_device = 1;
        Sound::output_device = 1;
        Sound::use_stream_factory([tape = tape, server = server]() -> std::unique_ptr<Sound::Stream> {
            return std::make_unique<ServerStream>(tape, server);
        });
        testing::internal::CaptureStdout();
        Sound::list_devices();
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        Sound::stop_watching_devices();
        testing::internal::CaptureStdout();
        Sound::deinit();
        testing::internal::GetCapturedStdout();
        Sound::use_stream_factory(nullptr);
    }

    // Opens the module on input `input` and output `output` (numbers).
    void open(int input, int output)
    {
        Sound::input_device = input;
        Sound::output_device = output;
        testing::internal::CaptureStderr();
        Sound::init();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(Sound::audio_broken) << err;
    }

    // Runs frames of 10 ms (poll, grab, set) until `done` or `seconds` have
    // passed; the longest poll, in seconds.
    double frames(double seconds, const std::function<bool()>& done = [] { return false; })
    {
        std::vector<float> in(Sound::fft_output_size), out(Sound::synth_bins, 0.0f);
        double longest = 0;
        const auto start = Clock::now();
        while (seconds_since(start) < seconds && !done()) {
            std::this_thread::sleep_for(10ms);
            const auto before = Clock::now();
            Sound::poll();
            longest = std::max(longest, seconds_since(before));
            Sound::grab_input_spectrum(in.data());
            Sound::set_output_spectrum(out.data());
        }
        return longest;
    }

    void wait_for_listing()
    {
        const int before = server->listings_begun.load();
        for (int i = 0; i < 500 && server->listings_begun.load() == before; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_GT(server->listings_begun.load(), before) << "the watcher never listed";
    }
};

// "Default" follows the system's default: when it moves the stream is opened
// again, once, while the frame goes on without waiting for the slow server
// and the game hears silence without a word; when the listing names the
// same defaults the stream opened on, nothing is reopened.
TEST_F(DeviceWorker, ADefaultThatMovesIsFollowedWithoutStoppingTheFrameAndOneThatStaysIsLeftAlone)
{
    ASSERT_NO_FATAL_FAILURE(open(1, 1));
    Sound::watch_devices();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    frames(2.0);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out + err, "");
    EXPECT_EQ(server->opens.load(), 1) << "reopened though the defaults stayed put";

    {
        std::lock_guard<std::mutex> guard(server->lock);
        server->defaults.input = "Headset";
        server->opening_seconds = 1.0;
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const double longest = frames(4.0, [this] {
        return server->get(server->opened).size() == 2 && Sound::stream_state() == Sound::StreamState::running;
    });
    const double longest_after = frames(2.0);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "Audio reopened: input \"Default\", output \"Default\".\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(server->opens.load(), 2);
    EXPECT_EQ(Sound::stream_state(), Sound::StreamState::running);
    EXPECT_FALSE(Sound::audio_broken);
    // The open took a second; the frame never waited for it.
    EXPECT_LT(std::max(longest, longest_after), 0.2);
}

// A pick while the watcher's listing holds the server for most of a call's
// patience: the pick waits for its turn, which does not count against its
// deadline, and opens the picked device; the choices are not lost.
TEST_F(DeviceWorker, APickWhileAListingIsSlowOpensThePickedDevice)
{
    ASSERT_NO_FATAL_FAILURE(open(1, 1));
    {
        std::lock_guard<std::mutex> guard(server->lock);
        server->listing_seconds = 1.5;
        server->opening_seconds = 0.8;
    }
    Sound::watch_devices();
    ASSERT_NO_FATAL_FAILURE(wait_for_listing());
    std::this_thread::sleep_for(200ms);

    // As the menu's pick does it: list again, then open.
    Sound::input_device = 4;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Sound::refresh_devices();
    Sound::init();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_FALSE(Sound::audio_broken);
    EXPECT_EQ(Sound::input_device_name(), "Headset");
    EXPECT_EQ(Sound::output_device_name(), "Default");
    EXPECT_EQ(server->get(server->opened).back(), std::make_pair(1, 4));
}

// The game's call goes before a waiting call of the watcher's, and waits
// for the one running without losing any of its own patience.
TEST(ServerTurns, TheGamesCallGoesFirstAndItsWaitForTheTurnIsNotCounted)
{
    std::mutex lock;
    std::vector<std::string> order;
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(what);
    };
    std::atomic<bool> stop{false};
    auto background = [&](const std::string& name, double seconds) {
        return std::thread([&, name, seconds] {
            Sound::make_background_thread(&stop);
            try {
                Sound::call_server(nullptr, [&, name, seconds] {
                    note(name);
                    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                });
            } catch (Sound::StreamError& error) {
                note(name + " failed: " + error.message());
            }
            Sound::make_background_thread(nullptr);
        });
    };
    std::thread first = background("listing", 1.5);
    std::this_thread::sleep_for(100ms);
    std::thread second = background("next listing", 0.1);
    std::this_thread::sleep_for(100ms);
    // 1.3 s of waiting for the turn, then 1 s of its own: more than the
    // patience in all, well within it on its own.
    EXPECT_NO_THROW(Sound::call_server(nullptr, [&] {
        note("pick");
        std::this_thread::sleep_for(1s);
    }));
    first.join();
    second.join();
    EXPECT_EQ(order, (std::vector<std::string>{"listing", "pick", "next listing"}));
}

// Shutting down while the watcher waits on a server that does not answer
// takes no longer than the audio thread's own stop.
TEST_F(DeviceWorker, StoppingTheWatcherDuringAListingDoesNotWaitForIt)
{
    ASSERT_NO_FATAL_FAILURE(open(1, 1));
    {
        std::lock_guard<std::mutex> guard(server->lock);
        server->listing_seconds = 1.9;
    }
    Sound::watch_devices();
    ASSERT_NO_FATAL_FAILURE(wait_for_listing());
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    testing::internal::CaptureStdout();
    Sound::stop_watching_devices();
    Sound::deinit();
    const std::string out = testing::internal::GetCapturedStdout();
    const double took = seconds_since(start);
    EXPECT_EQ(out, "Deinit-ing sound.\nWaiting for thread to die.\nGot thread die signal\nClosing audio device.\n");
    EXPECT_LT(took, 0.5) << "shutting down waited for the listing";
    // Let the given-up listing end before the next test talks to the server.
    std::this_thread::sleep_for(2s);
}

// A stream that died, on devices that are listed but do not open: tried
// again after 1, 2, 4 ... seconds, with one line the first time only, and
// opened once they work.
TEST_F(DeviceWorker, DevicesThatFailToOpenAreTriedAgainWithGrowingPauses)
{
    ASSERT_NO_FATAL_FAILURE(open(3, 2));
    const int opens_before = server->opens.load();
    {
        std::lock_guard<std::mutex> guard(server->lock);
        server->open_error = "Device busy.";
    }
    Sound::watch_devices();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    server->die = true;
    // Tried at once, after 1 s and after 2 s more; the next is 4 s later.
    frames(5.5);
    EXPECT_TRUE(Sound::lost_devices());
    EXPECT_TRUE(Sound::audio_broken);
    EXPECT_EQ(server->opens.load() - opens_before, 3);
    {
        std::lock_guard<std::mutex> guard(server->lock);
        server->open_error.clear();
    }
    frames(3.0, [] { return Sound::stream_state() == Sound::StreamState::running; });
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Sound::stream_state(), Sound::StreamState::running);
    EXPECT_FALSE(Sound::audio_broken);
    EXPECT_EQ(out, "Audio reopened: input \"Microphone\", output \"Speakers\".\n");
    EXPECT_EQ(err, "Ticking stream: Memory stream failed.\n"
                   "velmora: could not open the audio devices again (input \"Microphone\", output \"Speakers\"): "
                   "Device busy. Trying again now and then, or pick others on the menu.\n");
}

} // namespace
