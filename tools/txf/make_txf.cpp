// SPDX-License-Identifier: GPL-3.0-or-later
// make_txf: renders a TrueType/OpenType font with FreeType into a texture
// font file (.txf, one byte of coverage per texel), the format the game
// reads its text from.
//
//   make_txf FONT.ttf OUT.txf [PIXEL_SIZE]
//
// Codes 32 to 126, grey-scale hinted rendering at PIXEL_SIZE (default 64),
// packed into the smallest power-of-two atlas that holds them with a
// margin for mipmapping. Ascent and descent are the extremes of the
// rendered glyphs, so a line of text fits its box exactly. Each glyph's box
// takes in a few clear texels around its ink: drawn small, a thin stroke
// (a hyphen is four texels tall) would otherwise make a quad too thin to
// cover any pixel centre and vanish, where the padded quad shows it
// through the mipmaps.
#include "graphics/TexFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int first_code = 32;
const int last_code = 126;
// Texels of clear space around each glyph, so that mipmap levels down to a
// quarter of the size do not bleed neighbours into each other.
const int margin = 4;
// Clear texels inside each glyph's box on every side of its ink. The menu's
// smallest text (a box height of 15 pixels) shows about 4.6 texels per
// pixel: three on each side make the thinnest box over two pixels tall.
const int padding = 3;

struct Glyph {
    int code;
    int width, height;  // bitmap, texels
    int left, top;      // bitmap origin relative to the pen and the baseline
    int advance;
    std::vector<uint8_t> coverage;  // rows top first, as FreeType gives them
    int x = 0, y = 0;               // lower-left corner in the atlas
};

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "make_txf: %s\n", message.c_str());
    std::exit(1);
}

bool fits_signed8(int v) { return v >= -128 && v <= 127; }

// Shelf packing, tallest glyphs first. True when all fit in w x h.
bool pack(std::vector<Glyph*>& order, int w, int h)
{
    int x = margin, y = margin, shelf = 0;
    for (Glyph* g : order) {
        if (x + g->width + margin > w) {
            x = margin;
            y += shelf + margin;
            shelf = 0;
        }
        if (g->width + 2 * margin > w || y + g->height + margin > h)
            return false;
        g->x = x;
        g->y = y;
        x += g->width + margin;
        shelf = std::max(shelf, g->height);
    }
    return true;
}

