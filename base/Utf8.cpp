// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Utf8.h"

namespace Utf8 {

namespace {

// The range the second byte of a sequence led by `lead` must lie in: it
// shuts out overlong forms, surrogates and codes beyond U+10FFFF.
void second_byte_range(unsigned char lead, unsigned char& low, unsigned char& high)
{
    // E0 needs A0..BF (anything lower is overlong), ED needs 80..9F (anything higher is a
    // surrogate), F0 needs 90..BF (anything lower is overlong) and F4 needs 80..8F (anything
    // higher is above U+10FFFF); other leads take any continuation byte.
    low = 0x80;
    high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
}

} // namespace

std::vector<char32_t> decode(const std::string& text)
{
    std::vector<char32_t> out;
    // Each byte yields at most one character, so the input size bounds the output.
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int more = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            code = lead & 0x07;
        } else {
            // Stray continuation bytes (80..BF), the overlong leads C0 and C1, and the bytes
            // F5..FF each become one replacement.
            out.push_back(replacement);
            ++i;
            continue;
        }
        ++i;
        unsigned char low, high;
        second_byte_range(lead, low, high);
        bool whole = true;
        // The increment resets the range to 80..BF, since only the second byte has a range that
        // depends on the lead.
        for (int k = 0; k < more; ++k, low = 0x80, high = 0xBF) {
            const unsigned char next = i < n ? static_cast<unsigned char>(text[i]) : 0;
            // The offending byte is not consumed, so it is read again as a lead: E2 82 41 gives
            // one replacement, then 'A'.
            if (i >= n || next < low || next > high) {
                whole = false;
                break;
            }
            code = (code << 6) | (next & 0x3F);
            ++i;
        }
        out.push_back(whole ? code : replacement);
    }
    return out;
}

bool is_ascii(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace Utf8
