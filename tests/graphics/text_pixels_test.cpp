// SPDX-License-Identifier: GPL-3.0-or-later
// Text drawn a string at a time must put exactly the pixels on the screen
// that drawing it glyph by glyph (one translation and one draw per glyph)
// puts there. Three frames: the menu, the editor over the demo level with a
// crystal hovered, and every printable character at a few sizes.
//
// Each frame is drawn both ways in the same window and compared exactly, and
// the glyph-by-glyph frame is compared with the picture committed in
// tests/graphics/reference/. When the font, the menu, the editor's texts or
// the demo level change on purpose, remake the pictures (glyph by glyph) with
//
//     VELMORA_REMAKE_TEXT_REFERENCES=1 scripts/test -R TextPixels
//
// and commit them with the change.
#include "editor/EditMode.h"
#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "menu/Menu.h"
#include "sound/Sound.h"
#include "support/GlWindow.h"
#include "support/Png.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

namespace {

using test_support::Frame;

const int W = test_support::window_width, H = test_support::window_height;

// Each scene is drawn twice: glyph by glyph, then batched. The editor is
// built once (its elements' shapes are random); the menu, which would put
// its texts back from a picture of its first drawing, is built afresh.
void draw_menu()
{
    Sound::device_names = {"Monitor of Speakers", "Speakers", "MicBus", "Monitor of MicBus"};
    Sound::input_device = 4;
    Sound::output_device = 2;
    Sound::audio_broken = false;
    Menu menu(Menu::Devices::as_listed);
    menu.draw();
}

void draw_editor()
{
    static EditMode editor;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = W / 2;  // the level's origin, where crystal 0 sits
    motion.motion.y = H / 2;
    editor.handle_event(motion);
    ASSERT_EQ(editor.hover_crystal, 0u);
    editor.draw();
}

// Codes 32 to 126 in window units, at sizes and places that put the glyphs
// on and between pixels, in a colour with alpha as the editor's shadow text.
void draw_characters()
{
    std::string all;
    for (char c = 32; c < 127; ++c) all += c;
    const float A = Graphics::aspect();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glScalef(1.0f / A, 1.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font("gentium.txf");
    struct Line {
        size_t from, count;
        float x, y, height;
    };
    const Line lines[] = {
        {0, 48, -A, 0.8f, 0.1f},
        {48, 47, -A, 0.65f, 0.1f},
        {0, 95, -A, 0.5f, 0.05f},
        {0, 95, -A + 0.013f, 0.4f, 0.0437f},
        {0, 32, -1.2f, 0.1f, 0.15f},
        {32, 32, -1.17f, -0.2f, 0.149f},
        {64, 31, -A, -0.5f, 0.151f},
    };
    for (const Line& line : lines) {
        glColor4f(0.9f, 1.0f, 0.6f, 0.8f);
        font->draw_text(all.substr(line.from, line.count), Vec2(line.x, line.y), line.height);
    }
    glDisable(GL_BLEND);
}

struct Scene {
    const char* name;
    void (*draw)();
};

void PrintTo(const Scene& scene, std::ostream* out)
{
    *out << scene.name;
}

class TextPixels : public test_support::GlWindow, public testing::WithParamInterface<Scene> {
protected:
    Frame draw(bool batched)
    {
        Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font("gentium.txf");
        EXPECT_TRUE(font) << "gentium.txf must be in the working directory";
        if (font) font->batched = batched;
        GetParam().draw();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return test_support::read_frame();
    }
};

// Differing pixels, the first few of them described.
int differences(const Frame& a, const Frame& b, std::string& where)
{
    int n = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const unsigned char *p = a.at(x, y), *q = b.at(x, y);
            if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) continue;
            if (++n <= 5)
                where += " (" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(p[0]) + "," +
                         std::to_string(p[1]) + "," + std::to_string(p[2]) + " vs " + std::to_string(q[0]) + "," +
                         std::to_string(q[1]) + "," + std::to_string(q[2]) + ";";
        }
    }
    return n;
}

TEST_P(TextPixels, BatchedTextDrawsTheSamePixelsAsGlyphByGlyph)
{
    const std::string name = GetParam().name;
    const Frame glyph_by_glyph = draw(false);
    const Frame batched = draw(true);

    int lit = 0;
    for (unsigned char c : batched.rgb) lit += c > 100;
    EXPECT_GT(lit, 1000) << "hardly anything was drawn";

    std::string where;
    const int wrong = differences(batched, glyph_by_glyph, where);
    if (wrong) {
        test_support::write_png(batched, VELMORA_BINARY_DIR "/text_" + name + "_batched.png");
        test_support::write_png(glyph_by_glyph, VELMORA_BINARY_DIR "/text_" + name + "_glyph_by_glyph.png");
    }
    EXPECT_EQ(wrong, 0) << "pixels where batched (first) and glyph-by-glyph text differ:" << where;

    const std::string reference = VELMORA_SOURCE_DIR "/tests/graphics/reference/text_" + name + ".png";
    if (std::getenv("VELMORA_REMAKE_TEXT_REFERENCES")) {
        ASSERT_TRUE(test_support::write_png(glyph_by_glyph, reference)) << reference;
    }
    Frame expected;
    std::string error;
    ASSERT_TRUE(test_support::read_png(reference, expected, error)) << error;
    where.clear();
    EXPECT_EQ(differences(batched, expected, where), 0)
        << "pixels where the frame (first) and " << reference << " differ:" << where
        << "\nIf the font, the menu, the editor's texts or the demo level changed on purpose, remake the picture: "
           "VELMORA_REMAKE_TEXT_REFERENCES=1 scripts/test -R TextPixels";
}

INSTANTIATE_TEST_SUITE_P(Frames, TextPixels,
                         testing::Values(Scene{"menu", draw_menu}, Scene{"editor", draw_editor},
                                         Scene{"characters", draw_characters}),
                         [](const testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

} // namespace
