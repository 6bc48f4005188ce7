/*
 * Reads a gauge's structures from a module image: the linkage record, the gauge header with its
 * routine pointers, and the element tree. The tree is a zero-terminated list of element pointers,
 * and each element may point at a further child list. TreeReader reads these lists recursively, so
 * elements come out in depth-first preorder, each holding its parent's index and each parent
 * holding its children's indices. A visited-address set, an element cap and a depth cap make
 * shared, cyclic or unending trees throw. Each element's kind selects which kind-specific fields
 * are read.
 */
#include "read/tree.h"

#include "base/error.h"
#include "base/text.h"
#include "read/layout.h"

#include <set>

namespace ph {

namespace L = layout;

const char* kindName(std::int32_t kind)
{
    switch (kind) {
    case L::kind::staticImage: return "static";
    case L::kind::needle: return "needle";
    case L::kind::string: return "string";
    case L::kind::slider: return "slider";
    case L::kind::icon: return "icon";
    default: return "unknown";
    }
}

// Kinds 0 to 4 index the per-kind size table. Any other kind falls back to the bare header size,
// so the table is never indexed out of range.
std::uint32_t Element::size() const
{
    return kind >= 0 && kind <= 4 ? L::kind::size[kind] : L::element::headerSize;
}

std::uint32_t Element::imageFlagsAddress() const
{
    return address + L::element::imageFlags;
}

// Fields are read at fixed offsets from a. Unlike readHeader, none of these pointers is checked
// against the module's code.
LinkageInfo readLinkage(const ImageView& image, std::uint32_t a)
{
    LinkageInfo info;
    info.address = a;
    info.id = image.u32(a + L::linkage::id, "Linkage");
    info.moduleInit = image.u32(a + L::linkage::moduleInit, "Linkage module init");
    info.moduleDeinit = image.u32(a + L::linkage::moduleDeinit, "Linkage module deinit");
    for (std::uint32_t i = 0; i < 3; ++i)
        info.reserved[i] = image.u32(a + L::linkage::reserved + 4 * i, "Linkage reserved word");
    info.gaugeHeader = image.u32(a + L::linkage::gaugeHeader, "Linkage gauge header");
    info.reservedPointer = image.u32(a + L::linkage::reservedPointer, "Linkage reserved pointer");
    return info;
}

HeaderInfo readHeader(const ImageView& image, std::uint32_t a)
{
    HeaderInfo h;
    h.address = a;
    image.u32(a + L::header::size - 4, "gauge header"); // the whole record lies in the module
    h.version = image.i32(a + L::header::version, "gauge header version");
    // The name is reached through a pointer and read as a C string, with 255 as its limit.
    h.name = image.cstring(image.u32(a + L::header::name, "gauge name pointer"), 255, "gauge name");
    h.elementList = image.u32(a + L::header::elementList, "element list pointer");
    h.query = image.u32(a + L::header::query, "query routine");
    h.install = image.u32(a + L::header::install, "install routine");
    h.initialize = image.u32(a + L::header::initialize, "initialize routine");
    h.update = image.u32(a + L::header::update, "update routine");
    h.generate = image.u32(a + L::header::generate, "generate routine");
    h.draw = image.u32(a + L::header::draw, "draw routine");
    h.kill = image.u32(a + L::header::kill, "kill routine");
    h.reserved = image.u32(a + L::header::reserved, "gauge header reserved word");
    h.firstSize = image.i32(a + L::header::firstSize, "first size field");
    h.secondSize = image.i32(a + L::header::secondSize, "second size field");
    for (std::uint32_t i = 0; i < 9; ++i)
        h.hostWords[i] = image.u32(a + L::header::hostWords + 4 * i, "gauge header host word");
    // All seven routines must be code of the module. Unlike checkCode in TreeReader, no exception
    // is made for zero.
    for (std::uint32_t routine : {h.query, h.install, h.initialize, h.update, h.generate, h.draw, h.kill}) {
        if (!image.isCode(routine))
            throw Error(image.sections().empty() ? "gauge header" : "gauge header: routine at " + hex(routine) +
                                                                         " is not code of the module");
    }
    return h;
}

namespace {

// With these caps, an element list of any size or nesting ends in a throw rather than unbounded
// memory or recursion.
constexpr std::size_t maximumElements = 4096;
constexpr int maximumDepth = 64;

class TreeReader {
public:
    explicit TreeReader(const ImageView& image) : image_(image) {}

