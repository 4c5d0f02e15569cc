// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/WindowView.h"

#include "graphics/Graphics.h"

#include <GL/gl.h>

namespace WindowView {

void push()
{
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Dividing x by the aspect maps window units onto clip space, so x = aspect lands on the right
    // edge and x = -aspect on the left.
    glScalef(1.0f / Graphics::aspect(), 1.0f, 1.0f);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

void pop()
{
    // Pops the model-view first because push left it current; a caller that switched matrix modes
    // in between would pop the wrong stacks.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void begin_screen()
{
    glClear(GL_COLOR_BUFFER_BIT);
    set_up_screen();
}

void set_up_screen()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glScalef(1.0f / Graphics::aspect(), 1.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Blending stays on for the rest of the screen's drawing.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

Vec2 point(int mx, int my)
{
    const float aspect = Graphics::aspect();
    const float w = static_cast<float>(Graphics::screen_width);
    const float h = static_cast<float>(Graphics::screen_height);
    // mx from 0 to w gives x from -aspect to aspect, and my counts down from the top: with w =
    // 800, mx = 400 gives x = 0, and my = 0 gives y = 1.
    return Vec2(2.0f * static_cast<float>(mx) / w * aspect - aspect, 1.0f - 2.0f * static_cast<float>(my) / h);
}

} // namespace WindowView
