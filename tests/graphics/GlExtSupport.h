// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for the GL extension loader's tests.

#include "graphics/GLExtensions.h"

#include <cstddef>
#include <string>
#include <vector>

namespace glext_test {

// The entry points of the table's row `row`, in table order.
inline std::vector<std::string> entry_point_names(std::size_t row)
{
    const Graphics::GLExtensions::Extension& extension = Graphics::GLExtensions::extensions[row];
    std::vector<std::string> names;
    for (std::size_t i = 0; i < extension.entry_point_count; ++i) {
        names.push_back(extension.entry_points[i].name);
    }
    return names;
}

} // namespace glext_test
