// SPDX-License-Identifier: GPL-3.0-or-later
#include "level/LevelFile.h"

#include "base/Files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

namespace LevelFile {

namespace {

// Fields are written in the order the format lists them.
using json = nlohmann::ordered_json;

// Stands for no upper bound: number() words its range message differently when hi reaches it.
constexpr float float_max = std::numeric_limits<float>::max();
// Deeper than any level goes; refused before the parser sees it.
constexpr int max_depth = 16;

// Compares the bits, so 0 and -0 differ and a NaN matches a NaN with the same bits.
bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The fewest significant digits (1 to 9) of a finite `f` that read back,
// through a double as the reader takes it, to the same float.
int shortest_digits(float f)
{
    // Room enough for any float at up to 9 significant digits in %g form.
    char text[40];
    // Tries 1 to 8 digits and keeps the first that reads back: 430.7f fails as 4e+02, 4.3e+02 and
    // 431, and succeeds as 430.7 with 4.
    for (int digits = 1; digits < 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, double(f));
        if (same_bits(static_cast<float>(std::strtod(text, nullptr)), f))
            return digits;
    }
    return 9;  // always enough for a float
}

// The shortest decimal that reads back to the same float.
json number(float f)
{
    // NaN and the infinities have no JSON number, so they are written as strings; only a snapshot
    // read takes them back.
    if (std::isnan(f))
        return "nan";
    if (std::isinf(f))
        return f > 0 ? "inf" : "-inf";
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", shortest_digits(f), double(f));
    // The json holds the double of the short decimal, not the float's exact value, which would
    // need many more digits when dumped.
    return std::strtod(text, nullptr);
}

// The same as a person writes it: "6" rather than "6.0", "20" rather than
// "2e+01".
std::string plain_number(float f)
{
    // Non-finite values come out as the quoted strings that number() writes.
    if (!std::isfinite(f))
        return number(f).dump();
    int digits = shortest_digits(f);
    const double size = std::fabs(double(f));
    // Between 1 and 1e9, at least as many digits as the integer part has, so %g does not switch to
    // exponent form: 20 has a shortest form of 1 digit, printing 2e+01, and is raised to 2 digits,
    // printing 20.
    if (size >= 1.0 && size < 1e9)
        digits = std::max(digits, int(std::floor(std::log10(size))) + 1);
    char text[40];
    // %g drops trailing zeros, so 6.0 with 1 digit prints as 6.
    std::snprintf(text, sizeof text, "%.*g", digits, double(f));
    return text;
}

json pair(const Vec2& v)
{
    // Through number(), so a non-finite coordinate becomes a string rather than invalid JSON.
    return json::array({number(v.x), number(v.y)});
}

json triple(const Vec3& v)
{
    return json::array({number(v.x), number(v.y), number(v.z)});
}

json indices(const std::vector<uint32_t>& list)
{
    json out = json::array();
    for (uint32_t index : list)
        out.push_back(index);
    return out;
}

// The solution on one line, as a person would write it:
// [{"seconds": 6, "notes": [430.7]}, {"seconds": 4, "notes": []}]
std::string solution_text(const std::vector<Stretch>& solution)
{
    // Built by hand so the whole solution stays on one line with plain_number's short forms.
    std::string text = "[";
    for (size_t s = 0; s < solution.size(); ++s) {
        // A separator before every stretch but the first.
        text += s ? ", " : "";
        text += "{\"seconds\": " + plain_number(solution[s].seconds) + ", \"notes\": [";
        for (size_t n = 0; n < solution[s].notes.size(); ++n)
            text += (n ? ", " : "") + plain_number(solution[s].notes[n]);
        text += "]}";
    }
    return text + "]";
}

// One element per line: readable, and a change shows as one changed line.
void write_list(std::string& text, const char* name, const std::vector<json>& items, bool last)
{
    // Each item is dumped compact, on its own indented line; an empty list stays [].
    text += "  \"";
    text += name;
    text += "\": [";
    for (size_t i = 0; i < items.size(); ++i) {
        text += i ? ",\n    " : "\n    ";
        text += items[i].dump();
    }
    text += items.empty() ? "]" : "\n  ]";
    // Only the final list, paths, gets no comma, since JSON allows none after the last member.
    text += last ? "\n" : ",\n";
}

// file applies the format's count, range and length limits; snapshot skips them and accepts inf,
// -inf and nan strings, but still checks structure, wiring indices, node counts, titles and a half
// height above 0.
enum class Checks { file, snapshot };

// Printable ASCII only, so that a message stays one readable line whatever
// bytes the file holds.
std::string printable(const std::string& text, size_t limit = 160)
{
    // The limit counts kept characters; past it, "..." ends the text. Every byte outside
    // 0x20..0x7e, each byte of a multibyte character included, becomes '?'.
    std::string out;
    for (char c : text) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return out;
}

// Finds where a key stands in JSON text that parsed, by walking the text
// itself (the parsed values keep no places): the line and column of the key
// `key` of the object at `path` (the pointer's steps), or of the value at
// `path` itself when `key` is empty; or nothing.
class KeyFinder {
public:
    // Keeps a reference: the text must outlive the finder.
    explicit KeyFinder(const std::string& text) : text(text) {}

