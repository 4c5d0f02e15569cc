// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A screen's keys, drawn over it on a dark panel: what F1 shows on every
// screen. The screen stack draws it after the screen, so a screen's own
// picture is never changed by it.

#include <string>
#include <vector>

namespace Graphics {

// The panel's last line.
extern const char* const key_help_footer;

// Draws `lines` (one key or group of keys each) and the footer over the
// whole window, in window units. Sets the GL state it needs and puts the
// matrices back; without the font it draws the panel alone.
void draw_key_help(const std::vector<std::string>& lines);

} // namespace Graphics