    // The top list is read at depth 0. The check lets depths 0 through 64 pass, so at most 65
    // levels of lists are read. Entries are 4-byte pointers, and the first zero pointer ends the
    // list.
    void readList(std::uint32_t list, int depth, int parent)
    {
        if (depth > maximumDepth)
            throw Error("element tree is deeper than " + std::to_string(maximumDepth) + " levels");
        for (std::uint32_t entry = list;; entry += 4) {
            const std::string what = "element list at " + hex(list);
            const std::uint32_t address = image_.u32(entry, what);
            if (address == 0)
                return;
            readElement(address, depth, parent);
        }
    }

    // Filled in preorder: each element is pushed before its children, so a parent's index is
    // always smaller than its children's.
    std::vector<Element> elements;

private:
    // A zero routine means none is set and passes. Any other value must be code of the module.
    void checkCode(std::uint32_t routine, const std::string& what)
    {
        if (routine == 0)
            return;
        if (!image_.isCode(routine))
            throw Error(what + " " + hex(routine) + " is not code of the module");
    }

    // Reading the slot's last word first makes a slot that runs past the image fail as a whole
    // before its token is read.
    VariableSlot variable(std::uint32_t address, const std::string& what)
    {
        image_.u32(address + L::variable::size - 4, what);
        return {address, image_.u32(address + L::variable::token, what)};
    }

