// SPDX-License-Identifier: GPL-3.0-or-later
#include "mic/Calibration.h"

#include "level/Notes.h"
#include "mic/MicAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Mic {

namespace {

// The dB a crystal lights from when no response was heard: no sensitivity step reaches it.
constexpr float infinity = std::numeric_limits<float>::infinity();
// A grab whose strongest note is quieter than this part of the loudest
// grab's (a ratio of magnitudes: 20 dB down) is not part of the held note
// (a breath, the silence before it).
constexpr float voiced_ratio = 0.1f;
// Quieter than this everywhere is silence (a sine at about -80 dBFS).
constexpr float quietest_voice = 0.003f;

// A sensitivity step: "+12 dB".
std::string step_text(float db)
{
    return db_text(db, true);
}

// Whole Hz below 1000 Hz, one decimal of kHz above: 440 gives "440 Hz", 1234.5 gives "1.2 kHz".
std::string frequency(float hz)
{
    char text[32];
    if (hz < 1000.0f) {
        std::snprintf(text, sizeof text, "%.0f Hz", double(hz));
    } else {
        std::snprintf(text, sizeof text, "%.1f kHz", double(hz) / 1000.0);
    }
    return text;
}

// Two frequencies in whole Hz, the lower first.
struct Between {
    // The order compares low first, then high; `shared_harmonics` sorts with it and drops
    // duplicates with ==.
    long low, high;
    bool operator==(const Between& other) const { return low == other.low && high == other.high; }
    bool operator<(const Between& other) const { return low != other.low ? low < other.low : high < other.high; }
};

Between between(float a, float b)
{
    // Rounds after ordering, so between(480.4, 439.6) is {440, 480} whichever argument is lower.
    return {std::lround(std::min(a, b)), std::lround(std::max(a, b))};
}

// "440-480 Hz", or "440 Hz" for one frequency.
std::string between_text(const Between& hz)
{
    char text[48];
    if (hz.low == hz.high) {
        std::snprintf(text, sizeof text, "%ld Hz", hz.low);
    } else {
        std::snprintf(text, sizeof text, "%ld-%ld Hz", hz.low, hz.high);
    }
    return text;
}

std::string names_of(const std::vector<Crystal>& crystals)
{
    // Joins with ", " and puts " or " before the last name: three crystals give "A, B or C", one
    // gives just its name, none an empty string.
    std::string text;
    for (std::size_t c = 0; c < crystals.size(); ++c) {
        if (c > 0) text += c + 1 == crystals.size() ? " or " : ", ";
        text += crystal_name(crystals[c]);
    }
    return text;
}

} // namespace

float median(std::vector<float> values)
{
    // Taken by value, so nth_element reorders only the copy. For an even count it returns the
    // upper of the two middle values: {1, 3, 5, 7} gives 5.
    if (values.empty()) return 0.0f;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(middle), values.end());
    return values[middle];
}

float lights_from(float response)
{
    // A zero, negative or NaN response fails the test and gives infinity.
    return response > 0.0f ? ratio_to_db(Crystal::lighting_response / response) : infinity;
}

Heard hear(const std::vector<Crystal>& crystals, const float* magnitudes)
{
    Heard heard;
    heard.responses.reserve(crystals.size());
    // One response per crystal in the same order, so responses[c] belongs to crystals[c]; without
    // a peak the Heard keeps its own peak fields.
    for (const Crystal& crystal : crystals) heard.responses.push_back(crystal.response_to(magnitudes));
    const Peak peak = strongest_peak(magnitudes, 0.0f);
    if (peak.found) {
        heard.peak_hz = peak.hz;
        heard.peak_magnitude = peak.magnitude;
    }
    return heard;
}

bool is_crystal_note(const Crystal& crystal, float hz)
{
    // Non-positive and NaN frequencies fail here and are never a crystal's note.
    if (!(hz > 0.0f)) return false;
    // A quarter tone either side.
    const float tolerance = std::pow(2.0f, 1.0f / 24.0f);
    for (const Harmonic& harmonic : crystal.harmonics) {
        for (const float heard : harmonic.heard()) {
            const float ratio = hz / heard;
            // Both bounds are strict; the tolerance is about 1.0293, so against 440 Hz, 450 Hz
            // (ratio 1.023) passes and 455 Hz (1.034) does not.
            if (ratio < tolerance && ratio > 1.0f / tolerance) return true;
        }
    }
    return false;
}

