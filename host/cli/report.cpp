/*
 * Formats the reports of the info and run commands, each as text for people and as JSON for
 * scripts. infoText and infoJson walk what a Host read from the module: its exports, linkage,
 * gauge header, element tree, region list, bitmap resources and version resource. runText and
 * runJson walk a Gauge after its update: each element's outcome, the result of each click, the
 * events posted and the violations. Module addresses are shown as offsets from the image base, and
 * zero is printed as none or written as null. The helpers in the unnamed namespaces keep the
 * number, quoting and hex formats the same across both reports.
 */
#include "cli/report.h"
#include "read/module_file.h"

#include "base/error.h"
#include "base/text.h"
#include "read/layout.h"

#include <cstdio>
#include <sstream>

namespace ph {

namespace L = layout;

namespace {

// Every double in the text reports goes through here: table values, scales and outcome values.
std::string number(double value)
{
    // + 0.0 turns -0.0 (zero times a negative scale) into 0.
    return exactNumber(value + 0.0);
}

// Wraps text in double quotes and escapes it so that a report line stays one line of plain ASCII.
// A quote or backslash gets a backslash before it, and any byte below 0x20 or from 0x7F up becomes
// \xHH in upper-case hex, so a tab prints as \x09 and the byte 0xE9 as \xE9.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // Bytes from 0x80 up must compare as 128 to 255, not as negative values, where char is
        // signed.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Large enough for the four characters of \xHH plus the terminator.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A zero address prints as "none" rather than being subtracted from the base. Otherwise the
// address becomes an offset from the image base: base 0x10000000 and address 0x10001234 give "rva
// " followed by the hex of 0x1234.
std::string rva(const Host& host, std::uint32_t address)
{
    return address ? "rva " + hex(address - host.module().image().base()) : "none";
}

// Prints x 10, y 20, width 30, height 40 as "(10,20 30x40)", the format the regions heading
// announces.
std::string box(const Rect& r)
{
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "(" + std::to_string(...).
    std::string text = "(";
    text += std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
            std::to_string(r.height) + ")";
    return text;
}

// Zero-padded to eight upper-case hex digits after 0x, so 255 prints as 0x000000FF; also used for
// region mouse flags.
std::string colour(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Named fields, where the element position in infoJson is a bare two-item array.
nlohmann::json rectJson(const Rect& r)
{
    return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

} // namespace

// Builds the text report, one labelled section after another in a fixed order; the labels are
// padded to one width so the values line up.
std::string infoText(const Host& host)
{
    std::ostringstream out;
    const Module& module = host.module();
    const LinkageInfo& k = host.linkage();
    const HeaderInfo& h = host.header();
    out << "module    " << module.path() << "\n";
    out << "exports   " << quoted(module.image().exportName()) << ":";
    for (const Export& e : module.image().exports())
        out << " " << (e.name.empty() ? "(no name)" : printable(e.name)) << " @" << e.ordinal;
    out << "\n";
    out << "linkage   id " << hex(k.id) << ", init " << rva(host, k.moduleInit) << ", deinit "
        << rva(host, k.moduleDeinit) << ", header " << rva(host, k.gaugeHeader) << "\n";
    out << "header    version " << h.version << ", name " << quoted(h.name) << ", size fields " << h.firstSize << " "
        << h.secondSize << "\n";
    out << "elements\n";
    for (const Element& e : host.elements()) {
        // Indents two spaces plus two per level of depth, so a depth-2 element starts after six
        // spaces.
        out << std::string(2 + 2 * static_cast<std::size_t>(e.depth), ' ') << "#" << e.index << " " << kindName(e.kind);
        // String elements draw text, not a bitmap, so only the other kinds print a resource id.
        if (e.kind != L::kind::string)
            out << " bitmap " << hex(static_cast<std::uint32_t>(e.resourceId));
        out << " at (" << e.x << "," << e.y << ")";
        // The offset is printed only when either part is nonzero.
        if (e.offsetX || e.offsetY)
            out << " offset (" << e.offsetX << "," << e.offsetY << ")";
        out << " flags " << hex(e.imageFlags);
        // Zero tokens are skipped, but labels keep their slot number. With several slots, a token
        // in the second prints as "var2" even when the first is empty; a single slot prints just
        // "var".
        for (std::size_t i = 0; i < e.variables.size(); ++i)
            if (e.variables[i].token)
                out << " var" << (e.variables.size() > 1 ? std::to_string(i + 1) : "") << " "
                    << hex(e.variables[i].token);
        // Zero callbacks are skipped; on a slider the first callback is labelled X and any later
        // one Y, and other kinds get no suffix.
        for (std::size_t i = 0; i < e.callbacks.size(); ++i)
            if (e.callbacks[i])
                out << " callback" << (e.kind == L::kind::slider ? (i ? "Y" : "X") : "") << " "
                    << rva(host, e.callbacks[i]);
        // Adds the fields only one kind carries; any other kind ends after its flags, variables
        // and callbacks.
        switch (e.kind) {
        case L::kind::needle:
            out << " table " << e.rows.size() << " rows, limit " << e.degreeLimit;
            for (const TableRow& row : e.rows)
                out << " [" << row.x << "," << row.y << "=" << number(row.value) << "]";
            break;
        case L::kind::string:
            out << " box " << e.boxWidth << "x" << e.boxHeight << " font " << quoted(e.fontFace) << " "
                << e.fontWeight << " charset " << e.characterSet << " format " << hex(e.textFlags) << " colours "
                << colour(e.textColour) << " " << colour(e.backgroundColour) << " " << colour(e.thirdColour)
                << " max " << e.maximumCharacters;
            // The trailing words print only when the element's trailing field is set.
            if (e.trailing) {
                out << " trailing [";
                for (std::size_t i = 0; i < e.trailingWords.size(); ++i)
                    out << (i ? " " : "") << e.trailingWords[i];
                out << "]";
            }
            break;
        case L::kind::slider:
            out << " scale " << number(e.xScale) << " " << number(e.yScale);
            break;
        case L::kind::icon:
            out << " images " << e.imageCount;
            break;
        default:
            break;
        }
        out << "\n";
    }
    out << "regions   (boxes in background pixels: x,y widthxheight)\n";
    for (const Region& r : host.regions().records) {
        // Region numbers are printed from 1, as in infoJson and the run reports.
        out << std::string(2 + 2 * static_cast<std::size_t>(r.depth), ' ') << r.index + 1 << " "
            << regionKindName(r.kind);
        // Only parent and child regions carry a box, cursor, help id, flags, event and handler;
        // other kinds print just their number and kind.
        if (r.kind == L::region::parent || r.kind == L::region::child) {
            out << " " << box(r.area);
            if (r.kind == L::region::child)
                out << " stored " << box(r.stored);
            out << " cursor " << r.cursor;
            // Each optional field prints only when nonzero.
            if (r.helpId)
                out << " help " << hex(r.helpId);
            if (r.mouseFlags)
                out << " flags " << colour(r.mouseFlags);
            if (r.eventId)
                out << " event " << hex(r.eventId);
            if (r.handler)
                out << " handler " << rva(host, r.handler);
        }
        out << "\n";
    }
    out << "bitmaps\n";
    // One line per bitmap resource: id, size, bit depth, compression and language.
    for (const auto& [id, bitmap] : module.bitmaps())
        out << "  " << hex(static_cast<std::uint32_t>(id)) << " " << bitmap.width << "x" << bitmap.height << " "
            << bitmap.bitsPerPixel << "-bit " << (bitmap.compression ? "compressed" : "uncompressed") << " language "
            << bitmap.language << "\n";
    if (const std::optional<VersionInfo> version = module.file().version()) {
        // A version resource without fixed info prints the fields of a default FixedFileInfo.
        const pe::FixedFileInfo fixed = version->fixed.value_or(pe::FixedFileInfo{});
        // Each 32-bit half holds two 16-bit parts: fileVersionMs 0x00020003 and fileVersionLs
        // 0x00040005 print as 2.3.4.5.
        out << "version   " << (fixed.fileVersionMs >> 16) << "." << (fixed.fileVersionMs & 0xFFFF) << "."
            << (fixed.fileVersionLs >> 16) << "." << (fixed.fileVersionLs & 0xFFFF);
        for (const auto& [key, value] : version->stringTable().strings)
            out << ", " << key << " " << quoted(value);
        out << "\n";
    } else {
        out << "version   none\n";
    }
    return out.str();
}

// Holds the same sections as infoText, with raw numbers and some fields the text omits: element
// depth, parent and children, and the reserved header and linkage words. Addresses are integer
// offsets from the image base, or null for zero.
nlohmann::json infoJson(const Host& host)
{
    using nlohmann::json;
    const Module& module = host.module();
    json exports = json::array();
    for (const Export& e : module.image().exports())
        exports.push_back({{"name", e.name}, {"ordinal", e.ordinal}});
    json elements = json::array();
    for (const Element& e : host.elements()) {
        json element = {{"index", e.index},
                        {"kind", kindName(e.kind)},
                        {"depth", e.depth},
                        {"parent", e.parent},
                        {"resourceId", e.resourceId},
                        {"position", {e.x, e.y}},
                        {"offset", {e.offsetX, e.offsetY}},
                        {"imageFlags", e.imageFlags},
                        {"children", e.children}};
        // Zero tokens stay in the array, so each position matches its variable slot.
        json tokens = json::array();
        for (const VariableSlot& v : e.variables)
            tokens.push_back(v.token);
        element["tokens"] = tokens;
        json callbacks = json::array();
        // A zero callback becomes null so it cannot be read as an offset of 0.
        for (std::uint32_t c : e.callbacks)
            callbacks.push_back(c ? json(c - module.image().base()) : json(nullptr));
        element["callbacks"] = callbacks;
        if (e.kind == L::kind::needle) {
            json rows = json::array();
            for (const TableRow& row : e.rows)
                rows.push_back({{"x", row.x}, {"y", row.y}, {"value", row.value}, {"angle", row.angle}});
            element["table"] = rows;
            element["degreeLimit"] = e.degreeLimit;
        } else if (e.kind == L::kind::string) {
            element["box"] = {e.boxWidth, e.boxHeight};
            element["font"] = {{"face", e.fontFace}, {"weight", e.fontWeight}, {"charset", e.characterSet}};
            element["textFlags"] = e.textFlags;
            element["colours"] = {e.textColour, e.backgroundColour, e.thirdColour};
            element["maximumCharacters"] = e.maximumCharacters;
            element["trailing"] = e.trailingWords;
        } else if (e.kind == L::kind::slider) {
            element["scale"] = {e.xScale, e.yScale};
        } else if (e.kind == L::kind::icon) {
            element["imageCount"] = e.imageCount;
        }
        elements.push_back(element);
    }
    json regions = json::array();
    for (const Region& r : host.regions().records) {
        // Stored box, cursor, help id, flags and event are written for every region kind; only the
        // area is limited to parent and child.
        json region = {{"record", r.index + 1},   {"kind", regionKindName(r.kind)}, {"depth", r.depth},
                       {"stored", rectJson(r.stored)}, {"cursor", r.cursor},           {"helpId", r.helpId},
                       {"mouseFlags", r.mouseFlags},   {"eventId", r.eventId}};
        if (r.kind == L::region::parent || r.kind == L::region::child)
            region["area"] = rectJson(r.area);
        // The handler is set for every region: an offset from the image base, or null when zero.
        region["handler"] = r.handler ? json(r.handler - module.image().base()) : json(nullptr);
        regions.push_back(region);
    }
    json bitmaps = json::array();
    for (const auto& [id, bitmap] : module.bitmaps())
        bitmaps.push_back({{"id", id},
                           {"width", bitmap.width},
                           {"height", bitmap.height},
                           {"bitsPerPixel", bitmap.bitsPerPixel},
                           {"language", bitmap.language}});
    // Stays null when the module has no version resource.
    json versionJson = nullptr;
    if (const std::optional<VersionInfo> version = module.file().version()) {
        const pe::FixedFileInfo fixed = version->fixed.value_or(pe::FixedFileInfo{});
        versionJson = {{"fileVersion", {fixed.fileVersionMs, fixed.fileVersionLs}},
                       {"productVersion", {fixed.productVersionMs, fixed.productVersionLs}},
                       {"fileFlags", fixed.fileFlags},
                       {"fileOs", fixed.fileOs},
                       {"fileType", fixed.fileType},
                       {"stringTable", version->stringTable().key},
                       {"strings", version->stringTable().strings},
                       {"translations", version->translations}};
    }
    // The linkage object carries the id and reserved words; the init, deinit and header addresses
    // appear only in the text report.
    return {{"module", module.path()},
            {"exportName", module.image().exportName()},
            {"exports", exports},
            {"linkage",
             {{"id", host.linkage().id}, {"reserved", host.linkage().reserved},
              {"reservedPointer", host.linkage().reservedPointer}}},
            {"header",
             {{"version", host.header().version},
              {"name", host.header().name},
              {"sizeFields", {host.header().firstSize, host.header().secondSize}},
              {"reserved", host.header().reserved},
              {"hostWords", host.header().hostWords}}},
            {"elements", elements},
            {"regions", regions},
            {"bitmaps", bitmaps},
            {"version", versionJson}};
}

namespace {

// One line for an element after the gauge's update, read from gauge.outcome by element index and
// indented by depth as in infoText; each line ends with whether the element is hidden.
std::string outcomeText(const Gauge& gauge, const Element& e)
{
    const Outcome& o = gauge.outcome(e.index);
    std::ostringstream out;
    out << std::string(2 + 2 * static_cast<std::size_t>(e.depth), ' ') << "#" << e.index << " " << kindName(e.kind);
    switch (e.kind) {
    case L::kind::staticImage:
        // A static image shows its fixed resource; an icon shows the bitmap its outcome picked.
        out << " bitmap " << hex(static_cast<std::uint32_t>(e.resourceId));
        break;
    case L::kind::needle:
        out << " value " << number(o.value);
        break;
    case L::kind::string:
        out << " text " << quoted(o.text) << " returned " << number(o.value) << " colour " << colour(o.textColour)
            << " third " << colour(o.thirdColour);
        break;
    case L::kind::slider:
        // The top-left adds the outcome offset to the element position: x 100 with offset 12.5
        // gives 112.5.
        out << " values " << number(o.xValue) << " " << number(o.yValue) << " offset (" << number(o.xOffset) << ","
            << number(o.yOffset) << ") top-left (" << number(e.x + o.xOffset) << "," << number(e.y + o.yOffset)
            << ")";
        break;
    case L::kind::icon:
        out << " index " << number(o.value) << " bitmap " << hex(static_cast<std::uint32_t>(o.imageResource));
        break;
    default:
        break;
    }
    out << (o.hidden ? " hidden" : " shown") << "\n";
    return out.str();
}

nlohmann::json eventJson(const PostedEvent& e)
{
    return {{"eventId", e.eventId}, {"value", e.value}, {"source", e.source}};
}

} // namespace

// The heading names the gauge, then one line per element, then one line per click with the events
// that click posted, then a count of every event the gauge posted, then one line per violation.
std::string runText(const Gauge& gauge, const std::vector<ClickResult>& clicks)
{
    std::ostringstream out;
    out << "gauge " << quoted(gauge.name()) << " after one update\n";
    for (const Element& e : gauge.elements())
        out << outcomeText(gauge, e);
    for (const ClickResult& click : clicks) {
        out << "click (" << click.x << "," << click.y << ")";
        // The help id is printed whenever the hit has one, even when no child region was hit.
        if (click.hit.helpId)
            out << " help " << hex(click.hit.helpId);
        if (!click.hit.child)
            out << ": nothing to click";
        else
            out << ": region " << click.hit.child->index + 1;
        // The handler result is printed only when a handler ran and returned one.
        if (click.handlerResult)
            out << ", handler returned " << *click.handlerResult;
        out << "\n";
        for (const PostedEvent& e : click.events)
            out << "  event " << hex(e.eventId) << " value " << e.value << " (" << e.source << ")\n";
    }
    // Only the number of events is printed here; the events themselves appear under their clicks.
    const auto& events = gauge.events();
    out << "events    " << events.size() << " posted\n";
    for (const std::string& v : gauge.violations())
        out << "VIOLATION " << v << "\n";
    return out.str();
}

// The same run as runText, as JSON, with the full list of posted events rather than just a count.
nlohmann::json runJson(const Gauge& gauge, const std::vector<ClickResult>& clicks)
{
    using nlohmann::json;
    json elements = json::array();
    for (const Element& e : gauge.elements()) {
        const Outcome& o = gauge.outcome(e.index);
        // Every element records its hidden state and the image flags of its outcome.
        json element = {{"index", e.index}, {"kind", kindName(e.kind)}, {"hidden", o.hidden},
                        {"imageFlags", o.imageFlags}};
        switch (e.kind) {
        case L::kind::needle:
            element["value"] = o.value;
            break;
        case L::kind::string:
            element["text"] = o.text;
            element["returned"] = o.value;
            element["textColour"] = o.textColour;
            element["thirdColour"] = o.thirdColour;
            break;
        case L::kind::slider:
            element["values"] = {o.xValue, o.yValue};
            element["offset"] = {o.xOffset, o.yOffset};
            break;
        case L::kind::icon:
            element["index"] = o.value;
            element["bitmap"] = o.imageResource;
            break;
        default:
            // Any other kind, such as a static image, reports its own resource id as its bitmap.
            element["bitmap"] = e.resourceId;
            break;
        }
        elements.push_back(element);
    }
    json clickList = json::array();
    for (const ClickResult& click : clicks) {
        json events = json::array();
        for (const PostedEvent& e : click.events)
            events.push_back(eventJson(e));
        clickList.push_back({{"x", click.x},
                             {"y", click.y},
                             {"helpId", click.hit.helpId},
                             {"region", click.hit.child ? json(click.hit.child->index + 1) : json(nullptr)},
                             {"events", events}});
    }
    json events = json::array();
    for (const PostedEvent& e : gauge.events())
        events.push_back(eventJson(e));
    return {{"gauge", gauge.name()},
            {"elements", elements},
            {"clicks", clickList},
            {"events", events},
            {"violations", gauge.violations()}};
}

} // namespace ph