    void readElement(std::uint32_t a, int depth, int parent)
    {
        // seen_ spans the whole tree. An element shared by two lists, or a child list that points
        // back up the tree, therefore throws instead of being read twice or looping.
        if (!seen_.insert(a).second)
            throw Error("element at " + hex(a) + " is reached twice in the element tree");
        if (elements.size() >= maximumElements)
            throw Error("element tree holds more than " + std::to_string(maximumElements) + " elements");
        Element e;
        e.index = elements.size();
        e.address = a;
        e.depth = depth;
        e.parent = parent;
        const std::string what = "element #" + std::to_string(e.index) + " at " + hex(a);
        // Elements must start on the layout's alignment boundary; any other address is refused.
        if (a % L::element::alignment != 0)
            throw Error(what + " is not 8-byte aligned");
        e.kind = image_.i32(a + L::element::kind, what);
        if (e.kind < 0 || e.kind > 4)
            throw Error(what + " has unknown kind " + std::to_string(e.kind));
        // Reading the last byte of the kind's record first makes a record that runs off the image
        // fail before any of its fields are read.
        image_.u8(a + e.size() - 1, what + " (" + kindName(e.kind) + " record)");

        e.resourceId = image_.i32(a + L::element::resourceId, what);
        e.x = image_.i32(a + L::element::positionX, what);
        e.y = image_.i32(a + L::element::positionY, what);
        e.offsetX = image_.i32(a + L::element::offsetX, what);
        e.offsetY = image_.i32(a + L::element::offsetY, what);
        e.gaugeHeader = image_.u32(a + L::element::gaugeHeader, what);
        e.childList = image_.u32(a + L::element::children, what);
        e.reservedPointer = image_.u32(a + L::element::reservedPointer, what);
        e.imageFlags = image_.u32(a + L::element::imageFlags, what);
        e.reserved = {image_.u32(a + L::element::reserved52, what), image_.u32(a + L::element::reserved56, what)};

        switch (e.kind) {
        case L::kind::needle: {
            e.variables = {variable(a + L::needle::variable, what)};
            e.callbacks = {image_.u32(a + L::needle::callback, what)};
            e.table = image_.u32(a + L::needle::table, what);
            // The row count is checked only after degreeLimit is read. The cap of 4096 bounds the
            // rows pushed below.
            const std::int32_t rows = image_.i32(a + L::needle::rowCount, what);
            e.degreeLimit = image_.i32(a + L::needle::degreeLimit, what);
            if (rows < 0 || rows > 4096)
                throw Error(what + ": needle row count " + std::to_string(rows) + " is not usable");
            for (std::int32_t r = 0; r < rows; ++r) {
                // Rows lie back to back from the table pointer. For example, row r = 3 starts at
                // table + 3 * L::tableRow::size.
                const std::uint32_t row = e.table + static_cast<std::uint32_t>(r) * L::tableRow::size;
                const std::string rowWhat = what + " nonlinearity row " + std::to_string(r + 1);
                e.rows.push_back({image_.i32(row + L::tableRow::x, rowWhat), image_.i32(row + L::tableRow::y, rowWhat),
                                  image_.f64(row + L::tableRow::value, rowWhat),
                                  image_.f64(row + L::tableRow::angle, rowWhat)});
            }
            break;
        }
        case L::kind::string: {
            e.variables = {variable(a + L::string::variable, what), variable(a + L::string::second, what),
                           variable(a + L::string::third, what)};
            e.callbacks = {image_.u32(a + L::string::callback, what)};
            e.boxWidth = image_.i32(a + L::string::boxWidth, what);
            e.boxHeight = image_.i32(a + L::string::boxHeight, what);
            e.textColour = image_.u32(a + L::string::textColour, what);
            e.backgroundColour = image_.u32(a + L::string::backgroundColour, what);
            e.thirdColour = image_.u32(a + L::string::thirdColour, what);
            // The font face ends at the first zero byte, or after fontFaceSize bytes when no zero
            // appears.
            for (std::uint32_t i = 0; i < L::string::fontFaceSize; ++i) {
                const std::uint8_t c = image_.u8(a + L::string::fontFace + i, what);
                if (c == 0)
                    break;
                e.fontFace.push_back(static_cast<char>(c));
            }
            e.fontWeight = image_.i32(a + L::string::fontWeight, what);
            e.characterSet = image_.i32(a + L::string::characterSet, what);
            e.textFlags = image_.u32(a + L::string::textFlags, what);
            e.maximumCharacters = image_.i32(a + L::string::maximumCharacters, what);
            if (e.maximumCharacters < 0 || e.maximumCharacters > 4096)
                throw Error(what + ": maximum characters " + std::to_string(e.maximumCharacters) + " is not usable");
            e.trailing = image_.u32(a + L::string::trailing, what);
            // A nonzero trailing pointer leads to a fixed count of words; a zero pointer leaves
            // trailingWords empty.
            if (e.trailing)
                for (std::uint32_t i = 0; i < L::string::trailingWords; ++i)
                    e.trailingWords.push_back(image_.i32(e.trailing + 4 * i, what + " trailing record"));
            // Only string elements need a callback. For the other kinds, a zero callback is
            // allowed by checkCode below.
            if (!e.callbacks[0])
                throw Error(what + ": string element has no callback");
            break;
        }
        case L::kind::slider:
            e.variables = {variable(a + L::slider::xVariable, what), variable(a + L::slider::yVariable, what)};
            e.callbacks = {image_.u32(a + L::slider::xCallback, what), image_.u32(a + L::slider::yCallback, what)};
            e.padding = image_.u32(a + L::slider::padding, what);
            e.xScale = image_.f64(a + L::slider::xScale, what);
            e.yScale = image_.f64(a + L::slider::yScale, what);
            break;
        case L::kind::icon:
            e.variables = {variable(a + L::icon::variable, what)};
            e.callbacks = {image_.u32(a + L::icon::callback, what)};
            e.imageCount = image_.i32(a + L::icon::imageCount, what);
            if (e.imageCount < 1 || e.imageCount > 4096)
                throw Error(what + ": icon image count " + std::to_string(e.imageCount) + " is not usable");
            break;
        // Kind 0 (static) has no fields beyond the header. No other kind reaches here, because
        // kinds outside 0 to 4 were refused above.
        default:
            break;
        }
        // Every callback gathered for the kind, whether one or two, is checked once its record is
        // complete.
        for (std::uint32_t callback : e.callbacks)
            checkCode(callback, what + ": callback");

        // The child list pointer is copied out before e is moved into the vector.
        const std::uint32_t childList = e.childList;
        elements.push_back(std::move(e));
        // The parent is addressed by index from here on. The recursive read can grow the vector
        // and move its elements, which would invalidate a reference.
        const std::size_t index = elements.size() - 1;
        if (childList) {
            const std::size_t first = elements.size();
            readList(childList, depth + 1, static_cast<int>(index));
            // Elements pushed during the recursion include deeper descendants. Only those whose
            // parent equals this index are direct children. For example, with index 2, a
            // grandchild whose parent is 3 is skipped.
            for (std::size_t i = first; i < elements.size(); ++i)
                if (elements[i].parent == static_cast<int>(index))
                    elements[index].children.push_back(i);
        }
    }

    const ImageView& image_;
    std::set<std::uint32_t> seen_;
};

} // namespace

// Starts with the top list at depth 0, using parent -1. A tree whose top list holds no elements is
// refused.
std::vector<Element> readElementTree(const ImageView& image, std::uint32_t listAddress)
{
    TreeReader reader(image);
    reader.readList(listAddress, 0, -1);
    if (reader.elements.empty())
        throw Error("the gauge's element list is empty");
    return std::move(reader.elements);
}

} // namespace ph
