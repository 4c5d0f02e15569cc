// SPDX-License-Identifier: GPL-3.0-or-later
#include "mic/Voice.h"

#include "level/Notes.h"
#include "mic/Calibration.h"
#include "settings/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace Mic {

namespace {

// A grab belongs to the note being held while its pitch stays this close to
// the grab before (vibrato moves less between two windows) and to the
// note's first grab (a glide soon leaves it).
constexpr float next_grab_cents = 100.0f;
constexpr float held_note_cents = 150.0f;
// Room past lighting wanted when the neighbours cannot be kept dark anyway.
constexpr float wanted_spare_db = 3.0f;

// Signed interval from b up to a in cents, 1200 per octave: cents(220, 110) is 1200 and cents(110,
// 220) is -1200, so callers compare its absolute value. Both pitches must be positive for log2 to
// give a number.
float cents(float a, float b) { return 1200.0f * std::log2(a / b); }

// A level crystal on `hz`, hearing what level crystals hear; only its input
// filter is needed.
std::unique_ptr<Crystal> crystal_on(float hz)
{
    std::unique_ptr<Crystal> crystal = std::make_unique<Crystal>();
    crystal->harmonics = {Harmonic{hz, level_multiples}};
    std::vector<Band> bands;
    // add_bands lists the bands for hz and its multiples up to level_multiples; each band is then
    // folded into the input filter at the crystal's input bin layout, which is all response_to
    // needs here.
    Crystal::add_bands(hz, level_multiples, bands);
    for (const Band& band : bands) {
        Crystal::add_band(crystal->in_filter, Crystal::in_bins, Crystal::in_spacing, band);
    }
    return crystal;
}

// A run of consecutive grabs, by index of its first grab and its length, with the sound time they
// cover summed.
struct Stretch {
    std::size_t first = 0, count = 0;  // grabs
    float seconds = 0.0f;
};

// Walks the grabs in order and keeps only runs of steady pitch lasting at least held_seconds. For
// example, grabs at 220, 225 and 230 Hz stay together (230 is about 77 cents above 220), but a
// following 240 Hz grab is about 151 cents above the first and starts a new run.
std::vector<Stretch> held_stretches(const std::vector<VoiceGrab>& grabs)
{
    std::vector<Stretch> held;
    Stretch current;
    auto close = [&] {
        if (current.count > 0 && current.seconds >= held_seconds) held.push_back(current);
        current = Stretch{};
    };
    for (std::size_t g = 0; g < grabs.size(); ++g) {
        const float hz = grabs[g].pitch_hz;
        // The negated test also treats a NaN pitch as no voice, so it breaks the run like silence
        // does.
        if (!(hz > 0.0f)) {
            close();
            continue;
        }
        // Grabs of a run are always consecutive, so grabs[g - 1] is the run's last grab and is
        // known to have a positive pitch.
        if (current.count > 0 && (std::fabs(cents(hz, grabs[g - 1].pitch_hz)) > next_grab_cents ||
                                  std::fabs(cents(hz, grabs[current.first].pitch_hz)) > held_note_cents)) {
            close();
        }
        // The grab that broke the old run is not dropped: it opens the next one.
        if (current.count == 0) current.first = g;
        ++current.count;
        current.seconds += grabs[g].seconds;
    }
    // Closes the run still open when the grabs end.
    close();
    return held;
}

// The note of a held stretch and how crystals on it and beside it hear it.
VoiceNote judge(const std::vector<VoiceGrab>& grabs, const Stretch& stretch)
{
    VoiceNote note;
    note.seconds = stretch.seconds;
    std::vector<float> pitches;
    for (std::size_t g = stretch.first; g < stretch.first + stretch.count; ++g) pitches.push_back(grabs[g].pitch_hz);
    note.hz = median(pitches);

    // Frequency ratio of the neighbour interval, about 1.1225 for two semitones, so a 220 Hz note
    // has neighbours near 196 and 247 Hz.
    const float beside = std::pow(2.0f, neighbour_semitones / 12.0f);
    const std::unique_ptr<Crystal> on = crystal_on(note.hz);
    const std::unique_ptr<Crystal> below = crystal_on(note.hz / beside);
    const std::unique_ptr<Crystal> above = crystal_on(note.hz * beside);
    // The buffer is a full in_bins long so response_to reads a whole input; each grab's kept bins
    // are copied over its start and the bins after them stay zero.
    std::vector<float> magnitudes(Crystal::in_bins, 0.0f);
    std::vector<float> responses;
    float loudest_beside = 0.0f;
    for (std::size_t g = stretch.first; g < stretch.first + stretch.count; ++g) {
        const std::vector<float>& kept = grabs[g].magnitudes;
        std::copy(kept.begin(), kept.begin() + std::ptrdiff_t(std::min<std::size_t>(kept.size(), voice_bins)),
                  magnitudes.begin());
        // The on-note crystal keeps every grab's response for a median, while the neighbours keep
        // only their loudest response over all grabs and both sides, so a single loud moment is
        // enough to light a neighbour.
        responses.push_back(on->response_to(magnitudes.data()));
        loudest_beside = std::max({loudest_beside, below->response_to(magnitudes.data()),
                                   above->response_to(magnitudes.data())});
    }
    // lights_from turns a crystal response into the sensitivity in dB at which it lights.
    note.lights_from_db = lights_from(median(responses));
    note.neighbours_from_db = lights_from(loudest_beside);
    return note;
}

std::string decibels(float db)
{
    char text[32];
    // Signed form: 15 gives "+15 dB" and 0 gives "+0 dB"; lround rounds halves away from zero, so
    // 2.5 gives "+3 dB".
    std::snprintf(text, sizeof text, "%+ld dB", std::lround(db));
    return text;
}

std::string whole_db(float db)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld dB", std::lround(db));
    return text;
}

