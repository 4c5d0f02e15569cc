// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Assert.h"
#include "base/Utf8.h"
#include "base/Vec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

TEST(Assert, FailurePrintsConditionAndFileThenStops)
{
    int nodes = 1;
    EXPECT_DEATH(ASSERT(nodes >= 2), "nodes >= 2.*base_test\\.cpp");
}

TEST(Assert, NamesTheFileAsItStandsInTheTree)
{
    EXPECT_DEATH(velmora::assertion_failed("a < b", "../../../level/Path.cpp", 12),
                 "Assertion failed: a < b, file level/Path.cpp, line 12");
}

TEST(Assert, HoldingConditionDoesNothing)
{
    int evaluations = 0;
    ASSERT(++evaluations == 1);
    EXPECT_EQ(evaluations, 1);
}

TEST(Vec, ZeroVectorsNormaliseToXAxis)
{
    EXPECT_EQ(normalize(Vec2(0, 0)), Vec2(1, 0));
    EXPECT_EQ(normalize(Vec3(0, 0, 0)), Vec3(1, 0, 0));
    Vec3 n = normalize(Vec3(0, 3, 4));
    EXPECT_FLOAT_EQ(n.y, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
}

TEST(Vec, ArithmeticAndProducts)
{
    EXPECT_EQ(perpendicular(Vec2(2, 3)), Vec2(-3, 2));
    EXPECT_EQ(cross(Vec3(1, 0, 0), Vec3(0, 1, 0)), Vec3(0, 0, 1));
    EXPECT_FLOAT_EQ(dot(Vec3(1, 2, 3), Vec3(4, 5, 6)), 32.0f);
    EXPECT_FLOAT_EQ(length(Vec2(3, 4)), 5.0f);
    EXPECT_EQ(Vec3(1, 2, 3) * 2.0f - Vec3(1, 1, 1), Vec3(1, 3, 5));
    EXPECT_EQ(Vec4(1, 0.5f, 0, 1) * 0.5f + Vec4(0, 0, 1, 0), Vec4(0.5f, 0.25f, 1, 0.5f));
}

// Well-formed UTF-8 decodes to its characters; every ill-formed part becomes
// one replacement character and decoding goes on after it.
TEST(Utf8, DecodesCharactersAndReplacesEachIllFormedPartOnce)
{
    const char32_t R = Utf8::replacement;
    struct Case {
        const char* text;
        std::vector<char32_t> codes;
    };
    const Case cases[] = {
        {"", {}},
        {"Play", {'P', 'l', 'a', 'y'}},
        {"St\xC3\xA9r\xC3\xA9o", {'S', 't', 0xE9, 'r', 0xE9, 'o'}},              // Stéréo
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA", {0x141, 0xF3, 'd', 0x17A}},                // Łódź
        {"\xE2\x82\xAC\xF0\x9F\x8E\xA4", {0x20AC, 0x1F3A4}},                    // three and four bytes
        {"a\x80" "b", {'a', R, 'b'}},                                              // stray continuation
        {"a\xC3", {'a', R}},                                                     // cut short at the end
        {"\xE2\x82z", {R, 'z'}},                                                // cut short: one for the part
        {"\xC0\xAF", {R, R}},                                                   // overlong, never a lead
        {"\xE0\x80\xAF", {R, R, R}},                                           // overlong three bytes
        {"\xED\xA0\x80", {R, R, R}},                                           // a surrogate
        {"\xF4\x90\x80\x80", {R, R, R, R}},                                   // beyond U+10FFFF
        {"\xFF!", {R, '!'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8::decode(c.text), c.codes) << c.text;
        // A byte above 127 never decodes below 128.
        const bool ascii = std::all_of(c.codes.begin(), c.codes.end(), [](char32_t code) { return code < 0x80; });
        EXPECT_EQ(Utf8::is_ascii(c.text), ascii) << c.text;
    }
}
