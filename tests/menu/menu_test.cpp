// SPDX-License-Identifier: GPL-3.0-or-later
// Menu logic without a window: the item list for a given device list and
// sound state, mouse pixels to menu units, the hit box, the spectrum refresh
// and the device actions over an in-memory stream.

#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "menu/Menu.h"
#include "settings/Settings.h"
#include "sound/MemoryStream.h"
#include "sound/Sound.h"
#include "support/SoundSupport.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const float A = 800.0f / 600.0f;

class MenuLogic : public ::testing::Test {
protected:
    void SetUp() override
    {
        Sound::device_names.clear();
        Sound::input_device = 1;
        Sound::output_device = 1;
        Sound::audio_broken = false;
        Sound::use_audio_thread = false;
    }
    void TearDown() override
    {
        test_support::close_sound();
        layers.clear();
    }

    // Opens the in-memory stream on devices named `devices`; returns its tape.
    std::shared_ptr<Sound::MemoryTape> open_memory_stream(std::vector<std::string> devices)
    {
        auto tape = std::make_shared<Sound::MemoryTape>();
        Sound::MemoryStream::Options options;
        options.devices = devices;
        Sound::use_stream_factory(Sound::MemoryStream::factory(tape, options));
        Sound::device_names = devices;
        CaptureStdout();
        Sound::init();
        GetCapturedStdout();
        return tape;
    }
};

std::vector<std::string> texts(const Menu& menu)
{
    std::vector<std::string> out;
    for (const MenuItem& item : menu.items) out.push_back(item.text);
    return out;
}

// --- The item list -----------------------------------------------------

struct LayoutCase {
    const char* name;
    std::vector<std::string> devices;
    int input, output;
    bool broken;
    std::vector<std::string> texts;  // after title, tagline and credits
    std::vector<uint32_t> params;    // of the same items
};

const std::vector<LayoutCase> layout_cases = {
    {"no_devices", {}, 1, 1, false, {"Play", "Edit"}, {0, 0}},
    {"no_devices_broken", {}, 1, 1, true,
     {"AUDIO BROKEN! Please select different devices", "No audio devices found: is a sound server running?"},
     {0, 0}},
    {"one_device", {"Default"}, 1, 1, false, {"in> Default <in", "out> Default <out", "Play", "Edit"}, {1, 1, 0, 0}},
    {"several_devices",
     {"Default", "Speakers", "MicBus", "Monitor of MicBus"},
     4, 2, false,
     {"Default", "Speakers", "MicBus", "in> Monitor of MicBus <in",
      "Default", "out> Speakers <out", "MicBus", "Monitor of MicBus", "Play", "Edit"},
     {1, 2, 3, 4, 1, 2, 3, 4, 0, 0}},
    {"several_devices_broken",
     {"A", "B", "C"},
     2, 3, true,
     {"A", "in> B <in", "C", "A", "B", "out> C <out", "AUDIO BROKEN! Please select different devices"},
     {1, 2, 3, 1, 2, 3, 0}},
    // Numbers the list does not hold mark nothing (0 is never offered).
    {"selection_outside_list", {"A", "B"}, 0, 7, false, {"A", "B", "A", "B", "Play", "Edit"}, {1, 2, 1, 2, 0, 0}},
    // Two devices of one name: only the selected number is marked.
    {"same_name_twice", {"Twin", "Twin"}, 2, 1, false,
     {"Twin", "in> Twin <in", "out> Twin <out", "Twin", "Play", "Edit"}, {1, 2, 1, 2, 0, 0}},
};

class MenuLayout : public MenuLogic, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(MenuLayout, ItemsFollowDevicesSelectionAndSoundState)
{
    const LayoutCase& c = GetParam();
    Sound::device_names = c.devices;
    Sound::input_device = c.input;
    Sound::output_device = c.output;
    Sound::audio_broken = c.broken;

    Menu menu;
    std::vector<std::string> want = {"Velmora", menu_tagline, menu_credits};
    want.insert(want.end(), c.texts.begin(), c.texts.end());
    if (!c.broken) want.push_back("Microphone");
    EXPECT_EQ(texts(menu), want);

