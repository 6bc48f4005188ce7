// The host's reading of a gauge's records: linkage, gauge header and element tree,
// all through byte offsets into the module image (layout.h), checked as they go.
#pragma once

#include "read/image.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ph {

struct LinkageInfo {
    std::uint32_t address = 0;
    std::uint32_t id = 0;
    std::uint32_t moduleInit = 0, moduleDeinit = 0;
    std::array<std::uint32_t, 3> reserved{};
    std::uint32_t gaugeHeader = 0;
    std::uint32_t reservedPointer = 0;
};

struct HeaderInfo {
    std::uint32_t address = 0;
    std::int32_t version = 0;
    std::string name;
    std::uint32_t elementList = 0;
    std::uint32_t query = 0, install = 0, initialize = 0, update = 0, generate = 0, draw = 0, kill = 0;
    std::uint32_t reserved = 0;
    std::int32_t firstSize = 0, secondSize = 0;
    std::array<std::uint32_t, 9> hostWords{};
};

struct VariableSlot {
    std::uint32_t address = 0;   // of the embedded VariableRecord
    std::uint32_t token = 0;
};

struct TableRow {
    std::int32_t x = 0, y = 0;
    double value = 0, angle = 0;
};

const char* kindName(std::int32_t kind);

struct Element {
    std::size_t index = 0;       // in walk order: an element before its children
    std::uint32_t address = 0;
    std::int32_t kind = 0;
    int depth = 0;
    int parent = -1;
    std::vector<std::size_t> children;

    std::int32_t resourceId = 0;
    std::int32_t x = 0, y = 0;
    std::int32_t offsetX = 0, offsetY = 0;
    std::uint32_t gaugeHeader = 0;
    std::uint32_t childList = 0;
    std::uint32_t reservedPointer = 0;
    std::uint32_t imageFlags = 0;        // as stored when the tree was read
    std::array<std::uint32_t, 2> reserved{};

    // Embedded variables in record order: needle 1, string 3, slider x and y, icon 1.
    std::vector<VariableSlot> variables;
    // Callbacks in record order: needle 1, string 1, slider x and y, icon 1 (0 = none).
    std::vector<std::uint32_t> callbacks;

    // needle
    std::uint32_t table = 0;
    std::vector<TableRow> rows;
    std::int32_t degreeLimit = 0;
    // string
    std::int32_t boxWidth = 0, boxHeight = 0;
    std::uint32_t textColour = 0, backgroundColour = 0, thirdColour = 0;
    std::string fontFace;
    std::int32_t fontWeight = 0, characterSet = 0;
    std::uint32_t textFlags = 0;
    std::int32_t maximumCharacters = 0;
    std::uint32_t trailing = 0;
    std::vector<std::int32_t> trailingWords;
    // slider
    double xScale = 0, yScale = 0;
    std::uint32_t padding = 0;
    // icon
    std::int32_t imageCount = 0;

    std::uint32_t size() const;
    std::uint32_t imageFlagsAddress() const;
};

LinkageInfo readLinkage(const ImageView& image, std::uint32_t address);
HeaderInfo readHeader(const ImageView& image, std::uint32_t address);
// Walks the element list at `listAddress`: elements in walk order, each before its
// children. Rejects unknown kinds, misaligned records, pointers outside the module,
// unterminated lists and elements reached twice.
std::vector<Element> readElementTree(const ImageView& image, std::uint32_t listAddress);

} // namespace ph
