// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program, started as a player starts it: the real `velmora`
// binary on a private Xvfb display and the test command's sound server
// (PulseAudio, or PipeWire with its PulseAudio layer; virtual "Speakers" and
// "MicBus"), driven with xdotool, watched through its console, screenshots
// and the Speakers monitor.

#include "e2e/Harness.h"
#include "level/LevelFile.h"
#include "level/Transpose.h"
#include "support/PrivateSoundServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace e2e;
using namespace std::chrono_literals;

const float A = 800.0f / 600.0f;
const std::string artifacts = VELMORA_BINARY_DIR "/tests/e2e";

// --- What the menu looks like, in menu units and colours -----------------

bool white(const uint8_t* p)
{
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}
// Play and Edit: (0.5, 1, 0.5) over black.
bool green(const uint8_t* p)
{
    return p[1] > 150 && p[0] < p[1] * 0.7 && p[2] < p[1] * 0.7 && std::abs(p[0] - p[2]) < 30;
}
// Device entries: (0.7, 0.7, 0.7).
bool device_grey(const uint8_t* p)
{
    return p[0] > 100 && std::abs(p[0] - p[1]) < 8 && std::abs(p[0] - p[2]) < 8;
}
// The selected entries: (0.7, 0.7, 0.9).
bool selected_blue(const uint8_t* p)
{
    return p[0] > 80 && std::abs(p[0] - p[1]) < 8 && p[2] > p[0] + 20;
}
// The spectrum graph: a one-pixel line of (1, 0, 0).
bool graph_red(const uint8_t* p)
{
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
}
// Its label: (0.5, 0, 0).
bool label_red(const uint8_t* p)
{
    return p[0] > 50 && p[0] < 140 && p[1] < 30 && p[2] < 30;
}
// The warning: (1, 0.5, 0.5).
bool warning_pink(const uint8_t* p)
{
    return p[0] > 180 && p[1] > 70 && p[1] < 150 && std::abs(p[1] - p[2]) < 12;
}

const Box title_box{-1.0f, 0.5f, 0.2f, 1.0f};
const Box play_box{-0.7f, 0.3f, -0.2f, 0.5f};
const Box edit_box{0.6f, 0.3f, 1.1f, 0.5f};
const Box graph_box{0.1f - A, 0.08f, 0.1f, 0.13f};
const Box graph_label_box{0.1f - A, 0.05f, -0.3f, 0.1f};
const Box warning_box{-0.7f, 0.1f, 1.2f, 0.2f};
// The editor's status line: white text along the bottom edge (above the
// play screen's own spectrum line).
const Box status_box{-A, -0.97f, 0.0f, -0.935f};

Box input_row(int k)
{
    return {0.1f - A, -0.07f * float(k) + 0.005f, 0.1f - A + 0.9f, -0.07f * float(k) + 0.065f};
}
Box output_row(int k)
{
    return {0.0f, -0.07f * float(k) + 0.005f, 0.9f, -0.07f * float(k) + 0.065f};
}

// A point of the menu with nothing on it, for the pointer to rest on while
// keys are typed (without a window manager, keys go to the window under it).
const float rest_x = 1.2f, rest_y = 0.85f;

bool sound_server_up()
{
    return shell("pactl info >/dev/null 2>&1") == 0;
}

// The device list as printed: name of device k at [k - 1].
std::vector<std::string> listed_devices(const std::string& out)
{
    std::vector<std::string> names;
    std::istringstream lines(out.substr(out.find("Audio devices:")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const std::string number = " " + std::to_string(names.size() + 1) + ":";
        if (line.compare(0, number.size(), number) != 0) break;
        names.push_back(line.substr(number.size()));
    }
    return names;
}

int index_of(const std::vector<std::string>& names, const std::string& name)
{
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? 0 : int(it - names.begin()) + 1;
}

// The devices the test server lists besides "Default", and the name under
// which MicBus's monitor can be picked as the input: PipeWire lists no
// monitors, and records a sink's monitor under the sink's own name.
std::vector<std::string> server_devices()
{
    if (test_support::on_pipewire()) return {"Speakers", "MicBus"};
    return {"Speakers", "MicBus", "Monitor of MicBus", "Monitor of Speakers"};
}
const char* micbus_input()
{
    return test_support::on_pipewire() ? "MicBus" : "Monitor of MicBus";
}

// Every line of the error stream is one of the program's own one-line
// messages: no warnings of the audio libraries, no multi-line texts.
void expect_only_own_lines(const std::string& err)
{
    std::vector<std::string> lines;
    std::istringstream text(err);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    EXPECT_THAT(lines, ::testing::Each(::testing::MatchesRegex(
                           "(Error opening audio|Error enumerating device names|Error opening stream|"
                           "Error starting stream|Error stopping stream|Ticking stream): [^ ].*")))
        << err;
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell("mkdir -p " + artifacts);
        ASSERT_TRUE(sound_server_up()) << "No PulseAudio server: run the end-to-end tests through scripts/test.";
        display = std::make_unique<Display>();
        ASSERT_TRUE(display->ok()) << "Could not start a private Xvfb";
    }
    void TearDown() override
    {
        if (game) {
            std::cout << "--- console of the game (stdout) ---\n" << game->out()
                      << "--- (stderr) ---\n" << game->err() << "---" << std::endl;
        }
        game.reset();
        display.reset();
    }

    void start(const std::vector<std::string>& arguments, const Game::Environment& changes = {},
               const Game::Launch& launch = {})
    {
        game = std::make_unique<Game>(arguments, changes, launch);
    }

    // Waits for the window and for a first picture on it.
    void wait_for_window()
    {
        window = find_window(20s);
        ASSERT_TRUE(window.ok()) << "no window named Velmora appeared\n" << game->out() << game->err();
        ASSERT_EQ(window.width, 800);
        ASSERT_EQ(window.height, 600);
    }

    // Takes screenshots until `seen` holds (or `timeout` passes); returns the last.
    Shot wait_for_screen(const std::function<bool(const Shot&)>& seen, Seconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        Shot shot;
        do {
            shot = screenshot();
            if (shot.ok() && seen(shot)) return shot;
            usleep(200000);
        } while (std::chrono::steady_clock::now() < end);
        return shot;
    }

    bool shows_menu(const Shot& shot)
    {
        return count_pixels(shot, window, title_box, white) > 200 &&
               (count_pixels(shot, window, play_box, green) > 50 ||
                count_pixels(shot, window, warning_box, warning_pink) > 50);
    }
    bool shows_play_screen(const Shot& shot)
    {
        return count_pixels(shot, window, title_box, white) < 20 && count_pixels(shot, window, play_box, green) == 0 &&
               count_pixels(shot, window, status_box, white) < 20;
    }
    bool shows_editor(const Shot& shot)
    {
        return count_pixels(shot, window, play_box, green) == 0 && count_pixels(shot, window, status_box, white) > 100;
    }

    // Clicks a pixel of the text inside `box`, found in `shot`.
    void click_text(const Shot& shot, const Box& box, PixelTest colour, int button = 1)
    {
        auto pixel = find_pixel(shot, window, box, colour);
        ASSERT_TRUE(pixel) << "no text pixel to click";
        click_at(pixel->first, pixel->second, button);
    }

    void press(const std::string& keys)
    {
        shell("xdotool mousemove " + std::to_string(window.pixel_x(rest_x)) + " " +
              std::to_string(window.pixel_y(rest_y)));
        press_keys(keys);
    }

    // Escape on the menu: the program ends with status 0 after the sound
    // subsystem's shut-down lines.
    void expect_clean_exit(bool sound_was_running)
    {
        auto status = game->wait_exit(20s);
        ASSERT_TRUE(status) << "the game did not end";
        EXPECT_EQ(*status, 0);
        const std::string out = game->out();
        const std::size_t deinit = out.find("Deinit-ing sound.");
        ASSERT_NE(deinit, std::string::npos) << out;
        if (sound_was_running) {
            const std::size_t waiting = out.find("Waiting for thread to die.", deinit);
            const std::size_t died = out.find("Got thread die signal", deinit);
            const std::size_t closing = out.find("Closing audio device.", deinit);
            EXPECT_NE(waiting, std::string::npos) << out;
            EXPECT_NE(died, std::string::npos) << out;
            EXPECT_NE(closing, std::string::npos) << out;
            EXPECT_LT(waiting, closing) << out;
            EXPECT_LT(died, closing) << out;
        }
    }

    std::unique_ptr<Display> display;
    std::unique_ptr<Game> game;
    Window window;
};

