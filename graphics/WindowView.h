// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Window units, the frame every screen draws its flat parts in: x from
// -aspect to aspect, y from -1 to 1, whatever the window's size.

#include "base/Vec.h"

namespace WindowView {

// Puts window units on both matrix stacks, above what they hold. Undone by
// pop, which leaves the model-view current.
void push();
void pop();

// The start of a flat screen drawn in window units (the menu, the
// microphone screen): clears the colour buffer, puts window units on both
// matrix stacks in place of what they hold (model-view current) and blends
// by source alpha.
void begin_screen();
// The same without the clear, for a screen that sets every pixel itself.
void set_up_screen();

// The point in window units under mouse pixel (mx, my) of the window.
Vec2 point(int mx, int my);

} // namespace WindowView
