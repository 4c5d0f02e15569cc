// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace Utf8 {

// Stands for a byte sequence that is not UTF-8.
constexpr char32_t replacement = 0xFFFD;

// The characters of UTF-8 text. Whatever is not well-formed UTF-8 (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate,
// a code above U+10FFFF) becomes one `replacement` per maximal ill-formed
// part, as Unicode recommends, and decoding goes on after it.
std::vector<char32_t> decode(const std::string& text);

// Whether every byte is below 128: ASCII text is its own decoding.
bool is_ascii(const std::string& text);

} // namespace Utf8