    const std::size_t n = c.devices.size();
    for (std::size_t i = 0; i < c.params.size(); ++i) {
        const MenuItem& item = menu.items[3 + i];
        EXPECT_EQ(item.param, c.params[i]) << item.text;
        MenuAction want_action = nullptr;
        if (i < n) want_action = Menu::select_input;
        else if (i < 2 * n) want_action = Menu::select_output;
        else if (item.text == "Play") want_action = Menu::play;
        else if (item.text == "Edit") want_action = Menu::edit;
        EXPECT_EQ(item.action, want_action) << item.text;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(menu.items[i].action, nullptr) << menu.items[i].text;
    // Without working audio only the device lists do anything.
    EXPECT_EQ(menu.items.back().action, c.broken ? nullptr : Menu::microphone);
    EXPECT_EQ(menu.items.back().param, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuLayout, ::testing::ValuesIn(layout_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every field of every item for two devices, the second selected for input.
TEST_F(MenuLogic, EveryFieldOfTheLayoutTable)
{
    Sound::device_names = {"Mic", "Spk"};
    Sound::input_device = 2;
    Sound::output_device = 1;
    Menu menu;

    const Vec3 grey(0.7f, 0.7f, 0.7f), blue(0.7f, 0.7f, 0.9f), label(0.5f, 0.5f, 0.5f), green(0.5f, 1.5f, 0.5f);
    struct Want {
        std::string text;
        Vec2 position;
        float height;
        Vec3 color;
    };
    const std::vector<Want> want = {
        {"Velmora", {-1.0f, 0.5f}, 0.5f, {1, 1, 1}},
        {menu_tagline, {-0.9f, 0.55f}, 0.1f, label},
        {menu_credits, {-A, -1.0f}, 0.1f, label},
        {"Mic", {0.1f - A, 0.0f - 1 * 0.07f}, 0.07f, grey},
        {"in> Spk <in", {0.1f - A, 0.0f - 2 * 0.07f}, 0.07f, blue},
        {"out> Mic <out", {0.0f, 0.0f - 1 * 0.07f}, 0.07f, blue},
        {"Spk", {0.0f, 0.0f - 2 * 0.07f}, 0.07f, grey},
        {"Play", {-0.7f, 0.3f}, 0.2f, green},
        {"Edit", {0.6f, 0.3f}, 0.2f, green},
        {"Microphone", {0.8f, 0.9f}, 0.08f, {0.6f, 0.8f, 1.0f}},
    };
    ASSERT_EQ(menu.items.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const MenuItem& item = menu.items[i];
        EXPECT_EQ(item.text, want[i].text);
        EXPECT_EQ(item.position, want[i].position) << item.text;
        EXPECT_EQ(item.height, want[i].height) << item.text;
        EXPECT_EQ(item.color, want[i].color) << item.text;
    }

    // The tagline is one phrase in double quotes, the credits one line.
    const std::string tagline = menu_tagline;
    ASSERT_GE(tagline.size(), 3u);
    EXPECT_EQ(tagline.front(), '"');
    EXPECT_EQ(tagline.back(), '"');
    EXPECT_EQ(tagline.find('"', 1), tagline.size() - 1);
    EXPECT_EQ(std::string(menu_credits).find('\n'), std::string::npos);
    EXPECT_FALSE(std::string(menu_credits).empty());

    // A fresh menu's graph is 1025 zeros.
    ASSERT_EQ(menu.freqs.size(), 1025u);
    for (float f : menu.freqs) EXPECT_EQ(f, 0.0f);
}

// --- Pixels, hits, keys ------------------------------------------------

TEST(MenuPoint, WindowPixelsMapOntoMenuUnits)
{
    struct Case {
        int mx, my;
        float x, y;
    } cases[] = {
        {0, 0, -A, 1.0f},     {800, 600, A, -1.0f}, {400, 300, 0.0f, 0.0f},
        {0, 600, -A, -1.0f},  {200, 150, -A / 2, 0.5f}, {600, 450, A / 2, -0.5f},
    };
    for (const Case& c : cases) {
        Vec2 p = menu_point(c.mx, c.my);
        EXPECT_NEAR(p.x, c.x, 1e-6f) << c.mx << "," << c.my;
        EXPECT_NEAR(p.y, c.y, 1e-6f) << c.mx << "," << c.my;
    }
}

TEST(MenuHit, AllFourEdgesOfTheBoxCount)
{
    MenuItem item;
    item.position = Vec2(-0.7f, 0.3f);
    item.height = 0.2f;
    const float w = 0.35f;
    const float left = -0.7f, right = -0.7f + w, bottom = 0.3f, top = 0.3f + 0.2f;
    auto below = [](float v) { return std::nextafter(v, -10.0f); };
    auto above = [](float v) { return std::nextafter(v, 10.0f); };
    struct Case {
        Vec2 point;
        bool hit;
    } cases[] = {
        {{left, bottom}, true},         {{right, top}, true},           {{left, top}, true},
        {{right, bottom}, true},        {{-0.5f, 0.4f}, true},          {{below(left), 0.4f}, false},
        {{above(right), 0.4f}, false},  {{-0.5f, below(bottom)}, false}, {{-0.5f, above(top)}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Graphics::text_box_holds(item.position, w, item.height, c.point), c.hit)
            << c.point.x << "," << c.point.y;
    }
}

TEST_F(MenuLogic, EscapeQuitsTheMenuOtherEventsDoNothing)
{
    Menu menu;
    layers.push_back(Layer{&menu, false});

    SDL_Event event{};
    event.type = SDL_KEYUP;
    event.key.keysym.sym = SDLK_ESCAPE;
    menu.handle_event(event);
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = SDLK_SPACE;
    menu.handle_event(event);
    event.type = SDL_MOUSEMOTION;
    menu.handle_event(event);
    EXPECT_FALSE(layers.back().quit);

    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = SDLK_ESCAPE;
    menu.handle_event(event);
    EXPECT_TRUE(layers.back().quit);
}

// --- Spectrum refresh --------------------------------------------------

TEST_F(MenuLogic, UpdateTurnsAccumulatedPowerIntoMagnitudes)
{
    auto tape = open_memory_stream({"Memory"});
    ASSERT_FALSE(Sound::audio_broken);

    // A sine at the centre of analysis bin 100, amplitude 0.5: its bin's
    // magnitude is 0.5 * 2048 / 2 / sqrt(2048).
    const int bin = 100;
    const float amplitude = 0.5f;
    {
        std::lock_guard<std::mutex> hold(tape->lock);
        for (int n = 0; n < 4 * 2048; ++n)
            tape->input.push_back(amplitude * float(std::sin(2 * M_PI * bin * n / 2048.0)));
    }
    Menu menu;
    for (int pass = 0; pass < 4; ++pass) ASSERT_TRUE(Sound::run_pass());

    menu.update(0.01f);
    const float want = amplitude * 2048 / 2 / std::sqrt(2048.0f);
    EXPECT_NEAR(menu.freqs[bin], want, want * 1e-3f);
    EXPECT_LT(menu.freqs[bin - 3], want * 1e-3f);
    EXPECT_LT(menu.freqs[bin + 3], want * 1e-3f);

    // No new window since: the graph stays as it was.
    const std::vector<float> before = menu.freqs;
    menu.update(0.01f);
    EXPECT_EQ(menu.freqs, before);
}

// A window whose power overflows measures nothing: the graph shows silence
// there instead of an infinite line.
TEST_F(MenuLogic, OverflowedPowerIsDrawnAsSilence)
{
    auto tape = open_memory_stream({"Memory"});
    const int bin = 100;
    {
        std::lock_guard<std::mutex> hold(tape->lock);
        for (int n = 0; n < 4 * 2048; ++n)
            tape->input.push_back(1.0e18f * float(std::sin(2 * M_PI * bin * n / 2048.0)));
    }
    Menu menu;
    for (int pass = 0; pass < 4; ++pass) ASSERT_TRUE(Sound::run_pass());

    menu.update(0.01f);
    EXPECT_EQ(menu.freqs[bin], 0.0f);
    for (float f : menu.freqs) ASSERT_TRUE(std::isfinite(f));
}

TEST_F(MenuLogic, NoGrabWhileAudioIsBroken)
{
    auto tape = open_memory_stream({"Memory"});
    {
        std::lock_guard<std::mutex> hold(tape->lock);
        tape->input.assign(4 * 2048, 0.25f);
    }
    Menu menu;
    for (int pass = 0; pass < 4; ++pass) ASSERT_TRUE(Sound::run_pass());

    Sound::audio_broken = true;
    menu.update(0.01f);
    for (float f : menu.freqs) ASSERT_EQ(f, 0.0f);

    // The windows were left for the next grab.
    Sound::audio_broken = false;
    menu.update(0.01f);
    EXPECT_GT(menu.freqs[0], 0.0f);
}

TEST_F(MenuLogic, AGraphOfTheWrongSizeStopsTheProgram)
{
    Menu menu;
    menu.freqs.resize(1024);
    EXPECT_DEATH(menu.update(0.01f),
                 "Assertion failed: freqs.size\\(\\) == Sound::fft_output_size, file menu/Menu.cpp, line [0-9]+");
}

// --- Device actions ----------------------------------------------------

// Made at the game's start, just after the devices were listed, the menu
// takes that list as it stands; made any other way it lists them again, so
// that a device plugged in since shows up.
TEST_F(MenuLogic, TheMenuListsTheDevicesAgainUnlessTheyWereJustListed)
{
    auto tape = std::make_shared<Sound::MemoryTape>();
    Sound::MemoryStream::Options options;
    options.devices = {"Default", "Mic"};
    int listings = 0;
    Sound::use_stream_factory([&]() -> std::unique_ptr<Sound::Stream> {
        ++listings;
        return std::make_unique<Sound::MemoryStream>(tape, options);
    });
    CaptureStdout();
    Sound::list_devices();
    GetCapturedStdout();
    ASSERT_EQ(listings, 1);
    options.devices = {"Default", "Headset", "Mic"};  // plugged in since

    const Menu as_listed(Menu::Devices::as_listed);
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(Sound::device_names, (std::vector<std::string>{"Default", "Mic"}));
    std::vector<std::string> shown = texts(as_listed);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Mic"), 2);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Headset"), 0);

    const Menu refreshed;
    EXPECT_EQ(listings, 2);
    EXPECT_EQ(Sound::device_names, (std::vector<std::string>{"Default", "Headset", "Mic"}));
    shown = texts(refreshed);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Headset"), 2);
}

TEST_F(MenuLogic, PickingADeviceRestartsTheStreamAndRebuildsTheList)
{
    auto tape = std::make_shared<Sound::MemoryTape>();
    Sound::MemoryStream::Options options;
    options.devices = {"Alpha", "Beta"};
    int streams_made = 0;
    auto memory = Sound::MemoryStream::factory(tape, options);
    Sound::use_stream_factory([&]() {
        ++streams_made;
        return memory();
    });
    Sound::device_names = {"Alpha", "Beta", "Gone"};  // the third cannot be opened
    CaptureStdout();
    Sound::init();
    GetCapturedStdout();
    ASSERT_FALSE(Sound::audio_broken);
    Menu menu;

    const std::vector<std::string> healthy = {"Alpha", "in> Beta <in", "Gone", "out> Alpha <out", "Beta", "Gone",
                                              "Play", "Edit"};
    struct Step {
        bool input;
        uint32_t device;
        bool was_running;  // a stream ran before the pick
        bool broken;
        std::vector<std::string> texts;
    } steps[] = {
        {true, 2, true, false, healthy},
        // The one already selected still restarts the stream.
        {true, 2, true, false, healthy},
        {false, 3, true, true,
         {"Alpha", "in> Beta <in", "Gone", "Alpha", "Beta", "out> Gone <out",
          "AUDIO BROKEN! Please select different devices"}},
        // Recovery: a device that opens brings Play and Edit back.
        {false, 1, false, false, healthy},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.input ? "input " : "output ") + std::to_string(step.device));
        MenuItem item;
        item.param = step.device;
        const int made_before = streams_made;
        const std::string remembered_before =
            step.input ? Settings::current.input_device : Settings::current.output_device;
        CaptureStdout();
        testing::internal::CaptureStderr();
        (step.input ? Menu::select_input : Menu::select_output)(menu, item);
        const std::string out = GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(step.input ? Sound::input_device : Sound::output_device, int32_t(step.device));
        EXPECT_EQ(streams_made, made_before + 1);
        EXPECT_EQ(Sound::audio_broken, step.broken);
        std::vector<std::string> want = {"Velmora", menu_tagline, menu_credits};
        want.insert(want.end(), step.texts.begin(), step.texts.end());
        if (!step.broken) want.push_back("Microphone");
        EXPECT_EQ(texts(menu), want);
        EXPECT_EQ(Sound::stream_state() == Sound::StreamState::running, !step.broken);
        // The pick is remembered by name for the next start, once it has
        // opened; one that failed leaves the remembered device as it was.
        EXPECT_EQ(step.input ? Settings::current.input_device : Settings::current.output_device,
                  step.broken ? remembered_before : Sound::device_names[step.device - 1]);
        EXPECT_EQ(err.find("Error opening stream: ") != std::string::npos, step.broken) << err;

        const std::string teardown = step.was_running
                                         ? "Deinit-ing sound.\nWaiting for thread to die.\nClosing audio device.\n"
                                         : "";
        EXPECT_EQ(out, teardown);
    }
}

