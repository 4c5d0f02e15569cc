// The GL half of texture fonts: the atlas texture and glyph drawing.
#include "graphics/TexFont.h"

#include <GL/gl.h>
#include <GL/glu.h>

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
    gluBuild2DMipmaps(GL_TEXTURE_2D, GL_ALPHA, font->tex_width, font->tex_height, GL_LUMINANCE_ALPHA,
                      GL_UNSIGNED_BYTE, font->image.data());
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
