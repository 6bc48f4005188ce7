// The small helpers every test program uses: guard reports and other line lists
// made readable, doubles compared and built by their bits, numbers and colours
// spelled out for failure messages, and module files read and written whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace checks {

// One line after another, each ending in a newline: a guard report for a failure
// message, or "" when there is nothing to report.
inline std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// Whether any of the lines contains `part`.
inline bool mentions(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

inline std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline double fromBits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Tells -0.0 from 0.0 and compares NaNs by their bits.
inline bool sameBits(double a, double b)
{
    return bitsOf(a) == bitsOf(b);
}

// A double with every digit it needs to be read back exactly.
inline std::string describe(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The same with its bits, for values whose sign or NaN payload matters.
inline std::string describeWithBits(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016llx)", value, static_cast<unsigned long long>(bitsOf(value)));
    return text;
}

// A colour as 0xRRGGBB.
inline std::string hexColour(std::uint32_t colour)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(colour));
    return text;
}

inline std::vector<char> readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Writes `bytes` to `path` and returns the path.
inline std::string writeFile(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace checks