template <class T>
void put(std::FILE* out, T value)
{
    if (std::fwrite(&value, sizeof value, 1, out) != 1)
        fail("write failed");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: make_txf FONT.ttf OUT.txf [PIXEL_SIZE]\n");
        return 2;
    }
    const char* font_path = argv[1];
    const char* out_path = argv[2];
    int pixel_size = argc == 4 ? std::atoi(argv[3]) : 64;
    if (pixel_size < 4 || pixel_size > 100)
        fail("pixel size must lie between 4 and 100");

    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library))
        fail("cannot start FreeType");
    if (FT_New_Face(library, font_path, 0, &face))
        fail(std::string("cannot open ") + font_path);
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)))
        fail("cannot set the pixel size");

    std::vector<Glyph> glyphs;
    int ascent = 0, descent = 0;
    for (int code = first_code; code <= last_code; ++code) {
        if (FT_Get_Char_Index(face, static_cast<FT_ULong>(code)) == 0)
            continue;  // the reader draws a space in its place
        if (FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_RENDER))
            fail("cannot render code " + std::to_string(code));
        FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.rows > 0)
            fail("expected a grey-scale bitmap");

        Glyph g;
        g.code = code;
        g.width = static_cast<int>(bitmap.width);
        g.height = static_cast<int>(bitmap.rows);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        if (g.width > 255 || g.height > 255 || !fits_signed8(g.left) || !fits_signed8(g.top - g.height) ||
            !fits_signed8(g.advance))
            fail("code " + std::to_string(code) + " is too big for the format; use a smaller size");
        for (int row = 0; row < g.height; ++row) {
            const uint8_t* src = bitmap.buffer + row * bitmap.pitch;
            g.coverage.insert(g.coverage.end(), src, src + g.width);
        }
        if (g.height > 0) {
            ascent = std::max(ascent, g.top);
            descent = std::max(descent, g.height - g.top);
        }
        if (g.width > 0 && g.height > 0) {
            std::vector<uint8_t> padded(size_t(g.width + 2 * padding) * size_t(g.height + 2 * padding), 0);
            for (int row = 0; row < g.height; ++row)
                std::memcpy(&padded[size_t(row + padding) * size_t(g.width + 2 * padding) + padding],
                            &g.coverage[size_t(row) * size_t(g.width)], size_t(g.width));
            g.coverage = std::move(padded);
            g.width += 2 * padding;
            g.height += 2 * padding;
            g.left -= padding;
            g.top += padding;
            if (g.width > 255 || g.height > 255 || !fits_signed8(g.left) || !fits_signed8(g.top - g.height))
                fail("code " + std::to_string(code) + " is too big for the format; use a smaller size");
        }
        glyphs.push_back(std::move(g));
    }
    if (std::none_of(glyphs.begin(), glyphs.end(), [](const Glyph& g) { return g.code == ' '; }))
        fail("the font has no space");

    std::vector<Glyph*> order;
    for (Glyph& g : glyphs)
        order.push_back(&g);
    std::stable_sort(order.begin(), order.end(), [](const Glyph* a, const Glyph* b) { return a->height > b->height; });
    int w = 64, h = 64;
    while (!pack(order, w, h)) {
        if (w > h)
            h *= 2;
        else
            w *= 2;
        if (w > 4096)
            fail("the glyphs do not fit a 4096 atlas");
    }

    // Row 0 of the atlas is its bottom.
    std::vector<uint8_t> atlas(size_t(w) * size_t(h), 0);
    for (const Glyph& g : glyphs) {
        for (int row = 0; row < g.height; ++row) {
            int atlas_row = g.y + g.height - 1 - row;
            std::memcpy(&atlas[size_t(atlas_row) * size_t(w) + size_t(g.x)], &g.coverage[size_t(row) * size_t(g.width)],
                        size_t(g.width));
        }
    }

    std::FILE* out = std::fopen(out_path, "wb");
    if (!out)
        fail(std::string("cannot write ") + out_path);
    std::fwrite("\xfftxf", 1, 4, out);
    put<uint32_t>(out, 0x12345678);  // in this machine's byte order
    put<int32_t>(out, 0);            // one byte per texel
    put<int32_t>(out, w);
    put<int32_t>(out, h);
    put<int32_t>(out, ascent);
    put<int32_t>(out, descent);
    put<int32_t>(out, static_cast<int32_t>(glyphs.size()));
    for (const Glyph& g : glyphs) {
        TexGlyphInfo info{};
        info.code = static_cast<uint16_t>(g.code);
        info.width = static_cast<uint8_t>(g.width);
        info.height = static_cast<uint8_t>(g.height);
        info.x_offset = static_cast<int8_t>(g.left);
        info.y_offset = static_cast<int8_t>(g.top - g.height);
        info.advance = static_cast<int8_t>(g.advance);
        info.x = static_cast<int16_t>(g.x);
        info.y = static_cast<int16_t>(g.y);
        put(out, info);
    }
    if (std::fwrite(atlas.data(), 1, atlas.size(), out) != atlas.size() || std::fclose(out) != 0)
        fail("write failed");

    FT_Done_Face(face);
    FT_Done_FreeType(library);

    // What we wrote must load with the game's own reader.
    TextureFont* check = texfont_load(out_path);
    if (!check)
        fail(std::string("the game cannot read the result: ") + texfont_error());
    std::printf("%s: %d glyphs, %dx%d atlas, ascent %d, descent %d\n", out_path, check->num_glyphs, check->tex_width,
                check->tex_height, check->max_ascent, check->max_descent);
    texfont_free(check);
    return 0;
}
