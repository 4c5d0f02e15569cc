// SPDX-License-Identifier: GPL-3.0-or-later
// The Sound module driven through the in-memory stream: device list, stream
// lifecycle and its messages, the audio thread's passes and the spectrum
// exchange, with no sound server.

#include "sound/Dsp.h"
#include "sound/MemoryStream.h"
#include "sound/SoundFile.h"
#include "sound/Sound.h"
#include "support/Tones.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using test_support::sine;
using test_support::tone_amplitude;

struct Output {
    std::string out;
    std::string err;
};

Output captured(const std::function<void()>& action)
{
    CaptureStdout();
    CaptureStderr();
    action();
    Output result;
    result.out = GetCapturedStdout();
    result.err = GetCapturedStderr();
    return result;
}

class SoundModule : public ::testing::Test {
protected:
    std::shared_ptr<Sound::MemoryTape> tape = std::make_shared<Sound::MemoryTape>();
    Sound::MemoryStreamOptions options;

    void SetUp() override
    {
        Sound::input_device = 1;
        Sound::output_device = 1;
        Sound::buffer_size = 2048;
        Sound::use_audio_thread = true;
        options.devices = {"Default", "Speakers", "Microphone"};
    }
    void TearDown() override
    {
        captured([] { Sound::deinit(); });
        Sound::use_stream_factory(nullptr);
        Sound::use_audio_thread = true;
        Sound::buffer_size = 2048;
    }
    // Opens the module on a memory stream with `options`.
    Output init()
    {
        Sound::use_stream_factory(Sound::MemoryStream::factory(tape, options));
        return captured([] { Sound::init(); });
    }
    void wait_for_ticks(int ticks)
    {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard<std::mutex> guard(tape->lock);
                if (tape->ticks >= ticks) {
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "the audio thread never reached tick " << ticks;
    }
};

struct ListCase {
    const char* what;
    std::vector<std::string> devices;
    std::vector<std::string> names;
    std::string printed;
};

class DeviceList : public SoundModule, public ::testing::WithParamInterface<ListCase> {};

TEST_P(DeviceList, PrintsAndStoresEveryName)
{
    const ListCase& c = GetParam();
    options.devices = c.devices;
    Sound::device_names = {"stale", "names"};
    Sound::use_stream_factory(Sound::MemoryStream::factory(tape, options));
    Output output = captured([] { Sound::list_devices(); });
    EXPECT_EQ(output.out, c.printed);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(Sound::device_names, c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceList,
    ::testing::Values(
        ListCase{"trailing NUL dropped, others unchanged, empty stays empty",
                 {std::string("Mic\0", 4), "Speakers", ""},
                 {"Mic", "Speakers", ""},
                 "Audio devices:\n 1:Mic\n 2:Speakers\n 3:\n"},
        ListCase{"only the last NUL goes", {std::string("A\0\0", 3)}, {std::string("A\0", 2)},
                 std::string("Audio devices:\n 1:A\0\n", 21)},
        ListCase{"no devices", {}, {}, "Audio devices:\n"}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return "Case" + std::to_string(info.index); });

// A stream whose listing breaks at the second device.
class BrokenListing : public Sound::MemoryStream {
public:
    using MemoryStream::MemoryStream;
    std::string device_name(int number) override
    {
        if (number == 2) {
            throw Sound::StreamError("device vanished");
        }
        return MemoryStream::device_name(number);
    }
};

TEST_F(SoundModule, ListingErrorsKeepWhatWasReadOrTheOldList)
{
    Sound::use_stream_factory([this]() -> std::unique_ptr<Sound::Stream> {
        return std::make_unique<BrokenListing>(tape, options);
    });
    Output output = captured([] { Sound::list_devices(); });
    EXPECT_EQ(output.out, "Audio devices:\n 1:Default\n");
    EXPECT_EQ(output.err, "Error enumerating device names: device vanished\n");
    EXPECT_EQ(Sound::device_names, std::vector<std::string>{"Default"});

    Sound::use_stream_factory([]() -> std::unique_ptr<Sound::Stream> { throw Sound::StreamError("no server"); });
    output = captured([] { Sound::list_devices(); });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "Error opening audio: no server\n");
    EXPECT_EQ(Sound::device_names, std::vector<std::string>{"Default"});
}

// Listing again: the devices of now, the chosen ones kept by name.
struct RefreshCase {
    const char* what;
    std::vector<std::string> before;
    std::string input, output;          // chosen by name in `before`
    std::vector<std::string> after;     // empty: the server is gone
    int32_t input_after, output_after;  // numbers in `after`
    std::string printed;                // on the error stream
};

class DeviceRefresh : public SoundModule, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(DeviceRefresh, KeepsTheChosenDevicesByName)
{
    const RefreshCase& c = GetParam();
    std::vector<std::string> devices = c.before;
    Sound::use_stream_factory([&]() -> std::unique_ptr<Sound::Stream> {
        if (devices.empty()) {
            throw Sound::StreamError("no server");
        }
        options.devices = devices;
        return std::make_unique<Sound::MemoryStream>(tape, options);
    });
    captured([] { Sound::list_devices(); });
    ASSERT_TRUE(Sound::choose_input_device(c.input));
    ASSERT_TRUE(Sound::choose_output_device(c.output));
    EXPECT_EQ(Sound::input_device_name(), c.input);
    EXPECT_EQ(Sound::output_device_name(), c.output);