// --- The device argument ---------------------------------------------------

struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* selected;  // device that ends up as input; null: device 1
    const char* unmatched = nullptr;  // a name that matches no device, said on the error stream
};

class DeviceArgument : public EndToEnd, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(DeviceArgument, ListsDevicesAndPicksOnlyAnExactName)
{
    const ArgumentCase& c = GetParam();
    start(c.arguments);
    ASSERT_TRUE(game->wait_for_output("Audio devices:", 20s)) << game->out() << game->err();
    ASSERT_NO_FATAL_FAILURE(wait_for_window());

    const std::string out = game->out();
    const std::vector<std::string> names = listed_devices(out);
    for (const std::string& device : server_devices())
        EXPECT_NE(index_of(names, device), 0) << "missing " << device << " in\n" << out;

    int selected = 1;
    if (c.selected) {
        selected = index_of(names, c.selected);
        EXPECT_EQ(occurrences(out, std::string("Setting sound device to ") + c.selected + "\n"), 1u) << out;
        EXPECT_LT(out.find("Audio devices:"), out.find("Setting sound device to"));
    }
    EXPECT_EQ(out.find("Setting sound device to") != std::string::npos, c.selected != nullptr) << out;
    // A name that matches nothing gets one line naming it and the device
    // used instead.
    const std::string unmatched = c.unmatched ? std::string("velmora: no audio device is called \"") + c.unmatched +
                                                    "\"; using \"" + names.at(0) + "\" for input instead\n"
                                              : std::string();
    EXPECT_EQ(occurrences(game->err(), "velmora: no audio device is called"), c.unmatched ? 1u : 0u) << game->err();
    if (c.unmatched) {
        EXPECT_NE(game->err().find(unmatched), std::string::npos) << game->err();
    }

