// Small text helpers every layer uses: numbers in hex and as exact decimals,
// tokens, points, column padding, quoting for messages, parsing the tokens and
// values users type, matching globs, and text between UTF-8 and UTF-16.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ph {

// A double as its 64 bits and back: how values travel where text or JSON would
// lose NaN payloads, infinities or the sign of zero, and how two values compare
// when they must be the same to the bit.
constexpr std::uint64_t toBits(double value) { return std::bit_cast<std::uint64_t>(value); }
constexpr double fromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// "0x1A2B": an address, event or word in upper-case hex.
std::string hex(std::uint32_t value);
// "0x000000000000001A": a 64-bit seed or bit pattern, all sixteen digits.
std::string hex64(std::uint64_t value);
// The shortest "%.17g" text that reads back as the same double ("-0", "1e+300", "nan").
std::string exactNumber(double value);
// "%.10g": a value as a person reads it in a list.
std::string shortNumber(double value);
// "0x0343": a simulator variable's token.
std::string formatToken(std::uint32_t token);
// "(40,120)": a point or position.
std::string pointText(std::int64_t x, std::int64_t y);
// "%*.*f": a figure right-aligned in `width` columns.
std::string fixed(double value, int width, int decimals = 1);
// `text` followed by spaces up to `width` columns (at least one).
std::string padded(const std::string& text, std::size_t width);
// "1 gauge", "9 gauges": a count and its noun, plural unless the count is 1.
std::string countOf(std::size_t count, const std::string& noun);

// Text taken from a file or a module, made fit for a one-line message: printable
// ASCII stays, a backslash and every other byte become \xNN, and text longer than
// `limit` bytes is cut with "...".
inline constexpr std::size_t messageTextLimit = 64;
std::string printable(std::string_view text, std::size_t limit = messageTextLimit);
// `text` between double quotes as printable() makes it, a double quote inside
// also as \xNN; cut only past `limit` bytes.
std::string quotedText(std::string_view text, std::size_t limit = std::string_view::npos);

// Whether `text` matches the glob `pattern`: `*` any run of characters, `?` any
// one, every other character itself (ASCII letters in either case when
// `ignoreCase`, as file names on Windows).
bool globMatches(const std::string& pattern, const std::string& text, bool ignoreCase = false);

// Parses a token ("0x343", "86") and a value ("20000", "-0.0", "nan", "inf");
// throws ph::Error naming the text.
std::uint32_t parseToken(const std::string& text);
double parseValue(const std::string& text);

// UTF-8 text (a path, a command line) as UTF-16 for the system's wide calls, up to
// its first NUL; an invalid sequence becomes U+FFFD, and text the system cannot
// convert at all becomes empty.
std::wstring wideText(const std::string& text);
// UTF-16 code units (a name or string stored in a module file) as UTF-8; an
// unpaired surrogate becomes U+FFFD.
std::string utf8Text(const std::vector<std::uint16_t>& units);

} // namespace ph
