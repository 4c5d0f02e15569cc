// SPDX-License-Identifier: GPL-3.0-or-later
#include "level/LevelMode.h"

#include "base/Assert.h"
#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "graphics/Plot.h"
#include "graphics/WindowView.h"
#include "level/DemoLevel.h"
#include "level/Notes.h"
#include "settings/Settings.h"
#include "sound/Spectrum.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

float LevelMode::input_magnitudes[LevelMode::input_bins];
float LevelMode::spectrum[LevelMode::output_bins];
float LevelMode::output_spectrum[LevelMode::output_bins];
float LevelMode::sent_spectrum[LevelMode::output_bins];

LevelMode::LevelMode()
{
    std::fill(std::begin(input_magnitudes), std::end(input_magnitudes), 0.0f);
    std::fill(std::begin(output_spectrum), std::end(output_spectrum), 0.0f);
    camera = Vec3(0.0f, 0.0f, 10.0f);
    DemoLevel::build(crystals, orbs, rods, paths);
}

LevelMode::~LevelMode() = default;

bool LevelMode::all_orbs_full() const
{
    // An orb caps its charge at its target itself, so full compares equal.
    for (const Orb& orb : orbs)
        if (!(orb.charge >= orb.target))
            return false;
    return !orbs.empty();
}

void LevelMode::update(float elapsed)
{
    // Input: sums of power over n windows become magnitudes. Without a new
    // window the crystals hear last frame's input again.
    const int32_t n = Sound::grab_input_spectrum(input_magnitudes);
    if (n > 0) {
        Sound::power_to_magnitudes(input_magnitudes, input_bins, n);
        Settings::apply_sensitivity(input_magnitudes, input_bins);
    }

    // Re-bin to 10 Hz: the input shows faintly in what we play back. Output
    // bin j (j * sample_rate / synth_size Hz) takes the input bin below it.
    constexpr unsigned window = Sound::fft_input_size, period = Sound::synth_size;
    static_assert((output_bins - 1) * window / period < input_bins, "every output bin has an input bin");
    for (unsigned j = 0; j < output_bins; ++j) {
        spectrum[j] = 0.05f * input_magnitudes[j * window / period];
    }

    std::vector<float> path_inputs(paths.size(), 0.0f);

    for (size_t c = 0; c < crystals.size(); ++c) {
        crystals[c].update(input_magnitudes, spectrum, elapsed);
        for (size_t i = 0; i < crystals[c].outputs.size(); ++i) {
            ASSERT(crystals[c].outputs[i] < path_inputs.size());
            path_inputs[crystals[c].outputs[i]] += crystals[c].intensity;
        }
    }

    // Feedback: the last output rings on at half strength and leaks into
    // the bins at 7/6, 3/7 and 5/2 of its frequency.
    // Bins above a third of the range have no bin at 7/3 of theirs: the
    // loop is cut in two there rather than testing every bin.
    float norm_squared = 0.0f;
    const unsigned with_7_3 = (output_bins * 3u + 6u) / 7u;
    static_assert((with_7_3 - 1) * 7u / 3u < output_bins && with_7_3 * 7u / 3u >= output_bins, "");
    for (unsigned j = 0; j < with_7_3; ++j) {
        float value = spectrum[j] + 0.5f * output_spectrum[j];
        value += 0.05f * output_spectrum[j * 6u / 7u];
        value += 0.05f * output_spectrum[j * 7u / 3u];
        value += 0.1f * output_spectrum[j * 2u / 5u];
        spectrum[j] = value;
        norm_squared += value * value;
    }
    for (unsigned j = with_7_3; j < output_bins; ++j) {
        float value = spectrum[j] + 0.5f * output_spectrum[j];
        value += 0.05f * output_spectrum[j * 6u / 7u];
        value += 0.1f * output_spectrum[j * 2u / 5u];
        spectrum[j] = value;
        norm_squared += value * value;
    }
    // Loud spectra are brought down to unit length; quiet ones stay quiet.
    float norm = std::sqrt(norm_squared);
    if (norm < 1.0f) norm = 1.0f;
    const float scale = 1.0f / norm;
    for (unsigned j = 0; j < output_bins; ++j) {
        const float value = scale * spectrum[j];
        output_spectrum[j] = value > 0.9f ? 0.1f * value + 0.9f : value;
    }
    if (added_output.size() == output_bins) {
        for (unsigned j = 0; j < output_bins; ++j)
            sent_spectrum[j] = output_spectrum[j] + added_output[j];
        Sound::set_output_spectrum(sent_spectrum);
    } else {
        Sound::set_output_spectrum(output_spectrum);
    }

    // Gates use last frame's `open`: the rods themselves move last.
    for (size_t r = 0; r < rods.size(); ++r) {
        float g = 0.0f;
        for (size_t i = 0; i < rods[r].gate_in.size(); ++i) {
            ASSERT(rods[r].gate_in[i] < paths.size());
            g += paths[rods[r].gate_in[i]].output();
        }
        g *= rods[r].open;
        for (size_t o = 0; o < rods[r].gate_out.size(); ++o) {
            ASSERT(rods[r].gate_out[o] < paths.size());
            path_inputs[rods[r].gate_out[o]] += g;
        }
    }

    Path::update_all(paths, elapsed, path_inputs);

    for (size_t o = 0; o < orbs.size(); ++o) {
        float input = 0.0f;
        for (size_t i = 0; i < orbs[o].inputs.size(); ++i) {
            ASSERT(orbs[o].inputs[i] < paths.size());
            input += paths[orbs[o].inputs[i]].output();
        }
        orbs[o].update(elapsed, input);
    }

    for (size_t r = 0; r < rods.size(); ++r) {
        float input = 0.0f;
        for (size_t i = 0; i < rods[r].inputs.size(); ++i) {
            ASSERT(rods[r].inputs[i] < paths.size());
            input += paths[rods[r].inputs[i]].output();
        }
        rods[r].update(elapsed, input);
    }
}

