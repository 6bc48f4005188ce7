/*
 * Formats numbers and text for messages with snprintf, and parses typed tokens and values with
 * strtoull and strtod. It also matches globs with single-star backtracking and converts between
 * UTF-8 and UTF-16. printable and quotedText share one escaping routine and differ only in whether
 * a double quote is escaped. Parse failures are thrown as ph::Error naming the text.
 */
#include "base/text.h"

#include "base/error.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace ph {

std::string hex(std::uint32_t value)
{
    char text[16];
    // "%X" of a 32-bit value needs at most 10 characters plus the NUL.
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string hex64(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIX64, value);
    return text;
}

std::string exactNumber(double value)
{
    char text[64];
    // Seventeen significant digits are enough for any double to read back as the same value.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string shortNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string formatToken(std::uint32_t token)
{
    char text[16];
    // The token gets at least four digits: 0x343 shows as "0x0343", and larger tokens show in
    // full.
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(token));
    return text;
}

std::string fixed(double value, int width, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    return text;
}

std::string padded(const std::string& text, std::size_t width)
{
    // A text at or past the width still gets one space: padded("abc", 2) gives "abc ".
    return text + std::string(text.size() < width ? width - text.size() : 1, ' ');
}

std::string countOf(std::size_t count, const std::string& noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

bool globMatches(const std::string& pattern, const std::string& text, bool ignoreCase)
{
    auto same = [ignoreCase](char a, char b) {
        return a == b || (ignoreCase && std::tolower(static_cast<unsigned char>(a)) ==
                                            std::tolower(static_cast<unsigned char>(b)));
    };
    // `star` holds the last '*' seen and `resume` the text position it was tried from. On a
    // mismatch, the star takes one more character and matching restarts after it. For "*.gau"
    // against "a.gau", the star first matches nothing and '.' fails against 'a'. `resume` then
    // becomes 1, and ".gau" matches the rest.
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], text[t])))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "x*" matches "x".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::uint32_t parseToken(const std::string& text)
{
    if (text.empty())
        throw Error("token \"\": empty");
    char* end = nullptr;
    errno = 0;
    // Base 0 reads "0x343" as hex and "86" as decimal, and a leading 0 means octal ("010" is 8).
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // strtoull accepts a sign, so a leading '+' or '-' is refused here. Trailing characters, as in
    // "86 ", are refused too.
    if (*end != '\0' || errno == ERANGE || value > 0xFFFFFFFFull || text[0] == '-' || text[0] == '+')
        throw Error("token \"" + text + "\" is not a number from 0 to 0xFFFFFFFF");
    return static_cast<std::uint32_t>(value);
}

double parseValue(const std::string& text)
{
    if (text.empty())
        throw Error("value \"\": empty");
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, and strtod itself accepts "nan", "inf" and "-0.0".
    if (*end != '\0')
        throw Error("value \"" + text + "\" is not a number");
    return value;
}

namespace {

std::string escaped(std::string_view text, std::size_t limit, bool quote)
{
    std::string out;
    const std::size_t shown = std::min(text.size(), limit);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A backslash is escaped as well, so any "\x" in the output starts an escape: "a\b"
        // becomes "a\x5Cb".
        if (c >= 0x20 && c < 0x7F && c != '\\' && !(quote && c == '"')) {
            out.push_back(static_cast<char>(c));
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    // The limit counts input bytes, and "..." marks a cut.
    if (shown < text.size())
        out += "...";
    return out;
}

} // namespace

std::string printable(std::string_view text, std::size_t limit)
{
    return escaped(text, limit, false);
}

std::string quotedText(std::string_view text, std::size_t limit)
{
    std::string out(1, '"');
    out += escaped(text, limit, true);
    out += '"';
    return out;
}

std::string pointText(std::int64_t x, std::int64_t y)
{
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "(" + std::to_string(...).
    std::string text = "(";
    text += std::to_string(x);
    text += ",";
    text += std::to_string(y);
    text += ")";
    return text;
}

std::wstring wideText(const std::string& text)
{
    // Measured first: the count includes the terminating NUL.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    // A count of 0 means the conversion failed, and an empty text is returned.
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    // Drops the NUL. Since the input was measured with -1, conversion stops at the text's first
    // NUL.
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

std::string utf8Text(const std::vector<std::uint16_t>& units)
{
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t c = units[i];
        // A high surrogate followed by a low one is combined: D83D and DE00 give 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        // One to four bytes are written by range, with breaks below 0x80, 0x800 and 0x10000. For
        // example, 0xE9 becomes C3 A9.
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            text.push_back(static_cast<char>(0xC0 | c >> 6));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | c >> 12));
            text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | c >> 18));
            text.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

} // namespace ph