    devices = c.after;
    Output output = captured([] { Sound::refresh_devices(); });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, c.printed);
    EXPECT_EQ(Sound::device_names, c.after);
    EXPECT_EQ(Sound::input_device, c.input_after);
    EXPECT_EQ(Sound::output_device, c.output_after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceRefresh,
    ::testing::Values(
        RefreshCase{"a headset plugged in moves the numbers",
                    {"Default", "Mic", "Spk"}, "Spk", "Mic",
                    {"Default", "Headset", "Mic", "Spk"}, 4, 3, ""},
        RefreshCase{"the chosen input has gone",
                    {"Default", "Mic", "Spk"}, "Mic", "Spk",
                    {"Default", "Spk"}, 1, 2,
                    "velmora: the audio input device \"Mic\" is gone; using \"Default\""
                    " (plug it in again, or pick another on the menu).\n"},
        RefreshCase{"both chosen have gone",
                    {"Default", "Mic", "Spk"}, "Mic", "Spk",
                    {"Default"}, 1, 1,
                    "velmora: the audio input device \"Mic\" is gone; using \"Default\""
                    " (plug it in again, or pick another on the menu).\n"
                    "velmora: the audio output device \"Spk\" is gone; using \"Default\""
                    " (plug it in again, or pick another on the menu).\n"},
        RefreshCase{"the server has gone: no devices",
                    {"Default", "Mic"}, "Mic", "Mic",
                    {}, 1, 1,
                    "Error opening audio: no server\n"}),
    [](const ::testing::TestParamInfo<RefreshCase>& info) { return "Case" + std::to_string(info.index); });

// The server did not answer the first listing (it hung at start): listing
// again once it is back fills the list.
TEST_F(SoundModule, ListingAgainAfterAFailedFirstListingFillsTheList)
{
    bool answers = false;
    Sound::use_stream_factory([&]() -> std::unique_ptr<Sound::Stream> {
        if (!answers) {
            throw Sound::StreamError("the sound server does not answer.");
        }
        return std::make_unique<Sound::MemoryStream>(tape, options);
    });
    Output output = captured([] { Sound::list_devices(); });
    EXPECT_EQ(output.err, "Error opening audio: the sound server does not answer.\n");
    EXPECT_TRUE(Sound::device_names.empty());

    output = captured([] { Sound::refresh_devices(); });
    EXPECT_EQ(output.err, "Error opening audio: the sound server does not answer.\n");
    EXPECT_TRUE(Sound::device_names.empty());

    answers = true;
    output = captured([] { Sound::refresh_devices(); });
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(Sound::device_names, options.devices);
    EXPECT_EQ(Sound::input_device, 1);
    EXPECT_EQ(Sound::output_device, 1);
}

TEST_F(SoundModule, ChoosingAnUnlistedNameOrRefreshingAHandMadeListChangesNothing)
{
    Sound::device_names = {"Alpha", "Beta"};
    Sound::input_device = 2;
    EXPECT_FALSE(Sound::choose_input_device("Gamma"));
    EXPECT_FALSE(Sound::choose_output_device(""));
    EXPECT_EQ(Sound::input_device, 2);
    EXPECT_EQ(Sound::output_device, 1);
    EXPECT_EQ(Sound::input_device_name(), "Beta");
    Sound::output_device = 3;
    EXPECT_EQ(Sound::output_device_name(), "");

    // Never listed: the names were set by hand and stay.
    Sound::use_stream_factory(Sound::MemoryStream::factory(tape, options));
    Output output = captured([] { Sound::refresh_devices(); });
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(Sound::device_names, (std::vector<std::string>{"Alpha", "Beta"}));
}

struct FailCase {
    const char* what;
    int input;
    int output;
    const char* start_error;
    bool creation_fails;
    const char* printed;
};

class FailedInit : public SoundModule, public ::testing::WithParamInterface<FailCase> {};

// Every failure is one line, leaves audio broken and no stream, and the
// program carries on without audio.
TEST_P(FailedInit, LeavesAudioBrokenAndTheExchangeSilent)
{
    const FailCase& c = GetParam();
    Sound::input_device = c.input;
    Sound::output_device = c.output;
    options.start_error = c.start_error;
    Output output;
    if (c.creation_fails) {
        Sound::use_stream_factory([]() -> std::unique_ptr<Sound::Stream> { throw Sound::StreamError("no server"); });
        output = captured([] { Sound::init(); });
    } else {
        output = init();
    }
    EXPECT_EQ(output.err, c.printed);
    EXPECT_EQ(output.out, "");
    EXPECT_TRUE(Sound::audio_broken);
    EXPECT_EQ(Sound::stream(), nullptr);
    EXPECT_NE(Sound::stream_state(), Sound::StreamState::running);

    std::vector<float> spectrum(Sound::fft_output_size, 7.0f);
    std::vector<float> wanted(Sound::synth_bins, 1.0f);
    int32_t first = 0;
    int32_t second = 0;
    output = captured([&] {
        first = Sound::grab_input_spectrum(spectrum.data());
        second = Sound::grab_input_spectrum(spectrum.data());
        Sound::set_output_spectrum(wanted.data());
        Sound::set_output_spectrum(wanted.data());
    });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(spectrum, std::vector<float>(Sound::fft_output_size, 0.0f));
    EXPECT_EQ(output.out, "Trying to grab buffer without working audio.\n"
                          "Trying to grab buffer without working audio.\n"
                          "Trying to set buffer without working audio.\n"
                          "Trying to set buffer without working audio.\n");

    output = captured([] { Sound::deinit(); });
    EXPECT_EQ(output.out, "Deinit-ing sound.\n");
    EXPECT_EQ(output.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedInit,
    ::testing::Values(
        FailCase{"output beyond the list", 1, 4, "", false,
                 "Error opening stream: MemoryStream: device number 4 is invalid.\n"},
        FailCase{"input zero", 0, 1, "", false, "Error opening stream: MemoryStream: device number 0 is invalid.\n"},
        FailCase{"start refused", 2, 3, "device busy", false, "Error starting stream: device busy\n"},
        FailCase{"no audio object", 1, 1, "", true, "Error opening audio: no server\n"}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(SoundModule, InitAfterAFailureWorksAgain)
{
    Sound::output_device = 9;
    init();
    ASSERT_TRUE(Sound::audio_broken);
    Sound::output_device = 2;
    Output output = init();
    EXPECT_EQ(output.err, "");
    EXPECT_FALSE(Sound::audio_broken);
    EXPECT_EQ(Sound::stream_state(), Sound::StreamState::running);
}

// Runs the audio thread's passes by hand: the windows it completes, and what
// the grab hands over.
TEST_F(SoundModule, WindowsReachTheGrabOnePassAfterTheyFill)
{
    Sound::use_audio_thread = false;
    tape->input = sine(440, 0.5, 3 * 2048);
    init();
    ASSERT_EQ(Sound::stream_state(), Sound::StreamState::running);

    std::vector<float> spectrum(Sound::fft_output_size, 7.0f);
    // The first window fills with the pass's last sample: not counted yet.
    ASSERT_TRUE(Sound::run_pass());
    EXPECT_EQ(Sound::grab_input_spectrum(spectrum.data()), 0);
    EXPECT_EQ(spectrum, std::vector<float>(Sound::fft_output_size, 7.0f));

    ASSERT_TRUE(Sound::run_pass());
    EXPECT_EQ(Sound::grab_input_spectrum(spectrum.data()), 1);
    // A grab right after a grab: nothing new, the array stays as it was.
    std::vector<float> kept = spectrum;
    EXPECT_EQ(Sound::grab_input_spectrum(spectrum.data()), 0);
    EXPECT_EQ(spectrum, kept);

    // The window is the tape's first 2048 samples.
    float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * 2048));
    fftwf_complex* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * 1025));
    fftwf_plan plan = Sound::plan_analysis(in, out);
    std::copy(tape->input.begin(), tape->input.begin() + 2048, in);
    fftwf_execute(plan);
    std::vector<float> expected(Sound::fft_output_size, 0.0f);
    Sound::add_window_power(out, expected.data());
    for (int k = 0; k < Sound::fft_output_size; ++k) {
        ASSERT_NEAR(spectrum[std::size_t(k)], expected[std::size_t(k)], 1e-3 * (1 + expected[std::size_t(k)]));
    }
    EXPECT_GT(spectrum[20], 5 * spectrum[19]);
    EXPECT_GT(spectrum[21], 5 * spectrum[22]);
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

// A library may pick another buffer length: the thread moves that many
// frames per tick, windows span ticks, and later openings ask for it again.
TEST_F(SoundModule, BufferSizeChangedByTheStreamIsKept)
{
    Sound::use_audio_thread = false;
    options.force_buffer_frames = 1000;
    tape->input = sine(440, 0.5, 10000);
    init();
    EXPECT_EQ(Sound::buffer_size, 1000);
    std::vector<float> spectrum(Sound::fft_output_size);
    int windows = 0;
    for (int pass = 1; pass <= 6; ++pass) {
        ASSERT_TRUE(Sound::run_pass());
        windows += Sound::grab_input_spectrum(spectrum.data());
        // A window is counted once a later sample arrives after it fills.
        int expected = (pass * 1000 - 1) / 2048;
        EXPECT_EQ(windows, expected) << "after pass " << pass;
    }
    EXPECT_EQ(tape->output.size(), 6000u);

    options.force_buffer_frames = 0;
    init();
    EXPECT_EQ(Sound::buffer_size, 1000);
    ASSERT_TRUE(Sound::run_pass());
    EXPECT_EQ(tape->output.size(), 7000u);
}

// With a stream that can spare the time, a pass whose input brought a new
// window waits for the game to answer it (a grab, then a set) before it
// writes the next block boundary; a game that has not answered yet is not
// waited for, and a stop request ends the wait.
TEST_F(SoundModule, PassWaitsForTheGamesAnswerToItsNewestWindow)
{
    options.pace = true;
    options.output_spare = 600;
    init();
    ASSERT_EQ(Sound::stream_state(), Sound::StreamState::running);
    wait_for_ticks(4);

    auto ticks = [this] {
        std::lock_guard<std::mutex> guard(tape->lock);
        return tape->ticks;
    };
    std::vector<float> input(Sound::fft_output_size);
    std::vector<float> answer(Sound::synth_bins, 0.0f);
    auto answer_now = [&] {
        Sound::grab_input_spectrum(input.data());
        Sound::set_output_spectrum(answer.data());
    };
    // The thread comes to a halt: no tick for a while (a pace of one
    // buffer makes several), within a few tries.
    auto halts = [&] {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int before = ticks();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (ticks() == before) {
                return true;
            }
        }
        return false;
    };

