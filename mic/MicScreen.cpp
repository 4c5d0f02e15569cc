// SPDX-License-Identifier: GPL-3.0-or-later
#include "mic/MicScreen.h"

#include "graphics/CachedFont.h"
#include "graphics/Graphics.h"
#include "graphics/WindowView.h"
#include "level/DemoLevel.h"
#include "level/Notes.h"
#include "mic/MicAnalysis.h"
#include "settings/Settings.h"
#include "sound/Sound.h"
#include "sound/Spectrum.h"

#include <GL/gl.h>
#include <SDL/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// The meter spans -60 to 0 dBFS; the crystal bars -30 to +10 dB around the
// response that lights the crystal.
constexpr float meter_low_db = -60.0f;
constexpr float bar_low_db = -30.0f;
constexpr float bar_high_db = 10.0f;
// Below this magnitude no note is named (a sine at about -55 dBFS).
constexpr float quietest_note = 0.05f;

// Layout in window units: the texts start at `left`, and both the level meter and the crystal bars
// run from `bar_left` to `bar_right`, a span of 1.2.
constexpr float left = -1.2f;
constexpr float bar_left = -0.45f;
constexpr float bar_right = 0.75f;

const Vec3 white(1.0f, 1.0f, 1.0f);
const Vec3 grey(0.6f, 0.6f, 0.6f);
const Vec3 button_blue(0.6f, 0.8f, 1.0f);

// Formats one double through a printf pattern into a 64-character buffer; a longer result is cut
// short.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A whole number, never "-0".
std::string whole(const char* pattern, float value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, std::lround(value));
    return text;
}

// Free functions that fit MicButton's plain function pointer; each one forwards to the screen it
// is handed.
void sensitivity_down(MicScreen& screen) { screen.step_sensitivity(-1); }
void sensitivity_up(MicScreen& screen) { screen.step_sensitivity(+1); }
void guide_switch(MicScreen& screen) { screen.toggle_guide(); }
void find_level(MicScreen& screen) { screen.start_listening(); }
void find_voice(MicScreen& screen) { screen.start_finding_voice(); }

void box(float x0, float y0, float x1, float y1)
{
    glBegin(GL_QUADS);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
}

void outline(float x0, float y0, float x1, float y1)
{
    glBegin(GL_LINE_LOOP);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
}

