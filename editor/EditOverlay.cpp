// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's overlay: the level as the play screen draws it, then path and
// rod lines, highlight circles, the status line and the info panel. Drawing
// reads the editor's fields and changes nothing.
#include "editor/EditMode.h"

#include "base/Math.h"
#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "graphics/WindowView.h"

#include <GL/gl.h>

#include <cmath>
#include <sstream>

namespace {

// Height of one text line in window units, where the window is 2 tall; the status line sits at y
// -1, the notice one height above it, and info rows stack down from the top by this step.
constexpr float text_height = 0.07f;

// mode_names is indexed by mode (0 to 3) and drag_texts by mode minus dragging_crystal, so both
// must keep the enum's order.
const char* const mode_names[4] = {"Crystal", "Orbs", "Rods", "Paths"};
const char* const drag_texts[5] = {"Dragging crystal", "Dragging orb", "Dragging rod", "Spinning rod",
                                   "Dragging path point"};

// For example a colour of (1, 0.5, 0) becomes "( 1, 0.5, 0 )".
std::string color_text(const Vec3& c)
{
    return "( " + EditMode::format_number(c.x) + ", " + EditMode::format_number(c.y) + ", " +
           EditMode::format_number(c.z) + " )";
}

// One character per multiple 1..32: its last digit when set, else a dot.
std::string multiples_text(uint32_t multiples)
{
    std::string text(32, '.');
    // Bit l stands for multiple l + 1, so with bits 0 and 9 set (multiples 1 and 10) the text
    // starts "1........0" and the rest are dots.
    for (unsigned l = 0; l < 32; ++l)
        if (multiples & (1u << l))
            text[l] = static_cast<char>('0' + (l + 1) % 10);
    return text;
}

void vertex(const Vec2& v)
{
    glVertex2f(v.x, v.y);
}

} // namespace

// The stream's default formatting keeps six significant digits, so very large or very small values
// come out in exponent form, such as 1e+07.
std::string EditMode::format_number(float value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

void EditMode::draw_circle(float x, float y, float r)
{
    // The ten vertices are 36 degrees apart, so the outline is a decagon; it must be called
    // outside any other glBegin/glEnd pair.
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 10; ++i) {
        const float a = two_pi * static_cast<float>(i) / 10.0f;
        glVertex2f(x + r * std::cos(a), y + r * std::sin(a));
    }
    glEnd();
}

std::string EditMode::status_line() const
{
    // Drag states come first: spinning_rod (7) maps to drag_texts[3], "Spinning rod".
    if (mode >= dragging_crystal && mode <= dragging_path_point)
        return std::string(drag_texts[mode - dragging_crystal]) + " release to drop";
    // Any other value gives an empty line; this also keeps the mode_names index below within 0 to
    // 3.
    if (mode < mode_crystal || mode > mode_paths)
        return std::string();

    std::string hint;
    switch (mode) {
    case mode_crystal:
        // Each hint appears only while the hover field names a real element; "none" or a stale
        // index lies at or beyond the size and gives no hint.
        if (hover_crystal < level.crystals.size())
            hint = " click drag, a/z sel, arrows Hz, ctrl/shift/0-9 multiples, x del, c make, enter tap";
        break;
    case mode_orbs:
        if (hover_orb < level.orbs.size())
            hint = " click to drag, arrows for target";
        break;
    case mode_rods:
        if (hover_rod < level.rods.size()) {
            // Hovering either gate end of a rod means a click turns the rod; anywhere else on it,
            // a click drags it.
            const bool end = hover_rod_part == rod_part_gate_in || hover_rod_part == rod_part_gate_out;
            hint = std::string(end ? " click to rotate" : " click to drag") + ", arrows for threshold, enter for neg";
        }
        break;
    case mode_paths:
        // The path hint needs a hovered node inside that path as well as a valid path.
        if (hover_path < level.paths.size() && hover_node < level.paths[hover_path].nodes.size())
            hint = " click to move point, enter to insert, x to delete";
        break;
    default:
        break;
    }
    return "Editing " + std::string(mode_names[mode]) + hint +
           " -- backspace delete, space add, pgup/pgdown change mode, tab re-inits";
}

std::string EditMode::notice_line() const
{
    // A notice still showing takes the place of the key reminder.
    if (!notice.empty())
        return notice;
    if (!level_file.empty())
        return "ctrl+s saves " + level_file + ", u undo, r redo";
    return std::string();
}

