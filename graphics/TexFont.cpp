// SPDX-License-Identifier: GPL-3.0-or-later
// Reading texture font files, the glyph lookup and measuring. Nothing here
// touches GL, so the reader can be fuzzed and tested without a display.
#include "graphics/TexFont.h"

#include "base/Assert.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Per thread: a font may be read ahead on another thread than the one
// drawing with it.
thread_local std::string last_error;

// The file stores this word in its writer's byte order. Reading it back reversed means every
// multi-byte field must be swapped.
const uint32_t native_order = 0x12345678;
const uint32_t swapped_order = 0x78563412;

// A load that cannot go on; its reason becomes texfont_error().
struct Refusal {
    // Points at string literals, which outlive the throw.
    const char* reason;
};

const char* const not_a_font = "not a texture font file.";
const char* const premature_end = "premature end of file.";

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// Reads exactly n bytes. The buffer grows with what actually arrives, so a
// header that promises more than the file holds costs no more memory than
// the file itself.
void read_bytes(FILE* file, std::vector<uint8_t>& out, size_t n)
{
    // Grows in 1 MiB steps. When a header promises 100 MB but the file ends after 10 bytes, one
    // chunk is allocated, the short fread throws, and no more is taken.
    const size_t chunk = size_t(1) << 20;
    out.clear();
    while (out.size() < n) {
        size_t want = std::min(chunk, n - out.size());
        size_t at = out.size();
        out.resize(at + want);
        if (std::fread(out.data() + at, 1, want, file) != want)
            throw Refusal{premature_end};
    }
}

// Reads four raw bytes and swaps them when the file's order is the other one.
int32_t read_int32(FILE* file, bool swap)
{
    uint32_t v;
    if (std::fread(&v, 4, 1, file) != 1)
        throw Refusal{premature_end};
    return static_cast<int32_t>(swap ? swap32(v) : v);
}

// For a 256-wide atlas and a glyph at x = 10, width 8: left is 10/256 + 1/512 = 0.041015625 and
// right is 18/256 + 1/512. The vertex corners are the box offsets from the pen in font units.
GlyphQuad make_quad(const TexGlyphInfo& g, float w, float h)
{
    // Half a texel moves every coordinate onto a texel centre.
    float hx = 0.5f / w;
    float hy = 0.5f / h;
    float left = g.x / w + hx;
    float right = (g.x + g.width) / w + hx;
    float bottom = g.y / h + hy;
    float top = (g.y + g.height) / h + hy;
    int16_t x0 = g.x_offset;
    int16_t x1 = static_cast<int16_t>(g.x_offset + g.width);
    int16_t y0 = g.y_offset;
    int16_t y1 = static_cast<int16_t>(g.y_offset + g.height);

    GlyphQuad q;
    q.corners[0] = {{left, bottom}, {x0, y0}};
    q.corners[1] = {{right, bottom}, {x1, y0}};
    q.corners[2] = {{right, top}, {x1, y1}};
    q.corners[3] = {{left, top}, {x0, y1}};
    q.advance = g.advance;
    return q;
}

