// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Literal text inside a death test's regular expression, such as the
// condition an ASSERT prints.

#include <string>

namespace test_support {

// `text` with the regular expression's special characters escaped.
inline std::string escaped(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        if (std::string("[]().*+?|{}^$\\").find(ch) != std::string::npos) out += '\\';
        out += ch;
    }
    return out;
}

} // namespace test_support
