// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the end-to-end tests use to play the game as a player would: the
// real program started as a child process with its console captured, a
// private X display for its window, xdotool for the mouse and keys,
// ImageMagick screenshots, and PulseAudio's command-line tools for the
// microphone bus and the speakers' monitor.

#include "support/Process.h"
#include "support/Tones.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using Seconds = std::chrono::duration<double>;

// Runs a shell command; returns its exit status (-1 if it did not exit).
int shell(const std::string& command);
// Runs a shell command and returns what it wrote on its standard output.
std::string shell_output(const std::string& command);
using test_support::read_file;

// A private Xvfb, so that no other test's window covers the game's or takes
// its clicks. Exports DISPLAY for this process (and the commands it runs).
class Display {
public:
    Display();
    ~Display();
    bool ok() const { return pid > 0 && !name.empty(); }
    std::string name;  // ":N"

private:
    pid_t pid = -1;
    std::string previous;
};

// The game started as a child process, by default the build's binary in the
// build's data folder. Changes to the environment apply to the child only: a
// value sets, nullopt unsets. Without an XDG_CONFIG_HOME among them the
// game gets an empty config folder of its own, removed with it.
class Game {
public:
    using Environment = std::map<std::string, std::optional<std::string>>;
    // Which binary, started in which folder; empty: the defaults above.
    struct Launch {
        std::string binary;
        std::string directory;
    };

    Game(const std::vector<std::string>& arguments, const Environment& changes = {}, const Launch& launch = {});
    ~Game();

    // Sends the process a signal (SIGINT, SIGTERM, ...).
    void signal(int number);

    // Waits until the standard output (or error) holds `text`.
    bool wait_for_output(const std::string& text, Seconds timeout);
    bool wait_for_error(const std::string& text, Seconds timeout);
    // Waits for the process to end; its exit status, or nullopt on timeout
    // or when it ended by a signal.
    std::optional<int> wait_exit(Seconds timeout);
    bool running();

    std::string out();
    std::string err();

private:
    bool wait_for(const std::string& stream, const std::string& text, Seconds timeout);
    void read_into(int fd, std::string& sink, bool& done);

    pid_t pid = -1;
    std::string private_config;
    std::optional<int> status;
    bool exited_by_signal = false;
    std::mutex lock;
    std::condition_variable changed;
    std::string stdout_text, stderr_text;
    bool stdout_done = false, stderr_done = false;
    std::thread stdout_reader, stderr_reader;
};

// An RGB screenshot of the whole display.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool ok() const { return width > 0; }
    const uint8_t* at(int x, int y) const { return &rgb[3 * (std::size_t(y) * std::size_t(width) + std::size_t(x))]; }
};

// Takes one with `import -window root`; also kept as PNG at `png_path` when
// that is not empty.
Shot screenshot(const std::string& png_path = "");

// The game's window on the display.
struct Window {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
    bool ok() const { return !id.empty() && width > 0; }

    // Display pixel of a point in menu units (x from -4/3 to 4/3, y from -1
    // at the bottom to 1 at the top).
    int pixel_x(float menu_x) const;
    int pixel_y(float menu_y) const;
};

// Waits for the window called "Velmora" to be mapped.
Window find_window(Seconds timeout);

// A box in menu units, and pixel tests over it.
struct Box {
    float left, bottom, right, top;
};
using PixelTest = bool (*)(const uint8_t* rgb);
int count_pixels(const Shot& shot, const Window& window, const Box& box, PixelTest test);
// First pixel in the box that passes, scanning rows from the box's middle.
std::optional<std::pair<int, int>> find_pixel(const Shot& shot, const Window& window, const Box& box,
                                              PixelTest test);

// Mouse and keys through the XTEST extension (as a real device would).
void click_at(int x, int y, int button = 1);
void press_keys(const std::string& keys);  // xdotool names, e.g. "Escape", "alt+Escape"

// A command running in the background until stopped (SIGINT) or destroyed.
using test_support::Background;

// Mono float samples at 44100 Hz from a raw float32le file, and the
// amplitude of one frequency in them (of a held tone: quarter by quarter).
using test_support::held_tone_amplitude;
using test_support::read_raw_floats;
using test_support::tone_amplitude;

} // namespace e2e
