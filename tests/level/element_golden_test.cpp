// SPDX-License-Identifier: GPL-3.0-or-later
// How the elements look: crystals, rods and orbs in a few states, drawn by
// the play screen on the test display (Mesa's llvmpipe) and compared with
// reference pictures in tests/level/reference/ within a small tolerance.
// After a change that is meant to alter the look, remake them with
//
//     VELMORA_REMAKE_ELEMENT_REFERENCE=1 scripts/test -R ElementLook
//
// and look at the new pictures before committing them with the change.
#include "level/LevelMode.h"
#include "support/GlWindow.h"
#include "support/Png.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string reference_folder = VELMORA_SOURCE_DIR "/tests/level/reference/";

Crystal crystal(Vec2 at, float intensity, float response, unsigned seed)
{
    Crystal c;
    c.harmonics.push_back(Harmonic{440.0f, 1});
    c.color = Vec3(1.0f, 0.5f, 0.5f);
    c.position = at;
    std::srand(seed);  // its own model and spin, whatever was drawn before
    c.init();
    c.intensity = intensity;
    c.response = response;
    return c;
}

Rod rod(Vec2 at, float rotation, float open, unsigned seed)
{
    Rod r;
    r.color = Vec3(0.7f, 0.5f, 0.4f);
    r.position = at;
    r.rotation = rotation;
    r.trip = 0.5f;
    std::srand(seed);
    r.init();
    r.open = open;
    return r;
}

Orb orb(Vec2 at, float charge, float flow, unsigned seed, float target = 10.0f)
{
    Orb o;
    o.color = Vec3(1.0f, 1.0f, 1.0f);
    o.position = at;
    o.target = target;
    std::srand(seed);
    o.init();
    o.charge = charge;
    o.flow = flow;
    return o;
}

// Ten pictures, 150 pixels apart: crystals and rods above, orbs below.
void build(LevelMode& level)
{
    level.crystals = {crystal({-10, 4.5f}, 0.0f, 0.0f, 1), crystal({-5, 4.5f}, 0.5f, 0.6f, 2),
                      crystal({0, 4.5f}, 1.0f, 2.0f, 3)};
    level.rods = {rod({5, 4.5f}, -1.0f, 0.05f, 4), rod({10, 4.5f}, 0.5f, 1.0f, 5)};
    level.orbs = {orb({-10, -4.5f}, 0.0f, 0.0f, 6), orb({-5, -4.5f}, 3.3f, 1.0f, 7), orb({0, -4.5f}, 5.0f, 1.0f, 8),
                  orb({5, -4.5f}, 9.5f, 0.4f, 9), orb({10, -4.5f}, 10.0f, 0.0f, 10)};
    level.paths.clear();
}

// The edges of the look, and elements over each other as the editor allows:
// a closed rod (a middle without halo), a rod whose halo crosses a charged
// crystal, an orb filling with no inflow (a dark fill line), an orb far over
// its target (halos reaching past the near plane), and a pile of a crystal,
// a rod and an orb whose halos and facets cover each other.
void build_edges(LevelMode& level)
{
    level.crystals = {crystal({-5, 4.5f}, 0.8f, 1.2f, 11), crystal({-9.6f, -4.2f}, 0.6f, 1.6f, 12)};
    level.rods = {rod({-10, 4.5f}, 0.3f, 0.0f, 13), rod({-4.4f, 4.0f}, 0.9f, 1.0f, 14), rod({5, 4.5f}, 2.0f, 0.5f, 15),
                  rod({-10.3f, -4.8f}, -0.6f, 1.0f, 16)};
    level.orbs = {orb({0, 4.5f}, 4.0f, 0.0f, 17),       orb({10, 4.5f}, 14.0f, 0.3f, 18, 10.0f),
                  orb({-10.4f, -4.0f}, 9.7f, 1.0f, 19), orb({0, -4.5f}, 0.0f, 0.0f, 20, 0.0f),
                  orb({5, -4.5f}, 9.9f, 2.0f, 21),      orb({10, -4.5f}, 0.4f, 0.0f, 22)};
    level.paths.clear();
}

class ElementLook : public test_support::GlWindow {
protected:
    // Draws the level and compares each 150-pixel tile of the window (five
    // above the middle, five below, named in that order) with the picture
    // `name` in the reference folder.
    void expect_reference(LevelMode& level, const std::string& name, const char* const (&tile)[10]);
};