// Where `value` lies between `low` and `high` along [x0, x1], clamped.
float along(float value, float low, float high, float x0, float x1)
{
    float t = (value - low) / (high - low);
    if (!(t > 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    return x0 + t * (x1 - x0);
}

} // namespace

MicScreen::MicScreen()
    : level_dbfs(Mic::floor_dbfs), magnitudes(Sound::fft_output_size, 0.0f), power(Sound::fft_output_size, 0.0f)
{
    crystals = DemoLevel::crystals();
    responses.assign(crystals.size(), 0.0f);
    shared = Mic::shared_harmonics(crystals);
    layout();
}

void MicScreen::run()
{
    std::unique_ptr<MicScreen> screen = std::make_unique<MicScreen>();
    run_screen(*screen);
}

void MicScreen::layout()
{
    // Cleared first so that calling layout again after toggle_guide replaces the note guide's
    // label instead of adding a second set of buttons.
    buttons.clear();
    buttons.push_back({"[ - ]", Vec2(0.35f, -0.55f), 0.08f, sensitivity_down});
    buttons.push_back({"[ + ]", Vec2(0.6f, -0.55f), 0.08f, sensitivity_up});
    buttons.push_back({std::string("Note guide: ") + (Settings::current.note_guide ? "on" : "off"),
                       Vec2(left, -0.7f), 0.08f, guide_switch});
    buttons.push_back({"Find my level", Vec2(0.35f, -0.7f), 0.08f, find_level});
    buttons.push_back({"Find my voice", Vec2(0.35f, -0.8f), 0.08f, find_voice});
}

void MicScreen::update(float elapsed)
{
    // While the audio is broken, any run in progress is dropped along with what it had gathered,
    // and the message is set only once. Nothing is grabbed, so the last view stays on screen.
    if (Sound::audio_broken) {
        if (listen_left > 0.0f || voice_left > 0.0f) {
            listen_left = 0.0f;
            voice_left = 0.0f;
            heard.clear();
            voice.clear();
            calibration_text = "The sound stopped: choose other devices on the menu";
        }
        return;
    }
    const int32_t windows = Sound::grab_input_spectrum(power.data());
    // The grab is measured before the timers run down, so the frame that ends a run still adds its
    // grab to heard or voice before finish_* reads them.
    take_power(power.data(), windows, Sound::input_pitch().hz);
    if (listen_left > 0.0f) {
        listen_left -= elapsed;
        if (listen_left <= 0.0f) finish_listening();
    }
    if (voice_left > 0.0f) {
        voice_left -= elapsed;
        if (voice_left <= 0.0f) finish_finding_voice();
    }
}

void MicScreen::start_listening()
{
    // Only one run at a time: starting "Find my level" abandons "Find my voice" and its grabs.
    voice_left = 0.0f;
    voice.clear();
    listen_left = listen_seconds;
    heard.clear();
    calibration_text.clear();
}

void MicScreen::start_finding_voice()
{
    listen_left = 0.0f;
    heard.clear();
    // Both notes share one countdown. Above voice_note_seconds left it is the low note, below it
    // the high one, and draw picks its prompt by the same split.
    voice_left = 2.0f * voice_note_seconds;
    voice.clear();
    calibration_text.clear();
}

void MicScreen::finish_finding_voice()
{
    voice_left = 0.0f;
    const Mic::FoundVoice found = Mic::find_voice(voice);
    voice.clear();
    calibration_text = Mic::describe(found);
    std::printf("Find my voice: %s\n", calibration_text.c_str());
    std::fflush(stdout);
    // The sensitivity and range are stored only when find_voice reports it heard the voice.
    // Otherwise only the message changes.
    if (found.heard()) {
        Settings::current.sensitivity_db = found.step_db;
        Settings::current.range = Settings::Range{found.low_hz, found.high_hz};
        Settings::changed();
    }
}

void MicScreen::finish_listening()
{
    listen_left = 0.0f;
    const Mic::Calibration found = Mic::calibrate(crystals, heard);
    heard.clear();
    calibration_text = Mic::describe(found, crystals);
    std::printf("Find my level: %s\n", calibration_text.c_str());
    std::fflush(stdout);
    // Any outcome other than chosen leaves the sensitivity as it was; calibration_text explains
    // why.
    if (found.outcome == Mic::Calibration::Outcome::chosen) {
        Settings::current.sensitivity_db = found.step_db;
        Settings::changed();
    }
}

void MicScreen::take_power(const float* power, int32_t windows, float pitch_hz)
{
    // Zero windows means nothing new arrived, so the previous level, note and responses stay on
    // screen.
    if (windows <= 0) {
        return;
    }
    // The gain is 1, so the meter shows the microphone's own level; the sensitivity is drawn
    // separately in draw.
    level_dbfs = Mic::level_dbfs(power, windows, 1.0f);
    std::copy(power, power + magnitudes.size(), magnitudes.begin());
    Sound::power_to_magnitudes(magnitudes.data(), static_cast<unsigned>(magnitudes.size()), windows);
    // Recorded before apply_sensitivity, so heard holds the 0 dB responses that Mic::calibrate
    // scales to each step.
    if (listen_left > 0.0f) {
        heard.push_back(Mic::hear(crystals, magnitudes.data()));
    }
    if (voice_left > 0.0f) {
        // The length of audio this grab covers: windows times the input transform size, over the
        // sample rate.
        const float seconds = float(windows * Sound::fft_input_size) / float(Sound::sample_rate);
        voice.push_back(Mic::hear_voice(pitch_hz, seconds, magnitudes.data()));
    }
    // From here on the magnitudes include the sensitivity, so the strongest note and the crystal
    // bars show what the game itself hears at the current step.
    Settings::apply_sensitivity(magnitudes.data(), static_cast<unsigned>(magnitudes.size()));

    const Mic::Peak peak = Mic::strongest_peak(magnitudes.data(), quietest_note);
    note_found = peak.found;
    note_hz = peak.hz;
    for (std::size_t c = 0; c < crystals.size(); ++c) {
        responses[c] = crystals[c].response_to(magnitudes.data());
    }
}

void MicScreen::step_sensitivity(int direction)
{
    // A step outside what Settings::valid_sensitivity accepts is ignored, so pressing at either
    // end does nothing.
    const int db = Settings::current.sensitivity_db + direction * Settings::sensitivity_step_db;
    if (!Settings::valid_sensitivity(db)) {
        return;
    }
    Settings::current.sensitivity_db = db;
    Settings::changed();
}

void MicScreen::toggle_guide()
{
    Settings::toggle_note_guide();
    // The button reads "on" or "off" from the settings, so its text is rebuilt after every switch.
    layout();
}

void MicScreen::click(const Vec2& point)
{
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(Graphics::game_font);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // Buttons are tried in list order, and only the first whose box holds the point is
        // pressed.
        const MicButton button = buttons[i];  // the action may rebuild the list
        if (Graphics::text_box_holds(font.get(), button.text, button.position, button.height, point)) {
            button.action(*this);
            return;
        }
    }
}

