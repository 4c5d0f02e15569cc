// SPDX-License-Identifier: GPL-3.0-or-later
// A picture of the window put back over a cleared window gives back exactly
// the pixels it was taken of, whatever the matrices, the clear colour and
// what was drawn, copied back whole or in cells, and leaves GL's state as it
// found it; a picture of another clear colour or context is not held.
#include "graphics/Graphics.h"
#include "graphics/WindowPicture.h"
#include "support/GlWindow.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using test_support::Frame;

const int W = test_support::window_width, H = test_support::window_height;

// Pixels where two frames differ.
int differences(const Frame& a, const Frame& b)
{
    int n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            n += a.at(x, y)[0] != b.at(x, y)[0] || a.at(x, y)[1] != b.at(x, y)[1] || a.at(x, y)[2] != b.at(x, y)[2];
    return n;
}

int unlike(const Frame& frame, unsigned char r, unsigned char g, unsigned char b)
{
    int n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            n += frame.at(x, y)[0] != r || frame.at(x, y)[1] != g || frame.at(x, y)[2] != b;
    return n;
}

// Blended, smooth-shaded triangles of many colours and sizes, some a pixel
// wide, some crossing the cells' edges and the window's, some of the clear
// colour itself.
void draw_scene()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    std::srand(7);
    auto any = [] { return static_cast<float>(std::rand()) / RAND_MAX; };
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < 60; ++i) {
        const float x = any() * 2.4f - 1.2f, y = any() * 2.4f - 1.2f, size = any() * any() * 0.5f;
        for (int corner = 0; corner < 3; ++corner) {
            glColor4f(any(), any(), any(), any());
            glVertex2f(x + size * any(), y + size * any());
        }
    }
    glEnd();
    glBegin(GL_LINES);
    glColor3f(1, 1, 1);
    glVertex2f(-1, -0.3f);
    glVertex2f(1, 0.41f);
    glEnd();
    glDisable(GL_BLEND);
}

class WindowPictureTest : public test_support::GlWindow {};

TEST_F(WindowPictureTest, PutBackOverAClearedWindowItIsThePictureTaken)
{
    using Way = Graphics::WindowPicture::Way;
    struct Case {
        const char* name;
        float clear[3];
        Way way;
        bool fills; // the window is not cleared before the picture goes back
    };
    // llvmpipe has framebuffer objects: the best way copies the picture back.
    const Case cases[] = {{"black, copied", {0, 0, 0}, Way::best, true},
                          {"grey-blue, copied", {0.2f, 0.3f, 0.45f}, Way::best, true},
                          {"black, in cells", {0, 0, 0}, Way::cells, false},
                          {"grey-blue, in cells", {0.2f, 0.3f, 0.45f}, Way::cells, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Graphics::WindowPicture picture(c.way);
        glClearColor(c.clear[0], c.clear[1], c.clear[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        draw_scene();
        const Frame taken = test_support::read_frame();
        const Frame background = [] {
            glClear(GL_COLOR_BUFFER_BIT);
            return test_support::read_frame();
        }();
        ASSERT_GT(unlike(taken, background.at(0, 0)[0], background.at(0, 0)[1], background.at(0, 0)[2]), 5000)
            << "the scene hardly drew anything";
        draw_scene();
        picture.take();
        ASSERT_TRUE(picture.held());
        ASSERT_EQ(picture.fills_window(), c.fills);

        // Whatever the caller's matrices and state, the same pixels come
        // back; copied whole, over whatever the window held before.
        if (c.fills) {
            glClearColor(1, 0, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(c.clear[0], c.clear[1], c.clear[2], 1);
        } else {
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glScalef(0.75f, 1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0.3f, -0.2f, 0);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(0.2f, 0.9f, 0.1f, 0.5f);
        picture.draw();
        EXPECT_EQ(differences(test_support::read_frame(), taken), 0);

        // And what was set stays set.
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        GLint mode = 0, bound = -1, env = 0, read_framebuffer = -1, draw_framebuffer = -1, read_buffer = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_framebuffer);
        glGetIntegerv(GL_READ_BUFFER, &read_buffer);
        EXPECT_EQ(mode, GL_MODELVIEW);
        EXPECT_EQ(bound, 0);
        EXPECT_EQ(env, GL_MODULATE);
        EXPECT_EQ(read_framebuffer, 0);
        EXPECT_EQ(draw_framebuffer, 0);
        EXPECT_EQ(read_buffer, GL_BACK);
        float modelview[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
        EXPECT_FLOAT_EQ(modelview[12], 0.3f);
        glDisable(GL_BLEND);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_F(WindowPictureTest, AnotherClearColourAForgottenPictureOrAnotherContextIsNotHeld)
{
    Graphics::WindowPicture picture;
    EXPECT_FALSE(picture.held());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_scene();
    picture.take();
    EXPECT_TRUE(picture.held());

    glClearColor(0, 0, 0.5f, 1);
    EXPECT_FALSE(picture.held()) << "the background around the picture would be wrong";
    glClearColor(0, 0, 0, 1);
    EXPECT_TRUE(picture.held());

    picture.forget();
    EXPECT_FALSE(picture.held());
    picture.take();
    EXPECT_TRUE(picture.held());

    // A new window is a new context: the texture went with the old one.
    Graphics::deinit();
    EXPECT_FALSE(picture.held());
    ASSERT_TRUE(Graphics::init(0));
    EXPECT_FALSE(picture.held());
    glClear(GL_COLOR_BUFFER_BIT);
    picture.draw();  // nothing to draw, and no GL error for it
    EXPECT_EQ(unlike(test_support::read_frame(), 0, 0, 0), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
