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


// The sweep's per-particle arrays, indexed by j (from the path's start),
// kept between updates so that no update allocates.
struct Sweep {
    std::vector<float> ax, ay;      // anchor
    std::vector<float> px, py;      // place before this update
    std::vector<float> wx, wy;      // velocity before the chain's pull
    std::vector<float> bx, by;      // place before the chain's pull
    std::vector<float> pull, step;  // the chain's pull on the velocity, and on the place
    std::vector<float> leash;
};

Sweep& sweep_arrays(size_t n)
{
    static thread_local Sweep sweep;
    if (sweep.ax.size() < n) {
        for (std::vector<float>* a : {&sweep.ax, &sweep.ay, &sweep.px, &sweep.py, &sweep.wx, &sweep.wy, &sweep.bx,
                                      &sweep.by, &sweep.pull, &sweep.step, &sweep.leash})
            a->resize(n);
    }
    return sweep;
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
        values.erase(values.begin());
        velocities.erase(velocities.begin());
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
    sweep(elapsed);
}

void Path::sweep(float elapsed)
{
    // Particles, from the start of the path (j = 0) to its end, that is from
    // the back of the queues to their front. Each particle pulls towards the
    // one before it as that one has just moved, so the sweep is a chain from
    // particle to particle that no reordering can shorten: the pull's length,
    // its division and the step. Everything else (anchor, wobble, spring, the
    // pull towards the next particle where it still stands, the leash) does
    // not wait on the chain, so a first pass works it out for every particle
    // into flat arrays, and the second pass runs the chain alone.
    ASSERT(nodes.size() >= 2);
    const size_t n = values.size();
    const float spacing = length / static_cast<float>(n);
    const float last = static_cast<float>(n - 1);
    const float c0 = std::cos(5.0f * phase), s0 = std::sin(5.0f * phase);
    const Vec2* turns = unit_turns(n);

    Sweep& w = sweep_arrays(n);
    size_t s = 0;
    float seg = ::length(nodes[1] - nodes[0]);
    float t = 0.0f;
    for (size_t j = 0; j < n; ++j) {
        const Vec2 a = walk(s, seg, t, spacing);
        w.ax[j] = a.x;
        w.ay[j] = a.y;
    }

    // Pass one: nothing here depends on another particle's new place, and
    // the loop runs over plain arrays, so GCC can vectorise it.
    for (size_t j = 0; j < n; ++j) {
        const size_t o = n - 1 - j;
        const float v = values[o];
        const float ke = (20.0f * v + 5.0f) * elapsed;
        // The leash tapers to nothing over the first and last quarter.
        const float f = 4.0f * static_cast<float>(j) / last;
        w.leash[j] = clamp01(v * clamp01(f) * clamp01(4.0f - f));
        const float px = positions[o].x, py = positions[o].y;
        // The wobble turned by j radians more than the first particle's.
        const float tx = turns[j].x, ty = turns[j].y;
        float wx = velocities[o].x + (c0 * tx - s0 * ty) * 0.2f + (w.ax[j] - px) * ke;
        float wy = velocities[o].y + (s0 * tx + c0 * ty) * 0.2f + (w.ay[j] - py) * ke;
        if (o > 0) {
            // Towards the next particle, which has not moved yet.
            const float dx = positions[o - 1].x - px, dy = positions[o - 1].y - py;
            const float l2 = dx * dx + dy * dy;
            const float strength = 0.5f * ke;
            const float scale = strength / std::sqrt(l2 > 0.0f ? l2 : 1.0f);
            wx += l2 > 0.0f ? dx * scale : strength;
            wy += l2 > 0.0f ? dy * scale : 0.0f;
        }
        w.wx[j] = wx;
        w.wy[j] = wy;
        w.px[j] = px;
        w.py[j] = py;
        // Where the particle lands without the chain's pull.
        w.bx[j] = px + wx * elapsed;
        w.by[j] = py + wy * elapsed;
        w.pull[j] = 0.1f * ke;
        w.step[j] = 0.1f * ke * elapsed;
    }

    // Pass two: the chain. The first particle has none before it.
    Vec2 moved;
    for (size_t j = 0; j < n; ++j) {
        const size_t o = n - 1 - j;
        float vx = w.wx[j], vy = w.wy[j];
        float qx = w.bx[j], qy = w.by[j];
        if (j > 0) {
            const float dx = moved.x - w.px[j], dy = moved.y - w.py[j];
            const float l2 = dx * dx + dy * dy;
            if (l2 > 0.0f) {
                const float len = std::sqrt(l2);
                const float move = w.step[j] / len;
                qx += dx * move;
                qy += dy * move;
                const float pull = w.pull[j] / len;
                vx += dx * pull;
                vy += dy * pull;
            } else {
                // A particle on top of the one before has no direction to it.
                qx += w.step[j];
                vx += w.pull[j];
            }
        }
        velocities[o] = Vec2(vx, vy);
        const float ox = qx - w.ax[j], oy = qy - w.ay[j];
        const float d2 = ox * ox + oy * oy;
        const float r = w.leash[j];
        if (r * r < d2) {
            const float cut = r / std::sqrt(d2);
            qx = w.ax[j] + ox * cut;
            qy = w.ay[j] + oy * cut;
        }
        moved = Vec2(qx, qy);
        positions[o] = moved;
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
