// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/WindowPicture.h"

#include "graphics/Graphics.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Graphics {

namespace {

int power_of_two_over(int n)
{
    int side = 1;
    while (side < n)
        side *= 2;
    return side;
}

// A colour component as an 8-bit buffer holds it.
uint8_t stored(float component)
{
    return static_cast<uint8_t>(std::lround(std::clamp(component, 0.0f, 1.0f) * 255.0f));
}

} // namespace

WindowPicture::~WindowPicture()
{
    // A texture of a context that is gone went with it.
    if (texture != 0 && context == context_number()) {
        const GLuint name = texture;
        glDeleteTextures(1, &name);
    }
}

bool WindowPicture::held() const
{
    if (!taken || texture == 0 || context != context_number())
        return false;
    float now[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, now);
    return std::equal(now, now + 4, clear_color);
}

void WindowPicture::forget()
{
    taken = false;
}

void WindowPicture::take()
{
    if (context_number() == 0)
        return;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (texture == 0 || context != context_number()) {
        // Powers of two, so that GL 1.1 takes it; the window fills its
        // lower left corner.
        GLuint name = 0;
        glGenTextures(1, &name);
        texture = name;
        context = context_number();
        side_x = power_of_two_over(screen_width);
        side_y = power_of_two_over(screen_height);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, side_x, side_y, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        // One texel per pixel, never mixed with its neighbours.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    }
    GLint read_buffer = GL_BACK, alignment = 4;
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glReadBuffer(GL_BACK);
    glBindTexture(GL_TEXTURE_2D, texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, screen_width, screen_height);

    // Which cells hold anything but the clear colour. A colour misjudged
    // here only puts back more cells than needed, never a wrong pixel.
    std::vector<uint8_t> pixels(std::size_t(screen_width) * screen_height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, screen_width, screen_height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_color);
    const uint8_t background[3] = {stored(clear_color[0]), stored(clear_color[1]), stored(clear_color[2])};
    const int columns = (screen_width + cell - 1) / cell, rows = (screen_height + cell - 1) / cell;
    std::vector<bool> inked(std::size_t(columns) * rows, false);
    for (int y = 0; y < screen_height; ++y) {
        const uint8_t* line = &pixels[std::size_t(y) * screen_width * 3];
        for (int x = 0; x < screen_width; ++x) {
            const uint8_t* p = line + 3 * x;
            if (p[0] != background[0] || p[1] != background[1] || p[2] != background[2])
                inked[std::size_t(y / cell) * columns + x / cell] = true;
        }
    }
    runs.clear();
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns;) {
            if (!inked[std::size_t(row) * columns + column]) {
                ++column;
                continue;
            }
            Run run{row, column, column};
            while (run.end < columns && inked[std::size_t(row) * columns + run.end])
                ++run.end;
            runs.push_back(run);
            column = run.end;
        }
    }

    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glReadBuffer(static_cast<GLenum>(read_buffer));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    taken = true;
}

void WindowPicture::draw() const
{
    if (!held())
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_TRANSFORM_BIT);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_FOG);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Window pixels: a quad's corners on pixel edges, so that each pixel's
    // centre falls on its own texel's centre.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, screen_width, 0.0, screen_height, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    const float sx = 1.0f / static_cast<float>(side_x), sy = 1.0f / static_cast<float>(side_y);
    glBegin(GL_QUADS);
    for (const Run& run : runs) {
        const int left = run.first * cell, right = std::min(run.end * cell, screen_width);
        const int bottom = run.row * cell, top = std::min(bottom + cell, screen_height);
        const float l = static_cast<float>(left), r = static_cast<float>(right);
        const float b = static_cast<float>(bottom), t = static_cast<float>(top);
        glTexCoord2f(l * sx, b * sy);
        glVertex2f(l, b);
        glTexCoord2f(r * sx, b * sy);
        glVertex2f(r, b);
        glTexCoord2f(r * sx, t * sy);
        glVertex2f(r, t);
        glTexCoord2f(l * sx, t * sy);
        glVertex2f(l, t);
    }
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
}

} // namespace Graphics
