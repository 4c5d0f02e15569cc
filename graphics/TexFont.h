// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Texture font files (.txf): a header, a table of glyph records and a glyph
// atlas. Loading turns the records into ready-to-draw quads, a lookup table
// from character code to quad, and a luminance-alpha image for the texture.
// Drawing works in font units (texels) at the current pen position.

// One glyph record as stored in the file (12 bytes).
struct TexGlyphInfo {
    uint16_t code;
    uint8_t width;      // glyph box, texels
    uint8_t height;
    int8_t x_offset;    // left edge of the box relative to the pen
    int8_t y_offset;    // bottom edge of the box relative to the baseline
    int8_t advance;     // pen movement after the glyph
    int8_t reserved;
    int16_t x;          // lower-left corner of the box in the atlas
    int16_t y;
};
static_assert(sizeof(TexGlyphInfo) == 12, "glyph records are read as they lie in the file");

struct GlyphCorner {
    float tex[2];       // texture coordinate, on a texel centre
    int16_t vertex[2];  // font units from the pen position
};

// What drawing needs per glyph: corners lower-left, lower-right,
// upper-right, upper-left, and the pen movement.
struct GlyphQuad {
    GlyphCorner corners[4];
    float advance;
};

struct TextureFont {
    uint32_t texture = 0;  // GL texture name; 0 until made
    int32_t tex_width = 0, tex_height = 0;
    int32_t max_ascent = 0, max_descent = 0;
    int32_t num_glyphs = 0;
    int32_t min_glyph = 0;  // smallest glyph code in the file
    int32_t range = 0;      // largest code - min_glyph + 1
    std::vector<uint8_t> image;  // two bytes (luminance, alpha) per texel, row 0 first
    // The texture's levels, largest first: the image's alpha, then each level
    // the 2x2 average of the one before, rounded, as GLU makes mipmaps. Made
    // by texfont_make_mipmaps; empty until then, and for an atlas that is not
    // a square of a power of two (GLU then makes the texture).
    std::vector<std::vector<uint8_t>> mipmaps;
    std::vector<TexGlyphInfo> glyphs;  // file order, byte order fixed
    std::vector<GlyphQuad> quads;      // one per glyph record
    std::vector<const GlyphQuad*> lookup;  // code - min_glyph -> quad; null where absent
};

struct TexFontMetrics {
    int width;        // sum of the advances, font units
    int max_ascent;   // the font's, whatever the text
    int max_descent;
};

// The largest atlas side accepted; a bigger one would be a broken or
// hostile file, not a font.
constexpr int32_t texfont_max_texture_side = 8192;

// Reads a font file; null on failure, with the reason in texfont_error().
TextureFont* texfont_load(const std::string& file_name);
// The same from a stream open for reading, left open.
TextureFont* texfont_read(FILE* file);
// The reason of the last failed load on this thread; empty until one fails.
const std::string& texfont_error();
// Empties texfont_error(), so a caller can tell that the next refusal gave
// its own reason.
void texfont_clear_error();
void texfont_free(TextureFont* font);
// Makes font->mipmaps, so that making the texture is only its upload. Needs
// no GL: any thread may make them ahead.
void texfont_make_mipmaps(TextureFont* font);

// The quad for a character code. A letter missing from the table falls back
// to its other case when that one lies in the table; anything else missing
// prints a warning and gets the space glyph.
const GlyphQuad* texfont_glyph(const TextureFont* font, int code);

// Whether the font itself holds a glyph for `code` (no other case, no
// stand-in), so that texfont_glyph finds it without a word.
bool texfont_has_glyph(const TextureFont* font, int code);

// Width of the text (escape colour sequences take no room) and the font's
// ascent and descent.
TexFontMetrics texfont_measure(const TextureFont* font, const char* text, int length);

// GL side: these need a current context.
// Makes (or, when the font has one already, rebuilds) the mipmapped alpha
// texture; takes `texture` as its name, or a new one when that is 0. Uploads
// font->mipmaps (made first if need be) when there are any and the GL takes
// a texture that size, else has GLU make the mipmaps.
uint32_t texfont_make_texture(TextureFont* font, uint32_t texture);
void texfont_bind(const TextureFont* font);
// Draws one glyph at the pen and moves the pen right by its advance. The
// caller binds the texture, enables texturing and sets colour and scale.
void texfont_draw_glyph(const TextureFont* font, int code);
void texfont_draw_string(const TextureFont* font, const char* text, int length);
// The same quads and texture coordinates in one batch, landing on the same
// pixels; needs the model-view matrix current and leaves both matrices as
// they were.
void texfont_draw_string_batched(const TextureFont* font, const char* text, int length);
// The same two for character codes rather than bytes (codes above 127 too).
void texfont_draw_codes(const TextureFont* font, const int* codes, int count);
void texfont_draw_codes_batched(const TextureFont* font, const int* codes, int count);
