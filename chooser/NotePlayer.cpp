// SPDX-License-Identifier: GPL-3.0-or-later
#include "chooser/NotePlayer.h"

#include "level/LevelMode.h"
#include "sound/Sound.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

constexpr double pi = 3.14159265358979323846;

// sum over n < N of e^(i a n): the transform of a steady tone seen from
// one bin, whose angle a is how far the tone lies from it.
std::complex<double> window_sum(double a)
{
    const double n = Sound::fft_input_size;
    const double half = std::sin(a / 2.0);
    const double length = std::fabs(half) < 1e-12 ? n : std::sin(n * a / 2.0) / half;
    return std::polar(length, a * (n - 1.0) / 2.0);
}

// The input magnitudes, as the play screen makes them of one window, of a
// sine of amplitude 1 at `hz` starting at phase `phase`, at gain `gain`.
void unit_sine_magnitudes(double hz, double phase, float gain, float* magnitudes)
{
    const double n = Sound::fft_input_size;
    const double w = 2.0 * pi * hz / Sound::sample_rate;
    const std::complex<double> up = std::polar(0.5, phase - pi / 2.0);  // e^(i phase) / 2i
    for (unsigned k = 0; k < LevelMode::input_bins; ++k) {
        const double wk = 2.0 * pi * k / n;
        const std::complex<double> x = up * window_sum(w - wk) + std::conj(up) * window_sum(-w - wk);
        magnitudes[k] = gain * float(std::abs(x) / std::sqrt(n));
    }
}

} // namespace

float lighting_amplitude(const std::vector<Crystal>& crystals, float hz, float gain)
{
    // A tone's window depends a little on where in its cycle the window
    // starts: the loudest of a few starts counts.
    float most = 0.0f;
    std::vector<float> magnitudes(LevelMode::input_bins);
    for (int p = 0; p < 4; ++p) {
        unit_sine_magnitudes(hz, p * pi / 4.0, gain, magnitudes.data());
        for (const Crystal& crystal : crystals)
            most = std::max(most, crystal.response_to(magnitudes.data()));
    }
    return most > 0.0f ? Crystal::lighting_response / most : 1e30f;
}

float requested_for(float amplitude)
{
    // A request R settles at 2R per oscillator, which plays 2 * amplitude
    // * sqrt(1/4410) per sample.
    return amplitude / (4.0f * std::sqrt(1.0f / float(Sound::synth_size)));
}

void NotePlayer::play(const std::vector<Stretch>& tune, const std::vector<Crystal>& crystals, float gain)
{
    stretches.clear();
    for (const Stretch& stretch : tune) {
        Played played;
        played.seconds = stretch.seconds;
        // Notes held together add up in the crystals that hear them.
        const float share = quiet_share / std::sqrt(float(std::max<std::size_t>(stretch.notes.size(), 1)));
        for (float hz : stretch.notes) {
            const long bin = std::lround(hz / Crystal::out_spacing);
            if (!(bin >= 1 && bin < long(LevelMode::output_bins)))
                continue;
            const float played_hz = float(bin) * Crystal::out_spacing;
            const float amplitude = std::min(loudest, share * lighting_amplitude(crystals, played_hz, gain));
            played.notes.push_back(Note{unsigned(bin), requested_for(amplitude)});
        }
        stretches.push_back(played);
    }
    at = 0;
    into = 0.0f;
}

void NotePlayer::stop()
{
    at = stretches.size();
}

void NotePlayer::update(float elapsed, std::vector<float>& spectrum)
{
    spectrum.assign(LevelMode::output_bins, 0.0f);
    if (!playing())
        return;
    into += elapsed;
    while (at < stretches.size() && into >= stretches[at].seconds) {
        into -= stretches[at].seconds;
        ++at;
    }
    if (!playing())
        return;
    for (const Note& note : stretches[at].notes)
        spectrum[note.bin] += note.requested;
}

std::vector<float> NotePlayer::sounding() const
{
    std::vector<float> hz;
    if (playing())
        for (const Note& note : stretches[at].notes)
            hz.push_back(float(note.bin) * Crystal::out_spacing);
    return hz;
}
