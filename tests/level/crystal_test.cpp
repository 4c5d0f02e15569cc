// SPDX-License-Identifier: GPL-3.0-or-later
// Crystal: band filters, charging, spin and ringing.
#include "base/Math.h"
#include "level/Crystal.h"

#include "level/FacetedMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {


// Crystals carry two spectra worth of filters: keep them off the stack.
std::unique_ptr<Crystal> tuned(std::vector<Harmonic> harmonics)
{
    auto crystal = std::make_unique<Crystal>();
    crystal->harmonics = std::move(harmonics);
    // The filters are built from the harmonics, so these have to be set before init runs.
    crystal->init();
    return crystal;
}

// Compares exactly, so -0.0f also counts as zero. A count of 0 gives true.
bool all_zero(const float* values, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        if (values[i] != 0.0f) return false;
    return true;
}

} // namespace

TEST(Crystal, BandOf440HzSplitsOverTwoInputBinsAndFillsOneOutputBin)
{
    Band band;
    band.center = 440.0f;
    band.half_width = 2.0f;
    band.height = 1.0f;
    std::vector<float> in(Crystal::in_bins, 0.0f), out(Crystal::out_bins, 0.0f);
    Crystal::add_band(in.data(), Crystal::in_bins, Crystal::in_spacing, band);
    Crystal::add_band(out.data(), Crystal::out_bins, Crystal::out_spacing, band);
    // The two input weights add up to 4, twice half_width times height, and are shared between
    // bins 20 and 21. Bin 20, centred near 430.7 Hz, is nearer 440 Hz and takes the larger part.
    EXPECT_NEAR(in[20], 3.4307f, 1e-4f);
    EXPECT_NEAR(in[21], 0.5693f, 1e-4f);
    EXPECT_FLOAT_EQ(in[20] + in[21], 4.0f);
    // Output bins are 10 Hz apart, so 440 Hz falls exactly on bin 44 and that one bin takes the
    // whole weight of 4.
    EXPECT_FLOAT_EQ(out[44], 4.0f);
    // Zeroing the expected bins lets the next two checks prove that no other bin was touched.
    in[20] = in[21] = out[44] = 0.0f;
    EXPECT_TRUE(all_zero(in.data(), Crystal::in_bins));
    EXPECT_TRUE(all_zero(out.data(), Crystal::out_bins));
}

TEST(Crystal, AddBandsTakesTheSetBitsAsMultiplesInRisingOrder)
{
    std::vector<Band> bands;
    // Bit k stands for multiple k + 1. The value 1023 sets bits 0 to 9, which gives bands at 440
    // Hz up to 4400 Hz.
    Crystal::add_bands(440.0f, 1023, bands);
    ASSERT_EQ(bands.size(), 10u);
    for (unsigned k = 1; k <= 10; ++k) {
        EXPECT_FLOAT_EQ(bands[k - 1].center, 440.0f * k);
        EXPECT_EQ(bands[k - 1].half_width, 2.0f);
        EXPECT_EQ(bands[k - 1].height, 1.0f);
    }
    bands.clear();
    Crystal::add_bands(100.0f, 0x80000005u, bands);  // multiples 1, 3 and 32
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[0].center, 100.0f);
    EXPECT_EQ(bands[1].center, 300.0f);
    EXPECT_EQ(bands[2].center, 3200.0f);
}

// What a harmonic hears is the one list the filters, the note names and the
// microphone's note check all read.
TEST(Crystal, AHarmonicHearsEachSetMultipleOfItsFrequency)
{
    const struct {
        Harmonic harmonic;
        std::vector<float> heard;
    } cases[] = {
        {{440.0f, 0}, {}},
        {{440.0f, 1}, {440.0f}},
        {{220.0f, 0b110}, {440.0f, 660.0f}},
        {{100.0f, 0x80000005u}, {100.0f, 300.0f, 3200.0f}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.harmonic.heard(), c.heard) << c.harmonic.multiples;
        // When nothing is heard, lowest_heard is expected to be 0.
        EXPECT_EQ(c.harmonic.lowest_heard(), c.heard.empty() ? 0.0f : c.heard.front()) << c.harmonic.multiples;
        std::vector<Band> bands;
        Crystal::add_bands(c.harmonic.freq, c.harmonic.multiples, bands);
        ASSERT_EQ(bands.size(), c.heard.size());
        for (std::size_t i = 0; i < bands.size(); ++i) EXPECT_EQ(bands[i].center, c.heard[i]);
    }
}

