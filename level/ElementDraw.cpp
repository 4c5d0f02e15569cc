// SPDX-License-Identifier: GPL-3.0-or-later
// How crystals, rods and orbs look: each is its faceted model seen by a
// small camera circling it at the element's spin angle, lit in a material
// that runs from dull opaque grey (k = 0) to a translucent glowing gem of
// the element's colour (k = 1), followed by a halo along facet edges.
#include "level/Crystal.h"
#include "level/Orb.h"
#include "level/Rod.h"

#include "base/Assert.h"
#include "graphics/Graphics.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

constexpr float pi = 3.14159265358979f;

void set_material(const Vec4& diffuse, float specular, float shininess)
{
    const GLfloat d[4] = {diffuse.r, diffuse.g, diffuse.b, diffuse.a};
    const GLfloat s[4] = {specular, specular, specular, specular};
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, d);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, s);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
}

Vec4 base_color(const Vec3& color)
{
    return Vec4(color * 0.9f, 0.2f);
}

// At k = 0 the grey term's alpha (1.8) makes it opaque; at k = 1 alpha is 0
// and the blend (one, one minus source alpha) only adds light.
void set_lit_material(const Vec3& color, float k)
{
    const Vec4 diffuse = base_color(color) * (0.9f * k + 0.1f) + Vec4(0.3f, 0.3f, 0.3f, 2.0f) * (0.9f - k);
    set_material(diffuse, k, 128.0f * k);
}

// Places the model: a perspective picture about two level units tall at
// `position`, seen from a camera one unit from the model's axis at `angle`.
// `rotation` (radians) turns the picture in the level plane.
void begin_element(const Vec2& position, float angle, float rotation)
{
    glPushMatrix();
    glTranslatef(position.x, position.y, 0.0f);
    gluPerspective(90.0, 1.0, 0.1, 10.0);
    if (rotation != 0.0f) glRotatef(rotation / pi * 180.0f, 0.0f, 0.0f, 1.0f);
    gluLookAt(std::cos(angle), std::sin(angle), 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0);

    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    const GLfloat light[4] = {std::cos(angle), std::sin(angle), 1.0f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    glEnable(GL_NORMALIZE);
    const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, none);

    glEnable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Lit passes done: the halo is additive and must not hide what lies behind.
void begin_glow()
{
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDepthMask(GL_FALSE);
}

void end_element(const char* where)
{
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glPopMatrix();
    Graphics::check_gl_errors(where);
}

// The models go to GL as vertex arrays, one call per batch: a call per
// vertex was a good part of the play screen's CPU on a software renderer.
// The arrays hold the same vertices in the same order, so the picture is
// the same. Their buffers are kept from draw to draw and only grow.

// A lit vertex: its facet's normal and its place.
struct LitVertex {
    GLfloat normal[3];
    GLfloat position[3];
};

// A halo vertex: its grey and its place.
struct GlowVertex {
    GLfloat color[3];
    GLfloat position[3];
};

std::vector<LitVertex>& lit_vertices()
{
    static std::vector<LitVertex> vertices;
    return vertices;
}

std::vector<GlowVertex>& glow_vertices()
{
    static std::vector<GlowVertex> vertices;
    return vertices;
}

// Appends the facets whose first vertex index lies in [from, to), each of
// its three vertices with the facet's normal. A facet without a normal stops
// the program with `condition`, the check in the caller's words.
void add_facets(std::vector<LitVertex>& out, const std::vector<Vec3>& facets, const std::vector<Vec3>& normals,
                size_t from, size_t to, const char* condition)
{
    for (size_t f = from; f < to && f + 2 < facets.size(); f += 3) {
        if (f / 3 >= normals.size()) velmora::assertion_failed(condition, __FILE__, __LINE__);
        const Vec3& n = normals[f / 3];
        for (size_t k = 0; k < 3; ++k) {
            const Vec3& v = facets[f + k];
            out.push_back({{n.x, n.y, n.z}, {v.x, v.y, v.z}});
        }
    }
}

// Draws vertices [first, first + count) of `vertices` as lit triangles.
void draw_lit(const std::vector<LitVertex>& vertices, size_t first, size_t count)
{
    if (count == 0) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, sizeof(LitVertex), vertices[0].normal);
    glVertexPointer(3, GL_FLOAT, sizeof(LitVertex), vertices[0].position);
    glDrawArrays(GL_TRIANGLES, static_cast<GLint>(first), static_cast<GLsizei>(count));
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Vertex by vertex, the last normal drawn would stay the current one.
void leave_normal(const std::vector<LitVertex>& vertices, size_t last)
{
    glNormal3fv(vertices[last].normal);
}

void add_glow(std::vector<GlowVertex>& out, const Vec3& v, float grey)
{
    out.push_back({{grey, grey, grey}, {v.x, v.y, v.z}});
}

// Draws the halo's quads. Each quad ends black, so the current colour is
// left black once any was asked for, as drawing them vertex by vertex would.
void draw_glow(const std::vector<GlowVertex>& vertices, bool asked)
{
    if (!vertices.empty()) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(3, GL_FLOAT, sizeof(GlowVertex), vertices[0].color);
        glVertexPointer(3, GL_FLOAT, sizeof(GlowVertex), vertices[0].position);
        glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(vertices.size()));
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    if (asked) glColor3f(0.0f, 0.0f, 0.0f);
}

