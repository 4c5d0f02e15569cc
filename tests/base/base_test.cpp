// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Assert.h"
#include "base/Vec.h"

#include <gtest/gtest.h>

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
