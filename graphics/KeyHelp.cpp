// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/KeyHelp.h"

#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "graphics/WindowView.h"

#include <GL/gl.h>

#include <algorithm>

namespace Graphics {

const char* const key_help_footer = "F1 or Escape: hide the keys";

void draw_key_help(const std::vector<std::string>& lines)
{
    const float aspect = Graphics::aspect();
    // Paired with WindowView::pop at the end, so the caller's matrices come back unchanged.
    WindowView::push();
    // Depth test off so the panel covers the scene whatever its depth; blending lets the 0.85
    // alpha show the screen faintly through.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // The panel: most of the window, dark enough to read over anything.
    const float left = -aspect + 0.08f, right = aspect - 0.08f, top = 0.92f, bottom = -0.92f;
    glColor4f(0.0f, 0.0f, 0.05f, 0.85f);
    glBegin(GL_QUADS);
    glVertex2f(left, bottom);
    glVertex2f(right, bottom);
    glVertex2f(right, top);
    glVertex2f(left, top);
    glEnd();
    glColor4f(0.6f, 0.8f, 1.0f, 1.0f);
    glBegin(GL_LINE_LOOP);
    glVertex2f(left, bottom);
    glVertex2f(right, bottom);
    glVertex2f(right, top);
    glVertex2f(left, top);
    glEnd();

    Ref<CachedFont> font = get_font(game_font);
    if (font) {
        // Lines as tall as fit, no taller than 0.065 and no wider than the panel.
        const float x = left + 0.06f;
        const float room = right - left - 0.12f;
        // Starts from the height that fits the lines plus three in 1.5 units, capped at 0.065.
        // With 20 lines, 1.5 / 23 is about 0.0652, so the height stays 0.065; with 30 lines it
        // becomes 1.5 / 33, about 0.045.
        float height = std::min(0.065f, 1.5f / static_cast<float>(lines.size() + 3));
        for (const std::string& line : lines) {
            const float width = font->text_width(line, height);
            // Each line wider than the room shrinks the height in proportion. Later lines are
            // measured at the already smaller height, so after the loop every line fits.
            if (width > room) height *= room / width;
        }
        const float step = height * 1.35f;
        float y = top - 0.1f - 0.08f;
        glColor3f(1.0f, 1.0f, 1.0f);
        font->draw_text("Keys", Vec2(x, top - 0.14f), 0.09f);
        y -= 0.06f;
        glColor3f(0.85f, 0.9f, 1.0f);
        for (const std::string& line : lines) {
            font->draw_text(line, Vec2(x, y), height);
            y -= step;
        }
        glColor3f(0.6f, 0.8f, 1.0f);
        // The footer never grows past 0.055, even when the lines are taller.
        font->draw_text(key_help_footer, Vec2(x, bottom + 0.05f), std::min(height, 0.055f));
    }

    glDisable(GL_BLEND);
    WindowView::pop();
}

} // namespace Graphics