// A memory stream that tells which device numbers it was opened on.
struct OpenedOn {
    int input = 0;
    int output = 0;
};
class TellingStream : public Sound::MemoryStream {
public:
    TellingStream(std::shared_ptr<Sound::MemoryTape> tape, Options options, OpenedOn& opened)
        : MemoryStream(std::move(tape), std::move(options)), opened(opened)
    {
    }
    void open(int output_device, int input_device, int32_t* frames, int buffers) override
    {
        opened = {input_device, output_device};
        MemoryStream::open(output_device, input_device, frames, buffers);
    }

private:
    OpenedOn& opened;
};

// Of two devices with the same name, the one clicked is the one opened, and
// a pick on the other side keeps it.
TEST_F(MenuLogic, APickAmongEqualNamesOpensTheOneClicked)
{
    auto tape = std::make_shared<Sound::MemoryTape>();
    Sound::MemoryStream::Options options;
    options.devices = {"Mic", "Speakers", "Mic"};
    OpenedOn opened;
    Sound::use_stream_factory([&] { return std::make_unique<TellingStream>(tape, options, opened); });
    CaptureStdout();
    Sound::list_devices();
    GetCapturedStdout();
    Menu menu(Menu::Devices::as_listed);
    for (const auto& [input, device] : {std::pair{true, 3u}, std::pair{false, 2u}, std::pair{true, 1u}}) {
        MenuItem item;
        item.param = device;
        CaptureStdout();
        (input ? Menu::select_input : Menu::select_output)(menu, item);
        GetCapturedStdout();
        EXPECT_EQ(input ? opened.input : opened.output, int(device));
        EXPECT_EQ(input ? Sound::input_device : Sound::output_device, int32_t(device));
    }
    EXPECT_EQ(opened.output, 2);
}