// A tuning that hears nothing: no harmonics, an empty mask, or a multiple
// beyond the last bin of both spectra.
TEST(Crystal, DeafTuningsHaveZeroFiltersAndStaySilent)
{
    const std::vector<std::vector<Harmonic>> tunings = {
        {},
        {{440.0f, 0}},
        {{1000.0f, 1u << 31}},  // 32 kHz
    };
    std::vector<float> magnitudes(Crystal::in_bins, 100.0f);
    for (const auto& tuning : tunings) {
        auto crystal = tuned(tuning);
        EXPECT_TRUE(all_zero(crystal->in_filter, Crystal::in_bins));
        EXPECT_TRUE(all_zero(crystal->out_filter, Crystal::out_bins));
        crystal->intensity = 0.5f;
        std::vector<float> out(Crystal::out_bins, 0.25f);
        crystal->update(magnitudes.data(), out.data(), 0.3f);
        EXPECT_EQ(crystal->response, 0.0f);
        // With zero filters the response is 0 and the intensity only falls, by 1 per second: 0.5 -
        // 0.3 = 0.2. The output bins keep their 0.25.
        EXPECT_FLOAT_EQ(crystal->intensity, 0.2f);
        for (float value : out) ASSERT_EQ(value, 0.25f);
        crystal->update(magnitudes.data(), out.data(), 0.3f);
        // A second 0.3 s fall would go below zero, so the intensity is clamped to 0.
        EXPECT_EQ(crystal->intensity, 0.0f);
    }
}

TEST(Crystal, TwoEqualHarmonicsGiveTwiceTheFilters)
{
    auto once = tuned({{310.0f, 1023}});
    auto twice = tuned({{310.0f, 1023}, {310.0f, 1023}});
    for (unsigned i = 0; i < Crystal::in_bins; ++i) ASSERT_EQ(twice->in_filter[i], 2.0f * once->in_filter[i]) << i;
    for (unsigned i = 0; i < Crystal::out_bins; ++i) ASSERT_EQ(twice->out_filter[i], 2.0f * once->out_filter[i]) << i;
}

TEST(Crystal, InitTwiceKeepsTheFiltersAndDrawsANewAngleThenANewModel)
{
    auto crystal = tuned({{440.0f, 1023}, {220.0f, 1}});
    std::vector<float> in(crystal->in_filter, crystal->in_filter + Crystal::in_bins);
    std::vector<float> out(crystal->out_filter, crystal->out_filter + Crystal::out_bins);
    std::vector<Vec3> old_facets = crystal->facets;
    crystal->intensity = 1.0f;
    crystal->response = 3.0f;

    // Replay the generator: the angle is the first draw, the model the rest.
    std::srand(1234);
    int r = next_random();
    FacetedModel expected = crystal_model();
    std::srand(1234);
    crystal->init();

    EXPECT_EQ(std::vector<float>(crystal->in_filter, crystal->in_filter + Crystal::in_bins), in);
    EXPECT_EQ(std::vector<float>(crystal->out_filter, crystal->out_filter + Crystal::out_bins), out);
    // Init sets the charge and the response back to zero but leaves the filters as they were.
    EXPECT_EQ(crystal->intensity, 0.0f);
    EXPECT_EQ(crystal->response, 0.0f);
    // The angle is the first random draw scaled onto a full turn by 32767.
    EXPECT_FLOAT_EQ(crystal->angle, two_pi * r / 32767.0f);
    EXPECT_EQ(crystal->facets, expected.facets[0]);
    EXPECT_EQ(crystal->normals, expected.normals[0]);
    EXPECT_NE(crystal->facets, old_facets);
    // The model holds three facet entries for each normal.
    EXPECT_EQ(crystal->facets.size(), 3 * crystal->normals.size());
}