    std::optional<size_t> find(const std::vector<std::string>& path, const std::string& key)
    {
        // Each search walks from the start of the text, one path step per pass of the loop.
        at = 0;
        size_t step = 0;
        while (true) {
            blanks();
            if (at >= text.size())
                return std::nullopt;
            // With no key wanted, the place of the value that the whole path reaches.
            if (step == path.size() && key.empty())
                return at;
            if (text[at] == '{') {
                ++at;
                bool found = false;
                while (!found) {
                    blanks();
                    if (at >= text.size() || text[at] == '}')
                        return std::nullopt;
                    // The place of the key's opening quote, which is what gets reported.
                    const size_t key_at = at;
                    const std::string name = string_value();
                    blanks();
                    // The text parsed, so a colon follows every key.
                    ++at;  // ':'
                    if (step == path.size() && name == key)
                        return key_at;
                    // A match leaves `at` on the member's value, which the next pass descends
                    // into.
                    if (step < path.size() && name == path[step]) {
                        found = true;
                    } else {
                        // Skips a member that is neither the wanted key nor the next step, then
                        // its comma.
                        skip_value();
                        blanks();
                        if (at < text.size() && text[at] == ',')
                            ++at;
                    }
                }
            } else if (text[at] == '[' && step < path.size()) {
                ++at;
                // The step is an array index in decimal; the values before it are skipped, and too
                // few of them gives nothing.
                const unsigned long index = std::strtoul(path[step].c_str(), nullptr, 10);
                for (unsigned long i = 0; i < index; ++i) {
                    skip_value();
                    blanks();
                    if (at >= text.size() || text[at] != ',')
                        return std::nullopt;
                    ++at;
                }
            } else {
                // A scalar where the path still goes on, or an array where a key is wanted, has no
                // such place.
                return std::nullopt;
            }
            if (step == path.size())
                return std::nullopt;
            ++step;
        }
    }

    // "line L, column C" of byte `place`.
    std::string line_and_column(size_t place) const
    {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < place && i < text.size(); ++i) {
            ++column;
            if (text[i] == '\n') {
                ++line;
                column = 1;
            }
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(column);
    }

private:
    void blanks()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    // The string at `at` as the parser reads it (escapes undone).
    std::string string_value()
    {
        // The raw quoted token is parsed by the json library so that a key written with escapes
        // compares equal to its decoded name.
        const size_t from = at;
        skip_value();
        try {
            return nlohmann::json::parse(text.substr(from, at - from)).get<std::string>();
        } catch (const nlohmann::json::exception&) {
            return std::string();
        }
    }

    // Leaves `at` just past a string or container, or on the comma, blank or closing bracket that
    // ends a scalar.
    void skip_value()
    {
        blanks();
        int depth = 0;
        bool in_string = false;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (in_string) {
                // A backslash skips the escaped character, so an escaped quote does not end the
                // string.
                if (c == '\\')
                    ++at;
                else if (c == '"')
                    in_string = false;
                if (!in_string && depth == 0) {
                    ++at;
                    return;
                }
                continue;
            }
            if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    return;  // the end of the container holding the value
                if (--depth == 0) {
                    ++at;
                    return;
                }
            } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
                return;
            }
        }
    }

    const std::string& text;
    size_t at = 0;
};

class Reader {
public:
    // One Reader serves one read: path_count and source are filled in as the read goes.
    Reader(std::string name, Checks checks) : name(std::move(name)), checks(checks) {}

