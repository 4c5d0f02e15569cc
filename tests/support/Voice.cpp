// SPDX-License-Identifier: GPL-3.0-or-later
#include "Voice.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace test_support {

namespace {

constexpr double two_pi = 6.283185307179586;
// Notes swell in and fade out over this long, so nothing clicks.
constexpr double swell_seconds = 0.03;
// Legato notes of different loudness meet over this long.
constexpr double gain_glide_seconds = 0.02;
// The source's harmonics stop here: above it a voice has little left, and
// fewer harmonics keep long test recordings quick to make.
constexpr double highest_harmonic_hz = 10000;

// Our own small generator: the same numbers with every compiler and library.
class Random {
public:
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    double uniform()  // [0, 1)
    {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return double(z >> 11) * (1.0 / 9007199254740992.0);
    }
    double gauss()
    {
        const double u = std::max(uniform(), 1e-12);
        return std::sqrt(-2 * std::log(u)) * std::cos(two_pi * uniform());
    }

private:
    uint64_t state;
};

struct Formant {
    double hz;
    double bandwidth_hz;
};

std::vector<Formant> formants(Vowel vowel)
{
    switch (vowel) {
    case Vowel::ah: return {{800, 80}, {1200, 90}, {2500, 120}, {3500, 150}};
    case Vowel::oh: return {{500, 70}, {850, 80}, {2500, 120}, {3500, 150}};
    case Vowel::ee: return {{300, 60}, {2200, 100}, {3000, 120}, {3500, 150}};
    // Lips closed: one low resonance; the nose swallows the rest.
    case Vowel::hum: return {{250, 80}};
    }
    return {};
}

// A two-pole resonance with a gain of 1 at 0 Hz, as formant synthesisers
// cascade them: y = a x + b y[-1] + c y[-2].
struct Resonator {
    double a = 1, b = 0, c = 0;
    double y1 = 0, y2 = 0;

    explicit Resonator(const Formant& formant)
    {
        const double r = std::exp(-M_PI * formant.bandwidth_hz / voice_rate);
        c = -r * r;
        b = 2 * r * std::cos(two_pi * formant.hz / voice_rate);
        a = 1 - b - c;
    }
    double operator()(double x)
    {
        const double y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

bool voiced(const Glide& glide) { return glide.from_hz > 0 && glide.to_hz > 0; }

} // namespace

bool parse_vowel(const std::string& name, Vowel& vowel)
{
    for (Vowel v : {Vowel::ah, Vowel::oh, Vowel::ee, Vowel::hum}) {
        if (name == vowel_name(v)) {
            vowel = v;
            return true;
        }
    }
    return false;
}

const char* vowel_name(Vowel vowel)
{
    switch (vowel) {
    case Vowel::ah: return "ah";
    case Vowel::oh: return "oh";
    case Vowel::ee: return "ee";
    case Vowel::hum: return "hum";
    }
    return "?";
}

Sung sing(const std::vector<Glide>& contour, const VoiceStyle& style)
{
    // Where each stretch starts, in samples; rounding the running time keeps
    // long contours from drifting.
    std::vector<std::size_t> starts{0};
    double elapsed = 0;
    for (const Glide& glide : contour) {
        elapsed += std::max(glide.seconds, 0.0);
        starts.push_back(std::size_t(std::llround(elapsed * voice_rate)));
    }
    const std::size_t count = starts.back();

    // The base pitch and the swell of each sample.
    std::vector<double> base(count, 0.0), swell(count, 0.0);
    const double swell_samples = swell_seconds * voice_rate;
    for (std::size_t g = 0; g < contour.size(); ++g) {
        const Glide& glide = contour[g];
        if (!voiced(glide)) {
            continue;
        }
        // The run of voiced stretches this one belongs to: swell only at its ends.
        std::size_t run_start = g, run_end = g;
        while (run_start > 0 && voiced(contour[run_start - 1])) {
            --run_start;
        }
        while (run_end + 1 < contour.size() && voiced(contour[run_end + 1])) {
            ++run_end;
        }
        const double first = double(starts[run_start]), last = double(starts[run_end + 1]);
        const double ramp = std::min(swell_samples, (last - first) / 2);
        const std::size_t length = starts[g + 1] - starts[g];
        for (std::size_t n = starts[g]; n < starts[g + 1]; ++n) {
            const double along = length > 1 ? double(n - starts[g]) / double(length) : 0.0;
            base[n] = glide.from_hz * std::pow(glide.to_hz / glide.from_hz, along);
            const double in = std::min(double(n) - first + 0.5, last - double(n) - 0.5);
            swell[n] = in >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * std::max(in, 0.0) / ramp);
        }
    }

    Random random(style.seed);
    const double vibrato_phase = two_pi * random.uniform();
    // Flutter: three slow drifts of unrelated rates, so it never repeats audibly.
    double flutter_hz[3], flutter_phase[3];
    for (int i = 0; i < 3; ++i) {
        flutter_hz[i] = 0.5 + 3.0 * random.uniform();
        flutter_phase[i] = two_pi * random.uniform();
    }
    std::vector<Resonator> tract;
    for (const Formant& formant : formants(style.vowel)) {
        tract.emplace_back(formant);
    }

