// SPDX-License-Identifier: GPL-3.0-or-later
#include "GlWindow.h"

#include "graphics/Cache.h"
#include "graphics/Graphics.h"

#include <GL/gl.h>
#include <SDL/SDL.h>

#include <cstdio>
#include <cstdlib>

namespace test_support {

Frame read_frame()
{
    // glFinish blocks until every queued drawing command has run, so the readback sees the
    // finished frame rather than a partly drawn one.
    glFinish();
    Frame frame;
    // Alignment 1 makes GL pack each row as exactly width*3 bytes, matching Frame's tightly packed
    // rows.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The back buffer is read, so call this before any buffer swap.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, window_width, window_height, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
    return frame;
}

bool write_ppm(const Frame& frame, const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", window_width, window_height);
    // GL's rows start at the bottom and PPM's at the top, so rows are written from y = 599 down to
    // 0.
    for (int y = window_height - 1; y >= 0; --y)
        std::fwrite(frame.at(0, y), 1, 3 * std::size_t(window_width), file);
    // fclose's result also reports buffered writes that failed.
    return std::fclose(file) == 0;
}

void SdlOnDisplay::SetUp()
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X display (run them through scripts/test)";
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER), 0) << SDL_GetError();
}

void SdlOnDisplay::TearDown()
{
    // Cached fonts hold textures of this window's context: they must not
    // outlive it.
    Graphics::cache().purge();
    Graphics::deinit();
    SDL_Quit();
}

void GlWindow::SetUp()
{
    ASSERT_NO_FATAL_FAILURE(SdlOnDisplay::SetUp());
    // ASSERT_NO_FATAL_FAILURE stops here if the base SetUp's assertions failed.
    ASSERT_TRUE(Graphics::init(0));
}

} // namespace test_support
