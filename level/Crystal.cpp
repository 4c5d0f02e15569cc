// SPDX-License-Identifier: GPL-3.0-or-later
#include "level/Crystal.h"

#include "base/Assert.h"
#include "base/Math.h"
#include "level/FacetedMesh.h"

#include <cmath>

std::vector<float> Harmonic::heard() const
{
    std::vector<float> frequencies;
    for (unsigned k = 1; k <= 32; ++k) {
        if (multiples & (1u << (k - 1))) frequencies.push_back(static_cast<float>(k) * freq);
    }
    return frequencies;
}

float Harmonic::lowest_heard() const
{
    for (unsigned k = 1; k <= 32; ++k) {
        if (multiples & (1u << (k - 1))) return static_cast<float>(k) * freq;
    }
    return 0.0f;
}

void Crystal::add_bands(float freq, unsigned multiples, std::vector<Band>& bands)
{
    for (const float hz : Harmonic{freq, multiples}.heard()) {
        Band band;
        band.center = hz;
        band.half_width = 2.0f;
        band.height = 2.0f / band.half_width;
        bands.push_back(band);
    }
}

void Crystal::add_band(float* buffer, unsigned bin_count, float spacing, const Band& band)
{
    for (unsigned i = 0; i < bin_count; ++i) {
        float lo = (static_cast<float>(i) - 0.5f) * spacing;
        if (band.center - band.half_width > lo) lo = band.center - band.half_width;
        float hi = (static_cast<float>(i) + 0.5f) * spacing;
        if (band.center + band.half_width < hi) hi = band.center + band.half_width;
        if (lo < hi) {
            buffer[i] += (hi - lo) * band.height;
            ASSERT(buffer[i] >= 0.0f);
        }
    }
}

void Crystal::init()
{
    for (float& weight : in_filter) weight = 0.0f;
    for (float& weight : out_filter) weight = 0.0f;
    std::vector<Band> bands;
    for (const Harmonic& harmonic : harmonics) add_bands(harmonic.freq, harmonic.multiples, bands);
    for (const Band& band : bands) {
        add_band(in_filter, in_bins, in_spacing, band);
        add_band(out_filter, out_bins, out_spacing, band);
    }
    intensity = 0.0f;
    response = 0.0f;
    angle = two_pi * static_cast<float>(next_random()) / 32767.0f;

    facets.clear();
    normals.clear();
    FacetedModel model = crystal_model();
    facets = std::move(model.facets.front());
    normals = std::move(model.normals.front());
}

void Crystal::update(const float* magnitudes, float* out_spectrum, float elapsed)
{
    // The old intensity sets the spin: idle crystals turn at 0.1 rad/s.
    angle = std::fmod(angle + (intensity + 0.1f) * elapsed, two_pi);

    response = response_to(magnitudes);

    if (response > lighting_response)
        intensity += 10.0f * elapsed;
    else
        intensity -= elapsed;
    if (intensity < 0.0f) intensity = 0.0f;
    if (intensity > 1.0f) intensity = 1.0f;

    const float gain = 0.1f * intensity;
    for (unsigned i = 0; i < out_bins; ++i) out_spectrum[i] += gain * out_filter[i];
}

float Crystal::response_to(const float* magnitudes) const
{
    // A bin heard as nothing adds +0, which leaves the sum as it is: most
    // bins lie outside the crystal's bands, so the bins are looked at four
    // at a time and a group is added, in order, only when it heard
    // something. (Squares are never negative: four of them add up to 0 only
    // when each is 0; a NaN is added.)
    float sum = 0.0f;
    unsigned i = 0;
    for (; i + 4 <= in_bins; i += 4) {
        const float h0 = in_filter[i] * magnitudes[i], h1 = in_filter[i + 1] * magnitudes[i + 1];
        const float h2 = in_filter[i + 2] * magnitudes[i + 2], h3 = in_filter[i + 3] * magnitudes[i + 3];
        const float q0 = h0 * h0, q1 = h1 * h1, q2 = h2 * h2, q3 = h3 * h3;
        if ((q0 + q1) + (q2 + q3) != 0.0f) {
            sum += q0;
            sum += q1;
            sum += q2;
            sum += q3;
        }
    }
    for (; i < in_bins; ++i) {
        const float heard = in_filter[i] * magnitudes[i];
        sum += heard * heard;
    }
    return std::sqrt(sum / static_cast<float>(in_bins));
}