    // While it waits, the output before the next block boundary is with
    // the stream already.
    auto early_up_to_a_block = [this] {
        std::lock_guard<std::mutex> guard(tape->lock);
        const std::size_t end = tape->output.size() + tape->early;
        return tape->early > 0 && (end % std::size_t(Sound::block_size) == 0 || tape->early == 2048u);
    };

    answer_now();
    EXPECT_TRUE(halts());
    EXPECT_TRUE(early_up_to_a_block());
    const int waiting_at = ticks();
    answer_now();
    wait_for_ticks(waiting_at + 1);
    EXPECT_TRUE(halts());
    EXPECT_TRUE(early_up_to_a_block());

    const auto begin = std::chrono::steady_clock::now();
    Output output = captured([] { Sound::deinit(); });
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_EQ(output.out, "Deinit-ing sound.\nWaiting for thread to die.\nGot thread die signal\nClosing audio device.\n");
}

// After each pass the samples before the next block boundary (at most a
// buffer) have gone to the stream ahead of the next tick: no block starts
// in them, so they are the same whatever the game answers meanwhile. Split
// so, the passes play just what one write of the same length makes.
class EarlyOutput : public SoundModule, public ::testing::WithParamInterface<int> {};

TEST_P(EarlyOutput, EndsAtTheNextBlockAndThePassesPlayWhatOneWriteMakes)
{
    Sound::use_audio_thread = false;
    options.force_buffer_frames = GetParam();
    const std::size_t buffer = std::size_t(GetParam());
    std::vector<float> wanted(Sound::synth_bins, 0.0f);
    wanted[44] = 5.0f;
    wanted[101] = 2.0f;
    Sound::clear_synthesis();
    init();
    Sound::set_output_spectrum(wanted.data());
    const std::size_t block = std::size_t(Sound::block_size);
    std::set<std::size_t> early_seen;
    for (int pass = 0; pass < 30; ++pass) {
        ASSERT_TRUE(Sound::run_pass());
        std::lock_guard<std::mutex> guard(tape->lock);
        const std::size_t to_boundary = (block - tape->output.size() % block) % block;
        EXPECT_EQ(tape->early, std::min(to_boundary, buffer)) << "after pass " << pass;
        early_seen.insert(tape->early);
    }
    EXPECT_GT(early_seen.size(), 10u);
    const std::vector<float> passes = tape->output;

    captured([] { Sound::deinit(); });
    Sound::clear_synthesis();
    tape->output.clear();
    init();
    Sound::set_output_spectrum(wanted.data());
    std::vector<float> one_write(passes.size());
    Sound::write_output(one_write.data(), int(one_write.size()));
    EXPECT_EQ(passes, one_write);
    EXPECT_GT(tone_amplitude(passes, passes.size() - 4410, 4410, 440), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Buffers, EarlyOutput, ::testing::Values(2048, 1000, 4096));

// A requested 440 Hz bin climbs to twice its value and holds there; set to
// zeros, it fades by half per block.
TEST_F(SoundModule, RequestedSpectrumIsPlayedAndSettlesAtTwiceItsValue)
{
    Sound::use_audio_thread = false;
    init();
    std::vector<float> wanted(Sound::synth_bins, 0.0f);
    const float r = 5.0f;
    wanted[44] = r;
    Sound::set_output_spectrum(wanted.data());
    for (int pass = 0; pass < 20; ++pass) {
        ASSERT_TRUE(Sound::run_pass());
    }
    const double settled = 2 * (2 * r) * Sound::play_scale();
    const std::vector<float>& played = tape->output;
    EXPECT_NEAR(tone_amplitude(played, played.size() - 4410, 4410, 440), settled, 0.01 * settled);
    EXPECT_LT(tone_amplitude(played, played.size() - 4410, 4410, 450), 0.01 * settled);

    std::fill(wanted.begin(), wanted.end(), 0.0f);
    Sound::set_output_spectrum(wanted.data());
    for (int pass = 0; pass < 6; ++pass) {
        ASSERT_TRUE(Sound::run_pass());
    }
    // The block under way and the next one still sound at 2R; then R, R/2,
    // R/4, R/8: 12288 samples later at most 1/16 of the tone is left.
    EXPECT_LT(tone_amplitude(tape->output, tape->output.size() - 2205, 2205, 440), settled / 10);
}

TEST_F(SoundModule, ThreadRunsUntilDeinitAndReinitTearsItDown)
{
    options.pace = true;
    tape->input = sine(440, 0.5, 44100);
    Output output = init();
    EXPECT_EQ(output.out, "");
    EXPECT_FALSE(Sound::audio_broken);
    wait_for_ticks(4);
    std::vector<float> spectrum(Sound::fft_output_size);
    EXPECT_GE(Sound::grab_input_spectrum(spectrum.data()), 1);

    output = init();
    EXPECT_EQ(output.out, "Deinit-ing sound.\nWaiting for thread to die.\nGot thread die signal\nClosing audio device.\n");
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(Sound::stream_state(), Sound::StreamState::running);

    output = captured([] { Sound::deinit(); });
    EXPECT_EQ(output.out, "Deinit-ing sound.\nWaiting for thread to die.\nGot thread die signal\nClosing audio device.\n");
    EXPECT_NE(Sound::stream_state(), Sound::StreamState::running);
    EXPECT_EQ(Sound::stream(), nullptr);
}

// A stream whose tick waits for its device, as a sound card's does, and
// comes back at once when interrupted.
class WaitingStream : public Sound::MemoryStream {
public:
    using MemoryStream::MemoryStream;
    void tick() override
    {
        {
            std::unique_lock<std::mutex> guard(lock);
            woken.wait_for(guard, std::chrono::milliseconds(20), [this] { return interrupted; });
            interrupted = false;
        }
        MemoryStream::tick();
    }
    void interrupt() override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            interrupted = true;
        }
        woken.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable woken;
    bool interrupted = false;
};

