// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Vec.h"
#include "graphics/Cache.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct TextureFont;

namespace Graphics {

// A texture font held by the cache, drawn and measured in the caller's own
// 2D units: a position for the lower-left corner of the text's box and a
// height for the box, whatever the font's pixel metrics.
class CachedFont : public CachableItem {
public:
    static constexpr uint32_t font_type_tag = 0xcaf3caf3;

    // Takes ownership of a loaded font and makes its texture (needs GL).
    explicit CachedFont(TextureFont* font);
    ~CachedFont() override;
    void reload() override;

    // Draws the text with its box's lower-left corner at `position` and a box
    // height of `height`, in the current modelview/projection units. The
    // caller sets colour and blending. Text is UTF-8: ASCII goes to the font
    // byte by byte as ever; in other text each character the font lacks is
    // drawn as one "?", said once on the error stream for that text.
    void draw_text(const std::string& text, const Vec2& position, float height) const;
    // Advance width of the text drawn at that height, same units.
    float text_width(const std::string& text, float height) const;
    // The character codes drawn for text that is not ASCII: each one the
    // font holds, "?" (or a space, in a font without one) for the others.
    std::vector<int> codes_of(const std::string& text) const;

    TextureFont* font;  // owned, never null
    float scale = 0.0f;     // 1 / (max_ascent + max_descent)
    float baseline = 0.0f;  // max_descent: baseline height above the box's bottom, font units
    // Each string in one batch (true), or glyph by glyph with a translation
    // between glyphs, one draw each: far slower, kept to compare pictures.
    bool batched = true;

private:
    // Texts whose missing characters were reported; a few hundred at most.
    mutable std::set<std::string> reported;
};

// Whether `point` lies in the box of a text `width` wide with its lower-left
// corner at `corner` and `height` high: where a click on it lands. All four
// edges count.
bool text_box_holds(const Vec2& corner, float width, float height, const Vec2& point);
// The same for `text` as draw_text puts it; without a font (null) a text
// measures 0.
bool text_box_holds(const CachedFont* font, const std::string& text, const Vec2& corner, float height,
                    const Vec2& point);

// `text` broken at spaces into lines no wider than `width` at `height` (a
// word longer than that gets a line of its own).
std::vector<std::string> wrap_text(const CachedFont& font, const std::string& text, float height, float width);

// The game's font file, found among the data folders at start; every screen
// writes with it.
constexpr const char* game_font = "gentium.txf";

// The font file `name` (relative to the working directory), loaded and made
// into a texture on first use, shared afterwards. Empty when the file cannot
// be loaded (said on the error stream each time): the screens then draw
// no text and every text measures 0.
Ref<CachedFont> get_font(const std::string& name);

// Reads the font file `name` and makes its mipmaps now, on any thread
// (while the window opens, for one), for the first get_font of that name to
// take, so that it is left only the texture to upload. Prints nothing: a
// file that cannot be read here is read again, and its failure reported, by
// get_font.
void read_font_ahead(const std::string& name);

} // namespace Graphics
