// SPDX-License-Identifier: GPL-3.0-or-later
// The path ribbon drawn into a real window (Xvfb + Mesa), read back.
#include "level/Path.h"
#include "support/GlWindow.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

namespace {

class PathDraw : public test_support::GlWindow {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GlWindow::SetUp());
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Red channel of the window pixel (x right, y up from the bottom).
    int red(int x, int y)
    {
        unsigned char rgba[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return rgba[0];
    }
};

// A straight path across the middle of the window, x from -0.75 to 0.75 in
// window units: 400 pixels per unit across, 300 up. Particles are put on
// their anchors by one update; the energy is then set by hand.
Path across(float energy)
{
    Path path;
    path.nodes = {{-0.75f, 0.0f}, {0.75f, 0.0f}};
    path.reset();
    path.update(0.001f, 0.0f);
    for (float& value : path.values) value = energy;
    return path;
}

} // namespace

TEST_F(PathDraw, EnergisedRibbonGlowsAlongThePathAndNowhereElse)
{
    Path path = across(1.0f);
    path.draw();
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "blending is left off";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Alpha 0.8 added onto black: about 204 along the middle of the ribbon.
    EXPECT_NEAR(red(400, 300), 204, 3);
    EXPECT_NEAR(red(300, 300), 204, 3);
    // 5 samples 0.3 apart: half-width 2 x 0.3 x 0.07 = 0.042 units, about
    // 12.6 pixels up and down.
    EXPECT_NEAR(red(400, 308), 204, 3);
    EXPECT_NEAR(red(400, 292), 204, 3);
    EXPECT_EQ(red(400, 320), 0);
    EXPECT_EQ(red(400, 280), 0);
    // The ribbon starts at the first particle, one spacing (120 pixels) in,
    // and ends on the last node; nothing beyond.
    EXPECT_EQ(red(200, 300), 0);
    EXPECT_EQ(red(710, 300), 0);

    // Additive: a second pass brightens it.
    path.draw();
    EXPECT_EQ(red(400, 300), 255);
}

TEST_F(PathDraw, EmptyRibbonIsInvisible)
{
    Path path = across(0.0f);
    path.draw();
    const test_support::Frame frame = test_support::read_frame();
    int lit = 0;
    for (size_t i = 0; i < frame.rgb.size(); i += 3)
        lit += frame.rgb[i] != 0 || frame.rgb[i + 1] != 0 || frame.rgb[i + 2] != 0;
    EXPECT_EQ(lit, 0);
}
