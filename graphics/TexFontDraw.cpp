// SPDX-License-Identifier: GPL-3.0-or-later
// The GL half of texture fonts: the atlas texture and glyph drawing.
#include "graphics/TexFont.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cstddef>

uint32_t texfont_make_texture(TextureFont* font, uint32_t texture)
{
    if (font->texture == 0) {
        if (texture == 0) {
            GLuint name = 0;
            glGenTextures(1, &name);
            texture = name;
        }
        font->texture = texture;
    }
    glBindTexture(GL_TEXTURE_2D, font->texture);
    // Rows of two-byte texels need not be 4-byte aligned; GL's default
    // unpacking would read past the end of an odd-width image.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    texfont_make_mipmaps(font);
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (!font->mipmaps.empty() && font->tex_width <= largest) {
        GLsizei side = font->tex_width;
        for (std::size_t level = 0; level < font->mipmaps.size(); ++level, side /= 2) {
            glTexImage2D(GL_TEXTURE_2D, GLint(level), GL_ALPHA, side, side, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                         font->mipmaps[level].data());
        }
    } else {
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_ALPHA, font->tex_width, font->tex_height, GL_LUMINANCE_ALPHA,
                          GL_UNSIGNED_BYTE, font->image.data());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    return font->texture;
}

void texfont_bind(const TextureFont* font)
{
    glBindTexture(GL_TEXTURE_2D, font->texture);
}

void texfont_draw_glyph(const TextureFont* font, int code)
{
    const GlyphQuad* quad = texfont_glyph(font, code);
    glBegin(GL_QUADS);
    for (const GlyphCorner& corner : quad->corners) {
        glTexCoord2fv(corner.tex);
        glVertex2sv(corner.vertex);
    }
    glEnd();
    glTranslatef(quad->advance, 0.0f, 0.0f);
}

void texfont_draw_string(const TextureFont* font, const char* text, int length)
{
    for (int i = 0; i < length; ++i)
        texfont_draw_glyph(font, static_cast<signed char>(text[i]));
}

void texfont_draw_codes(const TextureFont* font, const int* codes, int count)
{
    for (int i = 0; i < count; ++i)
        texfont_draw_glyph(font, codes[i]);
}

namespace {

// The product a * b of two column-major 4x4 matrices, each sum taken in the
// order GL's own matrix code takes it (Mesa's), one rounding per operation.
void multiply(const float* a, const float* b, float* product)
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = a[i] * b[4 * j];
            for (int k = 1; k < 4; ++k) {
                const float term = a[4 * k + i] * b[4 * j + k];
                sum = sum + term;
            }
            product[4 * j + i] = sum;
        }
    }
}

// `code(i)` gives the character code of glyph i of `length`.
template <class Code>
void draw_batched(const TextureFont* font, int length, Code code)
{
    // Drawing glyph by glyph translates the model-view matrix by each
    // advance, and every matrix change ends the driver's batch: one draw per
    // glyph, which a software renderer pays dearly for. Here the whole string
    // is one batch, and every clip coordinate is still the float that the
    // glyph-by-glyph drawing makes, so the pixels are the same:
    //  - the model-view translation is repeated here as GL rounds it
    //    (m12 = m0 * advance + m12), and so is the projection times it: row
    //    x of the combined matrix's last column, c;
    //  - the combined matrix is loaded with its z column set to (1, 0, 0, 0)
    //    and c taken out of its last column, and each corner is sent with
    //    c as its z. GL then adds z * 1 where it added w * c before, and
    //    multiplies the corner's x and y by the same entries as before.
    // That holds while the advance moves along clip x only: neither matrix
    // may turn x into y, z or w. Otherwise, or with another matrix current,
    // the string is drawn glyph by glyph.
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    float projection[16], modelview[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    const bool along_x = mode == GL_MODELVIEW && projection[1] == 0.0f && projection[2] == 0.0f && projection[3] == 0.0f &&
                         modelview[1] == 0.0f && modelview[2] == 0.0f && modelview[3] == 0.0f;
    if (!along_x) {
        glPushMatrix();
        for (int i = 0; i < length; ++i)
            texfont_draw_glyph(font, code(i));
        glPopMatrix();
        return;
    }

    float combined[16];
    multiply(projection, modelview, combined);
    float batch[16];
    std::copy(combined, combined + 16, batch);
    batch[8] = 1.0f;
    batch[9] = batch[10] = batch[11] = 0.0f;
    batch[12] = 0.0f;

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadMatrixf(batch);

    float m12 = modelview[12];
    glBegin(GL_QUADS);
    for (int i = 0; i < length; ++i) {
        const GlyphQuad* quad = texfont_glyph(font, code(i));
        // Row x of the combined matrix's last column, as GL sums it.
        float c = projection[0] * m12;
        for (int k = 1; k < 4; ++k) {
            const float term = projection[4 * k] * modelview[12 + k];
            c = c + term;
        }
        for (const GlyphCorner& corner : quad->corners) {
            glTexCoord2fv(corner.tex);
            glVertex3f(static_cast<float>(corner.vertex[0]), static_cast<float>(corner.vertex[1]), c);
        }
        // The translation by the advance: m0 * advance + m4 * 0 + m8 * 0 + m12.
        const float step = modelview[0] * quad->advance;
        m12 = step + m12;
    }
    glEnd();

    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

} // namespace

void texfont_draw_string_batched(const TextureFont* font, const char* text, int length)
{
    draw_batched(font, length, [text](int i) { return int(static_cast<signed char>(text[i])); });
}

void texfont_draw_codes_batched(const TextureFont* font, const int* codes, int count)
{
    draw_batched(font, count, [codes](int i) { return codes[i]; });
}
