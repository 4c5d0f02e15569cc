// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>

// Small single-precision vectors. Colours are Vec3 (red, green, blue in 0..1)
// or Vec4 when they carry alpha.

struct Vec2 {
    // Both components start at zero, so a default Vec2 is the origin.
    float x = 0.0f, y = 0.0f;

    constexpr Vec2() = default;
    constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}

    constexpr Vec2 operator+(const Vec2& o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(const Vec2& o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator-() const { return {-x, -y}; }
    constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
    constexpr Vec2 operator/(float s) const { return {x / s, y / s}; }
    Vec2& operator+=(const Vec2& o) { x += o.x; y += o.y; return *this; }
    Vec2& operator-=(const Vec2& o) { x -= o.x; y -= o.y; return *this; }
    Vec2& operator*=(float s) { x *= s; y *= s; return *this; }
    // The comparison is exact, with no tolerance: values reached by different arithmetic may
    // compare unequal.
    constexpr bool operator==(const Vec2& o) const { return x == o.x && y == o.y; }
    constexpr bool operator!=(const Vec2& o) const { return !(*this == o); }
};

// Lets the scalar stand first, as in 2.0f * v.
inline constexpr Vec2 operator*(float s, const Vec2& v) { return v * s; }
// Zero when the vectors are perpendicular; for example dot((1, 2), (3, 4)) = 11.
inline constexpr float dot(const Vec2& a, const Vec2& b) { return a.x * b.x + a.y * b.y; }
inline float length(const Vec2& v) { return std::sqrt(dot(v, v)); }
// Skips the square root, which is enough for comparing distances, since lengths and their squares
// order alike.
inline constexpr float length_squared(const Vec2& v) { return dot(v, v); }
// (x, y) turned a quarter left: (-y, x).
inline constexpr Vec2 perpendicular(const Vec2& v) { return {-v.y, v.x}; }
// A zero vector has no direction; it normalises to (1, 0).
inline Vec2 normalize(const Vec2& v)
{
    // For example, (3, 4) has length 5 and becomes (0.6, 0.8).
    float len = length(v);
    if (len == 0.0f) return {1.0f, 0.0f};
    return v / len;
}

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    // Builds a Vec3 from a 2D point, with z_ as its third component.
    constexpr Vec3(const Vec2& xy, float z_) : x(xy.x), y(xy.y), z(z_) {}

    // Drops z, undoing the constructor above.
    constexpr Vec2 xy() const { return {x, y}; }
    constexpr Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3 operator-() const { return {-x, -y, -z}; }
    constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vec3& operator+=(const Vec3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    Vec3& operator-=(const Vec3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    Vec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    constexpr bool operator==(const Vec3& o) const { return x == o.x && y == o.y && z == o.z; }
    constexpr bool operator!=(const Vec3& o) const { return !(*this == o); }
};

inline constexpr Vec3 operator*(float s, const Vec3& v) { return v * s; }
inline constexpr float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// For example, (1, 0, 0) and (0, 1, 0) give (0, 0, 1). The result is perpendicular to both inputs
// and zero for parallel ones, and swapping the arguments negates it.
inline constexpr Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(const Vec3& v) { return std::sqrt(dot(v, v)); }
// Avoids the square root, as the Vec2 version does.
inline constexpr float length_squared(const Vec3& v) { return dot(v, v); }
// A zero vector has no direction; it normalises to (1, 0, 0).
inline Vec3 normalize(const Vec3& v)
{
    // For example, (0, 3, 4) becomes (0, 0.6, 0.8).
    float len = length(v);
    if (len == 0.0f) return {1.0f, 0.0f, 0.0f};
    return v / len;
}

// Colour with alpha; scaled and added component by component.
struct Vec4 {
    // All zero by default, which is transparent black.
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;

    constexpr Vec4() = default;
    constexpr Vec4(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
    // Takes red, green and blue from x, y and z.
    constexpr Vec4(const Vec3& rgb, float a_) : r(rgb.x), g(rgb.y), b(rgb.z), a(a_) {}

    constexpr Vec4 operator+(const Vec4& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
    constexpr Vec4 operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
    // Multiplies channel by channel, which tints: (1, 0.5, 0.5, 1) * (0.5, 1, 1, 0.5) = (0.5, 0.5,
    // 0.5, 0.5).
    constexpr Vec4 operator*(const Vec4& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
    constexpr bool operator==(const Vec4& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// The scalar-first form, as for Vec2 and Vec3.
inline constexpr Vec4 operator*(float s, const Vec4& v) { return v * s; }