StepChoice choose_step(float lights_db, float dark_from_db)
{
    StepChoice choice;
    float best = -infinity;
    for (int step = Settings::min_sensitivity_db; step <= Settings::max_sensitivity_db;
         step += Settings::sensitivity_step_db) {
        const float spare = float(step) - lights_db;
        const float short_of = dark_from_db - float(step);
        if (spare < least_margin_db || short_of < least_margin_db) continue;
        // Capping at enough_spare_db makes every step with that much room on both sides tie; the
        // strict > below then keeps the lowest of them. With an infinite dark_from_db the room is
        // set by the spare alone.
        const float room = std::min({spare, short_of, enough_spare_db});
        if (room > best) {
            best = room;
            choice = StepChoice{true, step, spare, short_of};
        }
    }
    // When no step leaves least_margin_db on both sides, the choice is returned as
    // default-constructed.
    return choice;
}

Calibration calibrate(const std::vector<Crystal>& crystals, const std::vector<Heard>& heard)
{
    Calibration result;
    result.lights_from_db.assign(crystals.size(), infinity);
    float loudest = 0.0f;
    for (const Heard& grab : heard) loudest = std::max(loudest, grab.peak_magnitude);
    // No crystals, or no grab louder than quietest_voice (NaN included), leaves sung unset and
    // every crystal at infinity.
    if (crystals.empty() || !(loudest > quietest_voice)) return result;

    // Per crystal: the responses of the held note, and the loudest of all.
    std::vector<std::vector<float>> voiced(crystals.size());
    std::vector<float> most(crystals.size(), 0.0f);
    std::vector<float> notes;
    for (const Heard& grab : heard) {
        // A grab is held when its peak is at least a tenth of the loudest: with a loudest of 0.5,
        // grabs from 0.05 up.
        const bool held = grab.peak_magnitude >= voiced_ratio * loudest;
        if (held) notes.push_back(grab.peak_hz);
        // Bounded by both sizes, so a grab with fewer responses than crystals is read only as far
        // as it goes.
        for (std::size_t c = 0; c < crystals.size() && c < grab.responses.size(); ++c) {
            if (held) voiced[c].push_back(grab.responses[c]);
            most[c] = std::max(most[c], grab.responses[c]);
        }
    }
    std::vector<float> typical(crystals.size());
    for (std::size_t c = 0; c < crystals.size(); ++c) typical[c] = median(voiced[c]);
    // The first crystal with the highest median wins ties.
    const std::size_t sung = std::size_t(std::max_element(typical.begin(), typical.end()) - typical.begin());
    if (!(typical[sung] > 0.0f)) return result;
    result.sung = int(sung);
    result.note_hz = median(notes);
    for (std::size_t c = 0; c < crystals.size(); ++c) {
        // The sung crystal is judged by its median held response, every other one by its loudest
        // response in any grab, so a single strong grab is enough to count an other crystal as
        // lighting.
        result.lights_from_db[c] = lights_from(c == sung ? typical[c] : most[c]);
    }
    // A wrong note returns with sung, note_hz and every lights_from_db already filled in, which
    // `describe` reads.
    if (!is_crystal_note(crystals[sung], result.note_hz)) {
        result.outcome = Calibration::Outcome::wrong_note;
        return result;
    }

    // The other crystal that lights first bounds the step from above.
    float others_from = infinity;
    int nearest = -1;
    for (std::size_t c = 0; c < crystals.size(); ++c) {
        if (c != sung && result.lights_from_db[c] < others_from) {
            others_from = result.lights_from_db[c];
            // If every other crystal stays at infinity, nearest remains -1 and `describe` names no
            // other crystal.
            nearest = std::isfinite(others_from) ? int(c) : -1;
        }
    }
    const StepChoice choice = choose_step(result.lights_from_db[sung], others_from);
    if (choice.found) {
        result.outcome = Calibration::Outcome::chosen;
        result.step_db = choice.step_db;
        result.spare_db = choice.spare_db;
        result.nearest_other = nearest;
        result.nearest_other_short_db = nearest >= 0 ? choice.short_db : 0.0f;
    } else {
        // Too quiet when even the highest step cannot leave least_margin_db of spare; otherwise a
        // step had spare but the nearest other crystal left too little room above it.
        result.outcome = result.lights_from_db[sung] + least_margin_db > float(Settings::max_sensitivity_db)
                             ? Calibration::Outcome::too_quiet
                             : Calibration::Outcome::crowded;
    }
    return result;
}

std::string crystal_name(const Crystal& crystal)
{
    for (const Harmonic& harmonic : crystal.harmonics) {
        // The first harmonic whose lowest heard frequency has a note name names the crystal; "?"
        // when none does.
        const NoteName note = nearest_note(harmonic.lowest_heard());
        if (!note.name.empty()) return note.name;
    }
    return "?";
}

