#include "level/Path.h"

#include "base/Assert.h"
#include "base/Math.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

float clamp01(float x)
{
    return std::min(1.0f, std::max(0.0f, x));
}

// (cos j, sin j) for j = 0, 1, 2, ... radians, as many as the longest path
// so far has needed.
const Vec2* unit_turns(size_t n)
{
    static thread_local std::vector<Vec2> turns;
    while (turns.size() < n) {
        const double j = static_cast<double>(turns.size());
        turns.emplace_back(static_cast<float>(std::cos(j)), static_cast<float>(std::sin(j)));
    }
    return turns.data();
}

// unit(x) * strength, with unit(0) = (1, 0), in one division.
Vec2 pull(const Vec2& x, float strength)
{
    const float l2 = dot(x, x);
    if (l2 == 0.0f) return Vec2(strength, 0.0f);
    return x * (strength / std::sqrt(l2));
}

} // namespace

void Path::reset()
{
    ASSERT(nodes.size() >= 2);
    length = 0.0f;
    for (size_t i = 0; i + 1 < nodes.size(); ++i) length += ::length(nodes[i + 1] - nodes[i]);

    // Two samples are enough for the transport and the particles alike, so
    // short paths keep their two (see update).
    long n = std::lround(samples_per_unit * length);
    if (n < static_cast<long>(min_samples)) n = min_samples;

    values.assign(static_cast<size_t>(n), 0.0f);
    velocities.assign(static_cast<size_t>(n), Vec2(0.0f, 0.0f));
    positions.assign(static_cast<size_t>(n), Vec2(0.0f, 0.0f));
    carry = 0.0f;
    phase = 0.0f;
}

float Path::output() const
{
    // A path that was never reset has carried nothing.
    return values.empty() ? 0.0f : values.front();
}

Vec2 Path::anchor(size_t j) const
{
    // Anchors lie every length / n along the polyline, the first one spacing
    // after the first node and the last on the last node.
    const size_t n = values.size();
    const float spacing = length / static_cast<float>(n);
    size_t s = 0;
    float seg = ::length(nodes[1] - nodes[0]);
    float t = 0.0f;
    Vec2 a = nodes[0];
    for (size_t i = 0; i <= j; ++i) {
        a = walk(s, seg, t, spacing);
    }
    return a;
}

inline Vec2 Path::walk(size_t& s, float& seg, float& t, float spacing) const
{
    t += spacing;
    if (t > seg && s + 2 < nodes.size()) {
        t -= seg;
        ++s;
        seg = ::length(nodes[s + 1] - nodes[s]);
    }
    // Coincident nodes leave a segment without direction: its anchors sit on
    // the node itself, and the walk goes on past it with the next sample.
    if (seg > 0.0f) return nodes[s] + (nodes[s + 1] - nodes[s]) * (t / seg);
    return nodes[s];
}

void Path::update(float elapsed, float input)
{
    if (values.empty()) return;  // never reset: nothing to carry or show

    // Transport. The queues hold n samples in and out of every slot step;
    // with n = 2 the velocity smoothing below simply has nothing to smooth.
    float et = elapsed;
    while (et + carry >= slot) {
        values.back() += (slot - carry) / slot * input;
        values.pop_front();
        velocities.pop_front();
        velocities.push_back(Vec2(0.0f, 0.0f));
        for (long r = static_cast<long>(values.size()) - 1; r >= 1; --r)
            velocities[r] = velocities[r - 1] * 0.1f + velocities[r] * 0.9f;
        values.push_back(0.0f);
        et -= slot - carry;
        carry = 0.0f;
    }
    ASSERT(et > -0.001);
    carry += et;
    values.back() += et / slot * input;

    phase = std::fmod(phase + elapsed, two_pi);

    // Particles, from the start of the path (j = 0) to its end, that is from
    // the back of the queues to their front. Each particle pulls towards the
    // one before it as that one has just moved, so the sweep is a chain from
    // particle to particle: what lies on it (the pull's length, its division
    // and the step) is kept short, and everything else is worked out beside
    // it. Iterators rather than indices: indexing a deque divides each time.
    ASSERT(nodes.size() >= 2);
    const size_t n = values.size();
    const float spacing = length / static_cast<float>(n);
    const float last = static_cast<float>(n - 1);
    size_t s = 0;
    float seg = ::length(nodes[1] - nodes[0]);
    float t = 0.0f;
    auto value = values.end();
    auto vel = velocities.end();
    auto pos = positions.end();
    Vec2 moved;  // where the particle before this one has just gone
    const float c0 = std::cos(5.0f * phase), s0 = std::sin(5.0f * phase);
    const Vec2* turns = unit_turns(n);
    for (size_t j = 0; j < n; ++j) {
        --value;
        --vel;
        --pos;
        const size_t o = n - 1 - j;
        const Vec2 a = walk(s, seg, t, spacing);
        const float v = *value;
        const float k = 20.0f * v + 5.0f;
        const float ke = k * elapsed;
        // The leash tapers to nothing over the first and last quarter.
        const float f = 4.0f * static_cast<float>(j) / last;
        const float r = clamp01(v * clamp01(f) * clamp01(4.0f - f));

        const Vec2 p = *pos;
        // The wobble turned by j radians more than the first particle's.
        const Vec2 turn = turns[j];
        const Vec2 wobble(c0 * turn.x - s0 * turn.y, s0 * turn.x + c0 * turn.y);
        Vec2 w = *vel + wobble * 0.2f;
        w += (a - p) * ke;
        if (o > 0) w += pull(*(pos - 1) - p, 0.5f * ke);
        if (o + 1 < n) w += pull(moved - p, 0.1f * ke);
        *vel = w;
        Vec2 q = p + w * elapsed;

        const Vec2 off = q - a;
        const float d2 = dot(off, off);
        if (r * r < d2) q = a + off * (r / std::sqrt(d2));
        *pos = q;
        moved = q;
    }
}

Vec2 Path::ribbon_offset(size_t o) const
{
    const size_t n = positions.size();
    if (!(0 < o && o + 1 < n)) return Vec2(0.0f, 0.0f);
    // Not normalised: the ribbon also widens where particles spread apart.
    const Vec2 w = perpendicular(positions[o - 1] - positions[o]) + perpendicular(positions[o] - positions[o + 1]);
    return w * (0.05f * values[o] + 0.02f);
}