// Strength of a halo: at most `top`, and nothing at all below `floor`.
float glow_strength(float g, float top, float floor)
{
    if (g > top) g = top;
    if (!(g >= floor)) g = 0.0f;
    return g;
}

// The halo of the edge p-q: black at the edge, `grey` at s = 1 + 0.2 g
// times its distance from the model's origin, black again at t = 1 + g.
// At g = 0 both quads are the edge itself: no area, no pixel, not sent.
void glow_edge(std::vector<GlowVertex>& out, const Vec3& p, const Vec3& q, float g, float grey)
{
    if (g == 0.0f) return;
    const float s = 1.0f + 0.2f * g;
    const float t = 1.0f + g;
    add_glow(out, q, 0.0f);
    add_glow(out, p, 0.0f);
    add_glow(out, p * s, grey);
    add_glow(out, q * s, grey);

    add_glow(out, p * s, grey);
    add_glow(out, q * s, grey);
    add_glow(out, q * t, 0.0f);
    add_glow(out, p * t, 0.0f);
}

// How much of an orb is filled: `fraction` of its target, `exact` facet
// vertices' worth of it, and `fill`, the vertex index where the filled
// facets end (a multiple of 3).
struct OrbFill {
    float fraction;
    float exact;
    size_t fill;
};

OrbFill orb_fill(float charge, float target, size_t n)
{
    OrbFill f;
    // An empty orb with target 0 (the editor allows it) counts as full from
    // its first update on, so it is drawn full rather than from the
    // undefined 0/0. A charge over a target of 0 is an infinite ratio and
    // is drawn like any charge far above its target.
    f.fraction = (target == 0.0f && charge == 0.0f) ? 1.0f : charge / target;
    // Past n + 3 every facet is filled and neither flash facet exists, so
    // larger fills look the same; the cap keeps the conversion defined when
    // the editor has just lowered the target far below the charge.
    f.exact = static_cast<float>(n) * f.fraction;
    if (!(f.exact > 0.0f)) f.exact = 0.0f;
    if (f.exact > static_cast<float>(n + 3)) f.exact = static_cast<float>(n + 3);
    f.fill = static_cast<size_t>(f.exact);
    if (f.fill % 3 != 0) f.fill += 3 - f.fill % 3;
    return f;
}

// One facet of the fill line: each edge a quad from grey `o` at the edge to
// black at 1 + o times its distance from the origin. At o = 0 the quads are
// the edges themselves and are not sent.
void flash_facet(std::vector<GlowVertex>& out, const Vec3* v, float o)
{
    if (o == 0.0f) return;
    for (int e = 0; e < 3; ++e) {
        const Vec3& a = v[e];
        const Vec3& b = v[(e + 1) % 3];
        add_glow(out, a, o);
        add_glow(out, b, o);
        add_glow(out, b * (1.0f + o), 0.0f);
        add_glow(out, a * (1.0f + o), 0.0f);
    }
}

} // namespace

void Crystal::draw() const
{
    begin_element(position, angle, 0.0f);
    set_lit_material(color, intensity);

    std::vector<LitVertex>& lit = lit_vertices();
    lit.clear();
    add_facets(lit, facets, normals, 0, facets.size(), "i/3 < normals.size()");
    // Far side first, then the near side over it.
    for (GLenum cull : {GL_FRONT, GL_BACK}) {
        glCullFace(cull);
        draw_lit(lit, 0, lit.size());
    }
    if (!lit.empty()) leave_normal(lit, lit.size() - 1);

    // The halo shows only while the crystal hears a good part of its tuning.
    const float g = glow_strength(response * 0.5f, 1.0f, 0.1f);
    const float grey = 0.02f * g;
    begin_glow();
    std::vector<GlowVertex>& glow = glow_vertices();
    glow.clear();
    bool edges = false;
    for (size_t i = 0; 3 * i < facets.size(); ++i) {
        ASSERT(i < normals.size());
        if (3 * i + 1 >= facets.size()) break;
        edges = true;
        glow_edge(glow, facets[3 * i], facets[3 * i + 1], g, grey);
    }
    draw_glow(glow, edges);
    end_element("Crystal Draw");
}