void LevelMode::handle_event(const SDL_Event& event)
{
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) {
        quit_screen(*this);
    } else if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_g) {
        Settings::toggle_note_guide();
    }
}

void LevelMode::push_level_view() const
{
    glPushMatrix();
    glScalef(1.0f / camera.z, 1.0f / camera.z, 1.0f);
    glTranslatef(-camera.x, -camera.y, 0.0f);
}

void LevelMode::draw()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    WindowView::push();
    push_level_view();

    // Paths are additive ribbons under everything else.
    for (const Path& path : paths) path.draw();
    glEnable(GL_DEPTH_TEST);
    for (const Rod& rod : rods) rod.draw();
    for (const Crystal& crystal : crystals) crystal.draw();
    for (const Orb& orb : orbs) orb.draw();
    glDisable(GL_DEPTH_TEST);
    glPopMatrix();

    // What the microphone hears, across the middle square of the window;
    // the scale never shrinks below 10 so silence stays flat.
    float hi = 10.0f;
    float lo = -0.1f;
    for (float magnitude : input_magnitudes) {
        hi = std::max(hi, magnitude);
        lo = std::min(lo, magnitude);
    }
    if (Settings::current.note_guide) {
        // With the guide, on the guide's musical axis.
        glColor3f(1.0f, 1.0f, 1.0f);
        glBegin(GL_LINE_STRIP);
        for (unsigned k = 0; k < input_bins; ++k) {
            const float hz = static_cast<float>(k) * Crystal::in_spacing;
            if (hz < guide_low_hz || hz > guide_high_hz) continue;
            glVertex2f(note_axis_x(hz), -1.0f + 2.0f * (input_magnitudes[k] - lo) / (hi - lo));
        }
        glEnd();
        draw_note_guide();
        WindowView::pop();
        return;
    }
    glTranslatef(-1.0f, -1.0f, 0.0f);
    glScalef(2.0f / static_cast<float>(input_bins), 2.0f / (hi - lo), 1.0f);
    glTranslatef(0.0f, -lo, 0.0f);
    glColor3f(1.0f, 1.0f, 1.0f);
    Graphics::plot(GL_POINTS, input_magnitudes, input_bins);

    WindowView::pop();
}

