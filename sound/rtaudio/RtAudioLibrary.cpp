// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/rtaudio/RtAudioLibrary.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Sound {

namespace {

// The library's warnings and errors go to stderr by themselves; ALSA's own
// library prints its complaints too. Ours are one line each, so theirs stay
// quiet: what matters reaches us as exceptions or through the error callback.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// The PulseAudio back end asks the server for no particular playback
// buffer, and the server then keeps about 200 ms queued in front of the
// speakers. The client library takes a latency from its environment
// instead, for the streams opened while it is set; we set it around
// opening the playback stream only, unless the player has set it. The
// first setting adds the variable while no other thread reads the
// environment; later ones only replace its value ("0" means unset to the
// library).
const char* const latency_variable = "PULSE_LATENCY_MSEC";
bool manage_latency = false;

} // namespace

void prepare_latency_variable()
{
    // Once, also when the device watcher's thread makes the first stream.
    static const bool prepared = [] {
        if (!std::getenv(latency_variable)) {
            manage_latency = true;
            setenv(latency_variable, "0", 1);
        }
        return true;
    }();
    (void)prepared;
}

void set_playback_latency(int milliseconds)
{
    if (manage_latency) {
        setenv(latency_variable, std::to_string(milliseconds).c_str(), 1);
    }
}

std::unique_ptr<RtAudio> open_library()
{
    snd_lib_error_set_handler(quiet_alsa);
    prepare_latency_variable();
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    std::unique_ptr<RtAudio> chosen;
    for (RtAudio::Api api : apis) {
        if (api == RtAudio::RTAUDIO_DUMMY) {
            continue;
        }
        auto audio = std::make_unique<RtAudio>(api);
        audio->showWarnings(false);
        bool has_devices = audio->getDeviceCount() > 0;
        chosen = std::move(audio);
        if (has_devices) {
            break;
        }
    }
    if (!chosen) {
        throw RtAudioError("RtAudio: no audio back end is compiled in.", RtAudioError::NO_DEVICES_FOUND);
    }
    return chosen;
}

unsigned int library_device(RtAudio& audio, unsigned int count, int number, bool for_input)
{
    if (number == 1) {
        return default_device(count, for_input, [&audio](unsigned int i) { return audio.getDeviceInfo(i); });
    }
    if (number >= 2 && unsigned(number - 2) < count) {
        return unsigned(number - 2);
    }
    return count;
}

unsigned int default_device(unsigned int count, bool for_input,
                            const std::function<RtAudio::DeviceInfo(unsigned int)>& info)
{
    for (unsigned int i = 0; i < count; ++i) {
        const RtAudio::DeviceInfo device = info(i);
        if (for_input ? device.isDefaultInput : device.isDefaultOutput) {
            return i;
        }
    }
    return 0;
}

bool reads_after_callback(RtAudio::Api api)
{
    return api == RtAudio::LINUX_PULSE || api == RtAudio::LINUX_ALSA || api == RtAudio::LINUX_OSS;
}

} // namespace Sound
