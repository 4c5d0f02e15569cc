// SPDX-License-Identifier: GPL-3.0-or-later
#include "level/Path.h"

#include <GL/gl.h>

void Path::draw() const
{
    const size_t n = values.size();
    if (n == 0) return;  // never reset: nothing to show
    // Without energy the ribbon adds nothing anywhere: not sending it is
    // the same picture for less of the renderer's time.
    bool empty = true;
    for (float value : values) empty = empty && value <= 0.0f;

    // Additive white: an empty path is invisible, an energised one glows.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    if (empty) {
        // The colour the ribbon's last corner leaves.
        glColor4f(1.0f, 1.0f, 1.0f, 0.8f * values[0]);
        glDisable(GL_BLEND);
        return;
    }
    glBegin(GL_TRIANGLE_STRIP);
    for (size_t j = 0; j < n; ++j) {
        const size_t o = n - 1 - j;
        glColor4f(1.0f, 1.0f, 1.0f, 0.8f * values[o]);
        const Vec2 w = ribbon_offset(o);
        const Vec2 p = positions[o];
        glVertex2f(p.x - w.x, p.y - w.y);
        glVertex2f(p.x + w.x, p.y + w.y);
    }
    glEnd();
    glDisable(GL_BLEND);
}