    Level read(const std::string& text)
    {
        // Set first, so any failure from here on can look up a place in this text.
        source = &text;
        // Runs before parsing, so too deep a nesting is reported with its own line and column.
        check_depth(text);
        json root;
        try {
            root = json::parse(text);
        } catch (const json::parse_error& error) {
            // "[json.exception.parse_error.101] parse error at line 1, column 5: ..."
            std::string what = error.what();
            const std::string at = "parse error at ";
            const size_t found = what.find(at);
            // Keeps what follows "parse error at ", so the message begins with the line and
            // column.
            what = found != std::string::npos ? what.substr(found + at.size()) : what;
            throw Error(printable(name, 400) + ": " + printable(what));
        } catch (const json::exception& error) {
            // A number too large for a double: "... number overflow parsing '1e999'".
            std::string what = error.what();
            const size_t bracket = what.find("] ");
            // Drops the "[json.exception...] " prefix and puts the place of the quoted number in
            // front.
            what = bracket != std::string::npos ? what.substr(bracket + 2) : what;
            throw Error(printable(name, 400) + ": " + place_of_quoted(text, what) + printable(what));
        }
        return level(root);
    }

private:
    // Never returns: callers such as whole() rely on it to end their failing paths. An empty where
    // names the root object.
    [[noreturn]] void fail(const std::string& where, const std::string& what) const
    {
        throw Error(printable(name, 400) + ": " + (where.empty() ? std::string("(top level)") : where) + ": " +
                    what);
    }

