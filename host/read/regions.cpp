/*
 * Reads a mouse region list from a module image one fixed-size record at a time. A stack of open
 * parent indices gives each record its depth and enclosing group, and turns each parent's or
 * child's stored box into background pixels. A list that breaks the nesting rules or runs past its
 * caps throws, and the message names the record. Hit testing then walks the finished records to
 * find the groups around a point, the innermost help id and the innermost child.
 */
#include "read/regions.h"

#include "base/error.h"
#include "base/text.h"
#include "read/layout.h"

namespace ph {

namespace L = layout;

namespace {
// These caps make a list that never reaches its end record, or that nests without end, throw
// instead of running on.
constexpr std::size_t maximumRecords = 65536;
constexpr int maximumDepth = 64;
} // namespace

const char* regionKindName(std::int32_t kind)
{
    switch (kind) {
    case L::region::endOfList: return "end of list";
    case L::region::parent: return "parent";
    case L::region::child: return "child";
    case L::region::endOfParent: return "end of parent";
    default: return "unknown";
    }
}

RegionList readRegionList(const ImageView& image, std::uint32_t address, std::int32_t width, std::int32_t height)
{
    RegionList list;
    list.address = address;
    std::vector<int> open; // indices of the parents whose groups are open
    for (std::size_t i = 0;; ++i) {
        if (i >= maximumRecords)
            throw Error("mouse region list at " + hex(address) + " does not end within " +
                        std::to_string(maximumRecords) + " records");
        // Records lie back to back. For example, record i = 2 starts at address + 2 *
        // L::region::size.
        const std::uint32_t a = address + static_cast<std::uint32_t>(i) * L::region::size;
        const std::string what = "mouse region record " + std::to_string(i + 1);
        if (!image.contains(a, L::region::size))
            throw Error(what + " at " + hex(a) + " lies outside the module: the list never ends");
        Region r;
        r.index = i;
        r.address = a;
        r.kind = image.i32(a + L::region::kind, what);
        r.stored = {image.i32(a + L::region::boxX, what), image.i32(a + L::region::boxY, what),
                    image.i32(a + L::region::boxWidth, what), image.i32(a + L::region::boxHeight, what)};
        r.cursor = image.i32(a + L::region::cursor, what);
        r.helpId = image.u32(a + L::region::helpId, what);
        r.mouseFlags = image.u32(a + L::region::mouseFlags, what);
        r.eventId = image.u32(a + L::region::eventId, what);
        r.handler = image.u32(a + L::region::handler, what);
        r.reserved = image.u32(a + L::region::reserved, what);
        // Depth and group are set before the kind is examined. A parent therefore counts only the
        // groups around it, not itself. An end-of-parent corrects its own depth below.
        r.depth = static_cast<int>(open.size());
        r.group = open.empty() ? -1 : open.back();

        switch (r.kind) {
        case L::region::parent:
            if (open.size() >= maximumDepth)
                throw Error(what + ": groups nest deeper than " + std::to_string(maximumDepth));
            // A parent's box is in background pixels; an all-zero box is the whole gauge.
            if (r.stored.x == 0 && r.stored.y == 0 && r.stored.width == 0 && r.stored.height == 0)
                r.area = {0, 0, width, height};
            else
                r.area = r.stored;
            if (r.eventId || r.handler)
                throw Error(what + ": a parent carries an event or a handler");
            open.push_back(static_cast<int>(i));
            break;
        case L::region::child: {
            if (open.empty())
                throw Error(what + ": a child outside any group");
            if (r.eventId && r.handler)
                throw Error(what + ": a child with both an event (" + hex(r.eventId) + ") and a handler");
            if (r.handler && !image.isCode(r.handler))
                throw Error(what + ": handler " + hex(r.handler) + " is not code of the module");
            // A child's stored box is an offset inside the innermost open group's area. For
            // example, a group area at (100, 50) and a stored child box at (10, 5, 20, 8) give a
            // child area of (110, 55, 20, 8). The reference is used before this record is pushed,
            // so the vector cannot move under it.
            const Rect& group = list.records[static_cast<std::size_t>(open.back())].area;
            r.area = {group.x + r.stored.x, group.y + r.stored.y, r.stored.width, r.stored.height};
            break;
        }
        case L::region::endOfParent:
            if (open.empty())
                throw Error(what + ": an end of parent with no open group");
            // An end-of-parent sits at the depth of the parent it closes, which is one less than
            // the open count before the pop.
            r.depth = static_cast<int>(open.size()) - 1;
            open.pop_back();
            break;
        case L::region::endOfList:
            if (!open.empty())
                throw Error(what + ": the list ends with " + std::to_string(open.size()) + " group(s) still open");
            // The end-of-list record is also kept, so the list returned always ends with it.
            list.records.push_back(r);
            return list;
        default:
            throw Error(what + ": unknown kind " + std::to_string(r.kind));
        }
        list.records.push_back(r);
    }
}

Hit hitTest(const RegionList& list, std::int32_t x, std::int32_t y)
{
    Hit hit;
    // The chain of groups that contain the point, outermost first; a group counts
    // only if all groups around it contain the point too.
    std::vector<const Region*> chain;
    // Indexed by record index. A parent always comes before the records inside it, so its entry is
    // already set by the time those records are checked.
    std::vector<bool> inside(list.records.size(), false);
    for (const Region& r : list.records) {
        // A top-level record (group -1) has nothing around it. Any other parent counts only when
        // its enclosing parent was itself marked as containing the point.
        const bool enclosingInside = r.group < 0 || inside[static_cast<std::size_t>(r.group)];
        if (r.kind == L::region::parent && enclosingInside && r.area.contains(x, y)) {
            inside[r.index] = true;
            chain.push_back(&r);
        }
    }
    // The chain runs outermost first, so walking it in reverse finds the innermost group with a
    // nonzero help id. If no group has one, the help id stays 0.
    for (auto g = chain.rbegin(); g != chain.rend(); ++g)
        if ((*g)->helpId) {
            hit.helpId = (*g)->helpId;
            break;
        }
    // The innermost containing group, or null when the point lies outside every parent.
    hit.group = chain.empty() ? nullptr : chain.back();
    // The innermost clickable child: search the deepest group first.
    for (auto g = chain.rbegin(); g != chain.rend() && !hit.child; ++g)
        for (const Region& r : list.records)
            if (r.kind == L::region::child && r.group == static_cast<int>((*g)->index) && r.area.contains(x, y)) {
                hit.child = &r;
                break;
            }
    return hit;
}

} // namespace ph