// Response against the 0.5 threshold, charge rates and the clamps. Filters
// of 1 everywhere make the response equal the magnitude: 0.5 exactly is
// silence.
TEST(Crystal, ChargesOnlyAboveHalfAndClampsToZeroAndOne)
{
    struct Case {
        float magnitude, intensity, elapsed, response, expected;
    };
    // Traced rates: at exactly 0.5 the intensity falls by 1 per second (0.5 to 0.4 in 0.1 s).
    // Above 0.5 it rises by 10 per second (0.5 to 0.6 in 0.01 s). The results 0.95 + 0.1 and 2.0 ×
    // 0.1 are clamped to 1, and 0.05 - 0.1 is clamped to 0.
    const Case cases[] = {
        {0.5f, 0.5f, 0.1f, 0.5f, 0.4f},
        {0.51f, 0.5f, 0.01f, 0.51f, 0.6f},
        {0.6f, 0.95f, 0.01f, 0.6f, 1.0f},
        {0.0f, 0.05f, 0.1f, 0.0f, 0.0f},
        {2.0f, 0.0f, 0.1f, 2.0f, 1.0f},
    };
    auto crystal = tuned({});
    for (float& weight : crystal->in_filter) weight = 1.0f;
    std::vector<float> out(Crystal::out_bins, 0.0f);
    for (const Case& c : cases) {
        std::vector<float> magnitudes(Crystal::in_bins, c.magnitude);
        crystal->intensity = c.intensity;
        crystal->update(magnitudes.data(), out.data(), c.elapsed);
        EXPECT_NEAR(crystal->response, c.response, 1e-5f) << c.magnitude;
        EXPECT_FLOAT_EQ(crystal->intensity, c.expected) << c.magnitude << " from " << c.intensity;
    }
}

TEST(Crystal, SpinUsesTheOldIntensityAndWraps)
{
    auto crystal = tuned({});
    std::vector<float> magnitudes(Crystal::in_bins, 0.0f), out(Crystal::out_bins, 0.0f);
    crystal->angle = 6.28f;
    crystal->intensity = 1.0f;
    crystal->update(magnitudes.data(), out.data(), 0.01f);
    // At intensity 1 the crystal spins at 1.1 rad/s, so 6.28 + 0.011 passes two_pi and wraps to
    // about 0.0078. The update uses the intensity from before this update, not the value after the
    // fall.
    EXPECT_NEAR(crystal->angle, 6.28f + 0.011f - two_pi, 1e-5f);
    EXPECT_NEAR(crystal->angle, 0.0078f, 1e-4f);
    crystal->angle = 1.0f;
    crystal->intensity = 0.0f;
    crystal->update(magnitudes.data(), out.data(), 0.5f);
    // At intensity 0 the spin is 0.1 rad/s: 1.0 + 0.5 × 0.1 = 1.05.
    EXPECT_FLOAT_EQ(crystal->angle, 1.05f);
}

TEST(Crystal, HearingItsNoteItRingsItsBandsIntoTheOutput)
{
    auto crystal = tuned({{440.0f, 1023}});
    std::vector<float> magnitudes(Crystal::in_bins, 0.0f);
    magnitudes[20] = 10.0f;  // 430.7 Hz, within the 440 Hz band
    std::vector<float> out(Crystal::out_bins, 1.0f);
    crystal->update(magnitudes.data(), out.data(), 0.05f);
    EXPECT_NEAR(crystal->response, crystal->in_filter[20] * 10.0f / std::sqrt(1025.0f), 1e-5f);
    EXPECT_GT(crystal->response, 0.5f);
    // The intensity starts at 0 after init and rises by 10 per second for 0.05 s, which gives 0.5.
    EXPECT_FLOAT_EQ(crystal->intensity, 0.5f);
    for (unsigned i = 0; i < Crystal::out_bins; ++i)
        ASSERT_FLOAT_EQ(out[i], 1.0f + 0.05f * crystal->out_filter[i]) << i;
    // Ringing adds elapsed times the output filter: 1 + 0.05 × 4 = 1.2 at the first multiple. Bin
    // 45 lies outside every band and keeps its 1.
    EXPECT_FLOAT_EQ(out[44], 1.2f);
    EXPECT_FLOAT_EQ(out[440], 1.2f);   // the tenth multiple, 4400 Hz
    EXPECT_FLOAT_EQ(out[45], 1.0f);
}

TEST(CrystalDeathTest, FilterWeightsMustStayNonNegative)
{
    Band band;
    band.center = 440.0f;
    band.half_width = 2.0f;
    band.height = -1.0f;
    std::vector<float> in(Crystal::in_bins, 0.0f);
    // The pattern has to match the assertion's message. Its brackets are escaped because the
    // message is read as a regular expression.
    EXPECT_DEATH(Crystal::add_band(in.data(), Crystal::in_bins, Crystal::in_spacing, band),
                 "Assertion failed: buffer\\[i\\] >= 0.0f, file level/Crystal.cpp, line [0-9]+");
}
