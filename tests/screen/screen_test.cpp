// SPDX-License-Identifier: GPL-3.0-or-later
// The frame loop driven by real SDL events under the dummy video driver.
#include "screen/Screen.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace {

// Exercises the frame loop (`run_screen`, `quit_screen` and the shared `layers` stack) by pushing
// events into SDL's queue before or during a run. A `ScriptedScreen` records each event type, each
// update's elapsed seconds and each draw, and its hooks decide when it calls `quit_screen`. Each
// test gets fresh SDL with a 64x64 video surface, and teardown empties `layers` so no layer
// outlives its test. The tests cover the 10 ms first step, the 0.066 s step cap, finishing a frame
// after quitting, nesting, Alt+Escape, quit signals and misuse of `quit_screen`.
class FrameLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The timer subsystem backs the `SDL_GetTicks` and `SDL_Delay` calls the tests and the
        // loop rely on.
        ASSERT_EQ(SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO), 0) << SDL_GetError();
        // The loop swaps buffers every frame; that needs a video surface.
        ASSERT_NE(SDL_SetVideoMode(64, 64, 0, 0), nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        // `layers` is global and points at screens that die with each test;
        // `QuitScreenComplainsAndChangesNothing` leaves a layer behind, so it must be emptied
        // before the next test runs.
        clear_layers();
        SDL_Quit();
    }
};

// A screen whose behaviour is set per test and which logs what it receives.
struct ScriptedScreen : Screen {
    // Each hook is optional; an empty `std::function` is skipped.
    std::function<void(ScriptedScreen&, const SDL_Event&)> on_event;
    std::function<void(ScriptedScreen&)> on_update;
    std::function<void(ScriptedScreen&)> on_draw;
    // One entry per frame, so `updates.size()` doubles as the frame counter the hooks test.
    std::vector<float> updates;
    std::vector<Uint8> event_types;
    int draws = 0;

    // The event is logged before the hook runs, so an event that makes the screen quit is still
    // recorded.
    void handle_event(const SDL_Event& event) override
    {
        event_types.push_back(event.type);
        if (on_event) on_event(*this, event);
    }
    void update(float elapsed) override
    {
        updates.push_back(elapsed);
        if (on_update) on_update(*this);
    }
    void draw() override
    {
        ++draws;
        if (on_draw) on_draw(*this);
    }
};

void push_user_event(int code)
{
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    event.user.code = code;
    ASSERT_EQ(SDL_PushEvent(&event), 0);
}

// The mod is set on the keysym because that is where the Alt+Escape tests put Alt.
void push_key(SDLKey key, SDLMod mod)
{
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&event), 0);
}

// The quit happens inside the count-th update, so that frame's draw still follows.
void quit_after_updates(ScriptedScreen& screen, size_t count)
{
    screen.on_update = [count](ScriptedScreen& s) {
        if (s.updates.size() == count) quit_screen(s);
    };
}

} // namespace

TEST_F(FrameLoop, FirstFrameStartsAtLeastTenMillisecondsAfterThePush)
{
    ScriptedScreen screen;
    Uint32 pushed_at = SDL_GetTicks();
    Uint32 first_update_at = 0;
    screen.on_update = [&](ScriptedScreen& s) {
        first_update_at = SDL_GetTicks();
        quit_screen(s);
    };
    run_screen(screen);
    // The tick difference is unsigned, so a clock that went backwards would wrap and could pass
    // this check.
    EXPECT_GE(first_update_at - pushed_at, 10u);
    ASSERT_EQ(screen.updates.size(), 1u);
    EXPECT_GE(screen.updates[0], 0.010f);
    EXPECT_TRUE(layers.empty());
}

TEST_F(FrameLoop, StallIsCappedAndNotMadeUpLater)
{
    ScriptedScreen screen;
    // The first draw stalls for 500 ms, so the second frame's real step is about half a second.
    screen.on_draw = [](ScriptedScreen& s) {
        if (s.draws == 1) SDL_Delay(500);
    };
    quit_after_updates(screen, 3);
    run_screen(screen);
    ASSERT_EQ(screen.updates.size(), 3u);
    // This is the value the loop substitutes once a step exceeds the cap.
    EXPECT_FLOAT_EQ(screen.updates[1], 0.066f);
    // The clock base followed real time: the next frame is an ordinary one.
    EXPECT_LT(screen.updates[2], 0.050f);
}

