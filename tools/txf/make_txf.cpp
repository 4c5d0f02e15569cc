// SPDX-License-Identifier: GPL-3.0-or-later
// make_txf: renders a TrueType/OpenType font with FreeType into a texture
// font file (.txf, one byte of coverage per texel), the format the game
// reads its text from.
//
//   make_txf FONT.ttf OUT.txf [PIXEL_SIZE]
//
// Codes 32 to 126 (ASCII), then 160 to 383 (the Latin-1 Supplement and
// Latin Extended-A: the accented letters of most European device names),
// grey-scale hinted rendering at PIXEL_SIZE (default 64). ASCII is packed
// first, alone, into the smallest power-of-two atlas that holds it with a
// margin for mipmapping; the other glyphs go around it in a square atlas
// twice as wide and tall (or more), so that ASCII lies where it lay in an
// ASCII-only atlas and draws to the same pixels. Ascent and descent are the
// extremes of the rendered ASCII glyphs, so a line of ASCII fits its box
// exactly, as it always did; an accent on a capital reaches a little above. Each glyph's box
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

// Ranges of codes, first and last; the first range is the text box's.
const int code_ranges[][2] = {{32, 126}, {160, 383}};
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

// A part of the atlas: columns x0 to x1 and rows y0 to y1, ends excluded.
struct Region {
    int x0, y0, x1, y1;
};

// Shelf packing, tallest glyphs first, filling the regions in turn. True
// when all fit.
bool pack(std::vector<Glyph*>& order, const std::vector<Region>& regions)
{
    std::size_t r = 0;
    if (regions.empty())
        return order.empty();
    int x = regions[0].x0 + margin, y = regions[0].y0 + margin, shelf = 0;
    for (Glyph* g : order) {
        for (;;) {
            const Region& region = regions[r];
            if (x + g->width + margin > region.x1) {
                x = region.x0 + margin;
                y += shelf + margin;
                shelf = 0;
            }
            if (g->width + 2 * margin <= region.x1 - region.x0 && y + g->height + margin <= region.y1)
                break;
            if (++r == regions.size())
                return false;
            x = regions[r].x0 + margin;
            y = regions[r].y0 + margin;
            shelf = 0;
        }
        g->x = x;
        g->y = y;
        x += g->width + margin;
        shelf = std::max(shelf, g->height);
    }
    return true;
}

std::vector<Glyph*> tallest_first(std::vector<Glyph>& glyphs, bool ascii)
{
    std::vector<Glyph*> order;
    for (Glyph& g : glyphs)
        if ((g.code <= code_ranges[0][1]) == ascii)
            order.push_back(&g);
    std::stable_sort(order.begin(), order.end(), [](const Glyph* a, const Glyph* b) { return a->height > b->height; });
    return order;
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
    for (const auto& range : code_ranges)
    for (int code = range[0]; code <= range[1]; ++code) {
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
        if (g.height > 0 && code <= code_ranges[0][1]) {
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

    std::vector<Glyph*> ascii = tallest_first(glyphs, true);
    int w = 64, h = 64;
    while (!pack(ascii, {{0, 0, w, h}})) {
        if (w > h)
            h *= 2;
        else
            w *= 2;
        if (w > 4096)
            fail("the glyphs do not fit a 4096 atlas");
    }
    // The rest above and beside ASCII's part, in a square atlas.
    std::vector<Glyph*> rest = tallest_first(glyphs, false);
    if (!rest.empty()) {
        const int ascii_w = w, ascii_h = h;
        int side = 2 * std::max(w, h);
        while (!pack(rest, {{0, ascii_h, side, side}, {ascii_w, 0, side, ascii_h}})) {
            side *= 2;
            if (side > 4096)
                fail("the glyphs do not fit a 4096 atlas");
        }
        w = h = side;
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