// --- Lists too long to fit ----------------------------------------------

std::vector<std::string> numbered_devices(int count)
{
    std::vector<std::string> names;
    for (int k = 1; k <= count; ++k) names.push_back("D" + std::to_string(k));
    return names;
}

// The texts of one list's rows, top to bottom, by the x the list stands at.
std::vector<std::string> column(const Menu& menu, float x)
{
    std::vector<std::pair<float, std::string>> rows;
    for (const MenuItem& item : menu.items)
        if (item.position.x == x && item.height == 0.07f) rows.push_back({-item.position.y, item.text});
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.second);
    return out;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Device names n..m, "D<n>" each, with the chosen one marked.
std::vector<std::string> names(int from, int to, int chosen = 0, const char* mark = "in")
{
    std::vector<std::string> out;
    for (int k = from; k <= to; ++k) {
        const std::string name = "D" + std::to_string(k);
        out.push_back(k == chosen ? std::string(mark) + "> " + name + " <" + mark : name);
    }
    return out;
}

struct LongListCase {
    const char* name;
    int devices, input, output;
    std::vector<std::string> inputs, outputs;  // rows top to bottom
};

const std::vector<LongListCase> long_list_cases = {
    // Twelve rows still fit above the credits: laid out as ever.
    {"twelve_fit", 12, 1, 12, names(1, 12, 1), names(1, 12, 12, "out")},
    // One more: ten rows at a time, and a row saying how many lie below.
    {"thirteen_scroll", 13, 1, 1, join({names(1, 10, 1), {"v 3 more"}}),
     join({names(1, 10, 1, "out"), {"v 3 more"}})},
    // A chosen device further down is shown from the start.
    {"chosen_far_down", 30, 25, 30, join({{"^ 15 more"}, names(16, 25, 25), {"v 5 more"}}),
     join({{"^ 20 more"}, names(21, 30, 30, "out")})},
};