    // The input list marks the selected device, the output list device 1.
    Shot shot = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(shot));
    for (int k = 1; k <= int(names.size()); ++k) {
        EXPECT_EQ(count_pixels(shot, window, input_row(k), selected_blue) > 20, k == selected) << "input row " << k;
        EXPECT_EQ(count_pixels(shot, window, output_row(k), selected_blue) > 20, k == 1) << "output row " << k;
    }

    press("Escape");
    expect_clean_exit(true);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceArgument,
    ::testing::Values(ArgumentCase{"none", {}, nullptr},
                      ArgumentCase{"exact", {micbus_input()}, micbus_input()},
                      ArgumentCase{"other_letter_case", {"micBus"}, nullptr, "micBus"},
                      ArgumentCase{"unknown_and_extra", {"No Such Device", "Speakers"}, nullptr, "No Such Device"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Remembered devices ------------------------------------------------------

// A config folder of the test's own, removed afterwards.
struct ConfigFolder {
    ConfigFolder()
    {
        char pattern[] = "/tmp/velmora-e2e-config-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~ConfigFolder()
    {
        if (!path.empty()) shell("rm -rf '" + path + "'");
    }
    std::string settings() const { return path + "/velmora/settings"; }
    void write(const std::string& text) const
    {
        shell("mkdir -p '" + path + "/velmora'");
        std::ofstream(settings()) << text;
    }
    std::string path;
};

struct RememberedCase {
    const char* name;
    const char* settings;                // the file as the game finds it
    std::vector<std::string> arguments;
    const char* input;                   // devices that end up chosen
    const char* output;
    const char* said;                    // a line on stdout or stderr, or null
};

class RememberedDevices : public EndToEnd, public ::testing::WithParamInterface<RememberedCase> {};

TEST_P(RememberedDevices, AreChosenByNameUnlessGoneOrOverridden)
{
    const RememberedCase& c = GetParam();
    ConfigFolder config;
    ASSERT_FALSE(config.path.empty());
    config.write(c.settings);
    start(c.arguments, {{"XDG_CONFIG_HOME", config.path}});
    ASSERT_TRUE(game->wait_for_output("Audio devices:", 20s)) << game->out() << game->err();
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    const std::vector<std::string> names = listed_devices(game->out());
    const int input = index_of(names, c.input), output = index_of(names, c.output);
    ASSERT_NE(input, 0) << c.input;
    ASSERT_NE(output, 0) << c.output;

    Shot shot = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(shot));
    for (int k = 1; k <= int(names.size()); ++k) {
        EXPECT_EQ(count_pixels(shot, window, input_row(k), selected_blue) > 20, k == input) << "input row " << k;
        EXPECT_EQ(count_pixels(shot, window, output_row(k), selected_blue) > 20, k == output) << "output row " << k;
    }
    if (c.said) {
        EXPECT_NE((game->out() + game->err()).find(c.said), std::string::npos) << game->out() << game->err();
    }

    press("Escape");
    expect_clean_exit(true);
    // Nothing was changed, so nothing was written.
    EXPECT_EQ(read_file(config.settings()), c.settings);
}

// The remembered input as this server lists MicBus's monitor.
const std::string remembered_micbus = std::string("input=") + micbus_input() + "\noutput=Speakers\n";
const std::string setting_micbus = std::string("Setting sound device to ") + micbus_input();

INSTANTIATE_TEST_SUITE_P(
    Settings, RememberedDevices,
    ::testing::Values(
        RememberedCase{"remembered", remembered_micbus.c_str(), {}, micbus_input(), "Speakers", nullptr},
        RememberedCase{"command_line_wins", "input=Monitor of Speakers\noutput=Speakers\n", {micbus_input()},
                       micbus_input(), "Speakers", setting_micbus.c_str()},
        RememberedCase{"gone", "input=USB Headset\noutput=Speakers\n", {}, "Default", "Speakers",
                       "velmora: remembered input device USB Headset is not present; using Default"},
        RememberedCase{"malformed", "input=Monitor of MicBus\nvolume=11\n", {}, "Default", "Default",
                       "velmora: ignoring malformed settings"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Menu, play screen with sound, editor, and back ---------------------------

TEST_F(EndToEnd, MenuPlayWithAToneEditAndQuit)
{
    start({});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());

    // The menu: title, both device lists (device 1 marked in each), Play and
    // Edit, and the spectrum graph with its label.
    Shot menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    screenshot(artifacts + "/menu.png");
    ASSERT_TRUE(shows_menu(menu)) << "see " << artifacts << "/menu.png";
    const int devices = int(listed_devices(game->out()).size());
    ASSERT_GE(devices, int(server_devices().size()) + 1);
    EXPECT_GT(count_pixels(menu, window, input_row(1), selected_blue), 20);
    EXPECT_GT(count_pixels(menu, window, output_row(1), selected_blue), 20);
    for (int k = 2; k <= devices; ++k) {
        EXPECT_GT(count_pixels(menu, window, input_row(k), device_grey), 20) << "input row " << k;
        EXPECT_GT(count_pixels(menu, window, output_row(k), device_grey), 20) << "output row " << k;
    }
    EXPECT_GT(count_pixels(menu, window, play_box, green), 50);
    EXPECT_GT(count_pixels(menu, window, edit_box, green), 50);
    EXPECT_GT(count_pixels(menu, window, graph_box, graph_red), 300);
    EXPECT_GT(count_pixels(menu, window, graph_label_box, label_red), 20);
    EXPECT_EQ(count_pixels(menu, window, warning_box, warning_pink), 0);

    // Nothing plays on the menu before the first play screen.
    const std::string quiet_raw = artifacts + "/menu-speakers.raw";
    {
        Background recorder("parec --device=spk.monitor --format=float32le --channels=1 --rate=44100 --latency-msec=20 --raw > " +
                            quiet_raw);
        sleep(2);
    }
    {
        const std::vector<float> quiet = read_raw_floats(quiet_raw);
        ASSERT_GT(quiet.size(), 44100u / 2) << "nothing recorded from the Speakers monitor";
        float peak = 0;
        for (float v : quiet) peak = std::max(peak, std::fabs(v));
        EXPECT_LT(peak, 1e-3f);
    }

    // Play, then sing 440 Hz into MicBus: the 440 Hz crystal rings back at
    // 440 Hz and its multiples. (The bus hands the game half the file's
    // amplitude, and the crystal wants a firm note: 0.45 it hears well.)
    click_text(menu, play_box, green);
    Shot play = wait_for_screen([&](const Shot& s) { return shows_play_screen(s); }, 15s);
    screenshot(artifacts + "/play.png");
    ASSERT_TRUE(shows_play_screen(play)) << "see " << artifacts << "/play.png";

    const std::string tone = artifacts + "/tone440.wav";
    const std::string heard_raw = artifacts + "/play-speakers.raw";
    ASSERT_EQ(shell("sox -q -n -r 44100 -c 1 " + tone + " synth 8 sine 440 vol 0.9"), 0);
    {
        Background recorder("parec --device=spk.monitor --format=float32le --channels=1 --rate=44100 --latency-msec=20 --raw > " +
                            heard_raw);
        Background singer("paplay --device=mic " + tone);
        sleep(6);
    }
    const std::vector<float> heard = read_raw_floats(heard_raw);
    ASSERT_GT(heard.size(), 4u * 44100) << "too little recorded from the Speakers monitor";
    // The last two seconds: the crystal has charged by then. The rings are
    // measured quarter by quarter, the floor over the whole stretch.
    const std::size_t from = heard.size() - 2 * 44100, count = 2 * 44100;
    std::vector<double> background;
    for (int hz = 100; hz <= 5000; hz += 10) background.push_back(tone_amplitude(heard, from, count, hz));
    std::nth_element(background.begin(), background.begin() + long(background.size() / 2), background.end());
    const double median = background[background.size() / 2];
    std::cout << "Speakers monitor, last 2 s of the tone: median amplitude 100..5000 Hz = " << median;
    for (int hz : {440, 880, 1320, 1760}) {
        std::cout << ", " << hz << " Hz = " << held_tone_amplitude(heard, from, count, hz);
    }
    std::cout << std::endl;
    for (int hz : {440, 880, 1320, 1760}) {
        EXPECT_GT(held_tone_amplitude(heard, from, count, hz), 10 * median + 1e-4) << hz << " Hz";
    }

    // Escape: back on the menu with the same items.
    press("Escape");
    menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    EXPECT_GT(count_pixels(menu, window, edit_box, green), 50);

    // Edit opens the editor; Escape returns.
    click_text(menu, edit_box, green);
    Shot editor = wait_for_screen([&](const Shot& s) { return shows_editor(s); }, 15s);
    screenshot(artifacts + "/editor.png");
    ASSERT_TRUE(shows_editor(editor)) << "see " << artifacts << "/editor.png";
    press("Escape");
    menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));

    // Escape on the menu ends the program.
    press("Escape");
    expect_clean_exit(true);
}

TEST_F(EndToEnd, AltEscapeOnThePlayScreenEndsTheProgram)
{
    start({});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    Shot menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    click_text(menu, play_box, green);
    Shot play = wait_for_screen([&](const Shot& s) { return shows_play_screen(s); }, 15s);
    ASSERT_TRUE(shows_play_screen(play));

    press("alt+Escape");
    expect_clean_exit(true);
}

// F1 shows the screen's keys over it; Escape then hides them instead of
// leaving the screen, and the game goes on. The caption says where the keys are.
TEST_F(EndToEnd, F1ShowsTheKeysAndEscapeOrAClickHidesThem)
{
    start({});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    EXPECT_EQ(shell_output("xdotool getwindowname " + window.id), "Velmora (F1: keys)\n");
    Shot menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    press("F1");
    Shot keys = wait_for_screen([&](const Shot& s) { return !shows_menu(s); }, 5s);
    screenshot(artifacts + "/keys-menu.png");
    EXPECT_FALSE(shows_menu(keys)) << "see " << artifacts << "/keys-menu.png";
    // A click on the panel, right over the Play item under it, only hides
    // the keys: the menu comes back instead of the play screen.
    click_text(menu, play_box, green);
    menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 5s);
    usleep(500000);
    menu = screenshot(artifacts + "/keys-clicked.png");
    ASSERT_TRUE(shows_menu(menu)) << "a click under the keys went through; see " << artifacts
                                  << "/keys-clicked.png";
    press("F1");
    keys = wait_for_screen([&](const Shot& s) { return !shows_menu(s); }, 5s);
    ASSERT_FALSE(shows_menu(keys));
    press("Escape");
    menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 5s);
    ASSERT_TRUE(shows_menu(menu)) << "Escape left the menu instead of hiding the keys";
    EXPECT_TRUE(game->running());
    press("Escape");
    expect_clean_exit(true);
}

// --- A level file: edited, saved, and played again ---------------------------

// The editor's info panel, top left: white text only while the mode's kind
// of element is under the pointer.
const Box info_box{-A, 0.6f, -1.0f, 0.99f};

