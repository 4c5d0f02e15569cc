// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Composes texture font files byte by byte, in either byte order, so tests
// can make exactly the file they need (or a broken one).
#include "graphics/TexFont.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the builder writes native files as little-endian");

struct TxfBuilder {
    int32_t format = 0;
    int32_t width = 16, height = 16;
    int32_t ascent = 10, descent = 4;
    std::optional<int32_t> count;  // written instead of the real glyph count
    bool swapped = false;         // write as a machine of the other byte order would
    std::vector<TexGlyphInfo> glyphs;
    std::vector<uint8_t> atlas;   // raw atlas bytes as stored; sized to fit when empty

    TxfBuilder& glyph(int code, int advance = 5, int w = 3, int h = 4, int xoff = 0, int yoff = 0, int x = 0, int y = 0)
    {
        TexGlyphInfo g{};
        g.code = static_cast<uint16_t>(code);
        g.width = static_cast<uint8_t>(w);
        g.height = static_cast<uint8_t>(h);
        g.x_offset = static_cast<int8_t>(xoff);
        g.y_offset = static_cast<int8_t>(yoff);
        g.advance = static_cast<int8_t>(advance);
        g.x = static_cast<int16_t>(x);
        g.y = static_cast<int16_t>(y);
        glyphs.push_back(g);
        return *this;
    }
    TxfBuilder& codes(int first, int last, int advance = 5)
    {
        for (int c = first; c <= last; ++c)
            glyph(c, advance);
        return *this;
    }

    size_t atlas_size() const
    {
        size_t rows = size_t(height > 0 ? height : 0);
        size_t cols = size_t(width > 0 ? width : 0);
        return format == 1 ? (cols + 7) / 8 * rows : cols * rows;
    }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out = {0xff, 't', 'x', 'f'};
        put32(out, 0x12345678);
        for (int32_t v : {format, width, height, ascent, descent,
                          count.value_or(int32_t(glyphs.size()))})
            put32(out, uint32_t(v));
        for (const TexGlyphInfo& g : glyphs) {
            put16(out, g.code);
            out.insert(out.end(), {g.width, g.height, uint8_t(g.x_offset), uint8_t(g.y_offset), uint8_t(g.advance), 0});
            put16(out, uint16_t(g.x));
            put16(out, uint16_t(g.y));
        }
        if (atlas.empty())
            out.resize(out.size() + atlas_size(), 0);
        else
            out.insert(out.end(), atlas.begin(), atlas.end());
        return out;
    }

    // Writes the file and returns its path.
    std::string write(const std::string& name) const { return write_bytes(name, bytes()); }

    static std::string write_bytes(const std::string& name, const std::vector<uint8_t>& data)
    {
        std::string path = ::testing::TempDir() + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            if (!data.empty())  // an empty vector's data() may be null, which fwrite must not get
                std::fwrite(data.data(), 1, data.size(), f);
            std::fclose(f);
        }
        return path;
    }

private:
    void put16(std::vector<uint8_t>& out, uint16_t v) const
    {
        uint8_t lo = uint8_t(v), hi = uint8_t(v >> 8);
        // This machine is little-endian; the other order stores the high byte first.
        if (swapped)
            out.insert(out.end(), {hi, lo});
        else
            out.insert(out.end(), {lo, hi});
    }
    void put32(std::vector<uint8_t>& out, uint32_t v) const
    {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        if (swapped)
            out.insert(out.end(), {b[3], b[2], b[1], b[0]});
        else
            out.insert(out.end(), {b[0], b[1], b[2], b[3]});
    }
};