std::string describe(const Calibration& calibration, const std::vector<Crystal>& crystals)
{
    using Outcome = Calibration::Outcome;
    const char* const heard_nothing =
        "Heard nothing: sing one crystal's note and hold it (is the right microphone chosen?)";
    // Checked before crystals is indexed with sung, which is -1 when nothing was chosen.
    if (calibration.sung < 0) return heard_nothing;
    const std::vector<float>& from = calibration.lights_from_db;
    const std::string sung = crystal_name(crystals[std::size_t(calibration.sung)]);
    switch (calibration.outcome) {
    case Outcome::silent: return heard_nothing;
    case Outcome::chosen: {
        std::string text = step_text(float(calibration.step_db)) + ": " + sung + " lights with " +
                           db_text(calibration.spare_db) + " to spare; no other crystal lights";
        if (calibration.nearest_other >= 0) {
            text += " (" + crystal_name(crystals[std::size_t(calibration.nearest_other)]) + " is " +
                    db_text(calibration.nearest_other_short_db) + " short)";
        }
        return text;
    }
    case Outcome::wrong_note: {
        const NoteName note = nearest_note(calibration.note_hz);
        return note.name + " " + frequency(calibration.note_hz) + " is none of the crystals' notes: sing " +
               names_of(crystals);
    }
    case Outcome::too_quiet:
        return "Too quiet: " + sung + " would light only from " + step_text(from[std::size_t(calibration.sung)]) +
               "; sing louder or nearer the microphone";
    case Outcome::crowded: {
        // The crystal that lights first besides the sung one.
        std::size_t first = 0;
        float earliest = infinity;
        for (std::size_t c = 0; c < crystals.size(); ++c) {
            if (int(c) != calibration.sung && from[c] < earliest) {
                earliest = from[c];
                first = c;
            }
        }
        const std::string other = crystal_name(crystals[first]);
        const float window = earliest - from[std::size_t(calibration.sung)];
        // A window of one step plus a margin on each side would hold a step between the two
        // lighting points; smaller than that, the two crystals light too close together for any
        // step.
        if (window >= float(Settings::sensitivity_step_db) + 2.0f * least_margin_db) {
            // Room enough, only all of it below the lowest step.
            return "Too loud: " + other + " lights along with " + sung + " even at " +
                   step_text(float(Settings::min_sensitivity_db)) + "; sing softer or further from the microphone";
        }
        return sung + " never lights alone: " + other + " lights from " + step_text(earliest) + ", " + sung +
               " only from " + step_text(from[std::size_t(calibration.sung)]) + "; try a hum or another vowel";
    }
    }
    // Reached only for an outcome value outside the cases above.
    return heard_nothing;
}

std::vector<std::string> shared_harmonics(const std::vector<Crystal>& crystals)
{
    // A sine between two bins shows in both: bands that reach the same input
    // bin, or neighbouring ones, are heard together.
    struct Reach {
        float hz;
        long first, last;  // input bins
    };
    auto reach = [](const Crystal& crystal) {
        std::vector<Band> bands;
        for (const Harmonic& harmonic : crystal.harmonics) Crystal::add_bands(harmonic.freq, harmonic.multiples, bands);
        std::vector<Reach> reaches;
        for (const Band& band : bands) {
            // Band edges become input bin numbers by dividing by Crystal::in_spacing and rounding.
            reaches.push_back({band.center, std::lround((band.center - band.half_width) / Crystal::in_spacing),
                               std::lround((band.center + band.half_width) / Crystal::in_spacing)});
        }
        return reaches;
    };
    std::vector<std::string> lines;
    for (std::size_t a = 0; a < crystals.size(); ++a) {
        // Computed once per crystal a; crystal b's reaches are rebuilt for each pair.
        const std::vector<Reach> mine = reach(crystals[a]);
        for (std::size_t b = a + 1; b < crystals.size(); ++b) {
            std::vector<Between> where;
            for (const Reach& other : reach(crystals[b])) {
                for (const Reach& one : mine) {
                    // The +1 counts neighbouring bins as shared: reaches 10-12 and 13-15 overlap,
                    // 10-12 and 14-16 do not.
                    if (one.first > other.last + 1 || other.first > one.last + 1) continue;
                    const Between hz = between(one.hz, other.hz);
                    // Duplicates are by rounded Hz pair, so two bands that round alike are listed
                    // once.
                    if (std::find(where.begin(), where.end(), hz) == where.end()) where.push_back(hz);
                }
            }
            if (where.empty()) continue;
            std::sort(where.begin(), where.end());
            std::string line = crystal_name(crystals[a]) + " and " + crystal_name(crystals[b]) + " both hear ";
            // At most four frequency pairs per line, lowest first, then " and more" when there are
            // further ones.
            for (std::size_t i = 0; i < where.size() && i < 4; ++i)
                line += (i > 0 ? ", " : "") + between_text(where[i]);
            if (where.size() > 4) line += " and more";
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace Mic