TEST_F(EndToEnd, ACrystalMovedAndSavedInTheEditorIsWhereItWasLeftNextTime)
{
    char dir_template[] = "/tmp/velmora_level_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    std::shared_ptr<void> remove_dir(nullptr, [&](void*) { shell("rm -rf '" + dir + "'"); });
    const std::string file = dir + "/mine.json";
    ASSERT_EQ(shell("cp '" VELMORA_SOURCE_DIR "/assets/levels/demo.json' '" + file + "'"), 0);

    // Crystal 0 sits at the centre of the window; it goes to level (6, -6),
    // which the window shows at (0.6, -0.6).
    start({"--level", file});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    Shot menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    click_text(menu, edit_box, green);
    Shot editor = wait_for_screen([&](const Shot& s) { return shows_editor(s); }, 15s);
    ASSERT_TRUE(shows_editor(editor));

    const auto at = [&](float x, float y) {
        return std::to_string(window.pixel_x(x)) + " " + std::to_string(window.pixel_y(y));
    };
    shell("xdotool mousemove " + at(0.01f, 0.0f) + " sleep 0.3 mousemove " + at(0.0f, 0.0f) + " sleep 0.3");
    ASSERT_GT(count_pixels(wait_for_screen([&](const Shot& s) { return count_pixels(s, window, info_box, white) > 30; },
                                           10s),
                           window, info_box, white),
              30)
        << "crystal 0 is not under the pointer at the centre";
    shell("xdotool mousedown 1 sleep 0.3 mousemove " + at(0.2f, -0.2f) + " sleep 0.3 mousemove " + at(0.4f, -0.4f) +
          " sleep 0.3 mousemove " + at(0.6f, -0.6f) + " sleep 0.3 mouseup 1 sleep 0.3");
    press_keys("ctrl+s");
    ASSERT_TRUE(game->wait_for_output("Saved level to " + file + "\n", 10s)) << game->out() << game->err();
    shell("xdotool key Escape sleep 0.5 key Escape");
    auto status = game->wait_exit(20s);
    ASSERT_TRUE(status) << "the game did not end";
    EXPECT_EQ(*status, 0);

    // The file holds the crystal at its new place, and nothing else moved.
    const Level saved = LevelFile::load(file);
    EXPECT_NEAR(saved.crystals[0].position.x, 6.0f, 0.1f);
    EXPECT_NEAR(saved.crystals[0].position.y, -6.0f, 0.1f);
    const Level demo = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/demo.json");
    EXPECT_EQ(saved.crystals[1].position, demo.crystals[1].position);
    EXPECT_EQ(saved.orbs[0].position, demo.orbs[0].position);
    // Path 0 starts at the crystal, so it followed.
    EXPECT_EQ(saved.paths[0].nodes.front(), saved.crystals[0].position);

    // Started again on the same file, the editor finds the crystal at its
    // new place and nothing at the old one.
    std::cout << "--- console of the first run ---\n" << game->out() << game->err() << "---" << std::endl;
    start({"--level", file});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    click_text(menu, edit_box, green);
    editor = wait_for_screen([&](const Shot& s) { return shows_editor(s); }, 15s);
    ASSERT_TRUE(shows_editor(editor));
    shell("xdotool mousemove " + at(0.59f, -0.6f) + " sleep 0.3 mousemove " + at(0.6f, -0.6f));
    Shot hovered = wait_for_screen([&](const Shot& s) { return count_pixels(s, window, info_box, white) > 30; }, 10s);
    screenshot(artifacts + "/editor-level-file.png");
    EXPECT_GT(count_pixels(hovered, window, info_box, white), 30) << "see " << artifacts << "/editor-level-file.png";
    shell("xdotool mousemove " + at(0.01f, 0.0f) + " sleep 0.3 mousemove " + at(0.0f, 0.0f) + " sleep 0.5");
    Shot empty = wait_for_screen([&](const Shot& s) { return count_pixels(s, window, info_box, white) == 0; }, 10s);
    EXPECT_EQ(count_pixels(empty, window, info_box, white), 0);
    shell("xdotool key Escape sleep 0.5 key Escape");
    status = game->wait_exit(20s);
    ASSERT_TRUE(status) << "the game did not end";
    EXPECT_EQ(*status, 0);
}

TEST_F(EndToEnd, ALevelFileThatCannotBeUsedStopsTheGameWithOneLine)
{
    start({"--level", "no-such-level.json"});
    auto status = game->wait_exit(20s);
    ASSERT_TRUE(status) << "the game did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(game->err(), "velmora: no-such-level.json: cannot open: No such file or directory\n");
    EXPECT_EQ(game->out(), "");
}

// --help, --version and mistakes end the game before it starts anything.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* out;  // the whole standard output, or its first line when it ends in "..."
    const char* err;
};

