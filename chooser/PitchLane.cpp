// SPDX-License-Identifier: GPL-3.0-or-later
#include "chooser/PitchLane.h"

#include "chooser/NotePlayer.h"
#include "graphics/CachedFont.h"
#include "level/LevelMode.h"
#include "level/Notes.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

float semitones(float hz)
{
    return 12.0f * std::log2(hz / 440.0f);
}

float hz_of(float semitone)
{
    return 440.0f * std::pow(2.0f, semitone / 12.0f);
}

} // namespace

std::vector<float> heard_frequencies(const Crystal& crystal)
{
    std::vector<float> heard;
    for (const Harmonic& harmonic : crystal.harmonics)
        for (float hz : harmonic.heard()) heard.push_back(hz);
    return heard;
}

// Both searches use a one-crystal list at gain 1, so `limit` is `over_db` above what lights the
// crystal at `hz`; for over_db 6 that is best times 10^0.3, about 1.995.
std::pair<float, float> lighting_band(const Crystal& crystal, float hz, float over_db)
{
    const std::vector<Crystal> one{crystal};
    const float best = lighting_amplitude(one, hz, 1.0f);
    const float limit = best * std::pow(10.0f, over_db / 20.0f);
    // Outwards from the note, by halves, to where the tone needs more than
    // the limit; a crystal's band is at most a few input bins wide.
    const auto edge = [&](float direction) {
        // If the tone still lights the crystal within the limit 3 semitones out, the band stops
        // there. Otherwise ten halvings narrow the edge to 3/1024 semitone and return the inner
        // end, so the reported edge is never past the limit.
        float inside = 0.0f, outside = 3.0f;  // semitones
        if (lighting_amplitude(one, hz * std::pow(2.0f, direction * outside / 12.0f), 1.0f) <= limit)
            return outside;
        for (int i = 0; i < 10; ++i) {
            const float mid = 0.5f * (inside + outside);
            if (lighting_amplitude(one, hz * std::pow(2.0f, direction * mid / 12.0f), 1.0f) <= limit)
                inside = mid;
            else
                outside = mid;
        }
        return inside;
    };
    // edge(-1) returns a positive distance below the note, hence the minus sign for the low end.
    return {hz * std::pow(2.0f, -edge(-1.0f) / 12.0f), hz * std::pow(2.0f, edge(1.0f) / 12.0f)};
}

void PitchLane::set_level(const std::vector<Crystal>& crystals, const std::vector<Stretch>& solution)
{
    std::vector<float> sung;
    for (const Stretch& stretch : solution)
        sung.insert(sung.end(), stretch.notes.begin(), stretch.notes.end());
    // A solution with no notes falls back to each crystal's lowest heard frequency; crystals that
    // hear nothing add nothing.
    if (sung.empty())
        for (const Crystal& crystal : crystals) {
            const std::vector<float> heard = heard_frequencies(crystal);
            if (!heard.empty())
                sung.push_back(*std::min_element(heard.begin(), heard.end()));
        }
    // With neither notes nor heard frequencies, 440 Hz alone fixes the span, so low_hz is always
    // below high_hz.
    if (sung.empty())
        sung.push_back(440.0f);
    const auto [lowest, highest] = std::minmax_element(sung.begin(), sung.end());
    // The ends are rounded outwards to whole semitones, then widened by the margin. For a lowest
    // note of 440 Hz (semitone 0) the low end is semitone -12, 220 Hz. For a highest of 660 Hz
    // (7.02, ceil 8) the high end is semitone 20, about 1397 Hz.
    low_hz = hz_of(std::floor(semitones(*lowest)) - margin_semitones);
    high_hz = hz_of(std::ceil(semitones(*highest)) + margin_semitones);

    bands.clear();
    for (std::size_t c = 0; c < crystals.size(); ++c) {
        // Each band colour keeps 60% of the crystal's colour and is lifted towards grey, so dark
        // crystals still show on the black lane.
        const Vec3 color = crystals[c].color * 0.6f + Vec3(0.4f, 0.4f, 0.4f);
        for (float hz : heard_frequencies(crystals[c])) {
            // Frequencies below 20 Hz or above 5000 Hz get no band.
            if (hz < 20.0f || hz > 5000.0f)
                continue;
            const auto [low, high] = lighting_band(crystals[c], hz, band_db);
            bands.push_back(Band{c, low, high, color});
        }
    }
    // The clock `now` keeps running; only the trail is emptied.
    trail.clear();
}

void PitchLane::hear(float hz)
{
    // Zero, negative, NaN or infinite estimates are kept as 0, an entry with no voice, so the
    // trail shows the gap.
    trail.push_back(Heard{now, hz > 0.0f && std::isfinite(hz) ? hz : 0.0f});
}

void PitchLane::update(float elapsed)
{
    now += elapsed;
    // The trail is oldest first, so everything before the first entry within trail_seconds is
    // dropped. An entry exactly trail_seconds old stays.
    const auto old = std::find_if(trail.begin(), trail.end(),
                                  [&](const Heard& heard) { return heard.time >= now - trail_seconds; });
    trail.erase(trail.begin(), old);
}