// The stop request is said before the thread can answer it, every time,
// also when the stop wakes a tick that waits for the device.
TEST_F(SoundModule, ShutDownLinesComeInTheirOrderEveryTime)
{
    tape->input = sine(440, 0.5, 44100);
    Sound::use_stream_factory([this] { return std::make_unique<WaitingStream>(tape, options); });
    const std::string lines =
        "Deinit-ing sound.\nWaiting for thread to die.\nGot thread die signal\nClosing audio device.\n";
    int out_of_order = 0;
    for (int i = 0; i < 100; ++i) {
        Output output = captured([] {
            Sound::init();
            Sound::deinit();
        });
        out_of_order += output.out != lines;
    }
    EXPECT_EQ(out_of_order, 0);
}

// Of two devices with the same name, the one picked stays picked when the
// list is made again (a pick of the other side lists again), also when its
// number moves; a name given alone means the first of them.
TEST_F(SoundModule, APickAmongEqualNamesStaysPicked)
{
    std::vector<std::string> devices = {"Default", "Mic", "Speakers", "Mic"};
    Sound::use_stream_factory([&]() -> std::unique_ptr<Sound::Stream> {
        options.devices = devices;
        return std::make_unique<Sound::MemoryStream>(tape, options);
    });
    captured([] { Sound::list_devices(); });
    Sound::input_device = 4;
    Sound::output_device = 3;
    Output output = captured([] { Sound::refresh_devices(); });
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(Sound::input_device, 4);
    EXPECT_EQ(Sound::output_device, 3);

    devices = {"Default", "Headset", "Mic", "Speakers", "Mic"};
    captured([] { Sound::refresh_devices(); });
    EXPECT_EQ(Sound::input_device, 5);
    EXPECT_EQ(Sound::output_device, 4);

    devices = {"Default", "Mic", "Speakers"};
    captured([] { Sound::refresh_devices(); });
    EXPECT_EQ(Sound::input_device, 2) << "the other Mic, as the only one left";

    EXPECT_TRUE(Sound::choose_input_device("Mic"));
    EXPECT_EQ(Sound::input_device, 2);
    EXPECT_EQ(Sound::device_numbers("Mic"), (std::vector<int32_t>{2}));
    EXPECT_EQ(Sound::device_numbers("mic"), (std::vector<int32_t>{}));
}