class MenuLongList : public MenuLogic, public ::testing::WithParamInterface<LongListCase> {};

TEST_P(MenuLongList, RowsStayAboveTheCreditsAndShowTheChosenDevices)
{
    const LongListCase& c = GetParam();
    Sound::device_names = numbered_devices(c.devices);
    Sound::input_device = c.input;
    Sound::output_device = c.output;
    Menu menu;
    EXPECT_EQ(column(menu, 0.1f - A), c.inputs);
    EXPECT_EQ(column(menu, 0.0f), c.outputs);
    // Every row of both lists lies in the twelve rows above the credits line.
    for (const MenuItem& item : menu.items) {
        if (item.height != 0.07f) continue;
        EXPECT_GE(item.position.y, 0.0f - 12 * 0.07f) << item.text;
        EXPECT_LE(item.position.y + item.height, 0.0f) << item.text;
    }
    // Play and Edit are still there.
    const std::vector<std::string> all = texts(menu);
    EXPECT_NE(std::find(all.begin(), all.end(), "Play"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "Edit"), all.end());
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuLongList, ::testing::ValuesIn(long_list_cases),
                         [](const auto& info) { return std::string(info.param.name); });

SDL_Event wheel(float x, float y, Uint8 button)
{
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = button;
    event.button.state = SDL_PRESSED;
    // Menu units back to window pixels.
    event.button.x = Uint16(std::lround((x + A) / (2 * A) * 800));
    event.button.y = Uint16(std::lround((1 - y) / 2 * 600));
    return event;
}

