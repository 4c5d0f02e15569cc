// SPDX-License-Identifier: GPL-3.0-or-later
// What "Default" stands for on the audio library's devices: the same rule
// for the listing and for opening, also on a back end that marks only some
// of the defaults (which once made the game reopen its stream twice a
// second).

#include "sound/rtaudio/RtAudioLibrary.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct DefaultCase {
    const char* what;
    std::vector<std::pair<bool, bool>> marks; // (default input, default output) of each device
    unsigned int input;
    unsigned int output;
};

TEST(DefaultDevice, IsTheFirstMarkedElseTheFirstDevice)
{
    const DefaultCase cases[] = {
        {"nothing marked", {{false, false}, {false, false}}, 0, 0},
        {"an output marked, no input", {{false, false}, {false, false}, {false, true}}, 0, 2},
        {"an input marked, no output", {{false, false}, {true, false}}, 1, 0},
        {"both on one device", {{false, false}, {true, true}}, 1, 1},
        {"two marked", {{false, false}, {true, true}, {true, true}}, 1, 1},
    };
    for (const DefaultCase& c : cases) {
        auto info = [&c](unsigned int i) {
            RtAudio::DeviceInfo device;
            device.isDefaultInput = c.marks[i].first;
            device.isDefaultOutput = c.marks[i].second;
            return device;
        };
        const unsigned int count = unsigned(c.marks.size());
        EXPECT_EQ(Sound::default_device(count, true, info), c.input) << c.what;
        EXPECT_EQ(Sound::default_device(count, false, info), c.output) << c.what;
    }
}

} // namespace