void read_font(FILE* file, TextureFont& font)
{
    unsigned char magic[4];
    if (std::fread(magic, 1, 4, file) != 4 || std::memcmp(magic, "\xfftxf", 4) != 0)
        throw Refusal{not_a_font};

    uint32_t order;
    if (std::fread(&order, 4, 1, file) != 1 || (order != native_order && order != swapped_order))
        throw Refusal{not_a_font};
    // The header was written in the file's byte order. The magic and order words were read raw, so
    // only what follows needs swapping.
    bool swap = order == swapped_order;

    int32_t format = read_int32(file, swap);
    font.tex_width = read_int32(file, swap);
    font.tex_height = read_int32(file, swap);
    font.max_ascent = read_int32(file, swap);
    font.max_descent = read_int32(file, swap);
    font.num_glyphs = read_int32(file, swap);

    // The file comes from anywhere: refuse what would misbehave later.
    if (format != 0 && format != 1)
        throw Refusal{"unknown atlas format."};
    if (font.tex_width <= 0 || font.tex_width > texfont_max_texture_side ||
        font.tex_height <= 0 || font.tex_height > texfont_max_texture_side)
        throw Refusal{"bad texture size."};
    if (font.num_glyphs <= 0)
        throw Refusal{"no glyphs."};
    // Text is scaled by 1 / (ascent + descent).
    const int32_t metric_limit = 1 << 16;
    // A non-positive sum would make the 1 / (ascent + descent) scale infinite or negative.
    if (font.max_ascent < -metric_limit || font.max_ascent > metric_limit ||
        font.max_descent < -metric_limit || font.max_descent > metric_limit ||
        font.max_ascent + font.max_descent <= 0)
        throw Refusal{"bad font metrics."};

    std::vector<uint8_t> bytes;
    read_bytes(file, bytes, size_t(font.num_glyphs) * sizeof(TexGlyphInfo));
    font.glyphs.resize(size_t(font.num_glyphs));
    // read_bytes returned exactly num_glyphs * 12 bytes, which matches the vector's storage.
    std::memcpy(font.glyphs.data(), bytes.data(), bytes.size());
    // Only the 16-bit fields need swapping; the other fields are single bytes.
    if (swap) {
        for (TexGlyphInfo& g : font.glyphs) {
            g.code = swap16(g.code);
            g.x = static_cast<int16_t>(swap16(static_cast<uint16_t>(g.x)));
            g.y = static_cast<int16_t>(swap16(static_cast<uint16_t>(g.y)));
        }
    }

    float w = static_cast<float>(font.tex_width);
    float h = static_cast<float>(font.tex_height);
    // Reserved up front, so the pushes never move the quads. The lookup below holds pointers into
    // this vector, and they stay valid while it is not resized.
    font.quads.reserve(font.glyphs.size());
    for (const TexGlyphInfo& g : font.glyphs)
        font.quads.push_back(make_quad(g, w, h));

    // Codes 32 to 126 give min_glyph 32 and range 95. When two records share a code, the later one
    // ends up in the lookup.
    int32_t min_code = font.glyphs[0].code;
    int32_t max_code = font.glyphs[0].code;
    for (const TexGlyphInfo& g : font.glyphs) {
        min_code = std::min<int32_t>(min_code, g.code);
        max_code = std::max<int32_t>(max_code, g.code);
    }
    font.min_glyph = min_code;
    font.range = max_code - min_code + 1;
    font.lookup.assign(size_t(font.range), nullptr);
    for (size_t i = 0; i < font.glyphs.size(); ++i)
        font.lookup[size_t(font.glyphs[i].code - min_code)] = &font.quads[i];

    // Every missing character is drawn as a space, so without one the first
    // missing character would have nothing to stand in for it.
    if (' ' < font.min_glyph || ' ' >= font.min_glyph + font.range || !font.lookup[' ' - font.min_glyph])
        throw Refusal{"no space glyph."};

    size_t texels = size_t(font.tex_width) * size_t(font.tex_height);
    if (format == 0) {
        read_bytes(file, bytes, texels);
        // Format 0 has one byte per texel, copied into both luminance and alpha.
        font.image.resize(texels * 2);
        for (size_t i = 0; i < texels; ++i)
            font.image[2 * i] = font.image[2 * i + 1] = bytes[i];
    } else {
        // One bit per texel, least significant bit first, rows padded to bytes.
        size_t stride = (size_t(font.tex_width) + 7) / 8;
        // Rows are padded to whole bytes: a width of 13 gives a stride of 2.
        read_bytes(file, bytes, stride * size_t(font.tex_height));
        font.image.resize(texels * 2);
        uint8_t* texel = font.image.data();
        for (size_t row = 0; row < size_t(font.tex_height); ++row) {
            const uint8_t* bits = &bytes[row * stride];
            for (size_t x = 0; x < size_t(font.tex_width); ++x, texel += 2)
                texel[0] = texel[1] = (bits[x / 8] >> (x % 8)) & 1 ? 255 : 0;
        }
    }
}

bool in_table(const TextureFont* font, int code)
{
    return code >= font->min_glyph && code < font->min_glyph + font->range;
}

const GlyphQuad* entry(const TextureFont* font, int code)
{
    return in_table(font, code) ? font->lookup[size_t(code - font->min_glyph)] : nullptr;
}

} // namespace

TextureFont* texfont_read(FILE* file)
{
    // Owns the font until the end, so a refusal or bad_alloc midway frees what was built.
    std::unique_ptr<TextureFont> font;
    try {
        font.reset(new TextureFont);
        read_font(file, *font);
    } catch (const Refusal& refusal) {
        last_error = refusal.reason;
        return nullptr;
    } catch (const std::bad_alloc&) {
        last_error = "out of memory.";
        return nullptr;
    }
    return font.release();
}

