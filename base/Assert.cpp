// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Assert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmora {

void assertion_failed(const char* condition, const char* file, int line)
{
    // A build that hands the compiler relative paths (ccache with a base
    // folder does) names "../../../level/Path.cpp": the file as it stands in
    // the tree is what follows the climb.
    while (std::strncmp(file, "../", 3) == 0) {
        file += 3;
    }
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace velmora
