// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A singer for tests that stand for a person: a source-filter voice.
//
// The source is a glottal pulse train: harmonics of the sung pitch falling
// 12 dB an octave (the flow through the vocal folds), with jitter (each
// cycle a little longer or shorter), shimmer (each cycle a little louder or
// softer), a slow flutter of the pitch and a vibrato. The source goes
// through the vowel's formants (resonances of the throat and mouth, in
// cascade) and the lips, which lift the highs by 6 dB an octave. So on "ah"
// sung at A4 the fundamental is weaker than the second harmonic, as with
// people, while a hum is mostly fundamental.
//
// Everything is deterministic: the same contour, style and seed give the
// same samples. Samples are mono, 44100 Hz.

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

constexpr int voice_rate = 44100;

enum class Vowel { ah, oh, ee, hum };

// "ah", "oh", "ee", "hum"; false for any other name.
bool parse_vowel(const std::string& name, Vowel& vowel);
const char* vowel_name(Vowel vowel);

struct VoiceStyle {
    Vowel vowel = Vowel::ah;
    double rms_dbfs = -24;        // RMS level of each sung (not resting) stretch
    double vibrato_depth = 0.015; // peak deviation, a fraction of the pitch
    double vibrato_hz = 5.5;
    double jitter = 0.005;        // spread of one cycle's length, a fraction of it
    double shimmer = 0.04;        // spread of one cycle's loudness, a fraction of it
    double flutter = 0.003;       // slow wander of the pitch, a fraction of it
    uint32_t seed = 1;
};

// A stretch of the pitch contour: the pitch moves from `from_hz` to `to_hz`
// evenly in semitones; 0 Hz at both ends is a rest.
struct Glide {
    double seconds = 0;
    double from_hz = 0;
    double to_hz = 0;
};

inline Glide note(double seconds, double hz) { return {seconds, hz, hz}; }
inline Glide rest(double seconds) { return {seconds, 0, 0}; }
inline Glide glide(double seconds, double from_hz, double to_hz) { return {seconds, from_hz, to_hz}; }

struct Sung {
    std::vector<float> samples;
    // The pitch the voice sings at each sample (vibrato, flutter and jitter
    // included); 0 where it rests.
    std::vector<float> pitch_hz;
};

// One voice singing `contour`. Notes start and end with a short swell so
// nothing clicks; a glide or a new note right after a note is sung legato.
Sung sing(const std::vector<Glide>& contour, const VoiceStyle& style);

// Stretches sung together, as a level's solution lists them: each stretch
// holds its notes for its seconds (none: a rest). Voice i sings the i-th
// note of every stretch, each voice with its own seed (style.seed + i) and
// at style.rms_dbfs; the voices are mixed.
struct Stretch {
    double seconds = 0;
    std::vector<double> notes;
};
std::vector<float> sing_stretches(const std::vector<Stretch>& stretches, const VoiceStyle& style);

// The sample-by-sample sum of several voices, as long as the longest.
std::vector<float> mix(const std::vector<std::vector<float>>& voices);

// RMS level in dBFS (a full-scale square wave is 0 dBFS); -inf for silence.
double rms_dbfs(const std::vector<float>& samples, std::size_t from = 0, std::size_t count = SIZE_MAX);

} // namespace test_support