    Sung sung;
    sung.samples.assign(count, 0.0f);
    sung.pitch_hz.assign(count, 0.0f);
    std::vector<double> wave(count, 0.0);
    double phase = 0;  // of the fundamental, radians in [0, 2 pi)
    double cycle_pitch = 1 + style.jitter * random.gauss();
    double cycle_loudness = 1 + style.shimmer * random.gauss();
    double last_flow = 0;
    for (std::size_t n = 0; n < count; ++n) {
        double flow = 0;
        if (swell[n] > 0) {
            const double t = double(n) / voice_rate;
            double drift = 0;
            for (int i = 0; i < 3; ++i) {
                drift += std::sin(two_pi * flutter_hz[i] * t + flutter_phase[i]);
            }
            const double vibrato = style.vibrato_depth * std::sin(two_pi * style.vibrato_hz * t + vibrato_phase);
            const double hz = base[n] * (1 + vibrato) * (1 + style.flutter * drift / 3) * cycle_pitch;
            sung.pitch_hz[n] = float(hz);
            phase += two_pi * hz / voice_rate;
            if (phase >= two_pi) {
                // A new cycle of the folds: its own length and loudness.
                phase -= two_pi;
                cycle_pitch = 1 + style.jitter * random.gauss();
                cycle_loudness = 1 + style.shimmer * random.gauss();
            }
            // Harmonic k at 1/k^2: the powers of e^(i phase) by repeated
            // multiplication, exact enough for a hundred harmonics.
            const double c = std::cos(phase), s = std::sin(phase);
            double re = c, im = s;
            const int harmonics = std::max(1, int(highest_harmonic_hz / hz));
            for (int k = 1; k <= harmonics; ++k) {
                flow += im / (double(k) * k);
                const double next = re * c - im * s;
                im = re * s + im * c;
                re = next;
            }
            flow *= swell[n] * cycle_loudness;
        }
        double x = flow;
        for (Resonator& resonator : tract) {
            x = resonator(x);
        }
        // The lips radiate the flow's change.
        wave[n] = x - last_flow;
        last_flow = x;
    }

    // Scale each stretch so its fully sung samples have the asked level,
    // as a singer holds every note about as loud; the gain moves from one
    // stretch's to the next over a few milliseconds, so nothing clicks.
    const double wanted = std::pow(10.0, style.rms_dbfs / 20);
    std::vector<double> gain(count, 0.0);
    for (std::size_t g = 0; g < contour.size(); ++g) {
        double power = 0;
        std::size_t sung_count = 0;
        for (std::size_t n = starts[g]; n < starts[g + 1]; ++n) {
            if (swell[n] >= 1.0) {
                power += wave[n] * wave[n];
                ++sung_count;
            }
        }
        const double scale = sung_count > 0 && power > 0 ? wanted / std::sqrt(power / double(sung_count)) : 0.0;
        for (std::size_t n = starts[g]; n < starts[g + 1]; ++n) {
            gain[n] = scale;
        }
    }
    // A rest takes the gain of the note before it, so the mouth's ringing
    // fades at that note's level.
    for (std::size_t g = 1; g < contour.size(); ++g) {
        if (!voiced(contour[g])) {
            std::fill(gain.begin() + std::ptrdiff_t(starts[g]), gain.begin() + std::ptrdiff_t(starts[g + 1]),
                      starts[g] > 0 ? gain[starts[g] - 1] : 0.0);
        }
    }
    const std::size_t half = std::size_t(gain_glide_seconds * voice_rate / 2);
    double sum = 0;
    std::vector<double> smooth(count, 0.0);
    for (std::size_t n = 0; n < count + half; ++n) {
        if (n < count) sum += gain[n];
        if (n >= 2 * half + 1 && n - 2 * half - 1 < count) sum -= gain[n - 2 * half - 1];
        if (n >= half) {
            const std::size_t at = n - half;
            const std::size_t from = at >= half ? at - half : 0, to = std::min(at + half, count - 1);
            smooth[at] = sum / double(to - from + 1);
        }
    }
    for (std::size_t n = 0; n < count; ++n) {
        sung.samples[n] = float(wave[n] * smooth[n]);
    }
    return sung;
}

std::vector<float> sing_stretches(const std::vector<Stretch>& stretches, const VoiceStyle& style)
{
    std::size_t voices = 0;
    for (const Stretch& stretch : stretches) {
        voices = std::max(voices, stretch.notes.size());
    }
    std::vector<std::vector<float>> sung;
    for (std::size_t v = 0; v < voices; ++v) {
        std::vector<Glide> contour;
        for (const Stretch& stretch : stretches) {
            contour.push_back(v < stretch.notes.size() ? note(stretch.seconds, stretch.notes[v])
                                                       : rest(stretch.seconds));
        }
        VoiceStyle own = style;
        own.seed = style.seed + uint32_t(v);
        sung.push_back(sing(contour, own).samples);
    }
    if (sung.empty()) {
        // Only rests: silence of the whole length.
        std::vector<Glide> contour;
        for (const Stretch& stretch : stretches) {
            contour.push_back(rest(stretch.seconds));
        }
        return sing(contour, style).samples;
    }
    return mix(sung);
}

std::vector<float> mix(const std::vector<std::vector<float>>& voices)
{
    std::size_t length = 0;
    for (const std::vector<float>& voice : voices) {
        length = std::max(length, voice.size());
    }
    std::vector<float> sum(length, 0.0f);
    for (const std::vector<float>& voice : voices) {
        for (std::size_t n = 0; n < voice.size(); ++n) {
            sum[n] += voice[n];
        }
    }
    return sum;
}

double rms_dbfs(const std::vector<float>& samples, std::size_t from, std::size_t count)
{
    from = std::min(from, samples.size());
    count = std::min(count, samples.size() - from);
    double power = 0;
    for (std::size_t n = from; n < from + count; ++n) {
        power += double(samples[n]) * samples[n];
    }
    if (count == 0 || power == 0) {
        return -std::numeric_limits<double>::infinity();
    }
    return 10 * std::log10(power / double(count));
}

} // namespace test_support
