// A module file's bytes, for tests that build or damage one: little-endian words
// read and written in place, and the file offsets of the PE structures a test
// changes, found through the file's own headers. The field offsets are written
// out here from the PE format, apart from the host's reader, so a slip in either
// shows against the other.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace checks {

// Offsets of the PE fields tests read and change, each from the start of its own
// structure.
namespace peOffset {
inline constexpr std::uint32_t newHeader = 0x3C; // in the DOS header: the file offset of "PE\0\0"
// From the PE signature: the file header, then the optional header.
inline constexpr std::uint32_t machine = 4;
inline constexpr std::uint32_t sectionCount = 6;
inline constexpr std::uint32_t timeDateStamp = 8;
inline constexpr std::uint32_t optionalSize = 20;
inline constexpr std::uint32_t characteristics = 22;
inline constexpr std::uint32_t optional = 24;
// From the optional header.
inline constexpr std::uint32_t magic = 0;
inline constexpr std::uint32_t entryPoint = 16;
inline constexpr std::uint32_t imageBase = 28;
inline constexpr std::uint32_t sectionAlignment = 32;
inline constexpr std::uint32_t fileAlignment = 36;
inline constexpr std::uint32_t sizeOfImage = 56;
inline constexpr std::uint32_t sizeOfHeaders = 60;
inline constexpr std::uint32_t checksum = 64;
inline constexpr std::uint32_t subsystem = 68;
inline constexpr std::uint32_t dllCharacteristics = 70;
inline constexpr std::uint32_t directoryCount = 92;
inline constexpr std::uint32_t directories = 96;  // RVA and size, 8 bytes each
// From a section header.
inline constexpr std::uint32_t sectionHeaderSize = 40;
inline constexpr std::uint32_t virtualSize = 8;
inline constexpr std::uint32_t virtualAddress = 12;
inline constexpr std::uint32_t rawSize = 16;
inline constexpr std::uint32_t rawOffset = 20;
inline constexpr std::uint32_t sectionFlags = 36;
// From the start of a directory's records.
inline constexpr std::uint32_t exportFunctionCount = 20;
inline constexpr std::uint32_t exportFunctions = 28;
inline constexpr std::uint32_t exportNameOrdinals = 36;
inline constexpr std::uint32_t importLookup = 0;
inline constexpr std::uint32_t importName = 12;
inline constexpr std::uint32_t delayAttributes = 0; // a delay-load descriptor: 32 bytes
inline constexpr std::uint32_t delayName = 4;
inline constexpr std::uint32_t delayModuleHandle = 8;
inline constexpr std::uint32_t delayAddressTable = 12;
inline constexpr std::uint32_t delayNameTable = 16;
inline constexpr std::uint32_t relocationBlockSize = 4;
inline constexpr std::uint32_t resourceIdCount = 14;
inline constexpr std::uint32_t resourceFirstTarget = 20; // the first entry's target, after the 16-byte header
inline constexpr std::uint32_t tlsIndex = 8;
inline constexpr std::uint32_t tlsZeroFill = 16;
} // namespace peOffset

class PeFile {
public:
    std::vector<std::uint8_t> bytes;

    PeFile() = default;
    template <typename Bytes>
    explicit PeFile(const Bytes& from) : bytes(std::begin(from), std::end(from))
    {
    }
    static PeFile read(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return PeFile(std::vector<char>{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
    }
    // Writes the bytes to `path` and returns the path.
    std::string write(const std::string& path) const
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Words at a file offset; past the end they throw std::out_of_range.
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8); }
    std::uint32_t u32(std::size_t at) const { return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16; }
    void put16(std::size_t at, std::uint16_t value) { put(at, value, 2); }
    void put32(std::size_t at, std::uint32_t value) { put(at, value, 4); }
    void put(std::size_t at, std::string_view text)
    {
        if (text.empty())
            return;
        bytes.at(at + text.size() - 1);
        std::memcpy(bytes.data() + at, text.data(), text.size());
    }

    // File offsets of the headers.
    std::uint32_t pe() const { return u32(peOffset::newHeader); }
    std::uint32_t optional() const { return pe() + peOffset::optional; }
    std::uint32_t directory(std::size_t index) const
    {
        return optional() + peOffset::directories + 8 * static_cast<std::uint32_t>(index);
    }
    std::uint32_t directoryRva(std::size_t index) const { return u32(directory(index)); }
    std::uint32_t directorySize(std::size_t index) const { return u32(directory(index) + 4); }
    // The preferred load address, which the module's stored pointers are written for.
    std::uint32_t preferredBase() const { return u32(optional() + peOffset::imageBase); }
    // The file offset of the header of the first section named `name`.
    std::uint32_t section(const std::string& name) const
    {
        for (std::uint32_t i = 0; i < sectionCount(); ++i) {
            const std::uint32_t header = sectionTable() + peOffset::sectionHeaderSize * i;
            const char* stored = reinterpret_cast<const char*>(&bytes.at(header + 7)) - 7;
            if (std::string(stored, strnlen(stored, 8)) == name)
                return header;
        }
        throw std::runtime_error("no section " + name + " in the file");
    }
    // The file offset of the byte at `rva`, through the section table's raw data.
    std::uint32_t fileOffset(std::uint32_t rva) const
    {
        for (std::uint32_t i = 0; i < sectionCount(); ++i) {
            const std::uint32_t header = sectionTable() + peOffset::sectionHeaderSize * i;
            const std::uint32_t start = u32(header + peOffset::virtualAddress);
            if (rva >= start && rva - start < u32(header + peOffset::rawSize))
                return u32(header + peOffset::rawOffset) + (rva - start);
        }
        throw std::runtime_error("RVA " + std::to_string(rva) + " is in no section's raw data");
    }
    // The file offset of the records a data directory points at.
    std::uint32_t directoryData(std::size_t index) const { return fileOffset(directoryRva(index)); }

private:
    std::uint32_t sectionCount() const { return u16(pe() + peOffset::sectionCount); }
    std::uint32_t sectionTable() const { return optional() + u16(pe() + peOffset::optionalSize); }
    void put(std::size_t at, std::uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
};

} // namespace checks
