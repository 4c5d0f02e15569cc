// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer harness for the texture font reader: any byte string must load
// or be refused with a reason, never crash, leak or read out of bounds.
#include "graphics/TexFont.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // fmemopen refuses an empty buffer; an empty file is the same as none.
    static uint8_t empty = 0;
    FILE* file = fmemopen(size ? const_cast<uint8_t*>(data) : &empty, size ? size : 1, "rb");
    if (!file)
        return 0;
    if (!size)
        std::fgetc(file);
    texfont_clear_error();
    TextureFont* font = texfont_read(file);
    std::fclose(file);
    if (!font) {
        if (texfont_error().empty())
            std::abort();  // a refusal always gives its reason
        return 0;
    }

    // Walk everything drawing would touch, through the glyphs the font has
    // (a missing one would only print its warning over and over).
    std::string text;
    for (int code = 0; code < 128; ++code) {
        if (code >= font->min_glyph && code < font->min_glyph + font->range &&
            font->lookup[size_t(code - font->min_glyph)])
            text.push_back(static_cast<char>(code));
    }
    // Colour sequences, one cut short at the end.
    text += "\033M123\033T123456\033Labc\033F";
    volatile int width = texfont_measure(font, text.data(), static_cast<int>(text.size())).width;
    (void)width;
    volatile float sum = 0;
    for (const GlyphQuad* quad : font->lookup) {
        if (quad)
            sum = sum + quad->corners[2].tex[0] + quad->corners[2].vertex[1] + quad->advance;
    }
    volatile uint8_t last = font->image[font->image.size() - 1];
    (void)last;
    texfont_free(font);
    return 0;
}