TEST_F(SoundModule, RememberedDevicesAreChosenByNameOrFallBackToDefault)
{
    struct Case {
        std::vector<std::string> names;
        const char* input;
        const char* output;
        int32_t input_after, output_after; // from 3 and 3
        const char* said;                  // on the error stream
    };
    const std::vector<std::string> names = {"Default", "Speakers", "MicBus", "Monitor of MicBus"};
    for (const Case& c :
         {Case{names, "", "", 3, 3, ""}, Case{names, "Monitor of MicBus", "Speakers", 4, 2, ""},
          Case{names, "USB Headset", "Speakers", 1, 2,
               "velmora: remembered input device USB Headset is not present; using Default"
               " (plug it in, or pick another on the menu)\n"},
          Case{names, "", "Gone", 3, 1, "velmora: remembered output device Gone is not present; using Default"
               " (plug it in, or pick another on the menu)\n"},
          Case{names, "micbus", "", 1, 3, "velmora: remembered input device micbus is not present; using Default"
               " (plug it in, or pick another on the menu)\n"},
          Case{{"Speakers", "Default", "MicBus"}, "Gone", "", 2, 3,
               "velmora: remembered input device Gone is not present; using Default"
               " (plug it in, or pick another on the menu)\n"}}) {
        Sound::device_names = c.names;
        Sound::input_device = 3;
        Sound::output_device = 3;
        Output output = captured([&] { Sound::choose_remembered_devices(c.input, c.output); });
        EXPECT_EQ(output.err, c.said) << c.input << " / " << c.output;
        EXPECT_EQ(Sound::input_device, c.input_after) << c.input;
        EXPECT_EQ(Sound::output_device, c.output_after) << c.output;
    }
}

