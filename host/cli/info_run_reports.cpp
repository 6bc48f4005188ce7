// How the reports of `info` and `run` are made from a host or a gauge, and printed
// as text and as JSON: the printers only show what a report holds.
#include "cli/info_run_reports.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "read/layout.h"
#include "read/module_file.h"
#include "read/tree.h"
#include "run/loaded_module.h"
#include "run/simulator_variables.h"

#include <cstdio>
#include <sstream>

namespace ph {

namespace L = layout;

namespace {

// Shared by the info and run printers for every double they show: needle rows, slider scales, and
// the values, offsets and corners of run outcomes.
std::string number(double value)
{
    // + 0.0 turns -0.0 (zero times a negative scale) into 0.
    return exactNumber(value + 0.0);
}

// Text form of a code or record address, as its offset from the report's image base. A zero
// address has no offset and prints "none", so an absent callback or handler reads differently from
// one at offset zero.
std::string rvaText(const InfoReport& report, std::uint32_t address)
{
    const std::optional<std::uint32_t> rva = report.rva(address);
    return rva ? "rva " + hex(*rva) : "none";
}

// JSON twin of rvaText. The offset is a plain number, and a zero address becomes null rather than
// 0.
nlohmann::json rvaJson(const InfoReport& report, std::uint32_t address)
{
    const std::optional<std::uint32_t> rva = report.rva(address);
    return rva ? nlohmann::json(*rva) : nlohmann::json(nullptr);
}

// Rectangle as "(x,y widthxheight)", matching the legend under the regions heading;
// Rect{10,20,30,40} gives "(10,20 30x40)".
std::string box(const Rect& r)
{
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "(" + std::to_string(...).
    std::string text = "(";
    text += std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
            std::to_string(r.height) + ")";
    return text;
}

// Eight upper-case hex digits after 0x, e.g. 255 gives "0x000000FF". The ten characters and the
// terminator fit the 16-byte buffer. Text output also prints region mouse flags this way.
std::string colour(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

nlohmann::json rectJson(const Rect& r)
{
    return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// A token, event or help id in JSON: the number under `key`, and the hex text the
// text output shows under `key` + "Hex" ("token": 842, "tokenHex": "0x034A").
void putNumber(nlohmann::json& object, const std::string& key, std::uint32_t value, std::string hexText)
{
    object[key] = value;
    object[key + "Hex"] = std::move(hexText);
}

// Two spaces for the top level plus two for each level down: depth 0 gives 2 spaces, depth 2 gives
// 6. This keeps element and region trees under their headings.
std::string indent(int depth)
{
    return std::string(2 + 2 * static_cast<std::size_t>(depth), ' ');
}

} // namespace

// ---------------------------------------------------------------- info

std::optional<std::uint32_t> InfoReport::rva(std::uint32_t address) const
{
    // Zero stands for "no address" and yields no offset, which the printers show as none or null.
    if (!address)
        return std::nullopt;
    // Offset from the image base; imageBase 0x10000000 and address 0x10003000 give 0x3000.
    return address - imageBase;
}

// Copies an installed host's records into a report. Every file and host record is copied before
// host.initialize() runs, and the token reads are gathered only after it, from the initialized
// host. Regions and reads are filled only here, never by storedInfoReport.
InfoReport infoReport(Host& host)
{
    const Module& module = host.module();
    InfoReport report;
    report.module = unixPaths(module.path());
    report.imageBase = module.image().base();
    report.exportName = module.image().exportName();
    report.exports = module.image().exports();
    report.delayImports = module.file().delayImports();
    report.linkage = host.linkage();
    report.header = host.header();
    report.elements = host.elements();
    // Only the region records are kept, not the rest of what regions() returns.
    report.regions = host.regions().records;
    report.bitmaps = module.bitmaps();
    report.version = module.file().version();
    host.initialize();
    // A read gets a name only when simulatorVariable knows its token; otherwise the name stays
    // empty and prints as "(unknown to the host)" or JSON null.
    for (const TokenRead& read : tokensRead(host)) {
        const auto variable = simulatorVariable(read.token);
        report.reads.push_back({read, variable ? std::optional<std::string>(variable->name) : std::nullopt});
    }
    return report;
}

// Builds a report from the file alone, without running module code, for a module that stopped the
// host. death is set, and the printers use it to mark regions and reads as unknown; both lists
// stay empty.
InfoReport storedInfoReport(const std::string& path, const std::string& death)
{
    InfoReport report;
    report.module = unixPaths(path);
    report.death = death;
    // Errors from opening the file or reading exports, imports and version are not caught here and
    // leave this function.
    const Module module(path, Module::From::file);
    const ImageView& stored = module.image();
    report.imageBase = stored.base();
    report.exportName = stored.exportName();
    report.exports = stored.exports();
    report.delayImports = module.file().delayImports();
    report.version = module.file().version();
    // Each part that the file's records allow: a defect there is what the worker
    // would have named, had the module let it.
    try {
        // The reads chain: the header is found through the linkage's gaugeHeader, and the tree
        // through the header's elementList. If one throws, the ones after it keep their defaults,
        // while those read before it stay in the report.
        report.linkage = readLinkage(stored, module.linkage());
        report.header = readHeader(stored, report.linkage.gaugeHeader);
        report.elements = readElementTree(stored, report.header.elementList);
    } catch (const Error&) {
    }
    // Bitmaps are read in their own try, so a failure in the resources keeps the linkage, header
    // and elements already read, and a failure in those still lets bitmaps be read.
    try {
        report.bitmaps = module.bitmaps();
    } catch (const Error&) {
    }
    return report;
}

// One section per kind of record, in a fixed order: module, exports, delay-load imports, linkage,
// header, elements, regions, bitmaps, version, reads. A report with a death gets an extra line
// under the module, and its regions and reads headings say they are unknown.
std::string infoText(const InfoReport& report)
{
    std::ostringstream out;
    const LinkageInfo& k = report.linkage;
    const HeaderInfo& h = report.header;
    out << "module    " << report.module << "\n";
    if (report.death)
        out << "records   as the file stores them: the module stopped the host before it installed the gauge\n";
    out << "exports   " << quotedText(report.exportName) << ":";
    // An export without a name prints "(no name)", and each export is followed by "@" and its
    // ordinal.
    for (const Export& e : report.exports)
        out << " " << (e.name.empty() ? "(no name)" : printable(e.name)) << " @" << e.ordinal;
    out << "\n";
    for (const ImportModule& library : report.delayImports) {
        out << "imports   " << printable(library.name) << " (delay-load):";
        for (const ImportFunction& f : library.functions)
            out << " " << (f.byOrdinal ? "ordinal " + std::to_string(f.ordinal) : printable(f.name));
        out << "\n";
    }
    out << "linkage   id " << hex(k.id) << ", init " << rvaText(report, k.moduleInit) << ", deinit "
        << rvaText(report, k.moduleDeinit) << ", header " << rvaText(report, k.gaugeHeader) << "\n";
    out << "header    version " << h.version << ", name " << quotedText(h.name) << ", size fields " << h.firstSize << " "
        << h.secondSize << "\n";
    out << "elements\n";
    for (const Element& e : report.elements) {
        out << indent(e.depth) << "#" << e.index << " " << kindName(e.kind);
        // String elements have no bitmap, so only the other kinds print their resource id.
        if (e.kind != L::kind::string)
            out << " bitmap " << hex(static_cast<std::uint32_t>(e.resourceId));
        out << " at (" << e.x << "," << e.y << ")";
        // The offset is printed only when one of its two parts is non-zero.
        if (e.offsetX || e.offsetY)
            out << " offset (" << e.offsetX << "," << e.offsetY << ")";
        out << " flags " << hex(e.imageFlags);
        // Zero tokens are skipped. Slots are numbered only when there is more than one: with three
        // slots and the second zero, var1 and var3 print; a single slot prints plain "var".
        for (std::size_t i = 0; i < e.variables.size(); ++i)
            if (e.variables[i].token)
                out << " var" << (e.variables.size() > 1 ? std::to_string(i + 1) : "") << " "
                    << hex(e.variables[i].token);
        // Zero callbacks are skipped. A slider's first callback is labelled X and its second Y;
        // other kinds print just "callback".
        for (std::size_t i = 0; i < e.callbacks.size(); ++i)
            if (e.callbacks[i])
                out << " callback" << (e.kind == L::kind::slider ? (i ? "Y" : "X") : "") << " "
                    << rvaText(report, e.callbacks[i]);
        switch (e.kind) {
        case L::kind::needle:
            // Needle tables print their row count and degree limit, then each row as [x,y=value].
            out << " table " << e.rows.size() << " rows, limit " << e.degreeLimit;
            for (const TableRow& row : e.rows)
                out << " [" << row.x << "," << row.y << "=" << number(row.value) << "]";
            break;
        case L::kind::string:
            out << " box " << e.boxWidth << "x" << e.boxHeight << " font " << quotedText(e.fontFace) << " "
                << e.fontWeight << " charset " << e.characterSet << " format " << hex(e.textFlags) << " colours "
                << colour(e.textColour) << " " << colour(e.backgroundColour) << " " << colour(e.thirdColour)
                << " max " << e.maximumCharacters;
            // The trailing words are shown only when the element has them, space-separated inside
            // brackets.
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
    if (report.death)
        out << "regions   unknown: the gauge installs them\n";
    else
        out << "regions   (boxes in background pixels: x,y widthxheight)\n";
    for (const Region& r : report.regions) {
        // Record numbers start at 1: index 0 prints as 1, as in the JSON "record" key and in the
        // run report's click regions.
        out << indent(r.depth) << r.index + 1 << " " << regionKindName(r.kind);
        // Only parent and child regions carry a box, cursor and ids; regions of other kinds print
        // just their number and kind.
        if (r.kind == L::region::parent || r.kind == L::region::child) {
            out << " " << box(r.area);
            // Child regions show both rectangles: the area first, then the one stored in the
            // record.
            if (r.kind == L::region::child)
                out << " stored " << box(r.stored);
            out << " cursor " << r.cursor;
            // Help id, mouse flags, event and handler each appear only when non-zero.
            if (r.helpId)
                out << " help " << hex(r.helpId);
            if (r.mouseFlags)
                out << " flags " << colour(r.mouseFlags);
            if (r.eventId)
                out << " event " << hex(r.eventId);
            if (r.handler)
                out << " handler " << rvaText(report, r.handler);
        }
        out << "\n";
    }
    out << "bitmaps\n";
    for (const auto& [id, b] : report.bitmaps)
        out << "  " << hex(static_cast<std::uint32_t>(id)) << " " << b.width << "x" << b.height << " "
            << b.bitsPerPixel << "-bit " << (b.compression ? "compressed" : "uncompressed") << " language "
            << b.language << "\n";
    if (const std::optional<VersionInfo>& v = report.version) {
        // A version resource without fixed info still prints a version line, built from
        // FixedFileInfo{}.
        const pe::FixedFileInfo fixed = v->fixed.value_or(pe::FixedFileInfo{});
        // Each 32-bit word holds two 16-bit parts, high part first: fileVersionMs 0x00020001 and
        // fileVersionLs 0x00030004 print 2.1.3.4.
        out << "version   " << (fixed.fileVersionMs >> 16) << "." << (fixed.fileVersionMs & 0xFFFF) << "."
            << (fixed.fileVersionLs >> 16) << "." << (fixed.fileVersionLs & 0xFFFF);
        for (const auto& [key, value] : v->stringTable().strings)
            out << ", " << key << " " << quotedText(value);
        out << "\n";
    } else {
        out << "version   none\n";
    }
    out << (report.death ? "reads     unknown: found by running the gauge\n" : "reads\n");
    // Columns are padded to 8, 22 and 36 characters so that the names line up.
    for (const InfoRead& r : report.reads)
        out << "  " << padded(formatToken(r.read.token), 8) << padded(readerText(r.read), 22)
            << padded(r.read.throughService ? "record refreshed with readVariable" : "element variable", 36)
            << r.name.value_or("(unknown to the host)") << "\n";
    return out.str();
}

namespace {

// One module as JSON. It mirrors infoText but keeps numbers raw and writes fields that have no
// value as null instead of leaving them out.
nlohmann::json infoModuleJson(const InfoReport& report)
{
    using nlohmann::json;
    json exports = json::array();
    for (const Export& e : report.exports)
        exports.push_back({{"name", e.name}, {"ordinal", e.ordinal}});
    json delayImports = json::array();
    for (const ImportModule& library : report.delayImports) {
        json functions = json::array();
        for (const ImportFunction& f : library.functions)
            functions.push_back({{"name", f.byOrdinal ? json() : json(f.name)},
                                 {"ordinal", f.byOrdinal ? json(f.ordinal) : json()}});
        delayImports.push_back({{"library", library.name}, {"functions", functions}});
    }
    json elements = json::array();
    for (const Element& e : report.elements) {
        json element = {{"index", e.index},
                        {"kind", kindName(e.kind)},
                        {"depth", e.depth},
                        {"parent", e.parent},
                        {"resourceId", e.resourceId},
                        {"position", {e.x, e.y}},
                        {"offset", {e.offsetX, e.offsetY}},
                        {"imageFlags", e.imageFlags},
                        {"children", e.children}};
        // Two parallel arrays, one entry for each slot. Zero tokens are kept here, unlike the text
        // output, so positions match slot numbers.
        json tokens = json::array(), tokensHex = json::array();
        for (const VariableSlot& v : e.variables) {
            tokens.push_back(v.token);
            tokensHex.push_back(formatToken(v.token));
        }
        element["tokens"] = tokens;
        element["tokensHex"] = tokensHex;
        json callbacks = json::array();
        // One entry for each callback slot: the offset, or null for a zero address.
        for (std::uint32_t c : e.callbacks)
            callbacks.push_back(rvaJson(report, c));
        element["callbacks"] = callbacks;
        // Only needle, string, slider and icon elements get keys of their own, named after the
        // fields the text output shows for them.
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
    for (const Region& r : report.regions) {
        // The stored rectangle, cursor and mouse flags are present for every region; the area is
        // added only for parent and child regions.
        json region = {{"record", r.index + 1},       {"kind", regionKindName(r.kind)}, {"depth", r.depth},
                       {"stored", rectJson(r.stored)}, {"cursor", r.cursor},           {"mouseFlags", r.mouseFlags}};
        // Help and event ids are always written, zero included, unlike the text output, which
        // skips zeros.
        putNumber(region, "helpId", r.helpId, hex(r.helpId));
        putNumber(region, "eventId", r.eventId, hex(r.eventId));
        if (r.kind == L::region::parent || r.kind == L::region::child)
            region["area"] = rectJson(r.area);
        region["handler"] = rvaJson(report, r.handler);
        regions.push_back(region);
    }
    json bitmaps = json::array();
    for (const auto& [id, b] : report.bitmaps)
        bitmaps.push_back({{"id", id},
                           {"width", b.width},
                           {"height", b.height},
                           {"bitsPerPixel", b.bitsPerPixel},
                           {"language", b.language}});
    // Null when the file has no version resource; otherwise missing fixed info is written from
    // FixedFileInfo{}.
    json version = nullptr;
    if (const std::optional<VersionInfo>& v = report.version) {
        const pe::FixedFileInfo fixed = v->fixed.value_or(pe::FixedFileInfo{});
        version = {{"fileVersion", {fixed.fileVersionMs, fixed.fileVersionLs}},
                   {"productVersion", {fixed.productVersionMs, fixed.productVersionLs}},
                   {"fileFlags", fixed.fileFlags},
                   {"fileOs", fixed.fileOs},
                   {"fileType", fixed.fileType},
                   {"stringTable", v->stringTable().key},
                   {"strings", v->stringTable().strings},
                   {"translations", v->translations}};
    }
    json reads = json::array();
    for (const InfoRead& r : report.reads) {
        // The record address is given as hex text, not as an offset from the image base.
        json read = {{"element", r.read.element},
                     {"readVariable", r.read.throughService},
                     {"recordAddress", hex(r.read.record)},
                     {"name", r.name ? json(*r.name) : json()}};
        putNumber(read, "token", r.read.token, formatToken(r.read.token));
        reads.push_back(read);
    }
    const LinkageInfo& k = report.linkage;
    const HeaderInfo& h = report.header;
    // With a death, regions and reads are null rather than empty arrays, so a reader can tell
    // "unknown" from "none".
    return {{"module", report.module},
            {"exportName", report.exportName},
            {"exports", exports},
            {"delayLoadImports", delayImports},
            // The linkage's three reserved words, a list: the header's "reserved" is one word.
            {"linkage", {{"id", k.id}, {"reservedWords", k.reserved}, {"reservedPointer", k.reservedPointer}}},
            {"header",
             {{"version", h.version},
              {"name", h.name},
              {"sizeFields", {h.firstSize, h.secondSize}},
              {"reserved", h.reserved},
              {"hostWords", h.hostWords}}},
            {"elements", elements},
            {"regions", report.death ? json(nullptr) : regions},
            {"bitmaps", bitmaps},
            {"versionResource", version},
            {"reads", report.death ? json(nullptr) : reads},
            {"death", report.death ? json(*report.death) : json(nullptr)}};
}

} // namespace

// Wraps the modules under "modules". The command takes ["modules"][0] of a one-report call to send
// each module's part.
nlohmann::json infoJson(const std::vector<InfoReport>& reports)
{
    nlohmann::json modules = nlohmann::json::array();
    for (const InfoReport& report : reports)
        modules.push_back(infoModuleJson(report));
    return {{"modules", modules}};
}

// ---------------------------------------------------------------- run

RunReport runReport(const Gauge& gauge, const std::vector<ClickResult>& clicks)
{
    // Pairs each element with its outcome and each click with the region it hit, then copies the
    // gauge's events and violations.
    RunReport report;
    report.gauge = gauge.name();
    for (const Element& e : gauge.elements()) {
        const Outcome& o = gauge.outcome(e.index);
        // Top-left is the element's position plus its outcome offset: x 10 with xOffset 2.5 gives
        // a left of 12.5.
        report.elements.push_back({e, o, e.x + o.xOffset, e.y + o.yOffset});
    }
    for (const ClickResult& click : clicks) {
        // The region starts empty and is set to the one-based child index only when the click hit
        // a child region.
        RunClick c{click.x, click.y, click.hit.helpId, std::nullopt, click.handlerResult, click.events};
        if (click.hit.child)
            c.region = click.hit.child->index + 1;
        report.clicks.push_back(std::move(c));
    }
    report.events = gauge.events();
    report.violations = gauge.violations();
    return report;
}

namespace {

// One line per element: its indent, number and kind, what that kind produced, then "hidden" or
// "shown".
std::string outcomeText(const RunElement& r)
{
    const Element& e = r.element;
    const Outcome& o = r.outcome;
    std::ostringstream out;
    out << indent(e.depth) << "#" << e.index << " " << kindName(e.kind);
    switch (e.kind) {
    // Static images show their bitmap, icons the image index and the bitmap chosen, and other
    // kinds with no case print only their visibility.
    case L::kind::staticImage:
        out << " bitmap " << hex(static_cast<std::uint32_t>(e.resourceId));
        break;
    case L::kind::needle:
        out << " value " << number(o.value);
        break;
    case L::kind::string:
        out << " text " << quotedText(o.text) << " returned " << number(o.value) << " colour " << colour(o.textColour)
            << " third " << colour(o.thirdColour);
        break;
    case L::kind::slider:
        out << " values " << number(o.xValue) << " " << number(o.yValue) << " offset (" << number(o.xOffset) << ","
            << number(o.yOffset) << ") top-left (" << number(r.left) << "," << number(r.top) << ")";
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

// Event id as both a number and hex text, beside the value and the source.
nlohmann::json eventJson(const PostedEvent& e)
{
    nlohmann::json event = {{"value", e.value}, {"source", e.source}};
    putNumber(event, "eventId", e.eventId, hex(e.eventId));
    return event;
}

} // namespace

std::string runText(const RunReport& report)
{
    std::ostringstream out;
    out << "gauge " << quotedText(report.gauge)
        << (report.updated ? " after one update\n" : ": its update did not end (the module killed or hung its worker)\n");
    for (const RunElement& e : report.elements)
        out << outcomeText(e);
    for (const RunClick& click : report.clicks) {
        out << "click (" << click.x << "," << click.y << ")";
        // A zero help id is not printed.
        if (click.helpId)
            out << " help " << hex(click.helpId);
        // A click with no region prints "nothing to click"; otherwise it prints the one-based
        // region number.
        if (!click.region)
            out << ": nothing to click";
        else
            out << ": region " << *click.region;
        if (click.handlerResult)
            out << ", handler returned " << *click.handlerResult;
        out << "\n";
        for (const PostedEvent& e : click.events)
            out << "  event " << hex(e.eventId) << " value " << e.value << " (" << e.source << ")\n";
    }
    // Only the total number of posted events is printed here; each click lists its own events
    // above.
    out << "events    " << report.events.size() << " posted\n";
    for (const std::string& v : report.violations)
        out << "VIOLATION " << v << "\n";
    return out.str();
}

// JSON twin of runText, with the same choice of fields for each kind of element, numbers kept raw
// and absent values written as null.
nlohmann::json runJson(const RunReport& report)
{
    using nlohmann::json;
    json elements = json::array();
    for (const RunElement& r : report.elements) {
        const Element& e = r.element;
        const Outcome& o = r.outcome;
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
            // "index" is the element's number: the image chosen is its own key.
            element["imageIndex"] = o.value;
            element["bitmap"] = o.imageResource;
            break;
        default:
            // Kinds with no case of their own report the element's resource id as their bitmap.
            element["bitmap"] = e.resourceId;
            break;
        }
        elements.push_back(element);
    }
    json clicks = json::array();
    for (const RunClick& click : report.clicks) {
        json events = json::array();
        for (const PostedEvent& e : click.events)
            events.push_back(eventJson(e));
        json entry = {{"x", click.x},
                      {"y", click.y},
                      {"region", click.region ? json(*click.region) : json(nullptr)},
                      {"events", events}};
        // The help id is always written, zero included.
        putNumber(entry, "helpId", click.helpId, hex(click.helpId));
        clicks.push_back(entry);
    }
    json events = json::array();
    for (const PostedEvent& e : report.events)
        events.push_back(eventJson(e));
    // death is null unless the report carries one.
    return {{"gauge", report.gauge},
            {"elements", elements},
            {"clicks", clicks},
            {"events", events},
            {"violations", report.violations},
            {"death", report.death ? json(*report.death) : json(nullptr)}};
}

} // namespace ph
