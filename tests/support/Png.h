// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Frames of the test window kept as PNG files (8-bit RGB), for reference
// pictures committed with the tests.

#include "GlWindow.h"

#include <string>

namespace test_support {

// Writes the frame top row first, as image viewers show it; false when the
// file cannot be written.
bool write_png(const Frame& frame, const std::string& path);
// Reads a PNG of the window's size into `frame`; false (with the reason in
// `error`) when the file is missing, unreadable or of another size.
bool read_png(const std::string& path, Frame& frame, std::string& error);

} // namespace test_support