TextureFont* texfont_load(const std::string& file_name)
{
    FILE* file = std::fopen(file_name.c_str(), "rb");
    if (!file) {
        last_error = "file open failed.";
        return nullptr;
    }
    // The file is closed whether or not the read succeeded; the error text was set by
    // texfont_read.
    TextureFont* font = texfont_read(file);
    std::fclose(file);
    return font;
}

const std::string& texfont_error()
{
    return last_error;
}

void texfont_clear_error()
{
    last_error.clear();
}

void texfont_free(TextureFont* font)
{
    delete font;
}

void texfont_make_mipmaps(TextureFont* font)
{
    const int32_t side = font->tex_width;
    // Does nothing if levels exist or the atlas is not a power-of-two square. side & (side - 1) is
    // 0 for 256 (256 & 255) but 64 for 96.
    if (!font->mipmaps.empty() || side != font->tex_height || (side & (side - 1)) != 0)
        return;
    std::vector<std::vector<uint8_t>> levels(1);
    std::vector<uint8_t>& alpha = levels[0];
    alpha.resize(size_t(side) * size_t(side));
    for (size_t i = 0; i < alpha.size(); ++i)
        alpha[i] = font->image[2 * i + 1];
    // Halves down to 1x1: a 256 side gives 9 levels.
    for (size_t from = side; from > 1; from /= 2) {
        const std::vector<uint8_t>& above = levels.back();
        const size_t to = from / 2;
        std::vector<uint8_t> level(to * to);
        for (size_t y = 0; y < to; ++y) {
            const uint8_t* row = &above[2 * y * from];
            for (size_t x = 0; x < to; ++x) {
                // Sums the 2x2 block from rows 2y and 2y + 1 above. Adding 2 rounds to nearest:
                // 255 + 255 + 0 + 0 gives 514 / 4 = 128.
                const unsigned sum = row[2 * x] + row[2 * x + 1] + row[from + 2 * x] + row[from + 2 * x + 1];
                level[y * to + x] = uint8_t((sum + 2) / 4);
            }
        }
        levels.push_back(std::move(level));
    }
    font->mipmaps = std::move(levels);
}

const GlyphQuad* texfont_glyph(const TextureFont* font, int code)
{
    if (const GlyphQuad* quad = entry(font, code))
        return quad;

    // A letter may borrow its other case, but only from inside the table.
    if (in_table(font, code)) {
        const GlyphQuad* other = nullptr;
        if (code >= 'a' && code <= 'z')
            other = entry(font, code - 'a' + 'A');
        else if (code >= 'A' && code <= 'Z')
            other = entry(font, code - 'A' + 'a');
        if (other)
            return other;
    }

    // std::isprint is defined only for unsigned char values, so codes outside 0 to 255 are never
    // passed to it.
    bool printable = code >= 0 && code <= 255 && std::isprint(code);
    std::fprintf(stderr, "texfont: tried to access unavailable font character \"%c\" (%d)\n",
                 printable ? code : ' ', code);
    // Loading refuses fonts without a space, so this only stops a font that
    // was put together by hand.
    ASSERT(code != ' ');
    // Ends after one step, since loading refused fonts without a space glyph.
    return texfont_glyph(font, ' ');
}

bool texfont_has_glyph(const TextureFont* font, int code)
{
    return entry(font, code) != nullptr;
}

TexFontMetrics texfont_measure(const TextureFont* font, const char* text, int length)
{
    TexFontMetrics m{0, font->max_ascent, font->max_descent};
    int i = 0;
    while (i < length) {
        // Through signed char, bytes above 127 become negative. They lie outside every table,
        // since glyph codes are unsigned, so they print the warning and draw as a space.
        int code = static_cast<signed char>(text[i]);
        // Skip lengths by the letter after the escape byte; an unknown letter skips the escape
        // alone. A skip past the end simply ends the loop.
        if (code == 27) {
            // Colour sequences take no room.
            int skip = 1;
            if (i + 1 < length) {
                switch (text[i + 1]) {
                case 'M': skip = 5; break;
                case 'T':
                case 'L': skip = 8; break;
                case 'F': skip = 14; break;
                default: break;
                }
            }
            i += skip;
            continue;
        }
        // The advance is an int8 held as a float, so the cast returns it exactly.
        m.width += static_cast<int>(texfont_glyph(font, code)->advance);
        ++i;
    }
    return m;
}