// A stream that dies under the game: the game hears silence (not the last
// input again and again) and the menu's warning shows while its device is
// away; once the device is listed again the same device is opened, with one
// line, and heard.
TEST_F(SoundModule, AStreamThatDiesIsReopenedOnItsDeviceWhenItIsBack)
{
    struct Shared {
        std::mutex lock;
        std::vector<std::string> devices{"Default", "Speakers", "Microphone"};
        int streams = 0;
    };
    auto shared = std::make_shared<Shared>();
    tape->input = sine(440, 0.5, 44100 * 30);
    options.pace = true;
    Sound::use_stream_factory([shared, tape = tape, options = options]() -> std::unique_ptr<Sound::Stream> {
        std::lock_guard<std::mutex> guard(shared->lock);
        Sound::MemoryStreamOptions made = options;
        made.devices = shared->devices;
        if (made.devices.empty()) {
            throw Sound::StreamError("no server");
        }
        if (++shared->streams == 2) {
            made.fail_after_ticks = 4; // the game's first stream (the first lists the devices)
        }
        return std::make_unique<Sound::MemoryStream>(tape, made);
    });
    captured([] { Sound::list_devices(); });
    Sound::input_device = 3;
    Output output = captured([] { Sound::init(); });
    ASSERT_FALSE(Sound::audio_broken) << output.err;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->devices = {"Default", "Speakers"};
    }
    Sound::watch_devices();
    std::vector<float> spectrum(Sound::fft_output_size);
    auto poll_until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 300 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Sound::poll();
        }
        return done();
    };
    output = captured([&] { poll_until([] { return Sound::lost_devices(); }); });
    ASSERT_TRUE(Sound::lost_devices()) << output.err;
    EXPECT_EQ(output.out, "");
    // The two lines in either order: the thread and the watcher each say theirs.
    const std::string died = "Ticking stream: Memory stream failed.\n";
    const std::string gone = "velmora: the audio input device \"Microphone\" is gone; using \"Default\""
                    " (plug it in again, or pick another on the menu).\n";
    EXPECT_TRUE(output.err == died + gone || output.err == gone + died) << output.err;
    EXPECT_TRUE(Sound::audio_broken);
    spectrum.assign(spectrum.size(), 1.0f);
    output = captured([&] { EXPECT_EQ(Sound::grab_input_spectrum(spectrum.data()), 1); });
    EXPECT_EQ(spectrum, std::vector<float>(Sound::fft_output_size, 0.0f));
    EXPECT_EQ(output.out + output.err, "") << "silence, without a word every frame";
    // Away: nothing is opened in its place.
    output = captured([&] { poll_until([] { return false; }); });
    EXPECT_TRUE(Sound::lost_devices());

    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->devices = {"Default", "Speakers", "Microphone"};
    }
    // The watcher marks the stream reopened as it opens it; a poll after
    // that takes it (with its line) and the stream runs.
    output = captured([&] { poll_until([] { return Sound::stream_state() == Sound::StreamState::running; }); });
    Sound::stop_watching_devices();
    ASSERT_FALSE(Sound::lost_devices());
    EXPECT_FALSE(Sound::audio_broken);
    EXPECT_EQ(Sound::input_device_name(), "Microphone");
    EXPECT_EQ(output.out, "Audio reopened: input \"Microphone\", output \"Default\".\n");
    EXPECT_EQ(output.err, "");
    int windows = 0;
    for (int i = 0; i < 100 && windows == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        windows = Sound::grab_input_spectrum(spectrum.data());
    }
    EXPECT_GT(windows, 0) << "the reopened stream is heard";
}

