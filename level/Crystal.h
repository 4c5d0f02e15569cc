// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Vec.h"
#include "sound/SpectrumSizes.h"

#include <cstdint>
#include <vector>

// One base frequency of a crystal's tuning with the multiples that belong to
// it: bit k-1 of `multiples` set means k * freq is heard (k = 1..32).
struct Harmonic {
    float freq = 0.0f;          // Hz
    uint32_t multiples = 0;

    // The frequencies it hears, k * freq for each multiple k, lowest first.
    std::vector<float> heard() const;
    // The lowest of them, 0 for none.
    float lowest_heard() const;
};

// A frequency band while the filters are built: weight `height` per Hz of
// overlap with [center - half_width, center + half_width].
struct Band {
    float center = 0.0f;        // Hz
    float half_width = 0.0f;    // Hz
    float height = 0.0f;        // weight per Hz
};

// The resonator: listens to the input spectrum through its own bands,
// charges its `intensity` while it hears them and rings them into the
// output spectrum.
struct Crystal {
    // Input spectrum: bins of sample_rate/2048 Hz; output spectrum: bins of 10 Hz.
    static constexpr unsigned in_bins = Sound::fft_output_size;
    static constexpr unsigned out_bins = Sound::synth_bins;
    static constexpr float in_spacing = float(Sound::sample_rate) / float(Sound::fft_input_size);
    static constexpr float out_spacing = float(Sound::sample_rate) / float(Sound::synth_size);
    // A crystal charges (lights) while its response is above this, and
    // fades below it.
    static constexpr float lighting_response = 0.5f;
    // Past this intensity a crystal counts as lit where play is summed up
    // (the replay's summary and plot, the latency tool).
    static constexpr float lit_intensity = 0.5f;

    Vec3 color;                         // drawing only
    Vec2 position;                      // level units
    std::vector<Harmonic> harmonics;    // the tuning; may be empty
    std::vector<uint32_t> outputs;      // indices into the play screen's paths
    float intensity = 0.0f;             // output level, 0..1
    float response = 0.0f;              // RMS of the filtered input at the last update
    float angle = 0.0f;                 // spin of the drawn model, radians in [0, 2pi)
    std::vector<Vec3> facets;           // three vertices per facet
    std::vector<Vec3> normals;          // one per facet
    float in_filter[in_bins] = {};      // weight of each input bin
    float out_filter[out_bins] = {};    // weight of each output bin

    // Rebuilds the filters from `harmonics`, silences the crystal, picks a
    // new spin angle and a new model.
    void init();
    // magnitudes: in_bins input magnitudes; out_spectrum: out_bins
    // accumulator that this crystal adds its ringing to.
    void update(const float* magnitudes, float* out_spectrum, float elapsed);
    // The RMS of the in_bins input magnitudes heard through in_filter: what
    // update compares with lighting_response.
    float response_to(const float* magnitudes) const;
    void draw() const;

    // Appends the bands of one harmonic, in order of rising multiple.
    static void add_bands(float freq, unsigned multiples, std::vector<Band>& bands);
    // Adds one band into a filter of bin_count bins of `spacing` Hz, each bin
    // covering half a spacing either side of its centre.
    static void add_band(float* buffer, unsigned bin_count, float spacing, const Band& band);
};