    // "line L, column C: " of the text quoted in 'what', when it is found.
    static std::string place_of_quoted(const std::string& text, const std::string& what)
    {
        const size_t open = what.find('\'');
        const size_t close = what.rfind('\'');
        // Needs a nonempty quoted text; its first occurrence in the source gives the place, so for
        // '1e999' the first place those characters appear.
        if (open == std::string::npos || close <= open + 1)
            return "";
        const size_t at = text.find(what.substr(open + 1, close - open - 1));
        if (at == std::string::npos)
            return "";
        size_t line = 1, column = 1;
        for (size_t i = 0; i < at; ++i) {
            ++column;
            if (text[i] == '\n') {
                ++line;
                column = 1;
            }
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    }

    // Brackets nested deeper than any level needs are refused with their
    // place, before the parser builds anything.
    void check_depth(const std::string& text) const
    {
        // Brackets inside strings do not count, and a backslash in a string skips the next
        // character. The column starts at 0 and is raised before each character, so it is 1-based;
        // a 17th level of nesting fails.
        int depth = 0;
        bool in_string = false;
        size_t line = 1, column = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            ++column;
            if (c == '\n') {
                ++line;
                column = 0;
            }
            if (in_string) {
                if (c == '\\')
                    ++i, ++column;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{') {
                if (++depth > max_depth)
                    throw Error(printable(name, 400) + ": line " + std::to_string(line) + ", column " +
                                std::to_string(column) + ": nested deeper than " + std::to_string(max_depth) +
                                " levels");
            } else if (c == ']' || c == '}') {
                // Unbalanced closings are left for the parser to report.
                --depth;
            }
        }
    }

    static std::string article(const json& value)
    {
        const std::string type = value.type_name();
        // type_name gives array, object, string, number, boolean or null; the first two take "an".
        return (type == "array" || type == "object" ? "an " : "a ") + type;
    }

    // `value` must be an object with exactly these fields, and perhaps some
    // of the optional ones.
    void fields(const json& value, const std::string& where, std::initializer_list<const char*> names,
                std::initializer_list<const char*> optional = {}) const
    {
        // Missing fields are reported before unknown ones, each kind at the first in list or file
        // order.
        if (!value.is_object())
            fail(where, "expected an object, found " + article(value));
        for (const char* wanted : names)
            if (!value.contains(wanted))
                fail(where, std::string("missing field \"") + wanted + "\"");
        for (auto item = value.begin(); item != value.end(); ++item) {
            bool known = false;
            for (const char* wanted : names)
                known = known || item.key() == wanted;
            for (const char* allowed : optional)
                known = known || item.key() == allowed;
            // The unknown key's own place in the text is added to the message.
            if (!known)
                fail(where, "unknown field \"" + printable(item.key(), 60) + "\"" + place_of_key(where, item.key()));
        }
    }

    // A title or hint: printable ASCII (what the font can show), one line.
    std::string words(const json& root, const char* field, size_t limit) const
    {
        // An absent title or hint reads as empty, and to_json leaves either out when empty.
        if (!root.contains(field))
            return std::string();
        const std::string where = std::string("/") + field;
        const json& value = root[field];
        if (!value.is_string())
            fail(where, "expected a string, found " + article(value));
        const std::string text = value.get<std::string>();
        // Checked byte by byte, the position 1-based; a byte of 0x7f or over fails as well as a
        // control character.
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] >= 0x20 && text[i] < 0x7f))
                fail(where, "character " + std::to_string(i + 1) + " is not printable ASCII");
        // Printable ASCII is one byte a character, so the size is the character count.
        if (text.size() > limit)
            fail(where, std::to_string(text.size()) + " characters, more than the " + std::to_string(limit) +
                            " it may have");
        return text;
    }

    const json& array(const json& value, const std::string& where, size_t limit, const char* items) const
    {
        if (!value.is_array())
            fail(where, "expected an array, found " + article(value));
        // Counts are limited only for files; the value is returned so callers can bind it at once.
        if (checks == Checks::file && value.size() > limit)
            fail(where, std::to_string(value.size()) + " " + items + ", more than the " + std::to_string(limit) +
                            " a level may have");
        return value;
    }

    // A number within [lo, hi]; integers count.
    float number(const json& value, const std::string& where, float lo, float hi) const
    {
        // The strings that number(float) writes for non-finite values, accepted only from
        // snapshots.
        if (checks == Checks::snapshot && value.is_string()) {
            const std::string text = value.get<std::string>();
            if (text == "inf")
                return std::numeric_limits<float>::infinity();
            if (text == "-inf")
                return -std::numeric_limits<float>::infinity();
            if (text == "nan")
                return std::numeric_limits<float>::quiet_NaN();
        }
        if (!value.is_number()) {
            if (value.is_string()) {
                const std::string text = value.get<std::string>();
                // From a file the same strings get their own message rather than a type error.
                if (text == "inf" || text == "-inf" || text == "nan")
                    fail(where, "not a finite number (" + text + ")");
            }
            fail(where, "expected a number, found " + article(value));
        }
        // Integers count: get<double> converts them.
        const double d = value.get<double>();
        if (!std::isfinite(d))
            fail(where, "not a finite number");
        // Doubles from here on round to the infinities.
        const double float_end = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);
        // Below float_end the cast rounds to a finite float; at or above it, to infinity.
        if (!(std::fabs(d) < float_end))
            fail(where, "beyond the range of a float");
        const float f = static_cast<float>(d);
        // The range is checked on the rounded float; a colour channel of 1.5 fails as "1.5 is
        // outside 0 .. 1".
        if (checks == Checks::file && !(f >= lo && f <= hi)) {
            char range[96];
            // No upper bound but the float's own: a range ending in
            // 3.40282e+38 would say nothing useful.
            if (hi >= float_max)
                std::snprintf(range, sizeof range, "must be %g or more, not %.9g", double(lo), d);
            else
                std::snprintf(range, sizeof range, "%.9g is outside %g .. %g", d, double(lo), double(hi));
            fail(where, range);
        }
        return f;
    }

    float coordinate(const json& value, const std::string& where) const
    {
        // Both coordinates are bounded symmetrically by max_coordinate in files.
        return number(value, where, -max_coordinate, max_coordinate);
    }

    // A whole number in 0 .. limit (inclusive).
    uint64_t whole(const json& value, const std::string& where, uint64_t limit) const
    {
        // The json library stores non-negative integers it parses as unsigned, so a signed integer
        // here is negative; 2.0 and other non-integers fail as not whole.
        if (value.is_number_unsigned()) {
            const uint64_t n = value.get<uint64_t>();
            if (n <= limit)
                return n;
            fail(where, std::to_string(n) + " is more than " + std::to_string(limit));
        }
        if (value.is_number_integer())
            fail(where, std::to_string(value.get<int64_t>()) + " is below 0");
        // fail never returns, so no path leaves the function without a value.
        fail(where, "expected a whole number, found " +
                        (value.is_number() ? printable(value.dump(), 40) : article(value)));
    }

    Vec2 point(const json& value, const std::string& where) const
    {
        // Exactly two entries; each coordinate's error names its index, as /0 or /1.
        if (!value.is_array() || value.size() != 2)
            fail(where, "expected [x, y]");
        return Vec2(coordinate(value[0], where + "/0"), coordinate(value[1], where + "/1"));
    }

    Vec3 color(const json& value, const std::string& where) const
    {
        if (!value.is_array() || value.size() != 3)
            fail(where, "expected [red, green, blue]");
        // Each channel within 0 .. 1.
        return Vec3(number(value[0], where + "/0", 0.0f, 1.0f), number(value[1], where + "/1", 0.0f, 1.0f),
                    number(value[2], where + "/2", 0.0f, 1.0f));
    }

    std::vector<uint32_t> wiring(const json& value, const std::string& where) const
    {
        array(value, where, max_wiring, "entries");
        std::vector<uint32_t> list;
        list.reserve(value.size());
        for (size_t i = 0; i < value.size(); ++i) {
            const std::string at = where + "/" + std::to_string(i);
            // A non-integer fails in whole() whatever its limit, with a message saying what was
            // found.
            if (!value[i].is_number_integer())
                whole(value[i], at, 0);  // says what is wrong with it
            // path_count is set once all paths are read, before any element: with 2 paths, entry 2
            // fails as "path 2 does not exist (the level has 2 paths)". A repeated index is kept.
            if (value[i].is_number_unsigned() && value[i].get<uint64_t>() < path_count) {
                list.push_back(static_cast<uint32_t>(value[i].get<uint64_t>()));
                continue;
            }
            const std::string count = std::to_string(path_count) + (path_count == 1 ? " path" : " paths");
            if (value[i].is_number_unsigned())
                fail(at, "path " + std::to_string(value[i].get<uint64_t>()) + " does not exist (the level has " +
                             count + ")");
            // Negative entries are the only ones left here.
            fail(at, "path " + std::to_string(value[i].get<int64_t>()) + " does not exist");
        }
        return list;
    }

    Level level(const json& root)
    {
        // Version 2 adds the optional title and hint, version 3 the solution;
        // version 1 stays as it was.
        const int64_t claimed = root.is_object() && root.contains("version") && root["version"].is_number_integer()
                                    ? root["version"].get<int64_t>()
                                    : 0;
        // The claimed version only chooses which optional fields are allowed; a missing or
        // non-integer version counts as 0, allows none, and is then reported by fields or by the
        // check below.
        if (claimed >= solved_version)
            fields(root, "", {"version", "camera", "crystals", "orbs", "rods", "paths"}, {"title", "hint", "solution"});
        else if (claimed >= worded_version)
            fields(root, "", {"version", "camera", "crystals", "orbs", "rods", "paths"}, {"title", "hint"});
        else
            fields(root, "", {"version", "camera", "crystals", "orbs", "rods", "paths"});
        // Present, since fields required it.
        const json& version_value = root["version"];
        // Versions below `version` or above newest_version are refused, showing up to 40
        // characters of what was found.
        if (!version_value.is_number_integer() || version_value.get<int64_t>() < version ||
            version_value.get<int64_t>() > newest_version) {
            fail("/version", "unknown format version " + printable(version_value.dump(), 40) + " (this game reads " +
                                 std::to_string(version) + " to " + std::to_string(newest_version) + ")");
        }

        Level level;
        level.version = static_cast<int>(version_value.get<int64_t>());
        // Title, hint and solution are read before the camera, so their errors come first.
        level.title = words(root, "title", max_title);
        level.hint = words(root, "hint", max_hint);
        level.solution = solution(root);
        const json& camera = root["camera"];
        if (!camera.is_array() || camera.size() != 3)
            fail("/camera", "expected [x, y, half_height]");
        level.camera = Vec3(coordinate(camera[0], "/camera/0"), coordinate(camera[1], "/camera/1"),
                            number(camera[2], "/camera/2", min_half_height, max_half_height));
        // Snapshots skip ranges, so here the half height must at least be above 0; the test also
        // refuses NaN.
        if (checks == Checks::snapshot && !(level.camera.z > 0.0f))
            fail("/camera/2", "the half height must be above 0");

        // Paths first: the elements' wiring names them.
        const json& paths = array(root["paths"], "/paths", max_paths, "paths");
        // A running total over all paths, checked after each: the error names the path at which
        // the sum first passes max_path_length.
        double total_length = 0;
        for (size_t p = 0; p < paths.size(); ++p) {
            const std::string where = "/paths/" + std::to_string(p);
            fields(paths[p], where, {"nodes"});
            const json& nodes = array(paths[p]["nodes"], where + "/nodes", max_nodes, "nodes");
            // Fewer than two nodes fails in both modes, keeping what playable() asks.
            if (nodes.size() < 2)
                fail(where + "/nodes", std::to_string(nodes.size()) + (nodes.size() == 1 ? " node" : " nodes") +
                                           ", a path needs 2 or more");
            Path path;
            for (size_t n = 0; n < nodes.size(); ++n) {
                path.nodes.push_back(point(nodes[n], where + "/nodes/" + std::to_string(n)));
                if (n > 0)
                    total_length += double(length(path.nodes[n] - path.nodes[n - 1]));
            }
            if (checks == Checks::file && total_length > double(max_path_length))
                fail(where, "the paths are longer than " + std::to_string(int(max_path_length)) +
                                " level units together");
            level.paths.push_back(std::move(path));
        }
        // From here on wiring() can check indices against it.
        path_count = level.paths.size();

        // Crystals come after paths because their outputs name them.
        const json& crystals = array(root["crystals"], "/crystals", max_crystals, "crystals");
        level.crystals.reserve(crystals.size());
        for (size_t c = 0; c < crystals.size(); ++c) {
            const std::string where = "/crystals/" + std::to_string(c);
            const json& item = crystals[c];
            fields(item, where, {"color", "position", "harmonics", "outputs"});
            level.crystals.emplace_back();
            Crystal& crystal = level.crystals.back();
            crystal.color = color(item["color"], where + "/color");
            crystal.position = point(item["position"], where + "/position");
            const json& harmonics = array(item["harmonics"], where + "/harmonics", max_harmonics, "harmonics");
            for (size_t h = 0; h < harmonics.size(); ++h) {
                const std::string at = where + "/harmonics/" + std::to_string(h);
                fields(harmonics[h], at, {"freq", "multiples"});
                Harmonic harmonic;
                // Frequency 0 or more with no upper bound; multiples may be any 32-bit unsigned
                // value.
                harmonic.freq = number(harmonics[h]["freq"], at + "/freq", 0.0f, float_max);
                harmonic.multiples = static_cast<uint32_t>(whole(harmonics[h]["multiples"], at + "/multiples",
                                                                 0xFFFFFFFFu));
                crystal.harmonics.push_back(harmonic);
            }
            crystal.outputs = wiring(item["outputs"], where + "/outputs");
        }

        const json& orbs = array(root["orbs"], "/orbs", max_orbs, "orbs");
        for (size_t o = 0; o < orbs.size(); ++o) {
            const std::string where = "/orbs/" + std::to_string(o);
            const json& item = orbs[o];
            fields(item, where, {"color", "position", "target", "inputs"});
            Orb orb;
            orb.color = color(item["color"], where + "/color");
            orb.position = point(item["position"], where + "/position");
            // 0 or more, no upper bound.
            orb.target = number(item["target"], where + "/target", 0.0f, float_max);
            orb.inputs = wiring(item["inputs"], where + "/inputs");
            level.orbs.push_back(std::move(orb));
        }

        const json& rods = array(root["rods"], "/rods", max_rods, "rods");
        for (size_t r = 0; r < rods.size(); ++r) {
            const std::string where = "/rods/" + std::to_string(r);
            const json& item = rods[r];
            fields(item, where,
                   {"color", "position", "rotation", "trip", "negative", "inputs", "gate_in", "gate_out"});
            Rod rod;
            rod.color = color(item["color"], where + "/color");
            rod.position = point(item["position"], where + "/position");
            // Rotation shares the coordinates' bounds; trip is 0 or more.
            rod.rotation = number(item["rotation"], where + "/rotation", -max_coordinate, max_coordinate);
            rod.trip = number(item["trip"], where + "/trip", 0.0f, float_max);
            // Must be a JSON boolean: 0 and 1 are refused.
            if (!item["negative"].is_boolean())
                fail(where + "/negative", "expected true or false, found " + article(item["negative"]));
            rod.negative = item["negative"].get<bool>();
            rod.inputs = wiring(item["inputs"], where + "/inputs");
            rod.gate_in = wiring(item["gate_in"], where + "/gate_in");
            rod.gate_out = wiring(item["gate_out"], where + "/gate_out");
            level.rods.push_back(std::move(rod));
        }
        return level;
    }

    // The stretches of a solution: a length that is no number of seconds
    // or a note no voice could sing is refused with its place in the text.
    std::vector<Stretch> solution(const json& root) const
    {
        std::vector<Stretch> stretches;
        // Absent means no solution, which to_json also omits when empty.
        if (!root.contains("solution"))
            return stretches;
        const json& list = array(root["solution"], "/solution", max_stretches, "stretches");
        double total = 0;
        for (size_t s = 0; s < list.size(); ++s) {
            const std::string where = "/solution/" + std::to_string(s);
            fields(list[s], where, {"seconds", "notes"});
            Stretch stretch;
            // Each stretch lies within 0 .. max_solution_seconds, and so must the running total;
            // the error falls on the stretch where it first goes over.
            stretch.seconds = placed_number(list[s]["seconds"], where + "/seconds", 0.0f, max_solution_seconds);
            total += double(stretch.seconds);
            if (checks == Checks::file && total > double(max_solution_seconds))
                fail(where + "/seconds", "the solution lasts longer than " +
                                             std::to_string(int(max_solution_seconds)) + " s" +
                                             place_of_key(where + "/seconds", ""));
            // At most max_chord notes in a file; an empty list is a rest.
            const json& notes = array(list[s]["notes"], where + "/notes", max_chord, "notes");
            for (size_t n = 0; n < notes.size(); ++n)
                stretch.notes.push_back(
                    placed_number(notes[n], where + "/notes/" + std::to_string(n), min_note_hz, max_note_hz));
            stretches.push_back(std::move(stretch));
        }
        return stretches;
    }

    // A number within [lo, hi], refused with its line and column when it is
    // outside.
    float placed_number(const json& value, const std::string& where, float lo, float hi) const
    {
        // The full float range, so number() never refuses the value for range and the check below
        // can add the place.
        const float f = number(value, where, -float_max, float_max);
        // Files only; in a file the value is a JSON number by now, since strings fail in number().
        if (checks == Checks::file && !(f >= lo && f <= hi)) {
            char range[96];
            std::snprintf(range, sizeof range, "%.9g is outside %g .. %g", value.get<double>(), double(lo),
                          double(hi));
            fail(where, range + place_of_key(where, ""));
        }
        return f;
    }

    // " at line L, column C" of the key `key` of the object at `where`, or
    // of the value at `where` itself when `key` is empty.
    std::string place_of_key(const std::string& where, const std::string& key) const
    {
        // Null only before read() sets it.
        if (!source)
            return std::string();
        std::vector<std::string> path;
        // Splits a pointer: "/solution/2/seconds" gives solution, 2, seconds; an empty where gives
        // no steps, the root.
        for (size_t from = 1; from <= where.size(); ) {
            const size_t slash = where.find('/', from);
            const size_t end = slash == std::string::npos ? where.size() : slash;
            path.push_back(where.substr(from, end - from));
            from = end + 1;
        }
        KeyFinder finder(*source);
        // place_of_key is only called while building a failure message, so this walk over the text
        // happens only on a failing read.
        const std::optional<size_t> found = finder.find(path, key);
        return found ? " at " + finder.line_and_column(*found) : std::string();
    }

    std::string name;
    Checks checks;
    // Zero until the paths are read; wiring() is only called after that.
    size_t path_count = 0;
    // Points at read()'s argument, valid only while read runs.
    const std::string* source = nullptr;  // the text being read
};

} // namespace

