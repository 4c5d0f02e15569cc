// SPDX-License-Identifier: GPL-3.0-or-later
// The RtAudio stream's listing of the devices, each question to the server
// with a deadline.
#include "sound/rtaudio/StreamState.h"

#include "sound/rtaudio/RtAudioLibrary.h"
#include "sound/rtaudio/ServerCall.h"

#include <mutex>

namespace Sound {

int RtAudioStream::device_count()
{
    // Results live beside the call, not on this stack: a call given up
    // comes back later and still writes them.
    auto count = std::make_shared<unsigned int>(0);
    State* s = state.get();
    call_server(state, [s, count] { *count = s->playback->getDeviceCount(); });
    return *count == 0 ? 0 : int(*count) + 1;
}

std::string RtAudioStream::device_name(int number)
{
    if (number == 1 && device_count() > 0) {
        return default_device_name;
    }
    auto name = std::make_shared<std::string>();
    State* s = state.get();
    call_server(state, [s, name, number] {
        RtAudio& audio = *s->playback;
        *name = audio.getDeviceInfo(library_device(audio, audio.getDeviceCount(), number, false)).name;
    });
    return *name;
}

void RtAudioStream::list_device_names(std::vector<std::string>& names)
{
    // Filled as the names come, so that a call given up keeps those read
    // before the server stopped answering.
    struct Listing {
        std::mutex lock;
        std::vector<std::string> names;
        DefaultDevices defaults;
    };
    auto listing = std::make_shared<Listing>();
    auto add = [listing](const std::string& name) {
        std::lock_guard<std::mutex> guard(listing->lock);
        listing->names.push_back(name);
    };
    State* s = state.get();
    auto take = [this, &names, listing] {
        std::lock_guard<std::mutex> guard(listing->lock);
        names.insert(names.end(), listing->names.begin(), listing->names.end());
        defaults = listing->defaults;
    };
    try {
        call_server(state, [s, add, listing] {
            RtAudio& audio = *s->playback;
            unsigned int count = audio.getDeviceCount();
            if (count == 0 || current_call()->failed) {
                return;
            }
            add(default_device_name);
            std::vector<RtAudio::DeviceInfo> infos;
            for (unsigned int i = 0; i < count; ++i) {
                infos.push_back(audio.getDeviceInfo(i));
                if (current_call()->failed) {
                    return; // the error is thrown once the call is back
                }
                add(infos.back().name);
            }
            // As opening finds it.
            auto info = [&infos](unsigned int i) { return infos[i]; };
            DefaultDevices found;
            found.input = infos[default_device(count, true, info)].name;
            found.output = infos[default_device(count, false, info)].name;
            std::lock_guard<std::mutex> guard(listing->lock);
            listing->defaults = found;
        });
    } catch (StreamError&) {
        take();
        throw;
    }
    take();
}

} // namespace Sound
