// SPDX-License-Identifier: GPL-3.0-or-later
// The window and its services under a real X display (Xvfb) with Mesa.
#include "graphics/Graphics.h"

#include "support/GlWindow.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

// Values passed to record, in call order. It is never cleared here, so only the first test's
// checks rely on it.
std::vector<int> ran;
// Whether Graphics::initialized() was already true when each callback ran.
std::vector<bool> ran_initialized;

void record(int value)
{
    ran.push_back(value);
    ran_initialized.push_back(Graphics::initialized());
}

// Each test opens (or fails to open) the window itself.
class Video : public test_support::SdlOnDisplay {};

} // namespace

TEST_F(Video, QueuedWorkRunsOnceInOrderWhenTheContextAppears)
{
    Graphics::when_initialized(record, 1);
    Graphics::when_initialized(record, 2);
    // Queued callbacks do not run before init.
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(Graphics::init(0));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // Both callbacks see initialized() as true, so they run after the context is marked up.
    EXPECT_EQ(ran_initialized, (std::vector<bool>{true, true}));

    Graphics::deinit();
    EXPECT_FALSE(Graphics::initialized());
    // A second init after deinit adds nothing, so the queue was emptied after it ran once.
    ASSERT_TRUE(Graphics::init(0));
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(Video, OpensAnOpenGLWindowOfEightHundredBySixHundred)
{
    ASSERT_TRUE(Graphics::init(0));
    SDL_Surface* surface = SDL_GetVideoSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->w, 800);
    EXPECT_EQ(surface->h, 600);
    EXPECT_TRUE(surface->flags & SDL_OPENGL);
    EXPECT_NE(glGetString(GL_VERSION), nullptr);
    // 800 / 600 = 4/3.
    EXPECT_FLOAT_EQ(Graphics::aspect(), 4.0f / 3.0f);
}

TEST_F(Video, SyncFlagOnlyPrintsItsLine)
{
    testing::internal::CaptureStderr();
    // The flag only costs a line on stderr; init still succeeds.
    bool ok = Graphics::init(Graphics::INIT_VSYNC);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Using a version of SDL that doesn't support VSYNC.\n");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(Graphics::initialized());
}

TEST_F(Video, ErrorReportPrintsOneLinePerPendingError)
{
    // Both flags combined are accepted.
    ASSERT_TRUE(Graphics::init(Graphics::INIT_ACCUM | Graphics::INIT_STENCIL));
    testing::internal::CaptureStderr();
    Graphics::check_gl_errors("Nothing");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    glEnable(0x1234);  // not a capability: GL_INVALID_ENUM
    testing::internal::CaptureStderr();
    Graphics::check_gl_errors("Crystal Draw");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "(in Crystal Draw) OpenGL error #1280: invalid enumerant\n");
    // check_gl_errors drained the pending error, so none is left.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Video, DeinitWithoutStartDoesNothing)
{
    Graphics::deinit();
    Graphics::deinit();
    EXPECT_FALSE(Graphics::initialized());
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    // Video that someone else started is theirs to stop.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    Graphics::deinit();
    // deinit leaves video it did not start running.
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Codes GLU has no text for still get their line, and so do the ones after.
TEST(GlErrorReport, UnknownCodesGetAFallbackText)
{
    testing::internal::CaptureStderr();
    // 1287 has no GLU text and gets the fallback. The call after it must still print its own text.
    Graphics::report_gl_error("Orb Draw", 1287);
    Graphics::report_gl_error("Rod Draw", 1280);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "(in Orb Draw) OpenGL error #1287: unknown error\n"
              "(in Rod Draw) OpenGL error #1280: invalid enumerant\n");
    // cerr is still good, so the fallback left the stream usable for the following line.
    EXPECT_TRUE(std::cerr.good());
}

TEST_F(Video, QueueingAfterTheContextExistsStops)
{
    ASSERT_TRUE(Graphics::init(0));
    // Once the context exists, when_initialized asserts !initialized(). EXPECT_DEATH confines that
    // to a child process.
    EXPECT_DEATH(Graphics::when_initialized(record, 3), "!initialized\\(\\).*Graphics\\.cpp");
}

TEST(VideoWithoutDisplay, FailsWithTheMediaLayersReason)
{
    // With no display and no driver override, SDL cannot open video.
    unsetenv("DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Graphics::init(0));
    std::string err = testing::internal::GetCapturedStderr();
    // rfind at position 0 returning 0 means err starts with the prefix. SDL's own reason follows
    // and is not pinned.
    EXPECT_EQ(err.rfind("Could not init video: ", 0), 0u) << err;
    // A failed init leaves video down.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    SDL_Quit();
}
