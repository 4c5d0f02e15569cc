// SPDX-License-Identifier: GPL-3.0-or-later
// The play screen drawn into a real window (Xvfb + Mesa) and read back.
// Set VELMORA_SHOT_DIR to keep the frames as PPM pictures for a look.
#include "graphics/Graphics.h"
#include "level/LevelMode.h"
#include "support/Escaped.h"
#include "support/GlWindow.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using test_support::escaped;

struct Pixel {
    int x;  // from the left
    int y;  // from the bottom
};

// World units to window pixels with the demo camera (0, 0, 10): 30 pixels
// per unit both ways around the centre.
Pixel on_screen(const Vec2& p)
{
    return {int(400 + 30 * p.x + 0.5f), int(300 + 30 * p.y + 0.5f)};
}

struct Frame : test_support::Frame {
    bool lit(int x, int y) const
    {
        const unsigned char* p = at(x, y);
        return p[0] != 0 || p[1] != 0 || p[2] != 0;
    }
    // Pixels in the square of half-size `r` around `c` that are not background.
    int lit_around(Pixel c, int r) const
    {
        int count = 0;
        for (int y = c.y - r; y <= c.y + r; ++y)
            for (int x = c.x - r; x <= c.x + r; ++x) count += lit(x, y);
        return count;
    }
    // Sum of channel differences to `other` in the same square.
    long difference_around(const Frame& other, Pixel c, int r) const
    {
        long sum = 0;
        for (int y = c.y - r; y <= c.y + r; ++y)
            for (int x = c.x - r; x <= c.x + r; ++x)
                for (int k = 0; k < 3; ++k) sum += std::abs(int(at(x, y)[k]) - int(other.at(x, y)[k]));
        return sum;
    }
    long brightness_around(Pixel c, int r) const
    {
        long sum = 0;
        for (int y = c.y - r; y <= c.y + r; ++y)
            for (int x = c.x - r; x <= c.x + r; ++x) sum += at(x, y)[0] + at(x, y)[1] + at(x, y)[2];
        return sum;
    }
};

class PlayScreenDraw : public test_support::GlWindow {
protected:
    // Draws the level over a window full of junk, reads the frame back and
    // collects what the GL error report printed.
    Frame render(LevelMode& level, const char* name)
    {
        junk();
        GLint modelview_depth = 0, projection_depth = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelview_depth);
        glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &projection_depth);

        CaptureStderr();
        level.draw();
        Graphics::check_gl_errors("test frame");
        errors += GetCapturedStderr();

        // What the draw leaves behind.
        GLint depth = 0, mode = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, modelview_depth);
        glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, projection_depth);
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
        GLboolean depth_writes = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
        EXPECT_TRUE(depth_writes);
        for (GLenum state :
             {GL_LIGHTING, GL_CULL_FACE, GL_BLEND, GL_DEPTH_TEST, GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY}) {
            EXPECT_FALSE(glIsEnabled(state)) << "state 0x" << std::hex << state << " left on";
        }

        Frame frame{test_support::read_frame()};
        if (const char* dir = std::getenv("VELMORA_SHOT_DIR"))
            test_support::write_ppm(frame, std::string(dir) + "/" + name + ".ppm");
        return frame;
    }

    // A full-window quad the clear must wipe out.
    void junk()
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glColor3f(0.8f, 0.1f, 0.6f);
        glBegin(GL_QUADS);
        glVertex2f(-1, -1);
        glVertex2f(1, -1);
        glVertex2f(1, 1);
        glVertex2f(-1, 1);
        glEnd();
    }

    std::string errors;
};

// Where the demo level's elements are drawn, and the radius of their
// picture (a model two units long seen from one unit away).
struct Spot {
    const char* what;
    Vec2 position;
};