// The wheel over a list scrolls that list alone, three devices a step, and
// reaches every device; the rows that tell how many more page the list.
TEST_F(MenuLogic, TheWheelScrollsTheListUnderThePointerToEveryDevice)
{
    Sound::device_names = numbered_devices(30);
    Menu menu;
    const std::vector<std::string> outputs_before = column(menu, 0.0f);

    std::set<uint32_t> offered;
    for (int step = 0; step < 12; ++step) {
        for (const MenuItem& item : menu.items)
            if (item.action == Menu::select_input) offered.insert(item.param);
        menu.handle_event(wheel(-0.8f, -0.5f, SDL_BUTTON_WHEELDOWN));
    }
    EXPECT_EQ(offered.size(), 30u);
    EXPECT_EQ(*offered.begin(), 1u);
    EXPECT_EQ(*offered.rbegin(), 30u);
    EXPECT_EQ(column(menu, 0.1f - A), join({{"^ 20 more"}, names(21, 30)}));
    EXPECT_EQ(column(menu, 0.0f), outputs_before);

    menu.handle_event(wheel(-0.8f, -0.5f, SDL_BUTTON_WHEELUP));
    EXPECT_EQ(column(menu, 0.1f - A), join({{"^ 17 more"}, names(18, 27), {"v 3 more"}}));
    menu.handle_event(wheel(0.5f, -0.1f, SDL_BUTTON_WHEELDOWN));
    EXPECT_EQ(column(menu, 0.0f), join({{"^ 3 more"}, names(4, 13, 1, "out"), {"v 17 more"}}));

    // The "more" rows page by nine, keeping one device in view.
    auto find = [&](const std::string& text) {
        for (const MenuItem& item : menu.items)
            if (item.text == text && item.position.x == 0.0f) return item;
        ADD_FAILURE() << "no row " << text;
        return MenuItem{};
    };
    MenuItem more = find("v 17 more");
    more.action(menu, more);
    EXPECT_EQ(column(menu, 0.0f), join({{"^ 12 more"}, names(13, 22), {"v 8 more"}}));
    more = find("^ 12 more");
    more.action(menu, more);
    EXPECT_EQ(column(menu, 0.0f), join({{"^ 3 more"}, names(4, 13, 1, "out"), {"v 17 more"}}));
}

// Where the lists fit, or away from the lists, a wheel step scrolls nothing
// and stays a click.
TEST_F(MenuLogic, ElsewhereTheWheelScrollsNothing)
{
    for (int devices : {4, 30}) {
        Sound::device_names = numbered_devices(devices);
        Menu menu;
        const std::vector<std::string> before = texts(menu);
        EXPECT_FALSE(menu.scroll_at(Vec2(-0.8f, 0.3f), 3)) << devices;  // above the lists
        EXPECT_FALSE(menu.scroll_at(Vec2(-0.8f, -0.9f), 3)) << devices;  // on the credits
        EXPECT_EQ(menu.scroll_at(Vec2(-0.8f, -0.5f), 3), devices == 30);
        if (devices == 4) {
            EXPECT_EQ(texts(menu), before);
        }
    }
}

} // namespace
