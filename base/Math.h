// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// 2 pi rounded to a float: spin angles, azimuths and phases wrap at it.
inline constexpr float two_pi = 6.2831855f;
