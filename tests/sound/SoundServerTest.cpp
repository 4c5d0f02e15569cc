// SPDX-License-Identifier: GPL-3.0-or-later
// The Sound module on a real sound server (PulseAudio, or PipeWire with its
// PulseAudio layer) with the virtual "Speakers" and "MicBus" sinks
// (tests/support/services.sh): tones go into MicBus with paplay, and what
// the game plays is recorded from the Speakers monitor. "Default" is
// MicBus's monitor for capture and the Speakers for playback.

#include "sound/Dsp.h"
#include "sound/rtaudio/RtAudioStream.h"
#include "sound/Sound.h"
#include "support/PrivateSoundServer.h"
#include "support/Process.h"
#include "support/SoundSupport.h"
#include "support/Tones.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using namespace test_support;

int thread_count()
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks)) {
        count += entry->d_name[0] != '.';
    }
    closedir(tasks);
    return count;
}

// Streams the server has open: "source-outputs" (recording) or
// "sink-inputs" (playing).
int server_streams(const std::string& kind)
{
    FILE* listing = popen(("pactl list short " + kind + " | wc -l").c_str(), "r");
    int count = -1;
    if (listing) {
        if (fscanf(listing, "%d", &count) != 1) {
            count = -1;
        }
        pclose(listing);
    }
    return count;
}

// Whether "pactl suspend-sink" stops a sink (PipeWire's layer accepts it and
// goes on).
bool server_suspends_sinks()
{
    return !on_pipewire();
}

// Waits up to `seconds` for `done`; whether it came true.
template <class Done>
bool eventually(double seconds, Done done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Windows the module has summed since the last grab, waiting up to
// `seconds` for the first.
int wait_for_windows(double seconds)
{
    std::vector<float> grabbed(Sound::fft_output_size);
    int windows = 0;
    eventually(seconds, [&] { return (windows += Sound::grab_input_spectrum(grabbed.data())) > 0; });
    return windows;
}

// Keeps both sinks busy, as a desktop's sound card runs all the time: an
// idle null sink takes about two seconds to deliver its first buffer, which
// every opening would wait for.
class BusySinks {
public:
    BusySinks()
    {
        std::this_thread::sleep_for(1s);
    }

private:
    Background mic{"pacat --playback --device=mic --latency-msec=20 /dev/zero"};
    Background spk{"pacat --playback --device=spk --latency-msec=20 /dev/zero"};
};

// Sends the standard error stream to a file that can be read while the
// audio thread still writes to it.
class StderrToFile {
public:
    StderrToFile() : path(testing::TempDir() + "velmora_sound_stderr.txt")
    {
        std::fflush(stderr);
        saved = dup(2);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        ::close(fd);
    }
    ~StderrToFile()
    {
        std::cerr.flush();
        dup2(saved, 2);
        ::close(saved);
        std::remove(path.c_str());
    }
    std::string text() const { return read_file(path); }

private:
    std::string path;
    int saved;
};

class SoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(require_sound_server());
        Sound::buffer_size = 2048;
        CaptureStdout();
        Sound::list_devices();
        listing = GetCapturedStdout();
        Sound::input_device = 1;
        Sound::output_device = 1;
    }
    void TearDown() override { close_sound(); }
    std::string listing;
};

TEST_F(SoundServer, DeviceListStartsWithDefaultAndNamesTheServersDevices)
{
    std::cout << listing;
    EXPECT_EQ(listing.rfind("Audio devices:\n 1:Default\n", 0), 0u) << listing;
    std::vector<std::string> expected{"MicBus", "Monitor of MicBus", "Monitor of Speakers", "Speakers"};
    if (on_pipewire()) {
        expected = {"MicBus", "Speakers"};
    }
    ASSERT_EQ(Sound::device_names.size(), expected.size() + 1);
    EXPECT_EQ(Sound::device_names[0], "Default");
    std::vector<std::string> rest(Sound::device_names.begin() + 1, Sound::device_names.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, expected);
    for (std::size_t k = 0; k < Sound::device_names.size(); ++k) {
        std::string line = " " + std::to_string(k + 1) + ":" + Sound::device_names[k] + "\n";
        EXPECT_NE(listing.find(line), std::string::npos) << line;
    }
}

