// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/Spectrum.h"

#include "base/Assert.h"
#include "sound/SpectrumSizes.h"

#include <cmath>

namespace Sound {

void power_to_magnitudes(float* values, unsigned count, int32_t windows)
{
    ASSERT(windows > 0);
    const float factor = (1.0f / static_cast<float>(windows)) / static_cast<float>(fft_input_size);
    for (unsigned k = 0; k < count; ++k) {
        const float magnitude = std::sqrt(values[k] * factor);
        // An overflowed window (or one that held no number) must not
        // poison what is drawn or fed back.
        values[k] = std::isfinite(magnitude) ? magnitude : 0.0f;
    }
}

} // namespace Sound