TEST_F(FrameLoop, ScreenThatQuitsStillGetsTheRestOfItsFrame)
{
    // All three events are queued before the run, so one poll delivers them in the first frame.
    ScriptedScreen screen;
    screen.on_event = [](ScriptedScreen& s, const SDL_Event& event) {
        if (event.type == SDL_USEREVENT && event.user.code == 1) quit_screen(s);
    };
    push_user_event(1);
    push_user_event(2);
    push_user_event(3);
    run_screen(screen);
    // Events 2 and 3 still arrive after the quit from event 1; the loop then runs that frame's
    // update and draw and pops the layer.
    EXPECT_EQ(screen.event_types.size(), 3u);
    EXPECT_EQ(screen.updates.size(), 1u);
    EXPECT_EQ(screen.draws, 1);
    EXPECT_TRUE(layers.empty());
}

TEST_F(FrameLoop, NestedScreenReturnsToOuterWhoseNextStepIsCapped)
{
    ScriptedScreen outer, inner;
    inner.on_update = [](ScriptedScreen& s) {
        push_user_event(2);  // left for the outer screen's polling
        // Event 2 stays queued because the inner screen quits in this frame and never polls again;
        // the 120 ms sleep makes the outer screen's next step exceed the cap.
        SDL_Delay(120);
        quit_screen(s);
    };
    bool outer_saw_event_after_inner = false;
    outer.on_event = [&](ScriptedScreen& s, const SDL_Event& event) {
        if (event.type != SDL_USEREVENT) return;
        if (event.user.code == 1) {
            run_screen(inner);
            // By the time `run_screen(inner)` returns, the inner layer has been popped and the
            // outer screen is on top again.
            EXPECT_EQ(layers.size(), 1u);
            EXPECT_EQ(layers.back().screen, &s);
        } else if (event.user.code == 2) {
            outer_saw_event_after_inner = true;
        }
    };
    quit_after_updates(outer, 2);
    push_user_event(1);
    run_screen(outer);

    EXPECT_EQ(inner.updates.size(), 1u);
    EXPECT_TRUE(outer_saw_event_after_inner);
    ASSERT_EQ(outer.updates.size(), 2u);
    EXPECT_FLOAT_EQ(outer.updates[1], 0.066f);
    EXPECT_TRUE(layers.empty());
}

TEST_F(FrameLoop, AltEscapeEndsEveryLoopAfterItsCurrentFrame)
{
    ScriptedScreen outer, inner;
    int outer_updates_at_nest = -1;
    outer.on_event = [&](ScriptedScreen&, const SDL_Event& event) {
        if (event.type == SDL_USEREVENT) {
            outer_updates_at_nest = static_cast<int>(outer.updates.size());
            run_screen(inner);
        }
    };
    inner.on_update = [](ScriptedScreen& s) {
        // The key is pushed in frame 2 and polled in frame 3, which still gets its update and
        // draw, giving 3 of each.
        if (s.updates.size() == 2) push_key(SDLK_ESCAPE, KMOD_LALT);
    };
    push_user_event(1);
    run_screen(outer);

    // The inner screen saw the key press itself, then finished that frame.
    EXPECT_EQ(inner.event_types.back(), SDL_KEYDOWN);
    EXPECT_EQ(inner.updates.size(), 3u);
    EXPECT_EQ(inner.draws, 3);
    // The outer loop finished the frame it was in and ended too.
    EXPECT_EQ(static_cast<int>(outer.updates.size()), outer_updates_at_nest + 1);
    EXPECT_EQ(outer.draws, outer_updates_at_nest + 1);
    EXPECT_TRUE(layers.empty());
}

// `clears` says whether this key and modifier end the loop after its first frame.
struct KeyCase {
    const char* name;
    SDLKey key;
    SDLMod mod;
    bool clears;
};

class AltEscapeKeys : public FrameLoop, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(AltEscapeKeys, OnlyEscapeWithAltClearsTheStack)
{
    const KeyCase& c = GetParam();
    ScriptedScreen screen;
    screen.on_update = [](ScriptedScreen& s) {
        if (s.updates.size() == 3) quit_screen(s);
    };
    push_key(c.key, c.mod);
    run_screen(screen);
    // If the key does not clear the loop, the screen quits itself at update 3.
    EXPECT_EQ(screen.updates.size(), c.clears ? 1u : 3u);
    EXPECT_TRUE(layers.empty());
}