// The whole list asked for at once names the devices that asking for each
// one by its number names.
TEST_F(SoundServer, ListingAtOnceNamesWhatAskingOneByOneNames)
{
    Sound::RtAudioStream probe;
    std::vector<std::string> at_once;
    probe.list_device_names(at_once);
    std::vector<std::string> one_by_one;
    for (int number = 1; number <= probe.device_count(); ++number) {
        one_by_one.push_back(probe.device_name(number));
    }
    EXPECT_GE(at_once.size(), 3u);
    EXPECT_EQ(at_once, one_by_one);
}

// The device watcher lists while the game opens a stream: the library keeps
// one device table for the whole process, so listings on two threads at
// once must neither hang nor read each other's half-made tables.
TEST_F(SoundServer, ListingOnTwoThreadsAtOnceAlwaysAnswersInFull)
{
    std::vector<std::string> expected;
    Sound::RtAudioStream().list_device_names(expected);
    ASSERT_GE(expected.size(), 3u);
    const auto list_often = [&expected] {
        std::string failures;
        try {
            Sound::RtAudioStream probe;
            for (int i = 0; i < 40; ++i) {
                std::vector<std::string> names;
                probe.list_device_names(names);
                if (names != expected) {
                    failures += "listing " + std::to_string(i + 1) + " had " + std::to_string(names.size()) +
                                " names\n";
                }
            }
        } catch (Sound::StreamError& error) {
            failures += error.what();
        }
        return failures;
    };
    auto other = std::async(std::launch::async, list_often);
    EXPECT_EQ(list_often(), "");
    EXPECT_EQ(other.get(), "");
}

TEST_F(SoundServer, DeviceNumberBeyondTheListFailsToOpen)
{
    Sound::output_device = int(Sound::device_names.size()) + 1;
    CaptureStderr();
    Sound::init();
    std::string errors = GetCapturedStderr();
    EXPECT_EQ(errors, "Error opening stream: RtApi::openStream: output device parameter value is invalid.\n");
    EXPECT_TRUE(Sound::audio_broken);
    EXPECT_NE(Sound::stream_state(), Sound::StreamState::running);
}

// Singing into the microphone: a 440 Hz tone played into MicBus, heard on
// its monitor, lands between bins 20 and 21 of the grabbed spectrum.
TEST_F(SoundServer, ToneIntoMicBusShowsInTheGrabbedSpectrum)
{
    const std::string wav = testing::TempDir() + "velmora_tone_440.wav";
    ASSERT_EQ(write_mic_tone(wav, 5), 0);
    ASSERT_NO_FATAL_FAILURE(open_sound("Default", "Default"));
    std::thread player([&] { run(play_into_mic(wav)); });

    std::vector<float> grabbed(Sound::fft_output_size);
    std::vector<double> power(Sound::fft_output_size, 0.0);
    int windows = 0;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 4.5s) {
        std::this_thread::sleep_for(20ms);
        int n = Sound::grab_input_spectrum(grabbed.data());
        // The tone needs a moment to reach the monitor; count the second half.
        if (n > 0 && std::chrono::steady_clock::now() - start > 2.5s) {
            windows += n;
            for (int k = 0; k < Sound::fft_output_size; ++k) {
                power[std::size_t(k)] += grabbed[std::size_t(k)];
            }
        }
    }
    player.join();
    std::remove(wav.c_str());

    ASSERT_GT(windows, 10);
    double rest = 0;
    for (int k = 0; k < Sound::fft_output_size; ++k) {
        if (k != 20 && k != 21) {
            rest = std::max(rest, power[std::size_t(k)]);
        }
    }
    std::cout << "windows " << windows << ", mean power bin 19..22: " << power[19] / windows << " "
              << power[20] / windows << " " << power[21] / windows << " " << power[22] / windows
              << ", loudest other bin " << rest / windows << std::endl;
    EXPECT_GT(power[20], 4 * rest);
    EXPECT_GT(power[21], 4 * rest);
    // A 0.5 tone: N^2 A^2 / 4 per window, most of it in these two bins.
    double tone = (power[20] + power[21]) / windows;
    // PipeWire mixes MicBus's two channels down to one louder, by up to
    // 3 dB (power twice).
    EXPECT_GT(tone, 0.6 * 2048.0 * 2048.0 * 0.25 / 4);
    EXPECT_LT(tone, (on_pipewire() ? 2.2 : 1.1) * 2048.0 * 2048.0 * 0.25 / 4);
}

