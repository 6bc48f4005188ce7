// Version resources parsed: the nested blocks walked within their parents'
// lengths, the fixed file information, the string tables and the translations.
#include "read/resources.h"

#include "base/text.h"

#include <algorithm>

namespace ph {

// Gives the first string table, or a static empty one when the resource had none, so a caller
// always gets a table to look up in; the reference stays valid for the life of the program.
const VersionInfo::StringTable& VersionInfo::stringTable() const
{
    static const StringTable none;
    return stringTables.empty() ? none : stringTables.front();
}

namespace {

// One block of a version resource, placed: offsets are from the start of the
// resource, which the image keeps 4-aligned.
struct VersionBlock {
    // Offsets of the block's first byte and of the byte just past it, within its parent's bounds.
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint16_t valueLength = 0;
    std::uint16_t type = 0;
    std::string key;
    // Offset of the value, just after the key's terminator and rounded up; valueBytes is its
    // length in bytes.
    std::uint32_t value = 0;
    std::uint32_t valueBytes = 0;
    // Offset where child blocks begin: past the value, rounded up.
    std::uint32_t children = 0;
};

// Rounds up to a multiple of pe::versionAlignment. It takes 64 bits so value plus valueBytes
// cannot wrap before rounding; parseVersion keeps offsets under 0x7FFFFFFF, so the result fits 32
// bits.
std::uint32_t align4(std::uint64_t offset)
{
    return static_cast<std::uint32_t>((offset + pe::versionAlignment - 1) / pe::versionAlignment * pe::versionAlignment);
}

VersionBlock readVersionBlock(const ByteWindow& bytes, std::uint32_t at, std::uint32_t limit)
{
    constexpr std::uint32_t headerSize = sizeof(pe::VersionBlockHeader);
    const std::string here = "version block at " + bytes.place(at);
    if (limit - at < headerSize)
        bytes.fail(here + " is cut short: " + std::to_string(limit - at) + " bytes left in its parent");
    const auto header = bytes.get<pe::VersionBlockHeader>(at, "version block");
    VersionBlock block;
    block.start = at;
    block.valueLength = header.valueLength;
    block.type = header.type;
    // Both bounds are checked before `end` is computed, so at + length never passes `limit`.
    if (header.length < headerSize || header.length > limit - at)
        bytes.fail(here + ": length " + hex(header.length) + " does not fit its parent, which ends at " + hex(limit));
    block.end = at + header.length;
    std::vector<std::uint16_t> key;
    std::uint32_t p = at + headerSize;
    // The key is 16-bit units up to a zero unit; a key with no terminator inside the block fails
    // rather than reading on.
    for (;; p += 2) {
        if (block.end - p < 2)
            bytes.fail(here + ": the key is not terminated within the block");
        const auto unit = bytes.get<std::uint16_t>(p, "version block key");
        if (unit == 0)
            break;
        key.push_back(unit);
    }
    block.key = utf8Text(key);
    block.value = align4(p + 2);
    // A text value's length counts 16-bit units, so it is doubled: valueLength 5 gives 10 bytes.
    // Any other type counts bytes.
    block.valueBytes = block.type == pe::versionTextType ? 2u * block.valueLength : block.valueLength;
    // Checked only when there is a value, since an empty value's rounded offset may lie past
    // `end`; testing `value > end` first keeps the subtraction from wrapping.
    if (block.valueBytes && (block.value > block.end || block.valueBytes > block.end - block.value))
        bytes.fail(here + " (" + quotedText(block.key, messageTextLimit) + "): its value of " + hex(block.valueBytes) +
                   " bytes runs past the end of the block");
    block.children = align4(std::uint64_t{block.value} + block.valueBytes);
    return block;
}

// Calls visit(child) for each child block of `parent`; trailing padding shorter
// than a block header ends the list.
template <typename Visit>
void eachChild(const ByteWindow& bytes, const VersionBlock& parent, Visit visit)
{
    // Testing `at < parent.end` first keeps `parent.end - at` from wrapping; a rounded sibling
    // offset past the end also stops the loop.
    for (std::uint32_t at = parent.children; at < parent.end && parent.end - at >= sizeof(pe::VersionBlockHeader);) {
        const VersionBlock child = readVersionBlock(bytes, at, parent.end);
        visit(child);
        at = align4(child.end);
    }
}

std::string versionText(const ByteWindow& bytes, const VersionBlock& block)
{
    std::vector<std::uint16_t> units;
    // Reads only within the value, stopping at the first zero unit; an odd trailing byte is
    // ignored.
    for (std::uint32_t i = 0; i + 2 <= block.valueBytes; i += 2) {
        const auto unit = bytes.get<std::uint16_t>(std::uint64_t{block.value} + i, "version string");
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    return utf8Text(units);
}

} // namespace

VersionInfo parseVersion(const ByteWindow& bytes)
{
    VersionInfo info;
    // Block offsets stay well inside 32 bits.
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes.size(), 0x7FFFFFFF));
    const VersionBlock root = readVersionBlock(bytes, 0, size);
    if (root.key != "VS_VERSION_INFO")
        bytes.fail("version resource: the root block's key is " + quotedText(root.key, messageTextLimit) + ", not \"VS_VERSION_INFO\"");
    // An empty root value means no fixed file information, and info.fixed keeps its default.
    if (root.valueBytes != 0) {
        if (root.valueBytes < sizeof(pe::FixedFileInfo))
            bytes.fail("version resource: fixed file information of " + hex(root.valueBytes) +
                       " bytes is shorter than " + hex(sizeof(pe::FixedFileInfo)));
        const auto fixed = bytes.get<pe::FixedFileInfo>(root.value, "fixed file information");
        if (fixed.signature != pe::fixedFileInfoSignature)
            bytes.fail("version resource: fixed file information signature " + hex(fixed.signature) + " is not " +
                       hex(pe::fixedFileInfoSignature));
        info.fixed = fixed;
    }
    // Sections with other keys are skipped without error.
    eachChild(bytes, root, [&](const VersionBlock& section) {
        if (section.key == "StringFileInfo") {
            eachChild(bytes, section, [&](const VersionBlock& table) {
                VersionInfo::StringTable& strings = info.stringTables.emplace_back();
                strings.key = table.key;
                eachChild(bytes, table, [&](const VersionBlock& entry) {
                    // A key repeated within one table keeps its last value.
                    strings.strings[entry.key] = versionText(bytes, entry);
                });
            });
        } else if (section.key == "VarFileInfo") {
            eachChild(bytes, section, [&](const VersionBlock& var) {
                // Each Var's value is read as 32-bit translation words; a tail shorter than 4
                // bytes is dropped.
                for (std::uint32_t i = 0; i + 4 <= var.valueBytes; i += 4)
                    info.translations.push_back(bytes.get<std::uint32_t>(std::uint64_t{var.value} + i, "translation"));
            });
        }
    });
    return info;
}

} // namespace ph
