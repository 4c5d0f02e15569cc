// The Sound module on a real PulseAudio server with the virtual "Speakers"
// and "MicBus" sinks (tests/support/services.sh): tones go into MicBus with
// paplay, and what the game plays is recorded from the Speakers monitor.

#include "sound/Dsp.h"
#include "sound/Sound.h"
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
    ASSERT_EQ(Sound::device_names.size(), 5u);
    EXPECT_EQ(Sound::device_names[0], "Default");
    std::vector<std::string> rest(Sound::device_names.begin() + 1, Sound::device_names.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"MicBus", "Monitor of MicBus", "Monitor of Speakers", "Speakers"}));
    for (std::size_t k = 0; k < Sound::device_names.size(); ++k) {
        std::string line = " " + std::to_string(k + 1) + ":" + Sound::device_names[k] + "\n";
        EXPECT_NE(listing.find(line), std::string::npos) << line;
    }
}

TEST_F(SoundServer, DeviceNumberBeyondTheListFailsToOpen)
{
    Sound::output_device = int(Sound::device_names.size()) + 1;
    CaptureStderr();
    Sound::init();
    std::string errors = GetCapturedStderr();
    EXPECT_EQ(errors, "Error opening stream: RtApi::openStream: output device parameter value is invalid.\n");
    EXPECT_TRUE(Sound::audio_broken);
    EXPECT_FALSE(Sound::working());
}

// Singing into the microphone: a 440 Hz tone played into MicBus, heard on
// its monitor, lands between bins 20 and 21 of the grabbed spectrum.
TEST_F(SoundServer, ToneIntoMicBusShowsInTheGrabbedSpectrum)
{
    const std::string wav = testing::TempDir() + "velmora_tone_440.wav";
    ASSERT_EQ(write_mic_tone(wav, 5), 0);
    ASSERT_NO_FATAL_FAILURE(open_sound("Monitor of MicBus", "Speakers"));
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
    EXPECT_GT(tone, 0.6 * 2048.0 * 2048.0 * 0.25 / 4);
    EXPECT_LT(tone, 1.1 * 2048.0 * 2048.0 * 0.25 / 4);
}

// The game's output: bin 44 (440 Hz) requested at R is heard on the Speakers
// monitor as a 440 Hz tone that settles at amplitude 2 * (2R) * sqrt(1/4410).
TEST_F(SoundServer, RequestedSpectrumIsHeardOnTheSpeakers)
{
    const std::string raw = testing::TempDir() + "velmora_speakers.raw";
    ASSERT_NO_FATAL_FAILURE(open_sound("Monitor of MicBus", "Speakers"));
    std::vector<float> wanted(Sound::synth_bins, 0.0f);
    const float r = 5.0f;
    wanted[44] = r;
    Sound::set_output_spectrum(wanted.data());
    ASSERT_EQ(run("timeout -s INT 5 " + record_speakers(raw) + "; true"), 0);
    std::vector<float> recorded = read_raw_floats(raw);
    std::remove(raw.c_str());
    ASSERT_GT(recorded.size(), 3u * 44100) << "parec recorded too little";

    // The last two seconds, in 0.1 s pieces (44 periods of 440 Hz each).
    const double settled = 2 * (2 * r) * Sound::play_scale();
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
    // A desktop's sound card runs all the time; an idle null sink instead
    // takes about two seconds to deliver its first buffer, which every
    // reopening would wait for. Keep both sinks busy, as hardware would be.
    Background mic("pacat --playback --device=mic --latency-msec=20 /dev/zero");
    Background spk("pacat --playback --device=spk --latency-msec=20 /dev/zero");
    std::this_thread::sleep_for(1s);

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
    const int after = thread_count();
    mic.stop();
    spk.stop();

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
    void SetUp() override
    {
        FILE* started = popen("bash -c 'source " VELMORA_SOURCE_DIR "/tests/support/services.sh && "
                              "start_sound_server >/dev/null 2>&1 && "
                              "printf \"%s\\n%s\\n\" \"$XDG_RUNTIME_DIR\" \"$PULSE_CLIENTCONFIG\"'",
                              "r");
        ASSERT_NE(started, nullptr);
        char line[512];
        if (fgets(line, sizeof line, started)) {
            runtime_dir = std::string(line, strcspn(line, "\n"));
        }
        if (fgets(line, sizeof line, started)) {
            client_config = std::string(line, strcspn(line, "\n"));
        }
        pclose(started);
        ASSERT_FALSE(runtime_dir.empty()) << "Could not start a private PulseAudio server";
        old_runtime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
        old_config = getenv("PULSE_CLIENTCONFIG") ? getenv("PULSE_CLIENTCONFIG") : "";
        setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", client_config.c_str(), 1);
    }
    void TearDown() override
    {
        if (runtime_dir.empty()) {
            return;
        }
        run("HOME=" + runtime_dir + " pulseaudio --kill 2>/dev/null");
        setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", old_config.c_str(), 1);
        run("rm -rf '" + runtime_dir + "'");
    }
    std::string runtime_dir;
    std::string client_config;
    std::string old_runtime;
    std::string old_config;
};

TEST_P(DeviceLoss, TickReportsItAndDeinitReturns)
{
    const LossCase& c = GetParam();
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

        run("HOME=" + runtime_dir + " " + c.command);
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
        LossCase{"sound server killed", "pulseaudio --kill",
                 "RtApiPulse::callbackEvent: audio (read|write) error, Connection terminated\\.", ""},
        LossCase{"microphone bus stops delivering", "pactl suspend-sink mic 1",
                 "RtAudioStream::tick: no input from the audio device for a second\\.",
                 "RtAudioStream::abort: the audio device does not respond\\."}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return "Case" + std::to_string(info.index); });

} // namespace
