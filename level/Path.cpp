// SPDX-License-Identifier: GPL-3.0-or-later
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

// Resting places of n particles every length / n along the polyline, the
// first one spacing after the first node and the last on the last node. The
// walk goes on along a segment by the spacing each time and over at most one
// node per particle.
std::vector<Vec2> walk_anchors(const std::vector<Vec2>& nodes, float length, size_t n)
{
    const float spacing = length / static_cast<float>(n);
    std::vector<Vec2> anchors;
    anchors.reserve(n);
    size_t s = 0;
    float seg = ::length(nodes[1] - nodes[0]);
    float t = 0.0f;
    for (size_t j = 0; j < n; ++j) {
        t += spacing;
        if (t > seg && s + 2 < nodes.size()) {
            t -= seg;
            ++s;
            seg = ::length(nodes[s + 1] - nodes[s]);
        }
        // Coincident nodes leave a segment without direction: its anchors
        // sit on the node itself, and the walk goes on past it with the next
        // sample.
        anchors.push_back(seg > 0.0f ? nodes[s] + (nodes[s + 1] - nodes[s]) * (t / seg) : nodes[s]);
    }
    return anchors;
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
    anchors = walk_anchors(nodes, length, static_cast<size_t>(n));
    // The leash tapers to nothing over the first and last quarter.
    tapers.resize(anchors.size());
    const float last = static_cast<float>(n - 1);
    for (size_t j = 0; j < tapers.size(); ++j) {
        const float f = 4.0f * static_cast<float>(j) / last;
        tapers[j] = clamp01(f) * clamp01(4.0f - f);
    }
}

float Path::output() const
{
    // A path that was never reset has carried nothing.
    return values.empty() ? 0.0f : values.front();
}

Vec2 Path::anchor(size_t j) const
{
    ASSERT(j < anchors.size());
    return anchors[j];
}

// The particles of one path, moved one at a time from the start of the
// path (j = 0) to its end, that is from the back of the queues to their
// front. Each particle pulls towards the one before it as that one has just
// moved, so a sweep is a chain from particle to particle: what lies on it
// (the pull's length, its division and the step) is kept short, and
// everything else is worked out beside it. Iterators rather than indices:
// indexing a deque divides each time.
struct Path::Sweep {
    Sweep(Path& path, float elapsed, const Vec2* turns)
        : elapsed(elapsed), n(path.values.size()), anchors(path.anchors.data()), tapers(path.tapers.data()),
          turns(turns), value(path.values.end()), vel(path.velocities.end()), pos(path.positions.end()),
          c0(std::cos(5.0f * path.phase)), s0(std::sin(5.0f * path.phase))
    {
        ASSERT(path.anchors.size() == n && path.tapers.size() == n);
    }

    bool done() const { return j == n; }

    // Inlined at each of its few calls: a call per particle, with the sweep
    // kept in memory across it, costs more than the particle.
    [[gnu::always_inline]] void step()
    {
        --value;
        --vel;
        --pos;
        const size_t o = n - 1 - j;
        const Vec2 a = anchors[j];
        const float v = *value;
        const float k = 20.0f * v + 5.0f;
        const float ke = k * elapsed;
        const float r = clamp01(v * tapers[j]);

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
        ++j;
    }

    const float elapsed;
    const size_t n;
    const Vec2* const anchors;
    const float* const tapers;
    const Vec2* const turns;   // (cos j, sin j) for j up to n at least
    std::deque<float>::iterator value;
    std::deque<Vec2>::iterator vel;
    std::deque<Vec2>::iterator pos;
    const float c0, s0;        // the wobble of the first particle
    size_t j = 0;
    Vec2 moved;                // where the particle before this one has just gone
};

void Path::update(float elapsed, float input)
{
    if (values.empty()) return;  // never reset: nothing to carry or show
    transport(elapsed, input);
    Sweep sweep(*this, elapsed, unit_turns(values.size()));
    while (!sweep.done()) sweep.step();
}

void Path::update_all(std::vector<Path>& paths, float elapsed, const std::vector<float>& inputs)
{
    ASSERT(inputs.size() == paths.size());
    size_t most = 0;
    for (size_t p = 0; p < paths.size(); ++p) {
        if (paths[p].values.empty()) continue;
        paths[p].transport(elapsed, inputs[p]);
        most = std::max(most, paths[p].values.size());
    }
    const Vec2* turns = unit_turns(most);

    // Two sweeps side by side: each waits on its own chain, and the
    // processor works on the other's meanwhile.
    size_t next = 0;
    auto take = [&]() -> Path* {
        while (next < paths.size() && paths[next].values.empty()) ++next;
        return next < paths.size() ? &paths[next++] : nullptr;
    };
    while (Path* first = take()) {
        Sweep a(*first, elapsed, turns);
        Path* second = take();
        if (second == nullptr) {
            while (!a.done()) a.step();
            break;
        }
        Sweep b(*second, elapsed, turns);
        while (!a.done() && !b.done()) {
            a.step();
            b.step();
        }
        while (!a.done()) a.step();
        while (!b.done()) b.step();
    }
}

void Path::transport(float elapsed, float input)
{
    // The queues hold n samples in and out of every slot step; with n = 2
    // the velocity smoothing below simply has nothing to smooth.
    float et = elapsed;
    while (et + carry >= slot) {
        values.back() += (slot - carry) / slot * input;
        values.pop_front();
        velocities.pop_front();
        velocities.push_back(Vec2(0.0f, 0.0f));
        // The one just appended is left as it is; the others, from the start
        // down, each take on a tenth of the one nearer the end as it was
        // before this step.
        for (auto r = velocities.end() - 2; r != velocities.begin();) {
            const auto before = r - 1;
            *r = *before * 0.1f + *r * 0.9f;
            r = before;
        }
        values.push_back(0.0f);
        et -= slot - carry;
        carry = 0.0f;
    }
    ASSERT(et > -0.001);
    carry += et;
    values.back() += et / slot * input;

    phase = std::fmod(phase + elapsed, two_pi);
}

Vec2 Path::ribbon_offset(size_t o) const
{
    const size_t n = positions.size();
    if (!(0 < o && o + 1 < n)) return Vec2(0.0f, 0.0f);
    // Not normalised: the ribbon also widens where particles spread apart.
    const Vec2 w = perpendicular(positions[o - 1] - positions[o]) + perpendicular(positions[o] - positions[o + 1]);
    return w * (0.05f * values[o] + 0.02f);
}