void Rod::draw() const
{
    begin_element(position, angle, rotation);

    // The tips are always lit; the middle shows how far the gate is open.
    auto brightness = [&](size_t s) { return (s == 0 || s + 1 == facets.size()) ? 1.0f : open; };

    ASSERT(facets.size() == normals.size());
    // Segment s's vertices are [starts[s], starts[s + 1]) of one array.
    std::vector<LitVertex>& lit = lit_vertices();
    lit.clear();
    static std::vector<size_t> starts;
    starts.assign(1, 0);
    for (size_t s = 0; s < facets.size(); ++s) {
        add_facets(lit, facets[s], normals[s], 0, facets[s].size(), "f/3 < normals[s].size()");
        starts.push_back(lit.size());
    }
    // A material is set only when it changes: after each set the renderer
    // works out its lighting again before the next draw.
    float material = std::nanf("");
    for (GLenum cull : {GL_FRONT, GL_BACK}) {
        glCullFace(cull);
        for (size_t s = 0; s < facets.size(); ++s) {
            if (!(brightness(s) == material)) {
                material = brightness(s);
                set_lit_material(color, material);
            }
            draw_lit(lit, starts[s], starts[s + 1] - starts[s]);
        }
    }
    if (!lit.empty()) leave_normal(lit, lit.size() - 1);

    begin_glow();
    std::vector<GlowVertex>& glow = glow_vertices();
    glow.clear();
    bool edges = false;
    for (size_t s = 0; s < facets.size(); ++s) {
        const float g = glow_strength(brightness(s), 1.0f, 0.1f);
        const float grey = 0.04f * g;
        for (size_t i = 0; 3 * i + 2 < facets[s].size(); ++i) {
            edges = true;
            glow_edge(glow, facets[s][3 * i], facets[s][3 * i + 1], g, grey);
        }
    }
    draw_glow(glow, edges);
    end_element("Rod Draw");
}

void Orb::draw() const
{
    const size_t n = facets.size();
    const OrbFill f = orb_fill(charge, target, n);

    begin_element(position, angle, 0.0f);

    // Every facet in order: the filled ones, then from `filled` on the rest.
    std::vector<LitVertex>& lit = lit_vertices();
    lit.clear();
    add_facets(lit, facets, normals, 0, f.fill, "facet/3 < normals.size()");
    const size_t filled = lit.size();
    add_facets(lit, facets, normals, f.fill, n, "facet/3 < normals.size()");

    // The empty part: an opaque grey shell, near side only.
    set_lit_material(color, 0.0f);
    glCullFace(GL_BACK);
    draw_lit(lit, filled, lit.size() - filled);

    // The filled part, from the bottom pole up: translucent colour.
    set_material(base_color(color), 1.0f, 128.0f);
    for (GLenum cull : {GL_FRONT, GL_BACK}) {
        glCullFace(cull);
        draw_lit(lit, 0, filled);
    }
    if (filled > 0) {
        leave_normal(lit, filled - 1);
    } else if (!lit.empty()) {
        leave_normal(lit, lit.size() - 1);
    }

    // Faint halo until the orb is nearly full, then brightening to 1.
    float g = 10.0f * f.fraction - 9.0f;
    if (g > 2.0f) g = 2.0f;
    if (!(g >= 0.2f)) g = 0.2f;
    const float grey = 0.1f * g;
    begin_glow();
    std::vector<GlowVertex>& glow = glow_vertices();
    glow.clear();
    bool edges = false;
    for (size_t i = 0; 3 * i < f.fill && 3 * i + 2 < n; ++i) {
        edges = true;
        glow_edge(glow, facets[3 * i], facets[3 * i + 1], g, grey);
    }

    // The fill line flashes while energy flows in: the last filled facet
    // fades out as the first unfilled one brightens.
    const float p = (f.exact - static_cast<float>(f.fill) + 2.0f) / 3.0f;
    const size_t flash_facets[2] = {f.fill >= 3 ? f.fill - 3 : n, f.fill};
    for (int which = 0; which < 2; ++which) {
        const size_t start = flash_facets[which];
        if (start + 2 >= n) continue;
        float o = 2.0f * flow * (which == 0 ? 1.0f - p : p);
        if (!(o >= 0.0f)) o = 0.0f;
        if (o > 1.0f) o = 1.0f;
        edges = true;
        flash_facet(glow, &facets[start], o);
    }
    draw_glow(glow, edges);
    end_element("Orb Draw");
}