void ElementLook::expect_reference(LevelMode& level, const std::string& name, const char* const (&tile)[10])
{
    const std::string reference = reference_folder + name;
    level.draw();
    const test_support::Frame frame = test_support::read_frame();

    if (std::getenv("VELMORA_REMAKE_ELEMENT_REFERENCE")) {
        ASSERT_TRUE(test_support::write_png(frame, reference)) << "cannot write " << reference;
    }
    test_support::Frame expected;
    std::string error;
    ASSERT_TRUE(test_support::read_png(reference, expected, error)) << error;

    // Rasterisers may differ in rounding: a pixel counts as different when
    // a channel is off by more than 8 of 255, and a few such pixels per
    // picture are allowed. Every change of the look the picture is there to
    // catch changes hundreds.
    const int names = 10;
    int differing[names] = {};
    int total = 0;
    for (int y = 0; y < test_support::window_height; ++y) {
        for (int x = 0; x < test_support::window_width; ++x) {
            bool differs = false;
            for (int k = 0; k < 3; ++k) differs = differs || std::abs(int(frame.at(x, y)[k]) - int(expected.at(x, y)[k])) > 8;
            if (!differs) continue;
            ++total;
            // Tiles are 150 pixels wide around x = 100 + 150 i, rows above
            // and below the middle (y counts from the bottom).
            const int column = std::min(4, std::max(0, (x - 25) / 150));
            differing[(y >= 300 ? 0 : 5) + column] += 1;
        }
    }
    for (int i = 0; i < names; ++i) EXPECT_LE(differing[i], 10) << tile[i] << " looks different";
    if (total > 0) {
        const std::string seen = VELMORA_BINARY_DIR "/seen_" + name;
        if (test_support::write_png(frame, seen)) std::printf("what was drawn: %s\n", seen.c_str());
    }
}

} // namespace

TEST_F(ElementLook, MatchesTheReferencePicture)
{
    LevelMode level;
    build(level);
    const char* const tile[10] = {"idle crystal",    "glowing crystal", "charged crystal", "nearly closed rod",
                                  "open rod",        "empty orb",       "third-full orb",  "half-full orb",
                                  "nearly full orb", "full orb"};
    expect_reference(level, "elements.png", tile);
}

TEST_F(ElementLook, EdgesAndPilesMatchTheirReferencePicture)
{
    LevelMode level;
    build_edges(level);
    const char* const tile[10] = {"closed rod",      "rod over a crystal", "orb with a dark fill line",
                                  "half-open rod",   "overfull orb",       "pile",
                                  "nothing",         "orb with target 0",  "flashing orb",
                                  "nearly empty orb"};
    expect_reference(level, "element_edges.png", tile);
}

// Specular light hardly ever reaches the camera from a crystal's or a rod's
// facets, so the picture cannot tell their shininess: the material they
// leave set after drawing can. Crystals are lit at their intensity, a rod
// last at its tips' brightness 1.
TEST_F(ElementLook, LitMaterialFollowsTheBrightness)
{
    struct Case {
        const char* what;
        float k;
        void (*draw)(float k);
        Vec3 color;
    };
    const Case cases[] = {
        {"crystal at 0.75", 0.75f, [](float k) { crystal({0, 0}, k, 0.0f, 1).draw(); }, Vec3(1.0f, 0.5f, 0.5f)},
        {"crystal at 0.2", 0.2f, [](float k) { crystal({0, 0}, k, 0.0f, 1).draw(); }, Vec3(1.0f, 0.5f, 0.5f)},
        {"rod tips", 1.0f, [](float) { rod({0, 0}, 0.0f, 0.3f, 1).draw(); }, Vec3(0.7f, 0.5f, 0.4f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.draw(c.k);
        for (GLenum face : {GL_FRONT, GL_BACK}) {
            GLfloat shininess = -1, specular[4] = {}, diffuse[4] = {};
            glGetMaterialfv(face, GL_SHININESS, &shininess);
            glGetMaterialfv(face, GL_SPECULAR, specular);
            glGetMaterialfv(face, GL_DIFFUSE, diffuse);
            EXPECT_NEAR(shininess, 128 * c.k, 1e-4);
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(specular[i], c.k, 1e-6);
            const float grey = 0.3f * (0.9f - c.k), lit = 0.9f * c.k + 0.1f;
            EXPECT_NEAR(diffuse[0], 0.9f * c.color.x * lit + grey, 1e-5);
            EXPECT_NEAR(diffuse[1], 0.9f * c.color.y * lit + grey, 1e-5);
            EXPECT_NEAR(diffuse[2], 0.9f * c.color.z * lit + grey, 1e-5);
            EXPECT_NEAR(diffuse[3], 0.2f * lit + 2.0f * (0.9f - c.k), 1e-5);
        }
    }
}
