// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The project's one assertion. Always on (NDEBUG does not remove it): it
// prints the condition's text and the source file, then stops the program.
#define ASSERT(condition)                                         \
    do {                                                          \
        if (!(condition)) {                                       \
            ::velmora::assertion_failed(#condition, __FILE__, __LINE__); \
        }                                                         \
    } while (0)

namespace velmora {
[[noreturn]] void assertion_failed(const char* condition, const char* file, int line);
}