// The game's output: bin 44 (440 Hz) requested at R is heard on the Speakers
// monitor as a 440 Hz tone that settles at amplitude 2 * (2R) * sqrt(1/4410).
TEST_F(SoundServer, RequestedSpectrumIsHeardOnTheSpeakers)
{
    const std::string raw = testing::TempDir() + "velmora_speakers.raw";
    ASSERT_NO_FATAL_FAILURE(open_sound("Default", "Default"));
    std::vector<float> wanted(Sound::synth_bins, 0.0f);
    const float r = 5.0f;
    wanted[44] = r;
    Sound::set_output_spectrum(wanted.data());
    ASSERT_EQ(run("timeout -s INT 6 " + record_speakers(raw) + "; true"), 0);
    std::vector<float> recorded = read_raw_floats(raw);
    std::remove(raw.c_str());
    ASSERT_GT(recorded.size(), 3u * 44100) << "parec recorded too little";

    // The last two seconds, in 0.1 s pieces (44 periods of 440 Hz each).
    // PipeWire's recorder mixes the Speakers' two channels down to one
    // louder by 3 dB.
    const double settled = 2 * (2 * r) * Sound::play_scale() * (on_pipewire() ? std::sqrt(2.0) : 1.0);
    std::vector<double> pieces;
    for (std::size_t from = recorded.size() - 2 * 44100; from + 4410 <= recorded.size(); from += 4410) {
        pieces.push_back(tone_amplitude(recorded, from, 4410, 440));
    }
    std::sort(pieces.begin(), pieces.end());
    double median = pieces[pieces.size() / 2];
    double beside = tone_amplitude(recorded, recorded.size() - 44100, 44100, 460);
    std::cout << "440 Hz on the Speakers monitor: median " << median << " (expected " << settled << "), min "
              << pieces.front() << ", max " << pieces.back() << "; 460 Hz: " << beside << std::endl;
    EXPECT_NEAR(median, settled, 0.05 * settled);
    EXPECT_LT(beside, 0.02 * settled);
}

// Switching devices over and over must neither hang nor leave threads behind.
TEST_F(SoundServer, ReopeningFiftyTimesLeaksNoThreads)
{
    BusySinks busy;
    const int before = thread_count();
    int running_threads = 0;
    CaptureStdout();
    CaptureStderr();
    int broken = 0;
    for (int i = 0; i < 50; ++i) {
        Sound::init();
        broken += Sound::audio_broken;
        running_threads = std::max(running_threads, thread_count());
    }
    Sound::deinit();
    std::string out = GetCapturedStdout();
    std::string err = GetCapturedStderr();
    // A stream given up while it woke closes by itself soon after.
    eventually(5, [&] { return thread_count() == before; });
    const int after = thread_count();

    EXPECT_EQ(broken, 0) << err;
    EXPECT_GT(running_threads, before);
    EXPECT_EQ(after, before);
    auto count = [&](const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("Deinit-ing sound.\n"), 50u);
    EXPECT_EQ(count("Got thread die signal\n"), 50u);
    EXPECT_EQ(count("Closing audio device.\n"), 50u);
    EXPECT_EQ(err.find("Ticking stream: "), std::string::npos) << err;
}

// The library calls its callback once before its first read, with a zeroed
// input: the first window must hold what the microphone heard all along.
TEST_F(SoundServer, FirstWindowAfterOpeningHoldsCapturedSound)
{
    const std::string wav = testing::TempDir() + "velmora_first_window.wav";
    ASSERT_EQ(write_mic_tone(wav, 8), 0);
    Background singer(play_into_mic(wav));
    std::this_thread::sleep_for(1s);
    Sound::use_audio_thread = false;
    ASSERT_NO_FATAL_FAILURE(open_sound("Default", "Default"));

    // A window is summed at the start of the pass after the one that fills it.
    ASSERT_TRUE(Sound::run_pass());
    ASSERT_TRUE(Sound::run_pass());
    std::vector<float> grabbed(Sound::fft_output_size);
    ASSERT_EQ(Sound::grab_input_spectrum(grabbed.data()), 1);
    singer.stop();
    std::remove(wav.c_str());
    const double tone = grabbed[20] + grabbed[21];
    std::cout << "first window: power at 440 Hz " << tone << std::endl;
    // PipeWire itself starts a recording with a few tens of milliseconds
    // of silence; the library's buffer would be all silence.
    EXPECT_GT(tone, (on_pipewire() ? 0.01 : 0.6) * 2048.0 * 2048.0 * 0.25 / 4);
}