// Elements are built as ordered json so their fields come out in format order; the top level is
// written by hand around them.
std::string to_json(const Level& level)
{
    std::vector<json> crystals, orbs, rods, paths;
    for (const Crystal& crystal : level.crystals) {
        json harmonics = json::array();
        for (const Harmonic& h : crystal.harmonics)
            harmonics.push_back(json{{"freq", number(h.freq)}, {"multiples", h.multiples}});
        crystals.push_back(json{{"color", triple(crystal.color)},
                                {"position", pair(crystal.position)},
                                {"harmonics", harmonics},
                                {"outputs", indices(crystal.outputs)}});
    }
    for (const Orb& orb : level.orbs) {
        orbs.push_back(json{{"color", triple(orb.color)},
                            {"position", pair(orb.position)},
                            {"target", number(orb.target)},
                            {"inputs", indices(orb.inputs)}});
    }
    for (const Rod& rod : level.rods) {
        rods.push_back(json{{"color", triple(rod.color)},
                            {"position", pair(rod.position)},
                            {"rotation", number(rod.rotation)},
                            {"trip", number(rod.trip)},
                            {"negative", rod.negative},
                            {"inputs", indices(rod.inputs)},
                            {"gate_in", indices(rod.gate_in)},
                            {"gate_out", indices(rod.gate_out)}});
    }
    for (const Path& path : level.paths) {
        json nodes = json::array();
        for (const Vec2& node : path.nodes)
            nodes.push_back(pair(node));
        paths.push_back(json{{"nodes", nodes}});
    }

    // A title or hint needs version 2 and a solution version 3; without
    // them a level stays version 1.
    const bool worded = !level.title.empty() || !level.hint.empty();
    // A solution or version 3 gives 3; a title, a hint or version 2 gives 2; otherwise `version`.
    // A version 1 level given a title is written as 2, and a version 3 level keeps 3 with an empty
    // solution.
    const int written = !level.solution.empty() || level.version >= solved_version ? solved_version
                        : worded || level.version >= worded_version                ? worded_version
                                                                                   : version;
    std::string text = "{\n  \"version\": " + std::to_string(written) + ",\n";
    // Empty optional fields are left out, which every version reads.
    if (!level.title.empty())
        text += "  \"title\": " + json(level.title).dump() + ",\n";
    if (!level.hint.empty())
        text += "  \"hint\": " + json(level.hint).dump() + ",\n";
    if (!level.solution.empty())
        text += "  \"solution\": " + solution_text(level.solution) + ",\n";
    text += "  \"camera\": " + triple(level.camera).dump() + ",\n";
    write_list(text, "crystals", crystals, false);
    write_list(text, "orbs", orbs, false);
    write_list(text, "rods", rods, false);
    // paths is last, so it alone ends without a comma.
    write_list(text, "paths", paths, true);
    text += "}\n";
    return text;
}