std::string PitchLane::readout() const
{
    if (trail.empty() || trail.back().hz <= 0.0f)
        return std::string();
    const NoteName note = nearest_note(trail.back().hz);
    char text[32];
    // %+d always prints the sign: -19.6 cents rounds to -20 and gives "G4 -20c".
    std::snprintf(text, sizeof text, "%s %+dc", note.name.c_str(), int(std::lround(note.cents)));
    return text;
}

float PitchLane::y_of(float hz) const
{
    // Linear in semitones: 0 at low_hz, 1 at high_hz, outside 0..1 for pitches off the scale.
    // set_level keeps the ends at least two margins apart, so the divisor is not zero.
    const float share = (semitones(hz) - semitones(low_hz)) / (semitones(high_hz) - semitones(low_hz));
    return bottom + share * (top - bottom);
}

bool PitchLane::may_light(std::size_t crystal, float hz) const
{
    // Only bands of the given crystal index count, checked at multiples 1 to 8 of `hz`. For
    // example, 110 Hz reaches a band around 440 Hz at m = 4.
    for (const Band& band : bands)
        if (band.crystal == crystal)
            for (int m = 1; m <= 8; ++m)
                if (hz * float(m) >= band.low_hz && hz * float(m) <= band.high_hz)
                    return true;
    return false;
}

// In window units, as LevelRun::draw leaves them; sets the GL state it
// needs and leaves blending on, textures off.
void PitchLane::draw(const Graphics::CachedFont& font) const
{
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0.0f, 0.0f, 0.0f, 0.55f);
    glRectf(left - 0.02f, bottom - 0.1f, right + 0.02f, top + 0.02f);

    // The crystals' bands under the scale.
    for (const Band& band : bands) {
        // Bands are clipped to the lane; a band wholly above or below it is skipped.
        const float low = std::max(bottom, y_of(band.low_hz)), high = std::min(top, y_of(band.high_hz));
        if (low >= high)
            continue;
        glColor4f(band.color.x, band.color.y, band.color.z, 0.45f);
        glRectf(left, low, right, high);
    }
    // A tick a semitone, a line and a name at each C.
    const int first = int(std::ceil(semitones(low_hz) - 1e-3f)), last = int(std::floor(semitones(high_hz) + 1e-3f));
    for (int s = first; s <= last; ++s) {
        const float y = y_of(hz_of(float(s)));
        // `s` counts from A4, and C4 is 9 below it. The double modulo keeps negative `s` in 0..11:
        // s = -9 and s = 3 are both C.
        const bool c_note = ((s + 9) % 12 + 12) % 12 == 0;
        glColor4f(0.7f, 0.7f, 0.7f, c_note ? 0.7f : 0.3f);
        glBegin(GL_LINES);
        glVertex2f(left, y);
        glVertex2f(c_note ? right : left + 0.04f, y);
        glEnd();
        if (c_note) {
            // Textures are on only for the font, then off again for the lines that follow.
            glEnable(GL_TEXTURE_2D);
            glColor4f(0.75f, 0.75f, 0.75f, 0.9f);
            font.draw_text(nearest_note(hz_of(float(s))).name, Vec2(left + 0.005f, y + 0.005f), 0.035f);
            glDisable(GL_TEXTURE_2D);
        }
    }

    // The trail: time runs from the left edge (trail_seconds ago) to the
    // dot at the right; no voice breaks it.
    const auto x_of = [&](float time) { return right - 0.03f - (now - time) / trail_seconds * (right - left - 0.05f); };
    glColor4f(1.0f, 1.0f, 1.0f, 0.8f);
    glLineWidth(2.0f);
    // Each run of voiced, on-scale entries is its own line strip; an unvoiced or off-lane entry
    // ends the strip.
    bool drawing = false;
    for (const Heard& heard : trail) {
        const float y = heard.hz > 0.0f ? y_of(heard.hz) : 0.0f;
        const bool on = heard.hz > 0.0f && y >= bottom && y <= top;
        if (on && !drawing) {
            glBegin(GL_LINE_STRIP);
            drawing = true;
        } else if (!on && drawing) {
            glEnd();
            drawing = false;
        }
        if (on)
            glVertex2f(x_of(heard.time), y);
    }
    if (drawing)
        glEnd();
    glLineWidth(1.0f);
    if (!trail.empty() && trail.back().hz > 0.0f) {
        // The dot is clamped to the lane, so a pitch off the scale still shows at its top or
        // bottom.
        const float y = std::clamp(y_of(trail.back().hz), bottom, top);
        glPointSize(9.0f);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glBegin(GL_POINTS);
        glVertex2f(right - 0.03f, y);
        glEnd();
        glPointSize(1.0f);
    }
    const std::string text = readout();
    if (!text.empty()) {
        glEnable(GL_TEXTURE_2D);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        font.draw_text(text, Vec2(left, bottom - 0.08f), 0.06f);
    }
    // Ends with textures off and blending on, as promised to the caller.
    glDisable(GL_TEXTURE_2D);
}