std::vector<std::string> EditMode::info_lines() const
{
    std::vector<std::string> lines;
    // Only the hovered element of the current mode's kind is described; Paths mode and drag states
    // fall through and return no lines.
    if (mode == mode_crystal && hover_crystal < level.crystals.size()) {
        const Crystal& crystal = level.crystals[hover_crystal];
        lines.push_back("Crystal:");
        lines.push_back("  Color: " + color_text(crystal.color));
        lines.push_back("  Harmonics: ");
        for (size_t i = 0; i < crystal.harmonics.size(); ++i) {
            const Harmonic& h = crystal.harmonics[i];
            // A selected_harmonic beyond the list brackets nothing; the chosen one reads like
            // "[440Hz 1.3.............................]".
            const bool selected = i == selected_harmonic;
            lines.push_back(std::string("    ") + (selected ? "[" : "") + format_number(h.freq) + "Hz " +
                            multiples_text(h.multiples) + (selected ? "]" : ""));
        }
    } else if (mode == mode_orbs && hover_orb < level.orbs.size()) {
        const Orb& orb = level.orbs[hover_orb];
        lines.push_back("Orb:");
        lines.push_back("  Color: " + color_text(orb.color));
        lines.push_back("  Target: " + format_number(orb.target));
    } else if (mode == mode_rods && hover_rod < level.rods.size()) {
        const Rod& rod = level.rods[hover_rod];
        lines.push_back("Rod:");
        lines.push_back("  Color: " + color_text(rod.color));
        lines.push_back("  Trip Value: " + format_number(rod.trip));
        lines.push_back(std::string("  Operation: ") + (rod.negative ? "Negative" : "Normal"));
    }
    return lines;
}

void EditMode::draw()
{
    // The level is drawn first, so every overlay line and circle lands on top of it.
    level.draw();

    // The window spans x from -A to A, so text placed at -A starts at the left edge.
    const float A = Graphics::aspect();

    // Level units, as the play screen's view and the pointer mapping use them.
    WindowView::push();
    level.push_level_view();
    // With lighting off, the glColor calls below set the line colours directly.
    glDisable(GL_LIGHTING);

    // Paths: the bright end is the first node, where the path is fed.
    for (size_t p = 0; p < level.paths.size(); ++p) {
        // The hovered path loses its blue, so it shows yellow where the others show white and
        // grey.
        const float blue = p == hover_path ? 0.0f : 1.0f;
        const std::vector<Vec2>& nodes = level.paths[p].nodes;
        glBegin(GL_LINE_STRIP);
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (i == 0)
                glColor3f(1.0f, 1.0f, blue);
            else
                glColor3f(0.4f, 0.4f, 0.4f * blue);
            vertex(nodes[i]);
        }
        glEnd();
    }

    // Rods: an arrow from the gate-in end to the gate-out end.
    glBegin(GL_LINES);
    // Each arrow is a shaft from a to b plus two head strokes back from b. For example, with a =
    // (0, 0) and b = (1, 0), m is (0.8, 0), q is (0, 0.2), and the strokes end at (0.8, 0.2) and
    // (0.8, -0.2).
    for (const Rod& rod : level.rods) {
        const Vec2 a = rod.gate_in_point();
        const Vec2 b = rod.gate_out_point();
        const Vec2 d = b - a;
        const Vec2 m = a + d * 0.8f;
        // (-d.y, d.x) is d turned a quarter turn anticlockwise, so q is perpendicular to the shaft
        // and a fifth of its length.
        const Vec2 q = Vec2(-d.y, d.x) * 0.2f;
        glColor3f(0.6f, 0.6f, 0.6f);
        vertex(a);
        glColor3f(1.0f, 1.0f, 1.0f);
        vertex(b);
        vertex(m + q);
        vertex(b);
        vertex(m - q);
        vertex(b);
    }
    glEnd();

    // Highlights of whatever is hovered, whatever the mode.
    if (hover_crystal < level.crystals.size()) {
        const Vec2 c = level.crystals[hover_crystal].position;
        glColor3f(0.1f, 1.0f, 0.1f);
        draw_circle(c.x, c.y, 1.1f);
    }
    if (hover_orb < level.orbs.size()) {
        const Vec2 c = level.orbs[hover_orb].position;
        glColor3f(0.3f, 0.8f, 0.1f);
        draw_circle(c.x, c.y, 0.6f);
    }
    if (hover_rod < level.rods.size()) {
        const Rod& rod = level.rods[hover_rod];
        glColor3f(0.5f, 0.7f, 0.1f);
        draw_circle(rod.position.x, rod.position.y, 1.1f);
        // With rod_part_none only the large circle around the rod is drawn.
        const bool has_point = hover_rod_part >= rod_part_gate_in && hover_rod_part <= rod_part_centre;
        if (has_point) {
            const Vec2 c = hover_rod_part == rod_part_centre    ? rod.position
                           : hover_rod_part == rod_part_gate_in ? rod.gate_in_point()
                                                                 : rod.gate_out_point();
            glColor3f(0.6f, 0.7f, 0.1f);
            draw_circle(c.x, c.y, 0.2f);
        }
    }
    if (hover_path < level.paths.size()) {
        const std::vector<Vec2>& nodes = level.paths[hover_path].nodes;
        glColor3f(0.2f, 0.8f, 0.1f);
        if (hover_node < nodes.size())
            draw_circle(nodes[hover_node].x, nodes[hover_node].y, 0.15f);
        // The first test matters because none + 1 wraps to 0 in unsigned arithmetic and would pass
        // the second test alone.
        if (hover_segment < nodes.size() && hover_segment + 1 < nodes.size()) {
            glBegin(GL_LINES);
            vertex(nodes[hover_segment]);
            vertex(nodes[hover_segment + 1]);
            glEnd();
        }
    }

    // Window units from here: y from -1 to 1, x from -A to A.
    glPopMatrix();

    // The three texts are built before the font check, although they are only used once a font is
    // found.
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(Graphics::game_font);
    const std::string status = status_line();
    const std::string notice_text = notice_line();
    const std::vector<std::string> info = info_lines();
    if (!font) {  // could not be loaded: said already, no text to draw
        // The pop still has to run here to balance the push made before drawing in level units.
        WindowView::pop();
        return;
    }

    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    // Blending lets the 0.7 alpha of the shadow colour show the level through it.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // Each text is drawn twice: a translucent black copy 0.01 right and down as a shadow, then
    // white at its own place.
    glColor4f(0.0f, 0.0f, 0.0f, 0.7f);
    font->draw_text(status, Vec2(0.01f - A, -1.01f), text_height);
    glColor3f(1.0f, 1.0f, 1.0f);
    font->draw_text(status, Vec2(-A, -1.0f), text_height);
    if (!notice_text.empty()) {
        // One line above the status line, in the same style.
        glColor4f(0.0f, 0.0f, 0.0f, 0.7f);
        // The notice uses the same shadow offsets, raised by one text height above the status
        // line.
        font->draw_text(notice_text, Vec2(0.01f - A, text_height - 1.01f), text_height);
        glColor3f(1.0f, 1.0f, 1.0f);
        font->draw_text(notice_text, Vec2(-A, text_height - 1.0f), text_height);
    }

    for (size_t i = 0; i < info.size(); ++i) {
        // Row i's top is 1 - 0.07 × (i + 1): row 0 at 0.93, row 1 at 0.86, and so on down the
        // panel.
        const float top = 1.0f - text_height * static_cast<float>(i + 1);
        glColor4f(0.0f, 0.0f, 0.0f, 0.7f);
        font->draw_text(info[i], Vec2(0.01f - A, top - 0.01f), text_height);
        glColor3f(1.0f, 1.0f, 1.0f);
        font->draw_text(info[i], Vec2(-A, top), text_height);
    }

    // Texture and blend are switched off again so the next screen's drawing starts without them.
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    WindowView::pop();
}