class CommandLine : public EndToEnd, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLine, AnswersAndEnds)
{
    const CommandLineCase& c = GetParam();
    start(c.arguments);
    auto status = game->wait_exit(20s);
    ASSERT_TRUE(status) << "the game did not end";
    EXPECT_EQ(*status, c.status);
    const std::string expected = c.out;
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
        EXPECT_EQ(game->out().rfind(expected.substr(0, expected.size() - 3), 0), 0u) << game->out();
    } else {
        EXPECT_EQ(game->out(), expected);
    }
    EXPECT_EQ(game->err(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        CommandLineCase{"help", {"--help"}, 0, "usage: velmora [--level FILE] [DEVICE NAME]\n...", ""},
        CommandLineCase{"help_after_a_name", {"MicBus", "-h"}, 0, "usage: velmora [--level FILE] [DEVICE NAME]\n...",
                        ""},
        CommandLineCase{"version", {"--version"}, 0, "velmora " VELMORA_VERSION "\n", ""},
        CommandLineCase{"unknown_option", {"--bogus-option"}, 2, "",
                        "velmora: unknown option --bogus-option (velmora --help for usage)\n"},
        // The doubled option is the mistake, whether or not the first file exists.
        CommandLineCase{"level_twice", {"--level", "no-such-level.json", "--level", "other.json"}, 2, "",
                        "velmora: --level is given twice\n"},
        CommandLineCase{"level_without_file", {"--level"}, 2, "", "velmora: --level needs a file name\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Without a sound server, without a display ------------------------------

TEST_F(EndToEnd, WithoutASoundServerTheMenuWarnsAndKeepsRunning)
{
    char dir_template[] = "/tmp/velmora_nosound_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string empty_runtime = dir_template;
    std::shared_ptr<void> remove_dir(nullptr, [&](void*) { rmdir(empty_runtime.c_str()); });
    start({}, {{"XDG_RUNTIME_DIR", empty_runtime},
               {"PULSE_SERVER", "unix:" + empty_runtime + "/no-such-socket"},
              });
    ASSERT_NO_FATAL_FAILURE(wait_for_window());

    Shot shot = wait_for_screen([&](const Shot& s) { return count_pixels(s, window, warning_box, warning_pink) > 50; },
                                15s);
    screenshot(artifacts + "/menu-no-sound.png");
    EXPECT_GT(count_pixels(shot, window, warning_box, warning_pink), 50) << "see " << artifacts << "/menu-no-sound.png";
    EXPECT_EQ(count_pixels(shot, window, play_box, green), 0);
    EXPECT_EQ(count_pixels(shot, window, edit_box, green), 0);
    EXPECT_EQ(count_pixels(shot, window, graph_box, graph_red), 0);
    EXPECT_GT(count_pixels(shot, window, title_box, white), 200);

    // It survives a while (a few hundred frames), then leaves cleanly.
    sleep(2);
    EXPECT_TRUE(game->running());
    press("Escape");
    expect_clean_exit(false);
    EXPECT_EQ(game->out().find("Waiting for thread to die."), std::string::npos);
    EXPECT_NE(game->err(), "");
    expect_only_own_lines(game->err());
}

// A sound server that hangs (stopped, as with SIGSTOP) when the game
// starts: listing and opening give up at their deadline, each with one
// line, and the menu comes up with its warning within a few seconds.
TEST_F(EndToEnd, AHungSoundServerGivesTheMenuWithItsWarning)
{
    test_support::PrivateSoundServer server;
    ASSERT_TRUE(server.ok()) << "Could not start a private sound server";
    ASSERT_EQ(server.shell("kill_sound_server STOP"), 0);
    const auto started = std::chrono::steady_clock::now();
    start({}, {{"XDG_RUNTIME_DIR", server.runtime_dir}, {"PULSE_CLIENTCONFIG", server.client_config}});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    Shot shot = wait_for_screen([&](const Shot& s) { return count_pixels(s, window, warning_box, warning_pink) > 50; },
                                15s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    screenshot(artifacts + "/menu-hung-sound.png");
    EXPECT_GT(count_pixels(shot, window, warning_box, warning_pink), 50) << "see " << artifacts
                                                                         << "/menu-hung-sound.png";
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(count_pixels(shot, window, play_box, green), 0);
    EXPECT_GT(count_pixels(shot, window, title_box, white), 200);

    sleep(1);
    EXPECT_TRUE(game->running());
    press("Escape");
    expect_clean_exit(false);
    EXPECT_NE(game->err().find("does not answer"), std::string::npos) << game->err();
    expect_only_own_lines(game->err());
}

TEST_F(EndToEnd, WithoutADisplayItSaysWhyAndEndsWithStatusOne)
{
    start({}, {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}});
    auto status = game->wait_exit(30s);
    ASSERT_TRUE(status) << "the game did not end";
    EXPECT_EQ(*status, 1);

    const std::string out = game->out(), err = game->err();
    EXPECT_TRUE(std::regex_search(err, std::regex("Could not (init video|create video surface): .+\n"))) << err;
    EXPECT_NE(out.find("Audio devices:"), std::string::npos) << out;
    const std::string last = "Could not initialize graphics, not continuing.\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    // No shut-down steps, and nothing written for a terminal.
    EXPECT_EQ(out.find("Deinit-ing sound."), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
}

// --- Data from anywhere, and the signals that end it -----------------------

// A scratch folder, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/velmora_e2e_dir_XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir()
    {
        if (!path.empty()) shell("rm -rf '" + path + "'");
    }
};

// Started from an empty folder, as a desktop launcher starts it from the
// home folder, it finds its font beside its own build and draws the menu.
TEST_F(EndToEnd, StartedFromAnEmptyFolderItFindsItsFont)
{
    TempDir empty;
    ASSERT_FALSE(empty.path.empty());
    start({}, {{"VELMORA_DATA_DIR", std::nullopt}}, {"", empty.path});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    Shot menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    EXPECT_EQ(game->err().find("Error loading font"), std::string::npos) << game->err();
    press("Escape");
    expect_clean_exit(true);
}

// A copy of the program with no font in any of its folders says where it
// looked, on one line, and ends with status 1 before opening anything.
TEST_F(EndToEnd, WithoutItsFontItNamesEveryFolderTriedAndEndsWithStatusOne)
{
    TempDir root;
    ASSERT_FALSE(root.path.empty());
    ASSERT_EQ(shell("mkdir -p '" + root.path + "/bin' '" + root.path + "/work' '" + root.path + "/env' && cp '" +
                    VELMORA_BINARY_DIR "/app/velmora' '" + root.path + "/bin/'"),
              0);
    start({}, {{"VELMORA_DATA_DIR", root.path + "/env"}}, {root.path + "/bin/velmora", root.path + "/work"});
    auto status = game->wait_exit(20s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(game->out(), "Could not find 'gentium.txf' in any of these folders: " + root.path + "/work, " +
                               root.path + "/env, " + root.path + "/data, " + root.path + "/share/velmora\n");
    EXPECT_EQ(game->err(), "");
    EXPECT_FALSE(find_window(1s).ok());
}

struct SignalCase {
    const char* name;
    int signal;
    bool on_play_screen;
};

class QuitSignal : public EndToEnd, public ::testing::WithParamInterface<SignalCase> {};

// SIGINT and SIGTERM end the game as Alt+Escape does: every running screen
// finishes its frame and the program shuts down with status 0.
TEST_P(QuitSignal, EndsTheProgramThroughItsShutDown)
{
    const SignalCase& c = GetParam();
    start({});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    Shot menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    if (c.on_play_screen) {
        click_text(menu, play_box, green);
        Shot play = wait_for_screen([&](const Shot& s) { return shows_play_screen(s); }, 15s);
        ASSERT_TRUE(shows_play_screen(play));
    }
    game->signal(c.signal);
    expect_clean_exit(true);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal,
                         ::testing::Values(SignalCase{"SIGINT_on_the_play_screen", SIGINT, true},
                                           SignalCase{"SIGTERM_on_the_menu", SIGTERM, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Thirty more sound devices --------------------------------------------

// Null sinks loaded into the test's sound server for as long as it lives.
struct ExtraSinks {
    std::vector<std::string> modules;
    explicit ExtraSinks(int count)
    {
        for (int i = 1; i <= count; ++i) {
            std::string id = shell_output("pactl load-module module-null-sink sink_name=extra" + std::to_string(i) +
                                          " sink_properties=device.description=Extra" + std::to_string(i));
            while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
            if (!id.empty()) modules.push_back(id);
        }
    }
    ~ExtraSinks()
    {
        for (const std::string& id : modules) shell("pactl unload-module " + id);
    }
};

// The description of the device one of the game's streams uses ("" when
// none): `streams` are the server's source-outputs or sink-inputs, `devices`
// its sources or sinks, whose entries start with `heading` ("Source #3").
std::string stream_device(const std::string& streams, const std::string& devices, const std::string& heading)
{
    std::string name = shell_output(
        "device=$(pactl list short " + streams + " | awk 'NR == 1 { print $2 }'); "
        "[ -n \"$device\" ] && pactl list " + devices + " | awk -v want=\"#$device\" "
        "'$1 == \"" + heading + "\" { here = ($2 == want) } here && $1 == \"Description:\" { sub(/^[ \\t]*Description: /, \"\"); "
        "print; exit }'");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}
// The source the game records from, and the sink it plays to.
std::string recorded_source()
{
    return stream_device("source-outputs", "sources", "Source");
}
std::string played_sink()
{
    return stream_device("sink-inputs", "sinks", "Sink");
}
// Whether the server has a sink of that description.
bool is_sink(const std::string& description)
{
    return shell("pactl list sinks | grep -qxF \"$(printf '\\tDescription: %s' '" + description + "')\"") == 0;
}

// Bright grey: the device rows' (0.7, 0.7, 0.7), not the credits' 0.5.
bool row_grey(const uint8_t* p)
{
    return p[0] > 150 && std::abs(p[0] - p[1]) < 8 && std::abs(p[0] - p[2]) < 8;
}
// The "more" rows: (0.5, 0.5, 0.5).
bool hint_grey(const uint8_t* p)
{
    return p[0] > 90 && p[0] < 140 && std::abs(p[0] - p[1]) < 8 && std::abs(p[0] - p[2]) < 8;
}

// With thirty null sinks nothing covers the credits, the lists say that
// more devices lie below, the wheel brings the last one into view, and
// clicking it makes the game record from it. PulseAudio lists every sink
// with its monitor (sixty-five devices, the monitors last), PipeWire only
// the sinks (thirty-three), recording a sink's monitor when the sink is the
// input: there the last device is also picked as the output, and played to.
TEST_F(EndToEnd, ThirtyMoreSinksEveryDeviceReachableNothingOverTheCredits)
{
    ExtraSinks sinks(30);
    ASSERT_EQ(sinks.modules.size(), 30u) << "could not load the null sinks";
    start({});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    // Sixty-five devices take a while to list on a busy machine.
    Shot menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 60s);
    screenshot(artifacts + "/menu-many-devices.png");
    ASSERT_TRUE(shows_menu(menu)) << "see " << artifacts << "/menu-many-devices.png";
    const std::vector<std::string> names = listed_devices(game->out());
    for (int i = 1; i <= 30; ++i)
        EXPECT_NE(std::find(names.begin(), names.end(), "Extra" + std::to_string(i)), names.end())
            << "Extra" << i << " is not listed:\n" << game->out();
    ASSERT_GE(names.size(), 33u) << game->out();
    EXPECT_EQ(recorded_source(), "Monitor of MicBus");
    EXPECT_EQ(played_sink(), "Speakers");
    const bool last_is_sink = is_sink(names.back());

    // Below the twelfth row only the credits line is drawn; that row says
    // how many more devices each list holds.
    const Box below_the_lists{-A, -1.0f, A, -0.07f * 12 - 0.007f};
    EXPECT_EQ(count_pixels(menu, window, below_the_lists, row_grey), 0) << "see " << artifacts
                                                                         << "/menu-many-devices.png";
    EXPECT_GT(count_pixels(menu, window, input_row(12), hint_grey), 20);
    EXPECT_GT(count_pixels(menu, window, output_row(12), hint_grey), 20);
    EXPECT_EQ(count_pixels(menu, window, input_row(1), hint_grey), 0) << "nothing lies above yet";
    EXPECT_EQ(count_pixels(menu, window, output_row(1), hint_grey), 0) << "nothing lies above yet";

    // Scrolls one list to its end with the wheel, checks the other stayed
    // put (as it was in `shot`), clicks the last row and waits until it
    // shows as chosen (then in `shot`).
    const auto pick_last = [&](Box (*row)(int), Box (*other_row)(int), float list_x, const std::string& shot_name,
                               Shot& shot) {
        shell("xdotool mousemove " + std::to_string(window.pixel_x(list_x)) + " " +
              std::to_string(window.pixel_y(-0.4f)) + " click --repeat 30 --delay 20 5");
        Shot scrolled =
            wait_for_screen([&](const Shot& s) { return count_pixels(s, window, row(12), hint_grey) == 0; }, 10s);
        screenshot(artifacts + "/" + shot_name + "-scrolled.png");
        EXPECT_EQ(count_pixels(scrolled, window, row(12), hint_grey), 0)
            << "see " << artifacts << "/" << shot_name << "-scrolled.png";
        EXPECT_GT(count_pixels(scrolled, window, row(1), hint_grey), 20);
        // The other list did not move, and the program still runs: the
        // wheel clicked nothing.
        for (int k : {1, 12})
            EXPECT_EQ(count_pixels(scrolled, window, other_row(k), hint_grey) > 20,
                      count_pixels(shot, window, other_row(k), hint_grey) > 20)
                << "row " << k << " of the other list";
        EXPECT_EQ(count_pixels(scrolled, window, below_the_lists, row_grey), 0);
        ASSERT_TRUE(shows_menu(scrolled));

        // The last row is the last device: a click chooses it.
        click_text(scrolled, row(11), device_grey);
        // A pick lists the devices again and reopens the stream.
        Shot picked =
            wait_for_screen([&](const Shot& s) { return count_pixels(s, window, row(11), selected_blue) > 20; }, 60s);
        screenshot(artifacts + "/" + shot_name + "-picked.png");
        EXPECT_GT(count_pixels(picked, window, row(11), selected_blue), 20)
            << "see " << artifacts << "/" << shot_name << "-picked.png";
        for (int k = 2; k <= 10; ++k)
            EXPECT_EQ(count_pixels(picked, window, row(k), selected_blue), 0) << "row " << k;
        shot = picked;
    };
    const auto wait_until = [](const std::function<std::string()>& now, const std::string& wanted) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (now() != wanted && std::chrono::steady_clock::now() < end) usleep(200000);
        return now();
    };

    ASSERT_NO_FATAL_FAILURE(pick_last(input_row, output_row, -0.9f, "menu-input", menu));
    const std::string recorded = last_is_sink ? "Monitor of " + names.back() : names.back();
    EXPECT_EQ(wait_until(recorded_source, recorded), recorded);
    if (last_is_sink) {
        ASSERT_NO_FATAL_FAILURE(pick_last(output_row, input_row, 0.4f, "menu-output", menu));
        EXPECT_EQ(wait_until(played_sink, names.back()), names.back());
        EXPECT_EQ(recorded_source(), recorded);
    }

    press("Escape");
    expect_clean_exit(true);
}

// Device names are often not ASCII ("Haut-parleurs intégrés"). A sink
// described as "Stéréo" is listed and drawn with its accents, more ink than
// a plain "Stereo" beside it, and the console stays quiet while the menu
// runs for ten seconds: no line per character per frame.
TEST_F(EndToEnd, AnAccentedDeviceNameShowsWithItsAccentsAndTheConsoleStaysQuiet)
{
    const std::string accented = "St\xC3\xA9r\xC3\xA9o";
    std::vector<std::string> modules;
    for (const std::string& description : {accented, std::string("Stereo")}) {
        std::string id = shell_output("pactl load-module module-null-sink sink_name=named" +
                                      std::to_string(modules.size()) + " sink_properties=device.description=" +
                                      description);
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        if (!id.empty()) modules.push_back(id);
    }
    struct Unload {
        std::vector<std::string>& modules;
        ~Unload()
        {
            for (const std::string& id : modules) shell("pactl unload-module " + id);
        }
    } unload{modules};
    ASSERT_EQ(modules.size(), 2u) << "could not load the null sinks";

    start({});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    Shot menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 30s);
    ASSERT_TRUE(shows_menu(menu));
    const std::vector<std::string> names = listed_devices(game->out());
    const int k_accented = index_of(names, accented), k_plain = index_of(names, "Stereo");
    ASSERT_NE(k_accented, 0) << game->out();
    ASSERT_NE(k_plain, 0) << game->out();
    ASSERT_LE(std::max(k_accented, k_plain), 10) << "both rows on screen";

    const std::string out = game->out(), err = game->err();
    std::this_thread::sleep_for(10s);
    menu = screenshot(artifacts + "/menu-accented.png");
    EXPECT_EQ(game->out(), out) << "the console stays quiet";
    EXPECT_EQ(game->err(), err) << "the console stays quiet";
    EXPECT_EQ(err.find("texfont"), std::string::npos) << err;
    // The top of each row's text box, above the small letters: the S and
    // the t reach into it in both names, the accents only in one.
    const auto top_band = [](int k) { return Box{0.0f, -0.07f * float(k) + 0.036f, 0.9f, -0.07f * float(k) + 0.07f}; };
    const auto faint_grey = [](const uint8_t* p) {
        return p[0] > 50 && std::abs(p[0] - p[1]) < 8 && std::abs(p[0] - p[2]) < 8;
    };
    const int ink_accented = count_pixels(menu, window, top_band(k_accented), faint_grey);
    const int ink_plain = count_pixels(menu, window, top_band(k_plain), faint_grey);
    EXPECT_GT(ink_plain, 5) << "see " << artifacts << "/menu-accented.png";
    EXPECT_GE(ink_accented, ink_plain + 8) << "the accents: see " << artifacts << "/menu-accented.png";
    EXPECT_GT(count_pixels(menu, window, output_row(k_accented), device_grey), 50);

    press("Escape");
    expect_clean_exit(true);
}

} // namespace

// --- The microphone screen, sensitivity and the note guide -------------------

namespace {

// The microphone screen's title, white, where the menu has nothing white
// (the menu's own title is lower and larger).
const Box mic_title_box{-1.2f, 0.8f, -0.5f, 0.92f};
const Box menu_title_lower_box{-1.0f, 0.55f, 0.2f, 0.75f};
// The menu's Microphone item: (0.6, 0.8, 1.0).
const Box mic_item_box{0.8f, 0.9f, 1.3f, 0.98f};
bool light_blue(const uint8_t* p)
{
    return p[2] > 200 && p[1] > 140 && p[0] < p[2] - 60;
}
// The meter's fill on the microphone screen: green, yellow above -12 dBFS.
const Box meter_box{-0.44f, 0.455f, 0.74f, 0.515f};
bool meter_fill(const uint8_t* p)
{
    return p[1] > 150 && p[2] < 120;
}

} // namespace

class MicrophoneScreen : public EndToEnd {
protected:
    // Starts `command`, which records into `raw`, and returns once a tenth of
    // a second is in the file: a server still busy (just after the
    // thirty-sink test, say) was seen to take two seconds to start a
    // recording, and a tone played meanwhile was missed.
    std::unique_ptr<Background> recording(const std::string& command, const std::string& raw)
    {
        std::remove(raw.c_str());
        auto recorder = std::make_unique<Background>(command);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream file(raw, std::ios::binary | std::ios::ate);
            if (file && file.tellg() >= std::streamoff(4410 * sizeof(float))) {
                return recorder;
            }
            usleep(20000);
        }
        ADD_FAILURE() << "the recorder wrote nothing in 10 s: " << command;
        return recorder;
    }

    bool shows_mic(const Shot& shot)
    {
        return count_pixels(shot, window, mic_title_box, white) > 100 &&
               count_pixels(shot, window, menu_title_lower_box, white) < 20;
    }

    // How strongly the speakers ring crystal 0's upper multiples while
    // `tone` plays into MicBus: the weaker of 1320 and 1760 Hz against the
    // median of 100..5000 Hz, over the last two of six seconds. A pure
    // 440 Hz tone has no such multiples; only a lit crystal plays them.
    double crystal0_ringing(const std::string& tone, const std::string& name)
    {
        const std::string raw = artifacts + "/" + name + ".raw";
        {
            std::unique_ptr<Background> recorder = recording(
                "parec --device=spk.monitor --format=float32le --channels=1 --rate=44100 --latency-msec=20 --raw > " +
                    raw,
                raw);
            Background singer("paplay --device=mic " + tone);
            sleep(6);
        }
        const std::vector<float> heard = read_raw_floats(raw);
        if (heard.size() < 3u * 44100) {
            ADD_FAILURE() << "too little recorded from the Speakers monitor";
            return 0;
        }
        const std::size_t from = heard.size() - 2 * 44100, count = 2 * 44100;
        std::vector<double> background;
        for (int hz = 100; hz <= 5000; hz += 10) background.push_back(tone_amplitude(heard, from, count, hz));
        std::nth_element(background.begin(), background.begin() + long(background.size() / 2), background.end());
        const double median = background[background.size() / 2] + 1e-6;
        const double ring = std::min(tone_amplitude(heard, from, count, 1320), tone_amplitude(heard, from, count, 1760));
        std::cout << name << ": 1320/1760 Hz against the median: " << ring / median << std::endl;
        return ring / median;
    }

    // How loud MicBus's monitor (what the game records) hears a mono file,
    // against the file's own level: PulseAudio spreads the file over the
    // bus's two channels at half strength each (0.5); PipeWire mixes it
    // louder (2 here).
    double mic_bus_gain()
    {
        const std::string probe = artifacts + "/probe440.wav";
        const std::string raw = artifacts + "/probe440.raw";
        if (shell("sox -q -n -r 44100 -c 1 " + probe + " synth 2 sine 440 vol 0.2") != 0) {
            ADD_FAILURE() << "sox could not make the probe tone";
            return 0;
        }
        {
            std::unique_ptr<Background> recorder = recording(
                "parec --device=mic.monitor --format=float32le --channels=1 --rate=44100 --latency-msec=20 --raw > " +
                    raw,
                raw);
            Background singer("paplay --device=mic " + probe);
            sleep(3);
        }
        const std::vector<float> heard = read_raw_floats(raw);
        double loudest = 0;
        for (std::size_t from = 0; from + 4410 <= heard.size(); from += 4410) {
            loudest = std::max(loudest, tone_amplitude(heard, from, 4410, 440));
        }
        std::cout << "MicBus's monitor hears a mono file at " << loudest / 0.2 << " of its level" << std::endl;
        return loudest / 0.2;
    }

    void play_with_tone(const std::string& tone, const std::string& name, double& ringing)
    {
        Shot menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
        ASSERT_TRUE(shows_menu(menu));
        click_text(menu, play_box, green);
        Shot play = wait_for_screen([&](const Shot& s) { return shows_play_screen(s); }, 15s);
        ASSERT_TRUE(shows_play_screen(play));
        ringing = crystal0_ringing(tone, name);
    }
};

// A quiet tone does not light crystal 0. The player raises the sensitivity
// on the microphone screen by 12 dB and quits; at the next start the value
// is back and the same tone lights it.
TEST_F(MicrophoneScreen, SensitivityRaisedThereIsRememberedAndLightsCrystalZero)
{
    ConfigFolder config;
    ASSERT_FALSE(config.path.empty());
    // Heard at about 0.12 on either server: crystal 0 wants about 0.27.
    const double gain = mic_bus_gain();
    ASSERT_GT(gain, 0.2) << "MicBus's monitor hears too little of the probe tone";
    const std::string tone = artifacts + "/tone440-quiet.wav";
    ASSERT_EQ(shell("sox -q -n -r 44100 -c 1 " + tone + " synth 8 sine 440 vol " + std::to_string(0.12 / gain)), 0);

    start({}, {{"XDG_CONFIG_HOME", config.path}});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    double quiet = 0;
    ASSERT_NO_FATAL_FAILURE(play_with_tone(tone, "sensitivity-0dB", quiet));
    EXPECT_LT(quiet, 3.0);
    press("Escape");

    // The microphone screen: the meter shows the tone; 12 dB more fill it further.
    Shot menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    click_text(menu, mic_item_box, light_blue);
    Shot mic = wait_for_screen([&](const Shot& s) { return shows_mic(s); }, 15s);
    ASSERT_TRUE(shows_mic(mic)) << "see " << artifacts << "/mic.png";
    {
        Background singer("paplay --device=mic " + tone);
        Shot before = wait_for_screen([&](const Shot& s) { return count_pixels(s, window, meter_box, meter_fill) > 1000; },
                                      5s);
        screenshot(artifacts + "/mic.png");
        const int filled_before = count_pixels(before, window, meter_box, meter_fill);
        EXPECT_GT(filled_before, 1000) << "see " << artifacts << "/mic.png";
        press("Right Right Right Right");
        Shot after = wait_for_screen(
            [&](const Shot& s) { return count_pixels(s, window, meter_box, meter_fill) > filled_before + 1000; }, 5s);
        screenshot(artifacts + "/mic-12dB.png");
        EXPECT_GT(count_pixels(after, window, meter_box, meter_fill), filled_before + 1000)
            << "see " << artifacts << "/mic-12dB.png";
    }
    press("Escape");
    menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    press("Escape");
    expect_clean_exit(true);
    EXPECT_NE(read_file(config.settings()).find("\nsensitivity=12\n"), std::string::npos)
        << read_file(config.settings());

    // Started again: the same tone now lights crystal 0. The note guide,
    // switched on with G, is kept for a look.
    start({}, {{"XDG_CONFIG_HOME", config.path}});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    double raised = 0;
    ASSERT_NO_FATAL_FAILURE(play_with_tone(tone, "sensitivity-12dB", raised));
    EXPECT_GT(raised, 10.0);
    press("g");
    sleep(1);
    screenshot(artifacts + "/play-guide.png");
    press("Escape");
    menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    press("Escape");
    expect_clean_exit(true);
    EXPECT_NE(read_file(config.settings()).find("\nnote_guide=on\n"), std::string::npos)
        << read_file(config.settings());
}

// --- The levels: chooser, a level sung to its finish, progress kept ---------

// The menu's "Levels" item, top right under "Microphone": (1, 0.85, 0.4).
const Box levels_item_box{0.8f, 0.78f, 1.3f, 0.86f};
bool gold(const uint8_t* p)
{
    return p[0] > 200 && p[1] > 160 && p[1] < 235 && p[2] < 140;
}
// The chooser's heading "Levels", white, top left; its first row (the
// finished mark is green at its right end).
const Box chooser_heading_box{0.2f - A, 0.78f, -0.4f, 0.94f};
const Box first_row_mark_box{0.3f, 0.62f, A - 0.25f, 0.69f};
// A level's hint: (1, 1, 0.8) across the top; "Level complete": (0.6, 1,
// 0.6) above the middle.
const Box hint_box{-A, 0.78f, A, 0.97f};
bool hint_yellow(const uint8_t* p)
{
    return p[0] > 200 && p[1] > 200 && p[2] > 140 && p[2] < p[0] - 25;
}
const Box complete_box{-0.7f, 0.46f, 0.7f, 0.64f};

TEST_F(EndToEnd, TheFirstLevelSungToItsFinishIsMarkedAndKept)
{
    ConfigFolder data;  // the player's data folder
    ASSERT_FALSE(data.path.empty());
    const std::string progress = data.path + "/velmora/progress";
    start({}, {{"XDG_DATA_HOME", data.path}});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    Shot menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    EXPECT_GT(count_pixels(menu, window, levels_item_box, gold), 20);

    // The chooser: the shipped levels, none finished yet.
    click_text(menu, levels_item_box, gold);
    auto shows_chooser = [&](const Shot& s) {
        return count_pixels(s, window, chooser_heading_box, white) > 200 && count_pixels(s, window, play_box, green) == 0;
    };
    Shot chooser = wait_for_screen(shows_chooser, 15s);
    screenshot(artifacts + "/levels-chooser.png");
    ASSERT_TRUE(shows_chooser(chooser)) << "see " << artifacts << "/levels-chooser.png";
    EXPECT_EQ(count_pixels(chooser, window, first_row_mark_box, green), 0);

    // Return starts level 1 with its hint across the top.
    press("Return");
    Shot hint = wait_for_screen([&](const Shot& s) { return count_pixels(s, window, hint_box, hint_yellow) > 200; }, 10s);
    screenshot(artifacts + "/levels-hint.png");
    EXPECT_GT(count_pixels(hint, window, hint_box, hint_yellow), 200) << "see " << artifacts << "/levels-hint.png";

    // Sung into the microphone, the crystal's note fills the orb.
    const std::string tone = artifacts + "/tone440.wav";
    ASSERT_EQ(shell("sox -q -n -r 44100 -c 1 " + tone + " synth 14 sine 440 vol 0.9"), 0);
    {
        Background singer("paplay --device=mic " + tone);
        EXPECT_TRUE(game->wait_for_output("Level complete: shipped/01-one-crystal.json in ", 20s)) << game->out();
    }
    Shot finish = wait_for_screen([&](const Shot& s) { return count_pixels(s, window, complete_box, green) > 300; }, 5s);
    screenshot(artifacts + "/levels-complete.png");
    EXPECT_GT(count_pixels(finish, window, complete_box, green), 300) << "see " << artifacts << "/levels-complete.png";

    // Kept at once, before the player leaves.
    const std::string kept = read_file(progress);
    EXPECT_TRUE(std::regex_search(kept, std::regex("\nshipped/01-one-crystal\\.json=\\d+\\.\\d{3}\n"))) << kept;

    // Escape: back on the chooser, level 1 marked finished with its time.
    press("Escape");
    Shot marked = wait_for_screen(
        [&](const Shot& s) { return shows_chooser(s) && count_pixels(s, window, first_row_mark_box, green) > 50; }, 10s);
    screenshot(artifacts + "/levels-chooser-finished.png");
    EXPECT_GT(count_pixels(marked, window, first_row_mark_box, green), 50)
        << "see " << artifacts << "/levels-chooser-finished.png";

    press("Escape");
    menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    press("Escape");
    expect_clean_exit(true);
}

// Find my voice, then level 1 from the chooser in that range: a low voice
// (A2 to E4, "ah") finds its range on the microphone screen; level 1, its
// note moved an octave down into that range, sung by the same voice, fills
// its orb at the sensitivity found.
TEST_F(MicrophoneScreen, FindMyVoiceThenLevelOneInThatRangeCompletes)
{
    ConfigFolder config, data;
    ASSERT_FALSE(config.path.empty());
    ASSERT_FALSE(data.path.empty());
    const std::string voice = std::string(VELMORA_VOICE_EXE) + " ";
    const std::string low_then_high = artifacts + "/voice-low-high.wav";
    ASSERT_EQ(shell(voice + low_then_high + " --vowel ah --seed 5 0/0.5 110/4.5 329.6/4.5 0/0.5"), 0);

    start({}, {{"XDG_CONFIG_HOME", config.path}, {"XDG_DATA_HOME", data.path}});
    ASSERT_NO_FATAL_FAILURE(wait_for_window());
    Shot menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    click_text(menu, mic_item_box, light_blue);
    Shot mic = wait_for_screen([&](const Shot& s) { return shows_mic(s); }, 15s);
    ASSERT_TRUE(shows_mic(mic));
    press("v");
    {
        Background singer("paplay --device=mic " + low_then_high);
        sleep(4);
        screenshot(artifacts + "/mic-find-voice.png");
        EXPECT_TRUE(game->wait_for_output("Find my voice: ", 15s)) << game->out();
    }
    sleep(1);
    screenshot(artifacts + "/mic-voice-found.png");
    const std::string settings = read_file(config.settings());
    std::smatch range, step;
    ASSERT_TRUE(std::regex_search(settings, range, std::regex("\nrange=(\\d+)-(\\d+)\n"))) << settings << game->out();
    ASSERT_TRUE(std::regex_search(settings, step, std::regex("\nsensitivity=(-?\\d+)\n"))) << settings;
    const int low = std::stoi(range[1]), high = std::stoi(range[2]);
    std::cout << "found " << low << "-" << high << " Hz at " << step[1] << " dB" << std::endl;
    EXPECT_NEAR(low, 110, 3);
    EXPECT_NEAR(high, 329.6, 7);

    // Level 1, as the chooser will move it into that range.
    const Level first = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/01-one-crystal.json");
    const int semitones = Transpose::semitones_into(first, float(low), float(high));
    EXPECT_EQ(semitones % 12, 0);
    EXPECT_LT(semitones, 0);
    const Level moved = Transpose::moved(first, semitones);
    ASSERT_FALSE(moved.solution.empty());
    ASSERT_FALSE(moved.solution[0].notes.empty());
    const float note = moved.solution[0].notes[0];
    EXPECT_GE(note, float(low));
    EXPECT_LE(note, float(high));
    const std::string sung = artifacts + "/voice-level1-moved.wav";
    ASSERT_EQ(shell(voice + sung + " --vowel ah --seed 5 " + std::to_string(note) + "/14"), 0);

    press("Escape");
    menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    click_text(menu, levels_item_box, gold);
    sleep(2);
    press("Return");
    Shot hint = wait_for_screen([&](const Shot& s) { return count_pixels(s, window, hint_box, hint_yellow) > 200; }, 10s);
    EXPECT_GT(count_pixels(hint, window, hint_box, hint_yellow), 200);
    {
        Background singer("paplay --device=mic " + sung);
        EXPECT_TRUE(game->wait_for_output("Level complete: shipped/01-one-crystal.json in ", 20s)) << game->out();
    }
    screenshot(artifacts + "/voice-level1-complete.png");
    press("Escape");
    sleep(1);
    press("Escape");
    menu = wait_for_screen([&](const Shot& s) { return shows_menu(s); }, 15s);
    ASSERT_TRUE(shows_menu(menu));
    press("Escape");
    expect_clean_exit(true);
}