Level from_json(const std::string& text, const std::string& name)
{
    // The byte limit is checked before any parsing.
    if (text.size() > max_file_bytes)
        throw Error(printable(name, 400) + ": " + std::to_string(text.size()) + " bytes, more than the " +
                    std::to_string(max_file_bytes) + " a level file may have");
    return Reader(name, Checks::file).read(text);
}

Level from_snapshot(const std::string& text)
{
    // No size limit and the lighter snapshot checks; errors carry a fixed name instead of a file
    // name.
    return Reader("level snapshot", Checks::snapshot).read(text);
}

Level load(const std::string& path)
{
    const Files::ReadResult file = Files::read_whole(path, max_file_bytes);
    switch (file.fault) {
    case Files::ReadResult::Fault::none:
        return from_json(file.bytes, path);
    case Files::ReadResult::Fault::open:
        throw Error(printable(path, 400) + ": cannot open: " + Files::describe(file.error));
    case Files::ReadResult::Fault::read:
        throw Error(printable(path, 400) + ": cannot read: " + Files::describe(file.error));
    case Files::ReadResult::Fault::too_large:
        // too_large falls out of the switch to the error below.
        break;
    }
    throw Error(printable(path, 400) + ": more than the " + std::to_string(max_file_bytes) +
                " bytes a level file may have");
}

void save(const std::string& path, const Level& level)
{
    const std::string text = to_json(level);
    // What cannot be read back is not written.
    try {
        // Reading back with file checks refuses what to_json can write but a file may not hold,
        // such as nan or inf strings or values past the limits.
        from_json(text, path);
    } catch (const Error& error) {
        // The reader's message keeps the file name and place; only "; not saved" is added.
        throw Error(std::string(error.what()) + "; not saved");
    }
    try {
        Files::write_whole(path, text);
    } catch (const Files::WriteError& error) {
        throw Error(printable(path, 400) + ": cannot save: " + Files::describe(error.number()));
    }
}

} // namespace LevelFile