std::vector<KeyHelpLine> EditMode::keys() const
{
    // Each help line lists the key and event names it covers; lines with empty lists continue the
    // line before. The Escape text follows may_leave, which warns only when the level has a file.
    return {
        {"Page Up / Page Down: the mode (crystals, orbs, rods, paths)", {"SDLK_PAGEUP", "SDLK_PAGEDOWN"}},
        {"Click and drag: move what is under the pointer   Space: add one   Backspace: delete it",
         {"SDL_MOUSEMOTION", "SDL_MOUSEBUTTONDOWN", "SDL_MOUSEBUTTONUP", "SDLK_SPACE", "SDLK_BACKSPACE"}},
        {"Crystal: Up/Down retune the chosen harmonic, a/z choose it, c adds one, x deletes it,",
         {"SDLK_UP", "SDLK_DOWN", "SDLK_a", "SDLK_z", "SDLK_c", "SDLK_x"}},
        {"    0-9 (Shift +10, Ctrl +20) switch a multiple on or off; Return rings the crystal",
         {"SDLK_0", "SDLK_9", "SDL_GetModState", "SDLK_RETURN"}},
        {"Orb: Up/Down change its target by a half, hold Left/Right to slide it", {"SDLK_LEFT", "SDLK_RIGHT"}},
        {"Rod: the same for its trip value, Return makes it negative or not, drag an end to turn it", {}},
        {"Path: drag a point to move it, Return inserts one, x deletes it; wire a path by dragging", {}},
        {"    its start onto a crystal or a rod's out end, its end onto an orb, a rod's centre or in end", {}},
        {"Tab: start every element afresh      G: the note guide", {"SDLK_TAB", "SDLK_g"}},
        {"Ctrl+S: save the level (to its file, else to a new one in your levels folder)      u: undo      r: redo",
         {"SDLK_s", "KMOD_CTRL", "SDLK_u", "SDLK_r"}},
        {level_file.empty() ? "Escape: leave the editor (changes not saved are dropped)      Alt+Escape: quit the game"
                            : "Escape: leave the editor (twice with unsaved changes)      Alt+Escape: quit the game",
         {"SDLK_ESCAPE"}},
    };
}
