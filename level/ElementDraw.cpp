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
// The caller draws it as quads between glBegin(GL_QUADS) and glEnd().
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

void vertex(const Vec3& v)
{
    glVertex3f(v.x, v.y, v.z);
}

void triangle(const Vec3& normal, const Vec3& a, const Vec3& b, const Vec3& c)
{
    glNormal3f(normal.x, normal.y, normal.z);
    vertex(a);
    vertex(b);
    vertex(c);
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
void glow_edge(const Vec3& p, const Vec3& q, float g, float grey)
{
    const float s = 1.0f + 0.2f * g;
    const float t = 1.0f + g;
    glColor3f(0.0f, 0.0f, 0.0f);
    vertex(q);
    vertex(p);
    glColor3f(grey, grey, grey);
    vertex(p * s);
    vertex(q * s);

    vertex(p * s);
    vertex(q * s);
    glColor3f(0.0f, 0.0f, 0.0f);
    vertex(q * t);
    vertex(p * t);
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

// The orb's facets whose first vertex lies in [from, to), as lit triangles.
void draw_orb_facets(const std::vector<Vec3>& facets, const std::vector<Vec3>& normals, size_t from, size_t to)
{
    glBegin(GL_TRIANGLES);
    for (size_t facet = from; facet < to && facet + 2 < facets.size(); facet += 3) {
        ASSERT(facet/3 < normals.size());
        triangle(normals[facet / 3], facets[facet], facets[facet + 1], facets[facet + 2]);
    }
    glEnd();
}

// One facet of the fill line: each edge a quad from grey `o` at the edge to
// black at 1 + o times its distance from the origin.
void flash_facet(const Vec3* v, float o)
{
    for (int e = 0; e < 3; ++e) {
        const Vec3& a = v[e];
        const Vec3& b = v[(e + 1) % 3];
        glColor3f(o, o, o);
        vertex(a);
        vertex(b);
        glColor3f(0.0f, 0.0f, 0.0f);
        vertex(b * (1.0f + o));
        vertex(a * (1.0f + o));
    }
}

} // namespace

void Crystal::draw() const
{
    begin_element(position, angle, 0.0f);
    set_lit_material(color, intensity);

    // Far side first, then the near side over it.
    for (GLenum cull : {GL_FRONT, GL_BACK}) {
        glCullFace(cull);
        glBegin(GL_TRIANGLES);
        for (size_t i = 0; i + 2 < facets.size(); i += 3) {
            ASSERT(i/3 < normals.size());
            triangle(normals[i / 3], facets[i], facets[i + 1], facets[i + 2]);
        }
        glEnd();
    }

    // The halo shows only while the crystal hears a good part of its tuning.
    const float g = glow_strength(response * 0.5f, 1.0f, 0.1f);
    const float grey = 0.02f * g;
    begin_glow();
    // Without a halo every quad of it has no area and lights no pixel:
    // sending them would only cost the renderer its time. The model is
    // checked all the same, and the colour left as the quads leave it.
    const bool halo = g > 0.0f;
    bool edges = false;
    if (halo) glBegin(GL_QUADS);
    for (size_t i = 0; 3 * i < facets.size(); ++i) {
        ASSERT(i < normals.size());
        if (3 * i + 1 >= facets.size()) break;
        edges = true;
        if (halo) glow_edge(facets[3 * i], facets[3 * i + 1], g, grey);
    }
    if (halo) {
        glEnd();
    } else if (edges) {
        glColor3f(0.0f, 0.0f, 0.0f);
    }
    end_element("Crystal Draw");
}

void Rod::draw() const
{
    begin_element(position, angle, rotation);

    // The tips are always lit; the middle shows how far the gate is open.
    auto brightness = [&](size_t s) { return (s == 0 || s + 1 == facets.size()) ? 1.0f : open; };

    for (GLenum cull : {GL_FRONT, GL_BACK}) {
        glCullFace(cull);
        ASSERT(facets.size() == normals.size());
        for (size_t s = 0; s < facets.size(); ++s) {
            set_lit_material(color, brightness(s));
            glBegin(GL_TRIANGLES);
            for (size_t f = 0; f + 2 < facets[s].size(); f += 3) {
                ASSERT(f/3 < normals[s].size());
                triangle(normals[s][f / 3], facets[s][f], facets[s][f + 1], facets[s][f + 2]);
            }
            glEnd();
        }
    }

    begin_glow();
    glBegin(GL_QUADS);
    for (size_t s = 0; s < facets.size(); ++s) {
        const float g = glow_strength(brightness(s), 1.0f, 0.1f);
        const float grey = 0.04f * g;
        for (size_t i = 0; 3 * i + 2 < facets[s].size(); ++i) {
            glow_edge(facets[s][3 * i], facets[s][3 * i + 1], g, grey);
        }
    }
    glEnd();
    end_element("Rod Draw");
}

void Orb::draw() const
{
    const size_t n = facets.size();
    const OrbFill f = orb_fill(charge, target, n);

    begin_element(position, angle, 0.0f);

    // The empty part: an opaque grey shell, near side only.
    set_lit_material(color, 0.0f);
    glCullFace(GL_BACK);
    draw_orb_facets(facets, normals, f.fill, n);

    // The filled part, from the bottom pole up: translucent colour.
    set_material(base_color(color), 1.0f, 128.0f);
    for (GLenum cull : {GL_FRONT, GL_BACK}) {
        glCullFace(cull);
        draw_orb_facets(facets, normals, 0, f.fill);
    }

    // Faint halo until the orb is nearly full, then brightening to 1.
    float g = 10.0f * f.fraction - 9.0f;
    if (g > 2.0f) g = 2.0f;
    if (!(g >= 0.2f)) g = 0.2f;
    const float grey = 0.1f * g;
    begin_glow();
    glBegin(GL_QUADS);
    for (size_t i = 0; 3 * i < f.fill && 3 * i + 2 < n; ++i) {
        glow_edge(facets[3 * i], facets[3 * i + 1], g, grey);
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
        flash_facet(&facets[start], o);
    }
    glEnd();
    end_element("Orb Draw");
}
