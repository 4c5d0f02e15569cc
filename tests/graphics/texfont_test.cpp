// SPDX-License-Identifier: GPL-3.0-or-later
// The texture font reader without GL: files in both byte orders, both atlas
// formats, refusals, the glyph lookup with its fallbacks, and measuring.
#include "graphics/TexFont.h"

#include "TxfBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Font = std::unique_ptr<TextureFont, decltype(&texfont_free)>;

Font load(const std::string& path)
{
    // texfont_load returns null on refusal, so a Font tests false and texfont_error() holds the
    // reason. unique_ptr never calls the deleter on null.
    return Font(texfont_load(path), texfont_free);
}

// Codes first..last, each with advance code - 30, so a glyph's advance says
// which glyph it is (the space advances 2).
TxfBuilder ascii(int first = 32, int last = 126, std::initializer_list<int> without = {})
{
    // For example 'A' (65) gets advance 35 and the space (32) gets 2.
    TxfBuilder b;
    for (int c = first; c <= last; ++c) {
        // Codes in `without` are skipped, leaving holes inside the range.
        if (std::find(without.begin(), without.end(), c) == without.end())
            b.glyph(c, c - 30);
    }
    return b;
}

std::string captured_stderr(const std::function<void()>& f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST(TexFontFile, OtherByteOrderLoadsToTheSameGlyphsAndImage)
{
    TxfBuilder b;
    b.width = 8;
    b.height = 4;
    b.ascent = 9;
    b.descent = 3;
    // glyph takes code, advance, width, height, x_offset, y_offset, x, y. Code 300 and y 258 do
    // not fit in one byte, so swapping must reassemble multi-byte fields. x -3 checks that the
    // sign survives.
    b.glyph(' ', 4, 0, 0).glyph('A', 6, 3, 4, -1, -2, 2, 1).glyph(300, 7, 2, 2, 1, 0, -3, 258);
    // 8 × 4 = 32 one-byte texels, each holding i * 7.
    for (int i = 0; i < 32; ++i)
        b.atlas.push_back(uint8_t(i * 7));
    std::string native_path = b.write("native.txf");
    b.swapped = true;
    std::string swapped_path = b.write("swapped.txf");

    Font native = load(native_path);
    Font swapped = load(swapped_path);
    ASSERT_TRUE(native) << texfont_error();
    ASSERT_TRUE(swapped) << texfont_error();

    for (const TextureFont* f : {native.get(), swapped.get()}) {
        EXPECT_EQ(f->tex_width, 8);
        EXPECT_EQ(f->tex_height, 4);
        EXPECT_EQ(f->max_ascent, 9);
        EXPECT_EQ(f->max_descent, 3);
        EXPECT_EQ(f->num_glyphs, 3);
        EXPECT_EQ(f->min_glyph, 32);
        // 300 - 32 + 1 = 269 codes, though only three have glyphs.
        EXPECT_EQ(f->range, 300 - 32 + 1);
        ASSERT_EQ(f->glyphs.size(), 3u);
        EXPECT_EQ(f->glyphs[2].code, 300);
        EXPECT_EQ(f->glyphs[2].x, -3);
        EXPECT_EQ(f->glyphs[2].y, 258);
        // Each texel becomes two bytes in the image: 2 × 32 = 64.
        ASSERT_EQ(f->image.size(), 64u);
        // Texel 5 held 5 × 7 = 35, and both of its image bytes carry it.
        EXPECT_EQ(f->image[2 * 5], 35);
        EXPECT_EQ(f->image[2 * 5 + 1], 35);
    }
    // The glyph records and quads from the two byte orders match byte for byte.
    EXPECT_EQ(0, std::memcmp(native->glyphs.data(), swapped->glyphs.data(), 3 * sizeof(TexGlyphInfo)));
    EXPECT_EQ(native->image, swapped->image);
    EXPECT_EQ(0, std::memcmp(native->quads.data(), swapped->quads.data(), 3 * sizeof(GlyphQuad)));
}

TEST(TexFontFile, QuadsSpanTheBoxWithTexCoordsOnTexelCentres)
{
    TxfBuilder b;
    b.width = 16;
    b.height = 32;
    b.glyph(' ').glyph('g', 6, 3, 5, -1, -2, 4, 8);
    Font f = load(b.write("quad.txf"));
    ASSERT_TRUE(f) << texfont_error();

    const GlyphQuad* q = texfont_glyph(f.get(), 'g');
    // Lower-left, lower-right, upper-right, upper-left.
    const float tex[4][2] = {{4 / 16.f + 1 / 32.f, 8 / 32.f + 1 / 64.f},
                             {7 / 16.f + 1 / 32.f, 8 / 32.f + 1 / 64.f},
                             {7 / 16.f + 1 / 32.f, 13 / 32.f + 1 / 64.f},
                             {4 / 16.f + 1 / 32.f, 13 / 32.f + 1 / 64.f}};
    // From (x_offset, y_offset) = (-1, -2) to (x_offset + width, y_offset + height) = (2, 3).
    const int vertex[4][2] = {{-1, -2}, {2, -2}, {2, 3}, {-1, 3}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(q->corners[i].tex[0], tex[i][0]);
        EXPECT_FLOAT_EQ(q->corners[i].tex[1], tex[i][1]);
        EXPECT_EQ(q->corners[i].vertex[0], vertex[i][0]);
        EXPECT_EQ(q->corners[i].vertex[1], vertex[i][1]);
    }
    EXPECT_EQ(q->advance, 6.0f);
}

TEST(TexFontFile, LookupSpansSmallestToLargestCodeAndLaterRecordsWin)
{
    TxfBuilder b;
    // Code 40 appears twice. The later record, quads[2], takes its slot. The range runs from 32 to
    // 50: 19 codes.
    b.glyph(40, 1).glyph(' ', 2).glyph(40, 3).glyph(50, 4);
    Font f = load(b.write("lookup.txf"));
    ASSERT_TRUE(f) << texfont_error();
    EXPECT_EQ(f->min_glyph, 32);
    EXPECT_EQ(f->range, 19);
    ASSERT_EQ(f->lookup.size(), 19u);
    EXPECT_EQ(f->lookup[40 - 32], &f->quads[2]);
    // A code inside the range with no record stays null.
    EXPECT_EQ(f->lookup[45 - 32], nullptr);
    EXPECT_EQ(f->lookup[50 - 32], &f->quads[3]);
}

TEST(TexFontFile, BitmapAtlasRowsArePaddedToWholeBytesLowBitFirst)
{
    TxfBuilder b;
    // Format 1 is the bitmap atlas. Ten texels need two bytes per row, so 2 rows take 4 bytes.
    b.format = 1;
    b.width = 10;
    b.height = 2;
    b.glyph(' ');
    // Two bytes per row: row 0 sets texel 0, row 1 sets texel 9 (bit 1 of its second byte).
    b.atlas = {0x01, 0x00, 0x00, 0x02};
    ASSERT_EQ(b.atlas_size(), 4u);
    Font f = load(b.write("bitmap.txf"));
    ASSERT_TRUE(f) << texfont_error();
    // Two bytes per texel: 2 × 10 × 2 = 40.
    ASSERT_EQ(f->image.size(), 2u * 10 * 2);
    for (int row = 0; row < 2; ++row) {
        for (int x = 0; x < 10; ++x) {
            bool set = (row == 0 && x == 0) || (row == 1 && x == 9);
            size_t at = 2 * size_t(row * 10 + x);
            // A set bit becomes 255 and a clear one becomes 0.
            EXPECT_EQ(f->image[at], set ? 255 : 0) << "texel " << x << " of row " << row;
            EXPECT_EQ(f->image[at + 1], f->image[at]);
        }
    }
}

TEST(TexFontFile, LargestAtlasSideLoads)
{
    TxfBuilder b;
    b.format = 1;
    // Exactly the limit is accepted. One more is refused among the broken files below.
    b.width = texfont_max_texture_side;
    b.height = 1;
    b.glyph(' ');
    Font f = load(b.write("wide.txf"));
    ASSERT_TRUE(f) << texfont_error();
    EXPECT_EQ(f->image.size(), 2u * texfont_max_texture_side);
}

// Every broken file is refused with its reason, and nothing is left behind
// (the sanitizer build and the fuzzer check the latter).
TEST(TexFontFile, BrokenFilesAreRefusedWithTheirReason)
{
    const std::string not_a_font = "not a texture font file.";
    const std::string premature = "premature end of file.";
    // Nine glyphs from the space to '(': a file that loads.
    auto valid = [] { return ascii(32, 40); };
    auto cut = [](std::vector<uint8_t> bytes, size_t keep) {
        bytes.resize(keep);
        return bytes;
    };
    // Builds the valid font, applies one change and serialises it, so each case breaks a single
    // field.
    auto with = [valid](std::function<void(TxfBuilder&)> change) {
        TxfBuilder b = valid();
        change(b);
        return b.bytes();
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string reason;
    };
    std::vector<uint8_t> wrong_magic = valid().bytes();
    // The magic is the first four bytes, as the "only the magic" case shows.
    wrong_magic[1] = 'T';
    std::vector<uint8_t> wrong_order = valid().bytes();
    // Byte 4 begins the byte-order word. The fixture test reads 0x12 there for big-endian files,
    // and 0x11 matches no order.
    wrong_order[4] = 0x11;
    TxfBuilder bitmap = valid();
    bitmap.format = 1;

    // A file cut before the byte-order word is complete is "not a texture font". Any later cut is
    // a premature end. Sizes and overflows are refused with their own reasons even when the atlas
    // bytes are missing.
    const Case cases[] = {
        {"empty file", {}, not_a_font},
        {"only the magic", {0xff, 't', 'x', 'f'}, not_a_font},
        {"wrong magic", wrong_magic, not_a_font},
        {"neither byte order", wrong_order, not_a_font},
        {"cut in the byte order word", cut(valid().bytes(), 6), not_a_font},
        {"cut in the header", cut(valid().bytes(), 20), premature},
        {"cut in the glyph records", cut(valid().bytes(), 32 + 12 + 5), premature},
        {"cut in a byte atlas", cut(valid().bytes(), valid().bytes().size() - 1), premature},
        {"cut in a bitmap atlas", cut(bitmap.bytes(), bitmap.bytes().size() - 1), premature},
        {"glyph count far beyond the file", with([](TxfBuilder& b) { b.count = INT_MAX; }), premature},
        {"largest atlas, no image", with([](TxfBuilder& b) { b.width = b.height = 8192; b.atlas = {1}; }), premature},
        {"no glyphs", with([](TxfBuilder& b) { b.count = 0; }), "no glyphs."},
        {"negative glyph count", with([](TxfBuilder& b) { b.count = -1; }), "no glyphs."},
        {"format 2", with([](TxfBuilder& b) { b.format = 2; }), "unknown atlas format."},
        {"format -1", with([](TxfBuilder& b) { b.format = -1; }), "unknown atlas format."},
        {"width 0", with([](TxfBuilder& b) { b.width = 0; }), "bad texture size."},
        {"negative width", with([](TxfBuilder& b) { b.width = -16; }), "bad texture size."},
        {"negative height", with([](TxfBuilder& b) { b.height = INT_MIN; }), "bad texture size."},
        {"width past the limit", with([](TxfBuilder& b) { b.width = 8193; }), "bad texture size."},
        {"width whose image overflows", with([](TxfBuilder& b) { b.width = b.height = INT_MAX; b.atlas = {0}; }),
         "bad texture size."},
        {"no height at all", with([](TxfBuilder& b) { b.ascent = b.descent = 0; }), "bad font metrics."},
        {"height below zero", with([](TxfBuilder& b) { b.ascent = -10; }), "bad font metrics."},
        {"ascent that would overflow", with([](TxfBuilder& b) { b.ascent = INT_MAX; }), "bad font metrics."},
        {"no space, codes above it", ascii(33, 126).bytes(), "no space glyph."},
        {"no space, codes around it", ascii(20, 40, {32}).bytes(), "no space glyph."},
        {"no space, codes below it", ascii(1, 31).bytes(), "no space glyph."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared first so that a reason left by an earlier case cannot pass the check.
        texfont_clear_error();  // each refusal gives its own reason
        Font f = load(TxfBuilder::write_bytes("broken.txf", c.bytes));
        EXPECT_FALSE(f);
        EXPECT_EQ(texfont_error(), c.reason);
    }

    texfont_clear_error();
    // A path that does not exist gives the open failure, not a format reason.
    EXPECT_FALSE(load(::testing::TempDir() + "no such font.txf"));
    EXPECT_EQ(texfont_error(), "file open failed.");
}

TEST(TexFontLookup, LettersBorrowTheirOtherCaseOnlyInsideTheTable)
{
    struct Case {
        const char* what;
        TxfBuilder font;
        int code;
        int drawn;  // the code whose glyph comes back
        std::string warning;
    };
    const Case cases[] = {
        {"a borrows A", ascii(32, 126, {'a'}), 'a', 'A', ""},
        {"Q borrows q", ascii(32, 126, {'Q'}), 'Q', 'q', ""},
        {"a beyond the table", ascii(32, 'Z'), 'a', ' ',
         "texfont: tried to access unavailable font character \"a\" (97)\n"},
        {"both cases missing", ascii(32, 126, {'b', 'B'}), 'b', ' ',
         "texfont: tried to access unavailable font character \"b\" (98)\n"},
        {"a non-letter", ascii(32, 'Z'), '~', ' ',
         "texfont: tried to access unavailable font character \"~\" (126)\n"},
        {"a control character shows a blank", ascii(32, 126), 7, ' ',
         "texfont: tried to access unavailable font character \" \" (7)\n"},
        {"a byte above 127 is negative", ascii(32, 126), static_cast<signed char>('\xe9'), ' ',
         "texfont: tried to access unavailable font character \" \" (-23)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Font f = load(c.font.write("cases.txf"));
        ASSERT_TRUE(f) << texfont_error();
        const GlyphQuad* quad = nullptr;
        EXPECT_EQ(captured_stderr([&] { quad = texfont_glyph(f.get(), c.code); }), c.warning);
        ASSERT_NE(quad, nullptr);
        // Advances are code - 30, so the advance names the glyph that came back; the space gives
        // 2.
        EXPECT_EQ(quad->advance, c.drawn - 30);
    }
}

TEST(TexFontLookup, FontWithoutSpaceStopsAfterOneLineInsteadOfRecursing)
{
    // The reader refuses such a file, so only a font put together in code
    // can get here.
    TextureFont font;
    GlyphQuad quad{};
    // A font holding only 'A': 'B' falls back to the space, which is missing too. The second
    // warning is then followed by the assertion instead of endless recursion.
    font.min_glyph = 'A';
    font.range = 1;
    font.quads = {quad};
    // lookup points into quads, so quads must not be reassigned after this.
    font.lookup = {&font.quads[0]};
    EXPECT_DEATH(texfont_glyph(&font, 'B'),
                 "character \"B\" \\(66\\)\ntexfont: tried to access unavailable font character \" \" \\(32\\)\n"
                 "Assertion failed: code != ' ', file graphics/TexFont.cpp");
}

TEST(TexFontMeasure, WidthIsTheSumOfAdvancesAndColourSequencesTakeNoRoom)
{
    Font f = load(ascii(32, 126).write("measure.txf"));
    ASSERT_TRUE(f) << texfont_error();
    // 35, 36 and 90.
    const int A = 'A' - 30, B = 'B' - 30, x = 'x' - 30;
    struct Case {
        std::string text;
        int width;
    };
    const Case cases[] = {
        {"", 0},
        {"   ", 3 * 2},  // spaces have width, whatever their box
        {"AB", A + B},
        {"\033M\xff\xff\xff" "A", A},  // payload bytes are not looked up
        {"\033T123456A", A},
        {"\033L123456A", A},
        {"\033F123456789abcA", A},
        {"\033xA", x + A},  // unknown sequence: the escape alone is skipped
        {"A\033", A},
        {"A\033F12", A},  // a sequence cut short ends the text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        TexFontMetrics m{};
        // No warning at all, so no payload byte was looked up.
        EXPECT_EQ(captured_stderr([&] { m = texfont_measure(f.get(), c.text.data(), int(c.text.size())); }), "");
        EXPECT_EQ(m.width, c.width);
        // These are the builder's defaults, since ascii() sets no metrics. Every text, even the
        // empty one, reports the font's values.
        EXPECT_EQ(m.max_ascent, 10);
        EXPECT_EQ(m.max_descent, 4);
    }
}

TEST(TexFontMeasure, MissingCharacterWarnsAndMeasuresAsASpace)
{
    Font f = load(ascii(32, 'Z').write("upper.txf"));
    ASSERT_TRUE(f) << texfont_error();
    TexFontMetrics m{};
    std::string warnings = captured_stderr([&] { m = texfont_measure(f.get(), "AaA~", 4); });
    // Two A's at 35 each, plus 'a' and '~' measured as spaces at 2 each: 74.
    EXPECT_EQ(m.width, ('A' - 30) * 2 + 2 * 2);
    EXPECT_EQ(warnings,
              "texfont: tried to access unavailable font character \"a\" (97)\n"
              "texfont: tried to access unavailable font character \"~\" (126)\n");
}

// Six fonts written on a big-endian machine by GLUT's own capture tool.
TEST(TexFontFixtures, FilesMadeElsewhereLoadWithTheirGlyphsAndMetrics)
{
    const std::string dir = VELMORA_FIXTURES_DIR "/txf/";
    // Skipped rather than failed when the fixture directory is absent.
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << dir << " is absent";
    struct Row {
        const char* file;
        int glyphs, first, last, ascent, descent;
        bool gaps;
    };
    const Row rows[] = {
        {"curlfont.txf", 63, 32, 126, 37, 18, true}, {"default.txf", 81, 32, 122, 37, 12, false},
        {"djb.txf", 89, 32, 126, 30, 27, false},     {"haeberli.txf", 63, 32, 126, 34, 19, true},
        {"rockfont.txf", 16, 32, 120, 75, 32, false}, {"sorority.txf", 91, 32, 126, 32, 15, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        std::vector<uint8_t> head(8);
        FILE* raw = std::fopen((dir + r.file).c_str(), "rb");
        ASSERT_NE(raw, nullptr);
        ASSERT_EQ(std::fread(head.data(), 1, 8, raw), 8u);
        std::fclose(raw);
        // The fifth byte starts the byte-order word.
        EXPECT_EQ(head[4], 0x12) << "expected a big-endian file";

        Font f = load(dir + r.file);
        ASSERT_TRUE(f) << texfont_error();
        EXPECT_EQ(f->num_glyphs, r.glyphs);
        EXPECT_EQ(f->min_glyph, r.first);
        // The last code is min_glyph + range - 1.
        EXPECT_EQ(f->min_glyph + f->range - 1, r.last);
        EXPECT_EQ(f->max_ascent, r.ascent);
        EXPECT_EQ(f->max_descent, r.descent);
        if (r.gaps) {
            // With gaps, some codes inside the range have no glyph.
            EXPECT_GT(f->range, f->num_glyphs);
        }
        EXPECT_EQ(f->tex_width, 256);
        EXPECT_EQ(f->tex_height, 256);
        size_t set = 0;
        for (size_t i = 0; i < f->image.size(); ++i) {
            // Bitmap atlases expand only to 0 or 255.
            ASSERT_TRUE(f->image[i] == 0 || f->image[i] == 255) << "bitmap texels are all or nothing";
            set += f->image[i] != 0;
        }
        EXPECT_GT(set, 0u);
        // Every glyph box with texels lies inside the atlas (empty ones,
        // like the space, may sit at -1).
        for (const TexGlyphInfo& g : f->glyphs) {
            if (g.width == 0 || g.height == 0)
                continue;
            EXPECT_GE(g.x, 0);
            EXPECT_LE(g.x + g.width, 256);
            EXPECT_GE(g.y, 0);
            EXPECT_LE(g.y + g.height, 256);
        }
    }
}

// Two glyphs of default.txf as they look, top row first, written down from
// the file once by hand: a reader that takes the bits of a byte in the
// wrong order, or the rows upside down, draws something else.
TEST(TexFontFixtures, BitmapGlyphsLookAsDrawn)
{
    const std::string path = VELMORA_FIXTURES_DIR "/txf/default.txf";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is absent";
    struct Drawn {
        int code;
        int width, height, x_offset, y_offset, x, y;
        std::vector<std::string> rows;
    };
    const Drawn glyphs[] = {
        {'7', 21, 28, 2, 0, 99, 70,
            {"#####################",
             "#####################",
             "#####################",
             "#####################",
             "#####..........#####.",
             "#####..........#####.",
             "#####.........#####..",
             "#####.........#####..",
             "..............#####..",
             ".............#####...",
             ".............#####...",
             "............######...",
             "............#####....",
             "............#####....",
             "...........######....",
             "...........#####.....",
             "...........#####.....",
             "..........######.....",
             "..........#####......",
             ".........######......",
             ".........######......",
             ".........#####.......",
             "........######.......",
             "........#####........",
             "........#####........",
             ".......######........",
             ".......#####.........",
             "......######........."}},
        {'j', 17, 37, 3, -7, 22, 1,
            {"...........######",
             "...........######",
             "...........######",
             "...........######",
             "...........######",
             "...........######",
             "...........######",
             ".................",
             ".................",
             ".................",
             ".################",
             ".################",
             ".################",
             ".################",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "............#####",
             "...........######",
             ".##.......#######",
             ".###############.",
             "################.",
             "###############..",
             "##############...",
             "...#########....."}},
    };
    Font f = load(path);
    ASSERT_TRUE(f) << texfont_error();
    for (const Drawn& d : glyphs) {
        SCOPED_TRACE(std::string(1, char(d.code)));
        auto g = std::find_if(f->glyphs.begin(), f->glyphs.end(), [&](const TexGlyphInfo& i) { return i.code == d.code; });
        ASSERT_NE(g, f->glyphs.end());
        EXPECT_EQ(g->width, d.width);
        EXPECT_EQ(g->height, d.height);
        EXPECT_EQ(g->x_offset, d.x_offset);
        EXPECT_EQ(g->y_offset, d.y_offset);
        EXPECT_EQ(g->x, d.x);
        EXPECT_EQ(g->y, d.y);
        ASSERT_EQ(d.rows.size(), size_t(d.height));
        std::string seen;
        for (int r = 0; r < d.height; ++r) {
            const int row = d.y + d.height - 1 - r;  // atlas row 0 is the bottom
            for (int c = 0; c < d.width; ++c)
                seen += f->image[2 * (size_t(row) * size_t(f->tex_width) + size_t(d.x + c))] ? '#' : '.';
            seen += '\n';
        }
        std::string drawn;
        for (const std::string& row : d.rows)
            drawn += row + '\n';
        EXPECT_EQ(seen, drawn);
    }
}

// The game's own font, as the build puts it in the working directory.
// ASCII, then the accented letters of the Latin-1 Supplement and Latin
// Extended-A (all the font has of 160-383: it lacks only U+0149, a letter
// Unicode itself no longer advises).
TEST(TexFontGentium, CoversPrintableAsciiWithinItsAscentAndDescent)
{
    Font f = load("gentium.txf");
    ASSERT_TRUE(f) << texfont_error() << " (run from the build's data directory)";
    // A power of two has a single bit set, so w & (w - 1) is 0. For example, 256 & 255 = 0.
    EXPECT_EQ(f->tex_width & (f->tex_width - 1), 0) << "power of two";
    EXPECT_EQ(f->tex_height & (f->tex_height - 1), 0) << "power of two";
    EXPECT_EQ(f->min_glyph, 32);
    EXPECT_EQ(f->range, 383 - 32 + 1);
    for (int c = 32; c <= 383; ++c)
        EXPECT_EQ(f->lookup[size_t(c - 32)] != nullptr, c <= 126 || (c >= 160 && c != 0x149)) << c;
    // The ink spans the ascent and the descent; each box keeps a border of
    // clear texels around its ink, so a thin stroke drawn small still
    // covers a pixel.
    int top = INT_MIN, bottom = INT_MAX;
    for (const TexGlyphInfo& g : f->glyphs) {
        if (g.height == 0)
            continue;
        SCOPED_TRACE(g.code);
        int ink_left = INT_MAX, ink_right = INT_MIN, ink_low = INT_MAX, ink_high = INT_MIN;
        for (int row = 0; row < g.height; ++row)
            for (int col = 0; col < g.width; ++col)
                if (f->image[2 * (size_t(g.y + row) * size_t(f->tex_width) + size_t(g.x + col))]) {
                    ink_left = std::min(ink_left, col);
                    ink_right = std::max(ink_right, col);
                    ink_low = std::min(ink_low, row);
                    ink_high = std::max(ink_high, row);
                }
        ASSERT_NE(ink_left, INT_MAX) << "a glyph box without ink";
        // At least three clear texels separate the ink from each of the box's four edges.
        EXPECT_GE(std::min({ink_left, ink_low, g.width - 1 - ink_right, g.height - 1 - ink_high}), 3);
        // The text box is ASCII's: an accent on a capital reaches above it.
        if (g.code <= 126) {
            // For example, a glyph with y_offset -2 whose highest ink row is 10 reaches 9 above
            // the baseline. Only ASCII glyphs shape the box.
            top = std::max(top, g.y_offset + ink_high + 1);
            bottom = std::min(bottom, g.y_offset + ink_low);
        }
        EXPECT_LE(g.x + g.width, f->tex_width);
        EXPECT_LE(g.y + g.height, f->tex_height);
        EXPECT_GT(g.advance, 0);
    }
    // The ascent is the highest ASCII ink and the descent the lowest, both exactly.
    EXPECT_EQ(top, f->max_ascent);
    EXPECT_EQ(bottom, -f->max_descent);
    // The space has a width even though its box has no texels.
    EXPECT_GT(texfont_measure(f.get(), " ", 1).width, 0);
}