std::string range_text(const FoundVoice& found)
{
    return note_label(found.low.hz) + " to " + note_label(found.high.hz);
}

} // namespace

// Exactly voice_bins values are copied, so `magnitudes` must hold at least that many.
VoiceGrab hear_voice(float pitch_hz, float seconds, const float* magnitudes)
{
    VoiceGrab grab;
    grab.pitch_hz = pitch_hz;
    grab.seconds = seconds;
    grab.magnitudes.assign(magnitudes, magnitudes + voice_bins);
    return grab;
}

FoundVoice find_voice(const std::vector<VoiceGrab>& grabs)
{
    FoundVoice found;
    const std::vector<Stretch> stretches = held_stretches(grabs);
    for (const Stretch& stretch : stretches) found.held.push_back(judge(grabs, stretch));
    // With no held note the default outcome, silent, stands, and low, high and the whole-hertz
    // range stay zero.
    if (found.held.empty()) return found;

    auto by_pitch = [](const VoiceNote& a, const VoiceNote& b) { return a.hz < b.hz; };
    found.low = *std::min_element(found.held.begin(), found.held.end(), by_pitch);
    found.high = *std::max_element(found.held.begin(), found.held.end(), by_pitch);
    // The range must span 300 cents. For example, 220 and 247 Hz are about 200 cents apart and
    // count as one note; low_hz and high_hz then stay 0, so has_range() is false.
    if (cents(found.high.hz, found.low.hz) < 100.0f * least_range_semitones) {
        found.outcome = FoundVoice::Outcome::one_note;
        return found;
    }
    found.low_hz = int(std::lround(found.low.hz));
    found.high_hz = int(std::lround(found.high.hz));

    // The step must light the harder-to-light of the two notes and stay below the easier-to-light
    // neighbour, so needed takes the larger lighting point and limit the smaller one.
    const float needed = std::max(found.low.lights_from_db, found.high.lights_from_db);
    const float limit = std::min(found.low.neighbours_from_db, found.high.neighbours_from_db);
    const StepChoice choice = choose_step(needed, limit);
    if (choice.found) {
        found.outcome = FoundVoice::Outcome::chosen;
        found.step_db = choice.step_db;
        found.spare_db = choice.spare_db;
        found.neighbours_short_db = choice.short_db;
        return found;
    }
    if (needed + least_margin_db > float(Settings::max_sensitivity_db)) {
        found.outcome = FoundVoice::Outcome::too_quiet;
        return found;
    }
    // Notes two semitones away light wherever the player's do (the analysis
    // cannot tell them apart, or a loud high note lights its neighbours
    // before a soft low note lights at all). Being heard comes first: the
    // quietest step with wanted_spare_db of room, or the loudest there is.
    found.outcome = FoundVoice::Outcome::crowded;
    // Takes the first step, from the quietest up, that leaves wanted_spare_db of room. If no step
    // does, the loop ends with step_db at the last step tried. For example, with needed at 4.5 and
    // steps 3, 6 and 9, step 6 leaves only 1.5 dB and step 9 is chosen with 4.5 dB.
    for (int step = Settings::min_sensitivity_db; step <= Settings::max_sensitivity_db;
         step += Settings::sensitivity_step_db) {
        found.step_db = step;
        if (float(step) - needed >= wanted_spare_db) break;
    }
    found.spare_db = float(found.step_db) - needed;
    found.neighbours_short_db = limit - float(found.step_db);
    return found;
}

std::string describe(const FoundVoice& found)
{
    using Outcome = FoundVoice::Outcome;
    switch (found.outcome) {
    case Outcome::chosen: {
        std::string text = decibels(float(found.step_db)) + ": your range " + range_text(found) +
                           "; both notes light with " + whole_db(found.spare_db) + " to spare";
        // The clause is added only for a finite distance, so an infinite or NaN value never
        // reaches the text.
        if (std::isfinite(found.neighbours_short_db)) {
            text += ", notes two semitones away stay " + whole_db(found.neighbours_short_db) + " short";
        }
        return text;
    }
    case Outcome::silent:
        return "Heard no held note: sing a comfortable low note for two seconds, then a comfortable high note (is the "
               "right microphone chosen?)";
    case Outcome::one_note:
        return "Heard one note, " + note_label(found.low.hz) +
               ": sing a comfortable low note for two seconds, then a comfortable high note";
    case Outcome::too_quiet:
        return "Too quiet: your range " + range_text(found) + " would light only from " +
               decibels(std::max(found.low.lights_from_db, found.high.lights_from_db)) +
               "; sing louder or nearer the microphone";
    case Outcome::crowded:
        return decibels(float(found.step_db)) + ": your range " + range_text(found) + "; both notes light with " +
               whole_db(found.spare_db) + " to spare, but notes two semitones away light too";
    }
    // Reached only for a value outside the listed outcomes.
    return "";
}

} // namespace Mic