void MicScreen::handle_event(const SDL_Event& event)
{
    if (event.type == SDL_KEYDOWN) {
        switch (event.key.keysym.sym) {
        case SDLK_ESCAPE: quit_screen(*this); break;
        case SDLK_LEFT:
        case SDLK_MINUS:
        case SDLK_KP_MINUS: step_sensitivity(-1); break;
        case SDLK_RIGHT:
        case SDLK_PLUS:
        // Equals is accepted because it shares its key with plus without Shift.
        case SDLK_EQUALS:
        case SDLK_KP_PLUS: step_sensitivity(+1); break;
        case SDLK_g: toggle_guide(); break;
        case SDLK_f: start_listening(); break;
        case SDLK_v: start_finding_voice(); break;
        default: break;
        }
    } else if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
        click(WindowView::point(event.button.x, event.button.y));
    }
}

void MicScreen::draw()
{
    WindowView::begin_screen();
    Graphics::Ref<Graphics::CachedFont> font = Graphics::get_font(Graphics::game_font);
    auto text = [&](const std::string& s, float x, float y, float height, const Vec3& color) {
        // Without a font no text is drawn, but the bars and frames still are.
        if (!font) return;
        glColor3f(color.x, color.y, color.z);
        font->draw_text(s, Vec2(x, y), height);
    };
    // A line that may be long: smaller rather than past the window's edge.
    auto fitted = [&](const std::string& s, float x, float y, float height, const Vec3& color) {
        if (!font) return;
        // Example: with 2.0 of room and a text 2.5 wide, the height is scaled by 0.8 so the text
        // ends at the room's edge.
        const float room = Graphics::aspect() - 0.05f - x;
        const float width = font->text_width(s, height);
        text(s, x, y, width > room ? height * room / width : height, color);
    };

    text("Microphone", left, 0.78f, 0.15f, white);
    const std::string device =
        Sound::input_device >= 1 && static_cast<std::size_t>(Sound::input_device) <= Sound::device_names.size()
            ? Sound::device_names[static_cast<std::size_t>(Sound::input_device) - 1]
            : std::string("(none)");
    text("Input: " + device, left, 0.68f, 0.06f, grey);
    if (Sound::audio_broken) {
        text("AUDIO BROKEN! Choose other devices on the menu", left, 0.6f, 0.06f, Vec3(1.0f, 0.5f, 0.5f));
        if (Sound::device_names.empty()) {
            text(Sound::no_devices_text, left, 0.54f, 0.05f, Vec3(1.0f, 0.5f, 0.5f));
        }
    }

    // Level meter: the microphone's own level, green up to -12 dBFS, yellow
    // above, against a grey frame; paler beyond it what the sensitivity adds.
    text("Level", left, 0.45f, 0.07f, white);
    const float yellow_x = along(-12.0f, meter_low_db, 0.0f, bar_left, bar_right);
    const float meter_x = along(level_dbfs, meter_low_db, 0.0f, bar_left, bar_right);
    const float sensitivity = float(Settings::current.sensitivity_db);
    const bool heard = level_dbfs > Mic::floor_dbfs;
    // The paler part runs from the microphone's level to that level plus the sensitivity. Example:
    // -30 dBFS at +12 dB reaches -18. A negative sensitivity draws no pale part.
    if (heard && sensitivity > 0.0f) {
        glColor3f(0.45f, 0.75f, 0.45f);
        box(meter_x, 0.45f, along(level_dbfs + sensitivity, meter_low_db, 0.0f, bar_left, bar_right), 0.52f);
    }
    if (level_dbfs > meter_low_db) {
        glColor3f(0.2f, 0.9f, 0.3f);
        // Green reaches the level or -12 dBFS, whichever is lower, and yellow covers only what
        // lies above -12.
        box(bar_left, 0.45f, std::min(meter_x, yellow_x), 0.52f);
        if (level_dbfs > -12.0f) {
            glColor3f(1.0f, 0.85f, 0.2f);
            box(yellow_x, 0.45f, meter_x, 0.52f);
        }
    }
    glColor3f(0.5f, 0.5f, 0.5f);
    outline(bar_left, 0.45f, bar_right, 0.52f);
    text(heard ? format("%.1f dBFS", double(level_dbfs)) : std::string("silence"), bar_right + 0.05f, 0.45f, 0.06f,
         grey);
    if (Settings::current.sensitivity_db != 0) {
        std::string gained = Mic::db_text(sensitivity, true) + " sensitivity";
        if (heard) gained += ": heard at " + format("%.1f dBFS", double(level_dbfs + sensitivity));
        text(gained, bar_left, 0.395f, 0.045f, grey);
    }

    // The strongest note.
    std::string heard_note = "Strongest note: -";
    if (note_found) {
        const NoteName note = nearest_note(note_hz);
        heard_note = "Strongest note: " + note.name + "   " + format("%.1f Hz", double(note_hz)) + "   " +
                     whole("%+ld cents", note.cents);
    }
    text(heard_note, left, 0.3f, 0.08f, white);

    // Each crystal: its notes, and a bar of its response in dB against the
    // response that lights it (the white mark).
    text("Crystals: how close each is to lighting", left, 0.17f, 0.06f, grey);
    // Where 0 dB, the lighting response, falls on the -30..+10 bar: t = 30/40 = 0.75, so x = -0.45
    // + 0.75 * 1.2 = 0.45.
    const float lit_x = along(0.0f, bar_low_db, bar_high_db, bar_left, bar_right);
    for (std::size_t c = 0; c < crystals.size(); ++c) {
        const float y = 0.05f - 0.11f * static_cast<float>(c);
        const Crystal& crystal = crystals[c];
        std::string notes;
        for (const Harmonic& harmonic : crystal.harmonics) {
            // Harmonics whose note_label is empty are left out of the crystal's line.
            const std::string label = note_label(harmonic.lowest_heard());
            if (label.empty()) continue;
            notes += notes.empty() ? label : ", " + label;
        }
        // Mixing 60% of the crystal's colour with 0.4 grey gives a paler tint that stays readable
        // against the background.
        text(notes, left, y, 0.07f, crystal.color * 0.6f + Vec3(0.4f, 0.4f, 0.4f));

        const float ratio = responses[c] / Crystal::lighting_response;
        // A response of 0 counts as the bar's bottom. Example: half the lighting response gives
        // about -6 dB, which reads "6 dB to go".
        const float db = ratio > 0.0f ? Mic::ratio_to_db(ratio) : bar_low_db;
        const bool lit = responses[c] > Crystal::lighting_response;
        const float shade = lit ? 1.0f : 0.55f;
        glColor3f(crystal.color.x * shade, crystal.color.y * shade, crystal.color.z * shade);
        if (db > bar_low_db) {
            box(bar_left, y, along(db, bar_low_db, bar_high_db, bar_left, bar_right), y + 0.07f);
        }
        glColor3f(0.5f, 0.5f, 0.5f);
        outline(bar_left, y, bar_right, y + 0.07f);
        glColor3f(1.0f, 1.0f, 1.0f);
        glBegin(GL_LINES);
        glVertex2f(lit_x, y - 0.015f);
        glVertex2f(lit_x, y + 0.085f);
        glEnd();
        // A response more than 30 dB short fills no bar and reads "over 30 dB to go"; a response
        // of 0 counts as exactly 30 dB short and reads "30 dB to go".
        const std::string how_close = lit               ? "lights, " + Mic::db_text(db) + " to spare"
                                      : db > bar_low_db ? Mic::db_text(-db) + " to go"
                                                        : "over " + Mic::db_text(-bar_low_db) + " to go";
        text(how_close, bar_right + 0.05f, y, 0.05f, lit ? white : grey);
    }
    // Bands that two crystals share: a note there may light both.
    for (std::size_t i = 0; i < shared.size() && i < 3; ++i) {
        fitted(shared[i], left, -0.26f - 0.05f * static_cast<float>(i), 0.04f, grey);
    }
    // Example: with the 8 s countdown at 6.2 s left, the low-note prompt shows ceil(2.2) = 3 s.
    if (voice_left > voice_note_seconds) {
        fitted("Listening: sing a comfortable low note, any vowel, and hold it... " +
                   whole("%ld s", std::ceil(voice_left - voice_note_seconds)),
               left, -0.44f, 0.055f, white);
    } else if (voice_left > 0.0f) {
        fitted("Now a comfortable high note, and hold it... " + whole("%ld s", std::ceil(voice_left)), left, -0.44f,
               0.055f, white);
    } else if (listen_left > 0.0f) {
        fitted("Listening: sing one crystal's note and hold it... " + whole("%ld s", std::ceil(listen_left)), left,
               -0.44f, 0.055f, white);
    } else if (!calibration_text.empty()) {
        fitted(calibration_text, left, -0.44f, 0.055f, white);
    }

    text("Sensitivity: " + Mic::db_text(float(Settings::current.sensitivity_db), true), left, -0.55f, 0.08f, white);
    for (const MicButton& button : buttons) {
        text(button.text, button.position.x, button.position.y, button.height, button_blue);
    }
    fitted("Left/Right: sensitivity   F: find my level   V: find my voice   G: note guide   Escape: back to the menu",
           left, -0.9f, 0.05f, grey);

    glDisable(GL_BLEND);
}

std::vector<KeyHelpLine> MicScreen::keys() const
{
    // Each line pairs its help text with the names of the keys or mouse events it describes.
    return {
        {"Left/Right or -/+ (or a click on [ - ] and [ + ]): sensitivity a step down or up (-12 to +30 dB)",
         {"SDLK_LEFT", "SDLK_MINUS", "SDLK_KP_MINUS", "SDLK_RIGHT", "SDLK_PLUS", "SDLK_EQUALS", "SDLK_KP_PLUS",
          "SDL_MOUSEBUTTONDOWN", "SDL_BUTTON_LEFT"}},
        {"F or a click on Find my level: sing one crystal's note and hold it for four seconds", {"SDLK_f"}},
        {"V or a click on Find my voice: a comfortable low note, then a high one, four seconds each: your range",
         {"SDLK_v"}},
        {"G or a click on Note guide: the note guide on or off", {"SDLK_g"}},
        {"Escape: back to the menu      Alt+Escape: quit the game", {"SDLK_ESCAPE"}},
    };
}
