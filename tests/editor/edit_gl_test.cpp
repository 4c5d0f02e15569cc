// SPDX-License-Identifier: GPL-3.0-or-later
// One editor frame drawn into a real window (Xvfb + Mesa) and read back:
// the hovered crystal's green circle, the status line along the bottom and
// the info panel at the top left. The frame is also written to
// editor_frame.ppm in the build folder for a look by eye.
#include "editor/EditMode.h"

#include "EditorSupport.h"
#include "support/GlWindow.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>

namespace editor_test {
namespace {

const int W = test_support::window_width, H = test_support::window_height;

struct Frame : test_support::Frame {
    // The crystal highlight's colour (0.1, 1, 0.1), told apart from the
    // path highlight's (0.2, 0.8, 0.1).
    bool crystal_green(int x, int y) const
    {
        const unsigned char* p = at(x, y);
        return p[1] > 235 && p[0] < 40 && p[2] < 40;
    }
    bool near_crystal_green(int x, int y) const
    {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (crystal_green(x + dx, y + dy))
                    return true;
        return false;
    }
    // Bright white pixels in [x0, x1) x [y0, y1).
    int white(int x0, int y0, int x1, int y1) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const unsigned char* p = at(x, y);
                n += p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
        return n;
    }
};

class EditorFrame : public test_support::GlWindow {
protected:
    Frame draw(EditMode& ed)
    {
        ed.draw();
        Frame f{test_support::read_frame()};
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return f;
    }
};

TEST_F(EditorFrame, HoveredCrystalShowsTheGreenCircleAndTheStatusText)
{
    EditMode ed;
    // The window's centre pixel is the level's origin, where crystal 0 sits.
    ed.handle_event(motion(400, 300));
    ASSERT_EQ(ed.hover_crystal, 0u);
    const Frame hovered = draw(ed);
    test_support::write_ppm(hovered, VELMORA_BINARY_DIR "/editor_frame.ppm");

    // The circle has radius 1.1 level units: 33 pixels, with the window's
    // height showing 20 units. Its ten chords pass 33 cos 18 deg from the
    // centre at their middles.
    auto chords_lit = [](const Frame& f) {
        int lit = 0;
        for (int i = 0; i < 10; ++i) {
            const double a = 2 * M_PI * (i + 0.5) / 10;
            const double r = 33 * std::cos(M_PI / 10);
            lit += f.near_crystal_green(400 + int(std::lround(r * std::cos(a))), 300 + int(std::lround(r * std::sin(a))));
        }
        return lit;
    };
    EXPECT_GE(chords_lit(hovered), 9);
    // None of it well inside or outside the circle.
    EXPECT_FALSE(hovered.near_crystal_green(400 - 50, 300));
    EXPECT_FALSE(hovered.near_crystal_green(400 - 20, 300));

    // Status text at the bottom left (left of the spectrum view, which starts
    // 75 pixels in), info panel at the top left.
    EXPECT_GT(hovered.white(0, 0, 70, 22), 40);
    EXPECT_GT(hovered.white(0, H - 22, 150, H), 40);

    // Away from everything: no circle, no panel, a shorter status line.
    ed.handle_event(motion(400, 60));
    ASSERT_EQ(ed.hover_crystal, EditMode::none);
    const Frame idle = draw(ed);
    EXPECT_EQ(chords_lit(idle), 0);
    EXPECT_EQ(idle.white(0, H - 22, 150, H), 0);
    EXPECT_GT(idle.white(0, 0, 70, 22), 40);  // "Editing" stays
    int differing = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < W; ++x)
            differing += hovered.at(x, y)[0] != idle.at(x, y)[0];
    EXPECT_GT(differing, 200);
}

} // namespace
} // namespace editor_test