TEST_F(PlayScreenDraw, DemoLevelShowsEveryElementOnACleanBackground)
{
    LevelMode level;
    Frame frame = render(level, "demo_idle");
    EXPECT_EQ(errors.find("OpenGL error"), std::string::npos) << errors;

    // The background is cleared: corners and the gaps between elements.
    const Pixel empty[] = {{5, 595}, {795, 595}, {795, 40}, {5, 40}, {400, 500}, {400, 150}, {550, 250}};
    for (Pixel p : empty) EXPECT_FALSE(frame.lit(p.x, p.y)) << "at " << p.x << ", " << p.y;
    int junk_left = 0;
    for (size_t i = 0; i < frame.rgb.size(); i += 3) junk_left += frame.rgb[i] == 204 && frame.rgb[i + 2] == 153;
    EXPECT_EQ(junk_left, 0);

    const Spot spots[] = {{"crystal 0", level.crystals[0].position}, {"crystal 1", level.crystals[1].position},
                          {"crystal 2", level.crystals[2].position}, {"rod 0", level.rods[0].position},
                          {"orb 0", level.orbs[0].position},         {"orb 1", level.orbs[1].position}};
    for (const Spot& spot : spots) {
        const Pixel c = on_screen(spot.position);
        // The picture around the centre is mostly the model.
        EXPECT_GT(frame.lit_around(c, 4), 40) << spot.what;
        // And an idle element stays within a few units of it, halo included
        // (the nearest neighbour below, the rod, is 90 pixels away from
        // crystal 0).
        EXPECT_EQ(frame.lit_around({c.x, c.y - 80}, 5), 0) << spot.what;
    }

    // The input spectrum view: silence is a row of white points near the
    // bottom, across the middle three quarters of the window.
    int row = -1;
    for (int y = 0; y < 20 && row < 0; ++y)
        if (frame.lit(400, y)) row = y;
    ASSERT_GE(row, 0) << "no spectrum points";
    EXPECT_EQ(frame.at(400, row)[0], 255);
    EXPECT_TRUE(frame.lit(102, row));
    EXPECT_TRUE(frame.lit(697, row));
    EXPECT_FALSE(frame.lit(95, row));
    EXPECT_FALSE(frame.lit(705, row));
}

struct SpectrumCase {
    const char* what;
    float peak;         // magnitude of analysis bin 512, all others 0
    float peak_row;     // window row where it shows: 600 (peak + 0.1) / (hi + 0.1); at the loudest, the top edge
    float silence_row;  // where the other bins show: 600 * 0.1 / (hi + 0.1)
};

class SpectrumView : public PlayScreenDraw, public ::testing::WithParamInterface<SpectrumCase> {};

