// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A spectrum's graph: the points (i, values[i]) for i = 0 .. count - 1, in
// the current colour, matrices and state, as `mode` (GL_POINTS,
// GL_LINE_STRIP). The same vertices as one glVertex2f each between
// glBegin and glEnd, handed over in one vertex array, which a software
// renderer takes in far less time. Main thread only.

#include <GL/gl.h>

#include <cstddef>

namespace Graphics {

void plot(GLenum mode, const float* values, std::size_t count);

} // namespace Graphics