// When the audio loop stalls, input piles up, and the passes that catch up
// queue their output at once; what the device has not taken then stays
// queued beyond one buffer no longer than one callback.
TEST_F(SoundServer, AStallOfTheAudioLoopDoesNotRaiseTheLatencyForGood)
{
    BusySinks busy;
    Sound::use_audio_thread = false;
    ASSERT_NO_FATAL_FAILURE(open_sound("Default", "Default"));
    auto* device = dynamic_cast<Sound::RtAudioStream*>(Sound::stream());
    ASSERT_NE(device, nullptr);
    // The least output queued after any of `passes` passes: what stays
    // queued all along, whatever the load does to single passes.
    auto queued = [&](int passes) {
        std::size_t least = SIZE_MAX;
        for (int i = 0; i < passes; ++i) {
            EXPECT_TRUE(Sound::run_pass());
            least = std::min(least, device->queued_output_frames());
        }
        return least;
    };
    queued(20);
    const std::size_t before = queued(40);
    std::this_thread::sleep_for(300ms);
    queued(20);
    const std::size_t after = queued(40);
    const std::size_t buffer = std::size_t(Sound::buffer_size);
    std::cout << "output queued after a pass: at least " << before << " frames before the stall, " << after
              << " after" << std::endl;
    // Caught up without dropping, six buffers more would stay queued.
    EXPECT_LE(after, buffer + buffer / 4);
    EXPECT_LE(after, before + buffer / 4);
}

// The player switches away, three times, from a source that delivers
// nothing: each switch returns at once, and once the source delivers again
// the streams given up are gone, threads and server streams alike. Only the
// stream that had been hearing and then stalled is reported: the later ones
// were still starting, which is no failure.
TEST_F(SoundServer, SwitchingAwayFromAStalledSourceIsQuickAndLeavesNothingBehind)
{
    if (!server_suspends_sinks()) {
        GTEST_SKIP() << "PipeWire does not suspend a sink on request: PulseAudio's run covers this";
    }
    BusySinks busy;
    ASSERT_NO_FATAL_FAILURE(open_sound("Default", "Default"));
    ASSERT_GT(wait_for_windows(10), 0);
    const int threads = thread_count();
    const int recording = server_streams("source-outputs");
    const int playing = server_streams("sink-inputs");

    ASSERT_EQ(run("pactl suspend-sink mic 1"), 0);
    std::vector<double> switches;
    std::string errors;
    {
        StderrToFile err;
        CaptureStdout();
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(700ms);
            auto start = std::chrono::steady_clock::now();
            Sound::init();
            switches.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            EXPECT_FALSE(Sound::audio_broken) << err.text();
        }
        GetCapturedStdout();
        errors = err.text();
    }
    ASSERT_EQ(run("pactl suspend-sink mic 0"), 0);
    std::cout << "switches took " << switches[0] << ", " << switches[1] << ", " << switches[2] << " s\n"
              << errors;
    for (double seconds : switches) {
        EXPECT_LT(seconds, 1.5);
    }
    std::vector<std::string> lines;
    std::istringstream text(errors);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    EXPECT_THAT(lines, ::testing::ElementsAre(::testing::MatchesRegex(
                           "Error stopping stream: the audio input has delivered "
                           "nothing for [0-9]+\\.[0-9] s; the stream closes by itself once it is back\\.")));

    EXPECT_GT(wait_for_windows(10), 0) << "the last stream hears nothing after the source resumed";
    EXPECT_TRUE(eventually(10, [&] {
        return thread_count() == threads && server_streams("source-outputs") == recording &&
               server_streams("sink-inputs") == playing;
    }));
    EXPECT_EQ(thread_count(), threads);
    EXPECT_EQ(server_streams("source-outputs"), recording);
    EXPECT_EQ(server_streams("sink-inputs"), playing);
}