// Each case is named from its `name` field, giving readable test names.
INSTANTIATE_TEST_SUITE_P(Keys, AltEscapeKeys,
    ::testing::Values(KeyCase{"EscapeAlone", SDLK_ESCAPE, KMOD_NONE, false},
                      KeyCase{"AltAlone", SDLK_LALT, KMOD_LALT, false},
                      KeyCase{"EscapeWithShift", SDLK_ESCAPE, KMOD_LSHIFT, false},
                      KeyCase{"EscapeWithLeftAlt", SDLK_ESCAPE, KMOD_LALT, true},
                      KeyCase{"EscapeWithRightAlt", SDLK_ESCAPE, KMOD_RALT, true}),
    [](const auto& info) { return std::string(info.param.name); });

// `SDL_QUIT` reaches the screen like any other event and the loop keeps running until the screen
// quits.
TEST_F(FrameLoop, WindowCloseIsAnOrdinaryEvent)
{
    ScriptedScreen screen;
    quit_after_updates(screen, 3);
    SDL_Event event{};
    event.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&event), 0);
    run_screen(screen);
    ASSERT_FALSE(screen.event_types.empty());
    EXPECT_EQ(screen.event_types[0], SDL_QUIT);
    EXPECT_EQ(screen.updates.size(), 3u);
}

// SIGINT and SIGTERM end every loop the way Alt+Escape does, and the
// window's close request stays an ordinary event.
class QuitSignal : public FrameLoop, public ::testing::WithParamInterface<int> {};

TEST_P(QuitSignal, EndsEveryLoopAfterItsCurrentFrame)
{
    // Installs the handling checked below; `quit_signal_received` must still be false at the
    // start.
    end_on_quit_signals();
    ASSERT_FALSE(quit_signal_received());

    ScriptedScreen outer, inner;
    int outer_updates_at_nest = -1;
    outer.on_event = [&](ScriptedScreen&, const SDL_Event& event) {
        if (event.type == SDL_USEREVENT) {
            outer_updates_at_nest = static_cast<int>(outer.updates.size());
            run_screen(inner);
        }
    };
    inner.on_update = [](ScriptedScreen& s) {
        // The signal is raised from inside a frame, as it would arrive asynchronously in real use.
        if (s.updates.size() == 2) raise(GetParam());
        if (s.updates.size() == 10) quit_screen(s);  // had the signal been missed
    };
    outer.on_update = [](ScriptedScreen& s) {
        if (s.updates.size() == 10) quit_screen(s);
    };
    push_user_event(1);
    run_screen(outer);

    EXPECT_TRUE(quit_signal_received());
    // The inner loop ends after the frame that follows the signal...
    EXPECT_EQ(inner.updates.size(), 3u);
    EXPECT_EQ(inner.draws, 3);
    // ...the outer one after finishing the frame it was in.
    EXPECT_EQ(static_cast<int>(outer.updates.size()), outer_updates_at_nest + 1);
    EXPECT_EQ(outer.draws, outer_updates_at_nest + 1);
    EXPECT_TRUE(layers.empty());
    // No quit event was made of it.
    for (Uint8 type : inner.event_types) EXPECT_NE(type, SDL_QUIT);
}

// A second signal, as when shutting down hangs, ends the process at once.
TEST_P(QuitSignal, ASecondOneEndsTheProcess)
{
    // The test forks so that a signal that really kills the process only ends the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        end_on_quit_signals();
        raise(SIGINT);
        raise(GetParam());
        // Reaching this line means the second signal did not end the process, so the child exits
        // with 3 or 4 and the parent's `WIFSIGNALED` check fails.
        _exit(quit_signal_received() ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    // The child was ended by the second signal itself, not by a chosen exit.
    EXPECT_EQ(WTERMSIG(status), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM"); });

TEST_F(FrameLoop, QuitScreenComplainsAndChangesNothing)
{
    // Warnings go to stderr and are captured so their exact text can be compared.
    ScriptedScreen a, b;
    testing::internal::CaptureStderr();
    quit_screen(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "trying to quit an empty layer.\n");

    // A layer is pushed by hand, without `run_screen`, to test `quit_screen` against the wrong
    // screen.
    layers.push_back(Layer{&a, false});
    testing::internal::CaptureStderr();
    quit_screen(b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "trying to quit the wrong screen.\n");
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_FALSE(layers[0].quit);

    // Quitting twice only keeps the flag set; the layer stays on the stack, since nothing here
    // pops it.
    quit_screen(a);
    quit_screen(a);
    EXPECT_TRUE(layers[0].quit);
    EXPECT_EQ(layers.size(), 1u);
}