float LevelMode::note_axis_x(float hz)
{
    return -1.0f + 2.0f * std::log(hz / guide_low_hz) / std::log(guide_high_hz / guide_low_hz);
}

// What to sing, in window units: beside each crystal the note and frequency
// of each of its harmonics (the lowest multiple it hears), and a tick in the
// crystal's colour where that frequency lies along the input spectrum, on
// the musical axis. Faint lines mark the octaves (each C); a tick's note
// name stands on the lowest row where it overlaps no other name.
void LevelMode::draw_note_guide() const
{
    constexpr float text_height = 0.045f;
    constexpr float tick_text = 0.04f;
    constexpr float row_height = 0.05f;
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(Graphics::game_font);

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // The octaves: C2 (65 Hz) to C7 (2093 Hz is past the axis).
    for (int octave = 2; octave <= 6; ++octave) {
        const float hz = 440.0f * std::pow(2.0f, (static_cast<float>(octave - 4) * 12.0f - 9.0f) / 12.0f);
        const float x = note_axis_x(hz);
        glColor4f(0.5f, 0.5f, 0.5f, 0.6f);
        glBegin(GL_LINES);
        glVertex2f(x, -1.0f);
        glVertex2f(x, -0.7f);
        glEnd();
        glColor3f(0.65f, 0.65f, 0.65f);
        if (font) font->draw_text("C" + std::to_string(octave), Vec2(x + 0.008f, -0.995f), 0.035f);
    }

    struct Tick {
        float x;
        std::string name;
        Vec3 color;
    };
    std::vector<Tick> ticks;
    glLineWidth(2.0f);
    for (const Crystal& crystal : crystals) {
        // Lightened so that dark tunings still read on black.
        const Vec3 color = crystal.color * 0.6f + Vec3(0.4f, 0.4f, 0.4f);
        const Vec2 at((crystal.position.x - camera.x) / camera.z, (crystal.position.y - camera.y) / camera.z);
        float line = 0.0f;
        for (const Harmonic& harmonic : crystal.harmonics) {
            const float hz = harmonic.lowest_heard();
            const std::string label = note_label(hz);
            if (label.empty()) continue;
            glColor3f(color.x, color.y, color.z);
            if (font)
                font->draw_text(label, Vec2(at.x + 0.13f, at.y + 0.01f - line * text_height), text_height);
            line += 1.0f;
            if (hz >= guide_low_hz && hz <= guide_high_hz) ticks.push_back({note_axis_x(hz), nearest_note(hz).name, color});
        }
    }
    std::stable_sort(ticks.begin(), ticks.end(), [](const Tick& a, const Tick& b) { return a.x < b.x; });
    std::vector<float> row_ends;  // where the last name of each row ends
    for (const Tick& tick : ticks) {
        const float left = tick.x + 0.008f;
        const float width = font ? font->text_width(tick.name, tick_text) : 0.0f;
        std::size_t row = 0;
        while (row < row_ends.size() && row_ends[row] > left) ++row;
        if (row == row_ends.size()) row_ends.push_back(0.0f);
        row_ends[row] = left + width + 0.02f;
        const float top = -0.92f + row_height * static_cast<float>(row);
        glColor3f(tick.color.x, tick.color.y, tick.color.z);
        glBegin(GL_LINES);
        glVertex2f(tick.x, -1.0f);
        glVertex2f(tick.x, top + tick_text);
        glEnd();
        if (font) font->draw_text(tick.name, Vec2(left, top), tick_text);
    }
    glLineWidth(1.0f);
    glDisable(GL_BLEND);
}

std::vector<KeyHelpLine> LevelMode::keys() const
{
    return {
        {"Sing a crystal's note and hold it: it lights and sends energy along its paths", {}},
        {"G: the note guide (each crystal's notes, and marks on the spectrum below)", {"SDLK_g"}},
        {"Escape: back to the menu      Alt+Escape: quit the game", {"SDLK_ESCAPE"}},
    };
}
