// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/WindowPicture.h"

#include "graphics/Graphics.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// The framebuffer calls, looked up in the context that makes a picture.
struct FramebufferCalls {
    PFNGLGENFRAMEBUFFERSPROC gen = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC remove = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC attach = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC status = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit = nullptr;
};
FramebufferCalls calls;
unsigned calls_context = 0; // context_number() they were looked up in; 0: none yet

bool has_extension(const char* name)
{
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const std::size_t length = std::strlen(name);
    for (const char* at = list; at && (at = std::strstr(at, name)) != nullptr; at += length) {
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    }
    return false;
}

template <typename Call>
void look_up(Call& call, const char* name)
{
    call = reinterpret_cast<Call>(SDL_GL_GetProcAddress(name));
}

// The calls of GL 3.0 (or of its framebuffer extension, which has the same
// names), when the current context has them.
const FramebufferCalls* framebuffer_calls()
{
    if (calls_context != context_number()) {
        calls = FramebufferCalls{};
        calls_context = context_number();
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        if ((version && std::atoi(version) >= 3) || has_extension("GL_ARB_framebuffer_object")) {
            look_up(calls.gen, "glGenFramebuffers");
            look_up(calls.remove, "glDeleteFramebuffers");
            look_up(calls.bind, "glBindFramebuffer");
            look_up(calls.attach, "glFramebufferTexture2D");
            look_up(calls.status, "glCheckFramebufferStatus");
            look_up(calls.blit, "glBlitFramebuffer");
        }
    }
    const bool all = calls.gen && calls.remove && calls.bind && calls.attach && calls.status && calls.blit;
    return all ? &calls : nullptr;
}

// Copies the window-sized corner of the read framebuffer to the draw
// framebuffer's, upside down. Mesa keeps a window's rows top down and a
// texture's bottom up: a picture kept upside down goes back and forth by
// plain copies of memory, where one kept the right way up is drawn by a
// shader over every pixel.
// `picture` is bound to `target` (the read or the draw framebuffer) for the
// copy, and what was bound there is bound again after it.
void copy_upside_down(const FramebufferCalls& copying, GLenum target, GLuint picture)
{
    GLint bound = 0;
    glGetIntegerv(target == GL_READ_FRAMEBUFFER ? GL_READ_FRAMEBUFFER_BINDING : GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    copying.bind(target, picture);
    glPushAttrib(GL_SCISSOR_BIT);
    glDisable(GL_SCISSOR_TEST);
    copying.blit(0, 0, screen_width, screen_height, 0, screen_height, screen_width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glPopAttrib();
    copying.bind(target, static_cast<GLuint>(bound));
}

} // namespace

WindowPicture::~WindowPicture()
{
    // A texture of a context that is gone went with it.
    if (texture != 0 && context == context_number()) {
        const GLuint name = texture;
        glDeleteTextures(1, &name);
        if (framebuffer != 0) {
            const GLuint reader = framebuffer;
            framebuffer_calls()->remove(1, &reader);
        }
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
        framebuffer = 0;
        context = context_number();
        side_x = power_of_two_over(screen_width);
        side_y = power_of_two_over(screen_height);
        const FramebufferCalls* copying = way == Way::best ? framebuffer_calls() : nullptr;
        glBindTexture(GL_TEXTURE_2D, name);
        // Given as blue, green, red and alpha bytes, Mesa keeps the texels
        // in the layout of a window's buffer, so that copying them back is
        // a copy of memory.
        if (copying) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side_x, side_y, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, side_x, side_y, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        }
        // One texel per pixel, never mixed with its neighbours.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        if (copying) {
            GLint read_bound = 0;
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_bound);
            GLuint reader = 0;
            copying->gen(1, &reader);
            copying->bind(GL_READ_FRAMEBUFFER, reader);
            copying->attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
            const bool complete = copying->status(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
            copying->bind(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_bound));
            if (complete) {
                framebuffer = reader;
            } else {
                copying->remove(1, &reader);
            }
        }
    }
    GLint read_buffer = GL_BACK;
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    glReadBuffer(GL_BACK);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_color);
    if (framebuffer != 0) {
        copy_upside_down(*framebuffer_calls(), GL_DRAW_FRAMEBUFFER, framebuffer);
    } else {
        glBindTexture(GL_TEXTURE_2D, texture);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, screen_width, screen_height);
        find_inked_cells();
    }
    glReadBuffer(static_cast<GLenum>(read_buffer));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    taken = true;
}

void WindowPicture::find_inked_cells()
{
    // Which cells hold anything but the clear colour. A colour misjudged
    // here only puts back more cells than needed, never a wrong pixel.
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    std::vector<uint8_t> pixels(std::size_t(screen_width) * screen_height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, screen_width, screen_height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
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
}

bool WindowPicture::fills_window() const
{
    return held() && framebuffer != 0;
}

void WindowPicture::draw() const
{
    if (!held())
        return;
    if (framebuffer == 0) {
        put_back_in_cells();
        return;
    }
    copy_upside_down(*framebuffer_calls(), GL_READ_FRAMEBUFFER, framebuffer);
}

void WindowPicture::put_back_in_cells() const
{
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
