// Menu logic without a window: the item list for a given device list and
// sound state, mouse pixels to menu units, the hit box, the spectrum refresh
// and the device actions over an in-memory stream.

#include "graphics/Graphics.h"
#include "menu/Menu.h"
#include "settings/Settings.h"
#include "sound/MemoryStream.h"
#include "sound/Sound.h"
#include "support/SoundSupport.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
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
    {"no_devices_broken", {}, 1, 1, true, {"AUDIO BROKEN! Please select different devices"}, {0}},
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
    want.push_back("Microphone");
    EXPECT_EQ(texts(menu), want);

    const std::size_t n = c.devices.size();
    for (std::size_t i = 0; i < c.params.size(); ++i) {
        const MenuItem& item = menu.items[3 + i];
        EXPECT_EQ(item.param, c.params[i]) << item.text;
        MenuAction want_action = nullptr;
        if (i < n) want_action = select_input;
        else if (i < 2 * n) want_action = select_output;
        else if (item.text == "Play") want_action = play;
        else if (item.text == "Edit") want_action = edit;
        EXPECT_EQ(item.action, want_action) << item.text;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(menu.items[i].action, nullptr) << menu.items[i].text;
    EXPECT_EQ(menu.items.back().action, microphone);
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
        EXPECT_EQ(item_contains(item, w, c.point), c.hit) << c.point.x << "," << c.point.y;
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
        CaptureStdout();
        testing::internal::CaptureStderr();
        (step.input ? select_input : select_output)(menu, item);
        const std::string out = GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(step.input ? Sound::input_device : Sound::output_device, int32_t(step.device));
        EXPECT_EQ(streams_made, made_before + 1);
        EXPECT_EQ(Sound::audio_broken, step.broken);
        std::vector<std::string> want = {"Velmora", menu_tagline, menu_credits};
        want.insert(want.end(), step.texts.begin(), step.texts.end());
        want.push_back("Microphone");
        EXPECT_EQ(texts(menu), want);
        EXPECT_EQ(Sound::working(), !step.broken);
        // The pick is remembered by name for the next start.
        EXPECT_EQ(step.input ? Settings::current.input_device : Settings::current.output_device,
                  Sound::device_names[step.device - 1]);
        EXPECT_EQ(err.find("Error opening stream: ") != std::string::npos, step.broken) << err;

        const std::string teardown = step.was_running
                                         ? "Deinit-ing sound.\nWaiting for thread to die.\nClosing audio device.\n"
                                         : "";
        EXPECT_EQ(out, teardown);
    }
}

} // namespace
