// SPDX-License-Identifier: GPL-3.0-or-later
// Texture fonts and cached text drawn in a real window (Xvfb + Mesa), read
// back with glReadPixels.
#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "graphics/TexFont.h"
#include "support/GlWindow.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

const int W = test_support::window_width, H = test_support::window_height;

struct Shot : test_support::Frame {
    // Red above `threshold` (the text is white); off-window pixels are dark.
    bool lit(int x, int y, int threshold = 127) const
    {
        return x >= 0 && y >= 0 && x < W && y < H && at(x, y)[0] > threshold;
    }
    int count_lit(int threshold = 127) const
    {
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                n += lit(x, y, threshold);
        return n;
    }
};

class Text : public test_support::GlWindow {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GlWindow::SetUp());
        // One unit per pixel, origin at the bottom-left, as glReadPixels counts.
        glViewport(0, 0, W, H);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, W, 0, H, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor3f(1, 1, 1);
        clear();
    }
    void clear()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    Shot shot() { return Shot{test_support::read_frame()}; }
};

} // namespace

// A font written elsewhere, drawn four times magnified with nearest-texel
// sampling: every screen pixel can be predicted from the atlas.
TEST_F(Text, FixtureStringPutsEachAtlasTexelWhereItsGlyphSays)
{
    const std::string path = VELMORA_FIXTURES_DIR "/txf/default.txf";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is absent";
    TextureFont* font = texfont_load(path);
    ASSERT_NE(font, nullptr) << texfont_error();
    const std::string text = "Hello";
    for (char c : text)
        ASSERT_NE(font->lookup[size_t(c - font->min_glyph)], nullptr) << c;

    ASSERT_NE(texfont_make_texture(font, 0), 0u);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const int zoom = 4, pen_x = 40, pen_y = 300;
    glEnable(GL_TEXTURE_2D);
    glPushMatrix();
    glTranslatef(pen_x, pen_y, 0);
    glScalef(zoom, zoom, 1);
    texfont_draw_string(font, text.data(), int(text.size()));
    glPopMatrix();
    glDisable(GL_TEXTURE_2D);
    Shot s = shot();

    // Each texel covers zoom x zoom pixels; the half-texel offset of the
    // texture coordinates moves the image half a texel (two pixels) left
    // and down inside the glyph box.
    std::vector<bool> expected(size_t(W) * H, false);
    int pen = 0;
    for (char c : text) {
        const TexGlyphInfo* g = nullptr;
        for (const TexGlyphInfo& info : font->glyphs)
            if (info.code == c)
                g = &info;
        for (int j = 0; j < zoom * g->height; ++j) {
            for (int i = 0; i < zoom * g->width; ++i) {
                int u = (g->x + (i + 2) / zoom) % font->tex_width;
                int v = (g->y + (j + 2) / zoom) % font->tex_height;
                if (font->image[2 * size_t(v * font->tex_width + u)]) {
                    int px = pen_x + zoom * (pen + g->x_offset) + i;
                    int py = pen_y + zoom * g->y_offset + j;
                    expected[size_t(py * W + px)] = true;
                }
            }
        }
        pen += g->advance;
    }
    int wrong = 0, lit = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            lit += s.lit(x, y);
            if (s.lit(x, y) != expected[size_t(y * W + x)] && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") should be " << (s.lit(x, y) ? "dark" : "lit");
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(lit, 500);
    texfont_free(font);
}

TEST_F(Text, TwoLookupsLoadTheFontOnceAndShareIt)
{
    testing::internal::CaptureStderr();
    Graphics::Ref<Graphics::CachedFont> first = Graphics::get_font("gentium.txf");
    Graphics::Ref<Graphics::CachedFont> second = Graphics::get_font("gentium.txf");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "gentium has every letter of the measuring text";
    ASSERT_TRUE(first) << "gentium.txf must be in the working directory";
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(Graphics::cache().get("font:gentium.txf"), first.get());
    EXPECT_EQ(Graphics::cache().items.size(), 1u);
    EXPECT_EQ(first->refcount, 2u);
    EXPECT_EQ(first->type_tag, 0xcaf3caf3u);
    EXPECT_FLOAT_EQ(first->scale, 1.0f / float(first->font->max_ascent + first->font->max_descent));
    EXPECT_EQ(first->baseline, float(first->font->max_descent));
    EXPECT_TRUE(glIsTexture(first->font->texture));

    // Rebuilding the texture keeps its name.
    uint32_t texture = first->font->texture;
    Graphics::cache().reload_all();
    EXPECT_EQ(first->font->texture, texture);
    EXPECT_TRUE(first->loaded);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The line a failed lookup of `name` prints: where it read the file and the
// reader's reason.
static std::string failed_line(const std::string& name, const std::string& path, const std::string& reason)
{
    return "Error loading font '" + name + "'. Reading " + path + ": " + reason +
           " Reinstalling the game puts it back.\n";
}

TEST_F(Text, MissingFontSaysSoOnEveryLookupAndGivesAnEmptyHandle)
{
    testing::internal::CaptureStderr();
    Graphics::Ref<Graphics::CachedFont> a = Graphics::get_font("missing.txf");
    Graphics::Ref<Graphics::CachedFont> b = Graphics::get_font("missing.txf");
    const std::string line = failed_line("missing.txf", "missing.txf", "file open failed.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);

    // A damaged file: its path and what is wrong with it.
    const std::string damaged = testing::TempDir() + "damaged.txf";
    {
        std::FILE* file = std::fopen(damaged.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite("\xfftxf", 1, 4, file);
        std::fclose(file);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Graphics::get_font(damaged));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failed_line(damaged, damaged, "not a texture font file."));
    EXPECT_EQ(Graphics::cache().get("font:missing.txf"), nullptr);
}

// The mipmaps made ahead of the upload are GLU's, texel for texel, at every
// level.
TEST_F(Text, MipmapsMadeAheadAreTheOnesGluMakes)
{
    TextureFont* font = texfont_load("gentium.txf");
    ASSERT_NE(font, nullptr) << texfont_error();
    texfont_make_mipmaps(font);
    EXPECT_EQ(font->mipmaps.size(), 11u) << "1024 texels square down to 1";
    GLuint ours = texfont_make_texture(font, 0);
    GLuint glus = 0;
    glGenTextures(1, &glus);
    glBindTexture(GL_TEXTURE_2D, glus);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gluBuild2DMipmaps(GL_TEXTURE_2D, GL_ALPHA, font->tex_width, font->tex_height, GL_LUMINANCE_ALPHA,
                      GL_UNSIGNED_BYTE, font->image.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    // Every level GLU made, and none beyond.
    for (GLint level = 0; level <= GLint(font->mipmaps.size()); ++level) {
        std::vector<uint8_t> texels[2];
        GLint sides[2] = {};
        GLuint names[2] = {ours, glus};
        for (int i = 0; i < 2; ++i) {
            glBindTexture(GL_TEXTURE_2D, names[i]);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &sides[i]);
            texels[i].resize(size_t(sides[i]) * size_t(sides[i]));
            if (sides[i] > 0)
                glGetTexImage(GL_TEXTURE_2D, level, GL_ALPHA, GL_UNSIGNED_BYTE, texels[i].data());
        }
        EXPECT_EQ(sides[0], sides[1]) << "level " << level;
        EXPECT_TRUE(texels[0] == texels[1]) << "level " << level;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glDeleteTextures(1, &glus);
    glDeleteTextures(1, &ours);
    texfont_free(font);
}

// A font read ahead on another thread is what the first lookup of its name
// takes, quietly, without the file; the next lookup after it is purged
// reads the file again.
TEST_F(Text, FirstLookupTakesTheFontReadAhead)
{
    const std::string path = testing::TempDir() + "read_ahead.txf";
    std::filesystem::copy_file("gentium.txf", path, std::filesystem::copy_options::overwrite_existing);
    std::thread([&] { Graphics::read_font_ahead(path); }).join();
    std::filesystem::remove(path);

    testing::internal::CaptureStderr();
    {
        Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(font);
        EXPECT_TRUE(glIsTexture(font->font->texture));
        EXPECT_GT(font->text_width("Velmora", 1.0f), 0.0f);
    }
    Graphics::cache().purge();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Graphics::get_font(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failed_line(path, path, "file open failed."));
}

// A file that cannot be read ahead: nothing is said then, and the lookup
// says it as it always does.
TEST_F(Text, FontThatCannotBeReadAheadFailsAtItsLookup)
{
    testing::internal::CaptureStderr();
    std::thread([] { Graphics::read_font_ahead("missing.txf"); }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Graphics::get_font("missing.txf"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failed_line("missing.txf", "missing.txf", "file open failed."));
}

TEST_F(Text, KeyHoldingSomethingElseIsNoFont)
{
    struct Other : Graphics::CachableItem {
        void reload() override {}
    };
    Graphics::cache().add("font:other.txf", new Other);
    testing::internal::CaptureStderr();
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font("other.txf");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Item with key 'font:other.txf' isn't a font.\n");
    EXPECT_FALSE(font);
}

// The box from the lowest descender to the highest ascender is the text
// height, whatever the letters.
TEST_F(Text, TextAtXYWithHeightHSpansYToYPlusH)
{
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font("gentium.txf");
    ASSERT_TRUE(font);
    // Glyph boxes hold a few clear texels around the ink: the extremes are
    // the glyphs whose ink reaches the ascent or the descent.
    const TextureFont& f = *font->font;
    std::string extremes;
    for (const TexGlyphInfo& g : f.glyphs) {
        int lowest = INT_MAX, highest = INT_MIN;
        for (int row = 0; row < g.height; ++row)
            for (int col = 0; col < g.width; ++col)
                if (f.image[2 * (size_t(g.y + row) * size_t(f.tex_width) + size_t(g.x + col))]) {
                    lowest = std::min(lowest, g.y_offset + row);
                    highest = std::max(highest, g.y_offset + row + 1);
                }
        if (highest == f.max_ascent || lowest == -f.max_descent)
            extremes += char(g.code);
    }
    ASSERT_GE(extremes.size(), 2u);

    const float x = 100, y = 200, h = 120;
    const float texel = h * font->scale;  // pixels per font unit
    struct Case {
        std::string text;
        bool reaches_both_edges;
    };
    for (const Case& c : {Case{extremes, true}, Case{"ooo", false}, Case{"Ag", false}, Case{"Velmora", false}}) {
        SCOPED_TRACE(c.text);
        clear();
        GLfloat before[16], after[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, before);
        font->draw_text(c.text, Vec2(x, y), h);
        glGetFloatv(GL_MODELVIEW_MATRIX, after);
        EXPECT_TRUE(std::equal(before, before + 16, after)) << "draw_text restores the matrix";
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        Shot s = shot();
        int low = INT_MAX, high = INT_MIN, left = INT_MAX;
        for (int py = 0; py < H; ++py) {
            for (int px = 0; px < W; ++px) {
                if (s.lit(px, py, 16)) {
                    low = std::min(low, py);
                    high = std::max(high, py);
                    left = std::min(left, px);
                }
            }
        }
        ASSERT_NE(low, INT_MAX) << "nothing drawn";
        // The half-texel offset of the texture coordinates moves the ink
        // half a texel down and left, filtering spreads its edge over the
        // clear texels around it, and the outermost texels of a glyph are
        // faint (antialiased): allow two texels at the edges.
        EXPECT_GE(low, y - 2 * texel);
        EXPECT_LE(high, y + h + texel);
        EXPECT_GE(left, x - 2 * texel);
        if (c.reaches_both_edges) {
            EXPECT_LE(low, y + 2 * texel);
            EXPECT_GE(high, y + h - 2 * texel - 1);
        }
    }
}

TEST_F(Text, WidthIsTheScaledSumOfAdvances)
{
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font("gentium.txf");
    ASSERT_TRUE(font);
    const float h = 0.07f;
    EXPECT_EQ(font->text_width("", h), 0.0f);
    EXPECT_FLOAT_EQ(font->text_width("Play", 2 * h), 2 * font->text_width("Play", h));

    int advances = 0;
    for (char c : std::string("Play"))
        advances += int(texfont_glyph(font->font, c)->advance);
    EXPECT_FLOAT_EQ(font->text_width("Play", h), advances * font->scale * h);

    float space = texfont_glyph(font->font, ' ')->advance * font->scale * h;
    EXPECT_GT(space, 0.0f);
    EXPECT_FLOAT_EQ(font->text_width("Play ", h) - font->text_width("Play", h), space);
}

// The menu's smallest text, at its place and height in pixels (a box of 15
// pixels for the font's 69 texels): every glyph shows, the thin hyphens
// included, both in the menu's label and one by one.
TEST_F(Text, SmallestMenuTextShowsEveryGlyph)
{
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font("gentium.txf");
    ASSERT_TRUE(font);
    const float h = 15;
    // Brightest red in the columns of text[i]'s advance, over the box's rows
    // and a little below (the ink of a descender).
    auto brightest = [&](const Shot& s, const std::string& text, size_t i, float x, float y) {
        const int from = int(x + font->text_width(text.substr(0, i), h));
        const int to = int(x + font->text_width(text.substr(0, i + 1), h) + 0.5f);
        int top = 0;
        for (int py = int(y) - 4; py <= int(y + h) + 1; ++py)
            for (int px = from; px < to; ++px)
                if (px >= 0 && py >= 0 && px < W && py < H)
                    top = std::max(top, int(s.at(px, py)[0]));
        return top;
    };

    const std::string label = "(input spectrum -- this should move!)";
    font->draw_text(label, Vec2(30, 315), h);
    Shot s = shot();
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] != ' ') {
            EXPECT_GE(brightest(s, label, i, 30, 315), 64) << "'" << label[i] << "' at " << i;
        }
    }

    clear();
    std::string all;
    for (int c = 33; c <= 126; ++c) {
        all += char(c);
        all += "  ";
    }
    const float x = 4, y = 500;
    for (size_t i = 0; i < all.size(); i += 3 * 24) {  // 24 glyphs a line
        const std::string line = all.substr(i, 3 * 24);
        font->draw_text(line, Vec2(x, y - 30 * float(i / 72)), h);
    }
    s = shot();
    for (size_t i = 0; i < all.size(); i += 3) {
        const std::string line = all.substr(i - i % 72, 72);
        EXPECT_GE(brightest(s, line, i % 72, x, y - 30 * float(i / 72)), 64) << "'" << all[i] << "'";
    }
}

// Text is UTF-8: accented letters draw their own glyphs, quietly; a
// character the font lacks draws one "?" and is said once for its text, not
// once a frame. Batched and glyph by glyph still give the same pixels.
TEST_F(Text, Utf8TextDrawsTheFontsGlyphsAndOneStandInPerMissingCharacterSaidOnce)
{
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font("gentium.txf");
    ASSERT_TRUE(font);
    const float h = 40;
    const std::string stereo = "St\xC3\xA9r\xC3\xA9o";
    auto drawn = [&](const std::string& text, bool batched = true) {
        clear();
        font->batched = batched;
        font->draw_text(text, Vec2(20, 300), h);
        font->batched = true;
        return shot();
    };
    auto differing = [](const Shot& a, const Shot& b) {
        int n = 0;
        for (std::size_t i = 0; i < a.rgb.size(); ++i) n += a.rgb[i] != b.rgb[i];
        return n;
    };

    testing::internal::CaptureStderr();
    EXPECT_EQ(font->codes_of(stereo), (std::vector<int>{'S', 't', 0xE9, 'r', 0xE9, 'o'}));
    int advances = 0;
    for (int code : font->codes_of(stereo)) advances += int(texfont_glyph(font->font, code)->advance);
    EXPECT_FLOAT_EQ(font->text_width(stereo, h), float(advances) * font->scale * h);
    // An e with an accent: the e's ink and more above it.
    const Shot e_acute = drawn("\xC3\xA9"), e = drawn("e");
    EXPECT_GT(e_acute.count_lit(), e.count_lit() + 20);
    const Shot batched = drawn(stereo + " \xC5\x81\xC3\xB3" "d\xC5\xBA");  // Łódź
    EXPECT_EQ(differing(batched, drawn(stereo + " \xC5\x81\xC3\xB3" "d\xC5\xBA", false)), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the font holds every one of them";

    // A microphone sign, then a byte that is no UTF-8: each a "?".
    const std::string sign = "a\xF0\x9F\x8E\xA4" "b", broken = "x\x80y";
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 50; ++frame) {
        EXPECT_EQ(differing(drawn(sign), drawn("a?b")), 0);
        EXPECT_EQ(font->text_width(broken, h), font->text_width("x?y", h));
    }
    EXPECT_EQ(differing(drawn(broken), drawn("x?y")), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velmora: the font has no glyph for U+1F3A4 in \"" + sign + "\"; drawn as \"?\"\n"
              "velmora: the font has no glyph for U+FFFD in \"" + broken + "\"; drawn as \"?\"\n");
}

// Wrapping breaks at spaces only, keeps every word in order, fits each line
// into the width, and gives a word too long for it a line of its own.
TEST_F(Text, WrappedLinesFitTheWidthAndKeepEveryWord)
{
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font("gentium.txf");
    ASSERT_TRUE(font);
    const float h = 0.06f;
    const float width = font->text_width("Sing the note", h);
    const std::string text = "Sing  the note of the red crystal Unbreakablyunwrappablewordsstayinone piece";
    const std::vector<std::string> lines = Graphics::wrap_text(*font, text, h, width);
    ASSERT_GE(lines.size(), 4u);
    std::string joined;
    for (const std::string& line : lines) {
        EXPECT_FALSE(line.empty());
        EXPECT_NE(line.front(), ' ');
        EXPECT_NE(line.back(), ' ');
        if (line.find(' ') != std::string::npos) {
            EXPECT_LE(font->text_width(line, h), width) << line;
        }
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, "Sing the note of the red crystal Unbreakablyunwrappablewordsstayinone piece");
    EXPECT_EQ(lines[0], "Sing the note") << "a line exactly as wide as the width still fits";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Unbreakablyunwrappablewordsstayinone"), lines.end());
    EXPECT_TRUE(Graphics::wrap_text(*font, "", h, width).empty());
    EXPECT_TRUE(Graphics::wrap_text(*font, "   ", h, width).empty());
}
