// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/Plot.h"

#include <vector>

namespace Graphics {

void plot(GLenum mode, const float* values, std::size_t count)
{
    // Kept from call to call: a graph is drawn every frame.
    static std::vector<GLfloat> vertices;
    vertices.resize(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        vertices[2 * i] = static_cast<GLfloat>(i);
        vertices[2 * i + 1] = values[i];
    }
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices.data());
    glDrawArrays(mode, 0, static_cast<GLsizei>(count));
    glPopClientAttrib();
}

} // namespace Graphics
