// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Random.h"

#include <cstdlib>

// Under glibc the divisor is 65536, keeping rand()'s top 15 bits.
int next_random()
{
    return std::rand() / (RAND_MAX / 32768 + 1);
}
