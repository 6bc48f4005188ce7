// Mouse region lists: reading a list by its grammar (groups opened by a parent and
// closed by an end-of-parent record, children inside, one end-of-list record),
// turning its boxes into background pixels, and hit-testing a point.
#pragma once

#include "read/image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ph {

struct Rect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool contains(std::int32_t px, std::int32_t py) const
    {
        // End-exclusive, in 64 bits so that no box can overflow.
        return px >= x && py >= y && static_cast<std::int64_t>(px) < static_cast<std::int64_t>(x) + width &&
               static_cast<std::int64_t>(py) < static_cast<std::int64_t>(y) + height;
    }
};

struct Region {
    std::size_t index = 0;           // record number in the list, from 0
    std::uint32_t address = 0;
    std::int32_t kind = 0;
    Rect stored;                     // the box as stored
    Rect area;                       // in background pixels (parents and children)
    std::int32_t cursor = 0;
    std::uint32_t helpId = 0;
    std::uint32_t mouseFlags = 0;
    std::uint32_t eventId = 0;
    std::uint32_t handler = 0;
    std::uint32_t reserved = 0;
    int depth = 0;                   // groups enclosing this record
    int group = -1;                  // index of the enclosing parent record, or -1
};

struct RegionList {
    std::uint32_t address = 0;
    std::vector<Region> records;     // every record, the end records included
};

// Reads the list at `address` for a background of `width` x `height`; throws
// ph::Error naming the record for a list that breaks the grammar or never ends.
RegionList readRegionList(const ImageView& image, std::uint32_t address, std::int32_t width, std::int32_t height);

struct Hit {
    const Region* child = nullptr;   // the innermost clickable child at the point, or null
    const Region* group = nullptr;   // the innermost group at the point, or null
    std::uint32_t helpId = 0;        // of the innermost enclosing group that has one
};

Hit hitTest(const RegionList& list, std::int32_t x, std::int32_t y);

const char* regionKindName(std::int32_t kind);

} // namespace ph