// The thread ends on a tick error; deinit still joins, closes and reports a
// stream that errs while stopping.
TEST_F(SoundModule, TickErrorEndsTheThreadAndDeinitStillCloses)
{
    options.fail_after_ticks = 0;
    options.abort_error = "abort refused";
    Sound::use_stream_factory(Sound::MemoryStream::factory(tape, options));
    Output output = captured([] {
        Sound::init();
        Sound::deinit();
    });
    EXPECT_EQ(output.out, "Deinit-ing sound.\nWaiting for thread to die.\nClosing audio device.\n");
    EXPECT_EQ(output.err, "Ticking stream: Memory stream failed.\nError stopping stream: abort refused\n");
    EXPECT_EQ(Sound::stream(), nullptr);
}

TEST_F(SoundModule, ReadsInputFromAWavFile)
{
    const std::string path = testing::TempDir() + "velmora_tone.wav";
    std::string command = "sox -n -r 22050 -c 2 " + path + " synth 0.5 sine 440 vol 0.5";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<float> samples = Sound::load_sound_file(path).samples;
    std::remove(path.c_str());
    EXPECT_NEAR(double(samples.size()), 22050.0, 64);
    EXPECT_NEAR(tone_amplitude(samples, 4410, 8820, 440), 0.5, 0.02);
    EXPECT_THROW(Sound::load_sound_file(path), Sound::SoundFileError);
}

} // namespace
