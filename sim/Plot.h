// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The replay's timeline as a picture: an SVG document with one lane per
// crystal (intensity), rod (opening) and orb (charge, up to its target)
// against time, each labelled, and the input's level along the bottom.

#include "sim/Replay.h"

#include <string>

namespace Sim {

// `title` heads the picture (the input's name, say); it is escaped.
std::string timeline_svg(const Replay& replay, const std::string& title);

} // namespace Sim
