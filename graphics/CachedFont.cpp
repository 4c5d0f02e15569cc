// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/CachedFont.h"

#include "graphics/TexFont.h"

#include "base/DataPath.h"
#include "base/Utf8.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

namespace Graphics {

namespace {

// Fonts read by read_font_ahead that no get_font has taken yet, by name.
std::mutex read_ahead_lock;
// A function-local static, built on the first call; every access to it goes through
// read_ahead_lock, since read_font_ahead may fill it from another thread.
std::map<std::string, std::unique_ptr<TextureFont>>& read_ahead()
{
    static std::map<std::string, std::unique_ptr<TextureFont>> fonts;
    return fonts;
}

// Where the font file `name` is read from: the working directory first,
// then the game's other data folders.
std::string path_of(const std::string& name)
{
    // When no data folder has the file, the bare name is used, so texfont_load still tries it and
    // reports its own error.
    return Data::find(name).value_or(name);
}

// That file, read; null when it cannot be.
TextureFont* load(const std::string& name)
{
    return texfont_load(path_of(name));
}

// Measured once to find the font's ascent and descent.
const char* const measuring_text = "ABCDEFGHIGHLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwyxz";

} // namespace

CachedFont::CachedFont(TextureFont* font_) : font(font_)
{
    type_tag = font_type_tag;
    // Scale maps the font's full ascent plus descent to one unit: with ascent 24 and descent 8,
    // scale is 1/32 and baseline 8.
    TexFontMetrics m = texfont_measure(font, measuring_text, static_cast<int>(std::strlen(measuring_text)));
    scale = 1.0f / static_cast<float>(m.max_ascent + m.max_descent);
    baseline = static_cast<float>(m.max_descent);
    // The texture is made here, so constructing a font needs a current GL context.
    reload();
}

CachedFont::~CachedFont()
{
    texfont_free(font);
}

void CachedFont::reload()
{
    texfont_make_texture(font, font->texture);
    texfont_bind(font);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Setting the flag lets reload_all's check pass after a rebuild.
    loaded = true;
}

std::vector<int> CachedFont::codes_of(const std::string& text) const
{
    const int stand_in = texfont_has_glyph(font, '?') ? '?' : ' ';
    std::vector<int> codes;
    std::string missing;
    for (const char32_t c : Utf8::decode(text)) {
        const int code = static_cast<int>(c);
        if (texfont_has_glyph(font, code)) {
            codes.push_back(code);
            continue;
        }
        codes.push_back(stand_in);
        char name[16];
        std::snprintf(name, sizeof name, "U+%04X", unsigned(c));
        if (missing.find(name) == std::string::npos)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    // Once per text, not once a frame; a game that drew thousands of
    // different texts with missing characters would stop saying so.
    const std::size_t most_reported = 500;
    // The cap is tested before inserting, so the set never grows past 500 texts; a text already
    // reported is not inserted again and prints nothing.
    if (!missing.empty() && reported.size() < most_reported && reported.insert(text).second) {
        std::cerr << "velmora: the font has no glyph for " << missing << " in \"" << text << "\"; drawn as \""
                  << char(stand_in) << "\"" << std::endl;
    }
    return codes;
}

void CachedFont::draw_text(const std::string& text, const Vec2& position, float height) const
{
    // Push and pop keep the caller's modelview unchanged by the translations and scale below.
    glPushMatrix();
    glTranslatef(position.x, position.y, 0.0f);
    // With scale 1/32 and height 16, s is 0.5; the baseline shift below is applied after scaling,
    // so it stays in font units.
    float s = height * scale;
    glScalef(s, s, 1.0f);
    // The pen starts on the baseline, above the box's bottom edge.
    glTranslatef(0.0f, baseline, 0.0f);
    glEnable(GL_TEXTURE_2D);
    texfont_bind(font);
    // ASCII bytes go straight to the font; other text is decoded first so that each character
    // becomes one code.
    if (!Utf8::is_ascii(text)) {
        const std::vector<int> codes = codes_of(text);
        if (batched)
            texfont_draw_codes_batched(font, codes.data(), static_cast<int>(codes.size()));
        else
            texfont_draw_codes(font, codes.data(), static_cast<int>(codes.size()));
    } else if (batched) {
        texfont_draw_string_batched(font, text.data(), static_cast<int>(text.size()));
    } else {
        texfont_draw_string(font, text.data(), static_cast<int>(text.size()));
    }
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();
}

float CachedFont::text_width(const std::string& text, float height) const
{
    int width = 0;
    // The non-ASCII branch sums over the same codes draw_text draws, so the measured width matches
    // the drawn one.
    if (Utf8::is_ascii(text)) {
        width = texfont_measure(font, text.data(), static_cast<int>(text.size())).width;
    } else {
        // Summed as the reader measures: each advance made an integer.
        for (const int code : codes_of(text))
            width += static_cast<int>(texfont_glyph(font, code)->advance);
    }
    // Font units to caller units: 64 font units at scale 1/32 and height 16 give 32.
    return static_cast<float>(width) * scale * height;
}

Ref<CachedFont> get_font(const std::string& name)
{
    // The prefix keeps font keys apart from keys of other item kinds in the shared cache.
    std::string key = "font:" + name;
    Ref<CachedFont> handle;
    CachableItem* item = cache().get(key);
    if (!item) {
        TextureFont* font = nullptr;
        {
            // The lock covers only the lookup; a font not read ahead is loaded from disk outside
            // it.
            std::lock_guard<std::mutex> guard(read_ahead_lock);
            auto ahead = read_ahead().find(name);
            if (ahead != read_ahead().end()) {
                // release hands ownership to the CachedFont made below, and erasing the emptied
                // entry leaves nothing behind for a later call.
                font = ahead->second.release();
                read_ahead().erase(ahead);
            }
        }
        if (!font) {
            const std::string path = path_of(name);
            font = texfont_load(path);
            if (!font) {
                // The line every failed lookup prints, then where it was
                // read and why it was refused.
                std::cerr << "Error loading font '" << name << "'. Reading " << path << ": " << texfont_error()
                          << " Reinstalling the game puts it back." << std::endl;
                // Nothing is cached on failure, so the next call reads the file again and prints
                // again.
                return handle;
            }
        }
        item = new CachedFont(font);
        cache().add(key, item);
    }
    // The tag is checked before the static_cast; an item of another class under this key yields an
    // empty handle.
    if (item->type_tag == CachedFont::font_type_tag)
        handle = static_cast<CachedFont*>(item);
    else
        std::cerr << "Item with key '" << key << "' isn't a font." << std::endl;
    return handle;
}

void read_font_ahead(const std::string& name)
{
    // Reading and mipmapping happen without the lock; only the insertion into the shared map takes
    // it.
    std::unique_ptr<TextureFont> font(load(name));
    if (!font)
        return;
    texfont_make_mipmaps(font.get());
    std::lock_guard<std::mutex> guard(read_ahead_lock);
    // A second read ahead of the same name replaces the first, whose unique_ptr frees it.
    read_ahead()[name] = std::move(font);
}

bool text_box_holds(const Vec2& corner, float width, float height, const Vec2& point)
{
    return corner.x <= point.x && point.x <= corner.x + width && corner.y <= point.y && point.y <= corner.y + height;
}

bool text_box_holds(const CachedFont* font, const std::string& text, const Vec2& corner, float height,
                    const Vec2& point)
{
    // Without a font the box has zero width, so only points on its left edge within the height
    // count.
    return text_box_holds(corner, font ? font->text_width(text, height) : 0.0f, height, point);
}

std::vector<std::string> wrap_text(const CachedFont& font, const std::string& text, float height, float width)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        // Splitting at single spaces gives empty words for runs of spaces; these are skipped, so
        // runs collapse to one space.
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        const std::string longer = line.empty() ? word : line + " " + word;
        // A line's first word is always taken, however wide. At width 100, if "the quick" measures
        // 80 and "the quick brown" 130, "the quick" is pushed and "brown" starts the next line.
        if (!line.empty() && font.text_width(longer, height) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
    }
    // Empty or all-space text gives no lines at all.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace Graphics