// The spectrum view's vertical scale runs from -0.1 to the loudest bin, but
// never to less than 10.
TEST_P(SpectrumView, ScalesToTheLoudestBinButNoLessThanTen)
{
    const SpectrumCase& c = GetParam();
    LevelMode level;
    level.crystals.clear();
    level.rods.clear();
    level.orbs.clear();
    level.paths.clear();
    LevelMode::input_magnitudes[512] = c.peak;
    Frame frame = render(level, c.what);
    // Bin k lies at 100 + 600 k / 1025 pixels from the left.
    auto top_lit_row = [&](int x) {
        int top = -1;
        for (int y = 0; y < 600; ++y)
            if (frame.lit(x - 1, y) || frame.lit(x, y) || frame.lit(x + 1, y)) top = y;
        return top;
    };
    if (c.peak_row < 599.0f) {
        EXPECT_NEAR(top_lit_row(400), c.peak_row, 1.0f);
    }
    EXPECT_NEAR(top_lit_row(300), c.silence_row, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Table, SpectrumView,
                         ::testing::Values(SpectrumCase{"quiet", 4.0f, 243.6f, 5.9f},
                                           SpectrumCase{"near_the_floor", 9.0f, 540.6f, 5.9f},
                                           SpectrumCase{"loud", 25.0f, 600.0f, 2.4f}),
                         [](const ::testing::TestParamInfo<SpectrumCase>& info) { return std::string(info.param.what); });

struct StateChange {
    const char* what;
    void (*change)(LevelMode&);
    Vec2 (*where)(const LevelMode&);
};

class ElementState : public PlayScreenDraw, public ::testing::WithParamInterface<StateChange> {};

// The same level (same models, same spin) drawn before and after one
// element's state changes: its picture changes and a far element's does not.
TEST_P(ElementState, ChangesTheElementsPicture)
{
    const StateChange& c = GetParam();
    LevelMode level;
    Frame before = render(level, (std::string(c.what) + "_before").c_str());
    c.change(level);
    Frame after = render(level, (std::string(c.what) + "_after").c_str());
    EXPECT_EQ(errors.find("OpenGL error"), std::string::npos) << errors;

    const Pixel at = on_screen(c.where(level));
    EXPECT_GT(after.difference_around(before, at, 45), 2000) << c.what;
    // Charging, filling and opening all light an element up.
    EXPECT_GT(after.brightness_around(at, 45), before.brightness_around(at, 45));
    // Another element, far away, is unchanged.
    const Pixel elsewhere = on_screen(c.where(level).x > 0 ? level.orbs[1].position : level.orbs[0].position);
    EXPECT_EQ(after.difference_around(before, elsewhere, 40), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ElementState,
    ::testing::Values(
        StateChange{"charged_crystal",
                    [](LevelMode& l) {
                        l.crystals[0].intensity = 1.0f;
                        l.crystals[0].response = 2.0f;  // full halo
                    },
                    [](const LevelMode& l) { return l.crystals[0].position; }},
        StateChange{"full_orb", [](LevelMode& l) { l.orbs[0].charge = l.orbs[0].target; },
                    [](const LevelMode& l) { return l.orbs[0].position; }},
        StateChange{"filling_orb",
                    [](LevelMode& l) {
                        l.orbs[0].charge = 0.5f * l.orbs[0].target;
                        l.orbs[0].flow = 1.0f;
                    },
                    [](const LevelMode& l) { return l.orbs[0].position; }},
        StateChange{"open_rod", [](LevelMode& l) { l.rods[0].open = 1.0f; },
                    [](const LevelMode& l) { return l.rods[0].position; }}),
    [](const ::testing::TestParamInfo<StateChange>& info) { return std::string(info.param.what); });

// A charged crystal's halo reaches out to twice the model's size, where an
// idle crystal leaves the window dark.
TEST_F(PlayScreenDraw, ChargedCrystalGrowsAHalo)
{
    LevelMode level;
    Frame idle = render(level, "halo_idle");
    level.crystals[0].intensity = 1.0f;
    level.crystals[0].response = 2.0f;
    Frame charged = render(level, "halo_charged");
    const Pixel c = on_screen(level.crystals[0].position);
    // The spindle is two units tall and thin: 45 pixels above its centre
    // lies beyond its tip but inside the halo.
    EXPECT_EQ(idle.lit_around({c.x, c.y + 45}, 3), 0);
    EXPECT_GT(charged.lit_around({c.x, c.y + 45}, 3), 0);
}

struct OrbCase {
    const char* what;
    float target;
    float charge;
    float flow;
};

class OrbExtremes : public PlayScreenDraw, public ::testing::WithParamInterface<OrbCase> {};

// Orbs the editor can make: no target at all, or a target lowered below
// the charge. They draw like a full orb with the same inflow (an empty orb
// with target 0 is full, as its update treats it), without errors; a
// charge beyond the target strengthens the halo, up to twice.
TEST_P(OrbExtremes, DrawLikeAFullOrb)
{
    const OrbCase& c = GetParam();
    LevelMode level;
    Orb& orb = level.orbs[0];
    orb.charge = orb.target;
    orb.flow = c.flow;
    Frame full = render(level, (std::string(c.what) + "_reference").c_str());
    orb.target = c.target;
    orb.charge = c.charge;
    Frame odd = render(level, c.what);
    EXPECT_EQ(errors.find("OpenGL error"), std::string::npos) << errors;
    const Pixel at = on_screen(orb.position);
    EXPECT_GT(odd.lit_around(at, 4), 40);
    if (c.charge == c.target) {
        EXPECT_EQ(odd.difference_around(full, at, 45), 0);
    } else {
        EXPECT_GT(odd.brightness_around(at, 45), full.brightness_around(at, 45));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OrbExtremes,
                         ::testing::Values(OrbCase{"target_zero", 0.0f, 0.0f, 0.0f},
                                           OrbCase{"target_zero_flowing", 0.0f, 0.0f, 1.0f},
                                           OrbCase{"target_zero_charged", 0.0f, 4.0f, 0.0f},
                                           OrbCase{"target_far_below", 1e-30f, 10.0f, 3.0f},
                                           OrbCase{"target_just_below", 9.5f, 10.0f, 0.0f}),
                         [](const ::testing::TestParamInfo<OrbCase>& info) { return std::string(info.param.what); });

struct BrokenModel {
    const char* what;
    void (*spoil)(LevelMode&);
    const char* condition;
};

class BrokenModels : public PlayScreenDraw, public ::testing::WithParamInterface<BrokenModel> {};

// A model whose facets and normals disagree stops the draw with the
// condition it broke instead of reading past the normals.
TEST_P(BrokenModels, StopTheDrawWithTheirCondition)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const BrokenModel& c = GetParam();
    LevelMode level;
    c.spoil(level);
    EXPECT_DEATH(level.draw(), "Assertion failed: " + escaped(c.condition) + ", file level/ElementDraw\\.cpp");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenModels,
    ::testing::Values(
        BrokenModel{"crystal_missing_normal", [](LevelMode& l) { l.crystals[1].normals.pop_back(); },
                    "i/3 < normals.size()"},
        BrokenModel{"crystal_stray_vertex", [](LevelMode& l) { l.crystals[1].facets.push_back(Vec3()); },
                    "i < normals.size()"},
        BrokenModel{"rod_missing_segment", [](LevelMode& l) { l.rods[0].normals.pop_back(); },
                    "facets.size() == normals.size()"},
        BrokenModel{"rod_missing_normal", [](LevelMode& l) { l.rods[0].normals[1].pop_back(); },
                    "f/3 < normals[s].size()"},
        BrokenModel{"orb_missing_normal", [](LevelMode& l) { l.orbs[0].normals.pop_back(); },
                    "facet/3 < normals.size()"}),
    [](const ::testing::TestParamInfo<BrokenModel>& info) { return std::string(info.param.what); });

} // namespace
