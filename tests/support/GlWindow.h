// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The game's 800x600 window opened on the test's X display (Xvfb + Mesa),
// and what its back buffer holds, read back.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

constexpr int window_width = 800;
constexpr int window_height = 600;

// An RGB picture of the window, bottom row first as GL reads it.
struct Frame {
    std::vector<unsigned char> rgb = std::vector<unsigned char>(std::size_t(window_width) * window_height * 3);

    // x from the left, y from the bottom.
    const unsigned char* at(int x, int y) const
    {
        return &rgb[3 * (std::size_t(y) * window_width + std::size_t(x))];
    }
};

// Waits for the drawing to finish and reads the whole back buffer.
Frame read_frame();

// Writes the frame as a binary PPM, top row first; false when the file
// cannot be written.
bool write_ppm(const Frame& frame, const std::string& path);

// SDL started on the X display; the test opens the window itself with
// Graphics::init. After the test the window closes, and SDL stops.
class SdlOnDisplay : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The same, with the window open before the test starts.
class GlWindow : public SdlOnDisplay {
protected:
    void SetUp() override;
};

} // namespace test_support