// A switch half a second after opening finds the stream still starting,
// which is no failure: nothing is said on the error stream.
TEST_F(SoundServer, ASwitchSoonAfterOpeningSaysNothing)
{
    ASSERT_NO_FATAL_FAILURE(open_sound("Default", "Default"));
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(500ms);
        StderrToFile err;
        CaptureStdout();
        Sound::init();
        GetCapturedStdout();
        EXPECT_EQ(err.text(), "") << "switch " << i + 1;
        EXPECT_FALSE(Sound::audio_broken);
    }
}

// A private server (not the shared one) runs the stream; then the device
// goes away under the running audio thread.
struct LossCase {
    const char* what;
    const char* command; // run with the private server's environment
    const char* tick_error; // regular expression
    const char* stop_error; // regular expression; "" when stopping reports nothing
};

class DeviceLoss : public ::testing::TestWithParam<LossCase> {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()) << "Could not start a private sound server"; }
    PrivateSoundServer server;
};

TEST_P(DeviceLoss, TickReportsItAndDeinitReturns)
{
    const LossCase& c = GetParam();
    if (std::string(c.command).find("suspend-sink") != std::string::npos && !server_suspends_sinks()) {
        GTEST_SKIP() << "PipeWire does not suspend a sink on request: PulseAudio's run covers this";
    }
    std::string errors;
    std::string out;
    {
        StderrToFile err;
        CaptureStdout();
        Sound::buffer_size = 2048;
        Sound::input_device = 1;
        Sound::output_device = 1;
        Sound::init();
        EXPECT_FALSE(Sound::audio_broken) << err.text();

        // Wait until windows arrive: the thread is ticking.
        std::vector<float> grabbed(Sound::fft_output_size);
        int windows = 0;
        for (int i = 0; i < 200 && windows == 0; ++i) {
            std::this_thread::sleep_for(50ms);
            windows += Sound::grab_input_spectrum(grabbed.data());
        }
        EXPECT_GT(windows, 0);

        server.shell(c.command);
        for (int i = 0; i < 100 && err.text().find("Ticking stream: ") == std::string::npos; ++i) {
            std::this_thread::sleep_for(50ms);
        }

        auto stopping = std::async(std::launch::async, [] { Sound::deinit(); });
        if (stopping.wait_for(15s) != std::future_status::ready) {
            std::cerr << "Sound::deinit hangs after the device went away" << std::endl;
            std::abort();
        }
        out = GetCapturedStdout();
        errors = err.text();
    }
    std::cout << c.what << ":\n" << errors;
    EXPECT_EQ(out, "Deinit-ing sound.\nWaiting for thread to die.\nClosing audio device.\n");
    std::vector<std::string> lines;
    std::istringstream text(errors);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    std::vector<::testing::Matcher<std::string>> expected{
        ::testing::MatchesRegex(std::string("Ticking stream: ") + c.tick_error)};
    if (*c.stop_error) {
        expected.push_back(::testing::MatchesRegex(std::string("Error stopping stream: ") + c.stop_error));
    }
    EXPECT_THAT(lines, ::testing::ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceLoss,
    ::testing::Values(
        LossCase{"sound server killed", "kill_sound_server KILL",
                 "RtApiPulse::callbackEvent: audio (read|write) error, Connection terminated\\.", ""},
        LossCase{"microphone bus stops delivering", "pactl suspend-sink mic 1",
                 "the audio input has delivered nothing for 1\\.[0-9] s\\.",
                 "the audio input has delivered nothing for [0-9]+\\.[0-9] s; "
                 "the stream closes by itself once it is back\\."},
        LossCase{"speakers stop taking", "pactl suspend-sink spk 1",
                 "the audio output has taken nothing for 1\\.[0-9] s\\.",
                 "the audio output has taken nothing for [0-9]+\\.[0-9] s; "
                 "the stream closes by itself once it is back\\."}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return "Case" + std::to_string(info.index); });

} // namespace
