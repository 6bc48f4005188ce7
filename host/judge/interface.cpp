// Reading a facts file's `interface` object, and writing one from a gauge's
// records.
#include "judge/interface.h"

#include "base/error.h"
#include "base/text.h"
#include "judge/harness.h"
#include "read/layout.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace ph {

namespace L = layout;

namespace {

using Json = nlohmann::json;

// Builds a path such as "f: interface.elements[2]" for error messages.
std::string at(const std::string& where, std::size_t index)
{
    return where + "[" + std::to_string(index) + "]";
}

// Throws ph::Error naming the missing field and where it belongs.
const Json& member(const Json& object, const char* name, const std::string& where)
{
    if (!object.contains(name))
        throw Error(where + ": \"" + name + "\" is missing");
    return object.at(name);
}

// Rejects negatives and anything below `least`: elements are numbered from 0, region records from
// 1.
std::size_t number(const Json& value, const std::string& where, std::size_t least)
{
    const std::int32_t v = jsonInt32(value, where);
    if (v < 0 || static_cast<std::size_t>(v) < least)
        throw Error(where + ": expected a number of " + std::to_string(least) + " or more");
    return static_cast<std::size_t>(v);
}

// A token, event or help id: a number or a "0x" string.
std::uint32_t word(const Json& value, const std::string& where)
{
    // A negative or fractional number is not unsigned, so it falls through to the error below.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFull)
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    if (value.is_string()) {
        // A parse failure is swallowed so that every bad id gets the same located message.
        try {
            return parseToken(value.get<std::string>());
        } catch (const Error&) {
        }
    }
    throw Error(where + ": expected a number or a \"0x\" string");
}

// A list of tokens or events, sorted: the order of a set is not declared.
std::vector<std::uint32_t> words(const Json& value, const std::string& where)
{
    const Json& items = value;
    if (!items.is_array())
        throw Error(where + ": expected a list");
    std::vector<std::uint32_t> found;
    for (std::size_t i = 0; i < items.size(); ++i)
        found.push_back(word(items[i], where + "[" + std::to_string(i) + "]"));
    // Duplicates collapse and the order is lost; for example, [3, "0x1", 3] becomes [1, 3].
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Returns the matching name from `kinds`; a non-string or unknown kind throws with every choice
// listed, e.g. "expected one of parent, child".
std::string kindOf(const Json& object, const std::string& where, std::initializer_list<const char*> kinds)
{
    const Json& value = member(object, "kind", where);
    std::string known;
    for (const char* kind : kinds) {
        if (value.is_string() && value.get<std::string>() == kind)
            return kind;
        known += std::string(known.empty() ? "" : ", ") + kind;
    }
    throw Error(where + ".kind: expected one of " + known);
}

// Names every member of `object` not in `known`: a misspelt field would otherwise
// declare nothing, and pass.
void onlyMembers(const Json& object, const std::string& where, std::initializer_list<const char*> known)
{
    // Stops at the first unknown key.
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool found = false;
        for (const char* name : known)
            found = found || it.key() == name;
        if (!found)
            throw Error(where + "." + it.key() + ": not a field of this object");
    }
}

const Json& list(const Json& value, const std::string& where)
{
    if (!value.is_array())
        throw Error(where + ": expected a list");
    return value;
}

DeclaredElement readElement(const Json& object, const std::string& where)
{
    if (!object.is_object())
        throw Error(where + ": expected an object");
    onlyMembers(object, where, {"element", "kind", "tokens", "images", "table", "degreeLimit", "maximumCharacters"});
    DeclaredElement e;
    e.element = number(member(object, "element", where), where + ".element", 0);
    e.kind = kindOf(object, where, {"static", "needle", "string", "slider", "icon"});
    if (object.contains("tokens")) {
        const Json& tokens = list(object["tokens"], where + ".tokens");
        e.tokens.emplace();
        // Tokens keep their written order and duplicates, unlike `words`, which sorts them.
        for (std::size_t i = 0; i < tokens.size(); ++i)
            e.tokens->push_back(word(tokens[i], at(where + ".tokens", i)));
    }
    if (object.contains("images"))
        e.images = jsonInt32(object["images"], where + ".images");
    if (object.contains("table")) {
        const Json& rows = list(object["table"], where + ".table");
        e.table.emplace();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string row = at(where + ".table", i);
            // Each row must be a list of exactly three items: x and y must be 32-bit whole
            // numbers, while the value may be any number.
            if (!rows[i].is_array() || rows[i].size() != 3)
                throw Error(row + ": expected [x, y, value]");
            if (!rows[i][2].is_number())
                throw Error(row + "[2]: expected a number");
            e.table->push_back({jsonInt32(rows[i][0], row + "[0]"), jsonInt32(rows[i][1], row + "[1]"), rows[i][2].get<double>()});
        }
    }
    if (object.contains("degreeLimit"))
        e.degreeLimit = jsonInt32(object["degreeLimit"], where + ".degreeLimit");
    if (object.contains("maximumCharacters"))
        e.maximumCharacters = jsonInt32(object["maximumCharacters"], where + ".maximumCharacters");
    // Each optional field belongs to one kind: images to icon, table and degreeLimit to needle,
    // maximumCharacters to string. The message names the first field present, checked in that
    // order.
    const bool needle = e.kind == "needle", icon = e.kind == "icon", string = e.kind == "string";
    if ((e.images && !icon) || ((e.table || e.degreeLimit) && !needle) || (e.maximumCharacters && !string))
        throw Error(where + ": an element of kind " + e.kind + " has no " +
                    (e.images ? "images" : e.table ? "table" : e.degreeLimit ? "degreeLimit" : "maximumCharacters"));
    return e;
}

DeclaredRegion readRegion(const Json& object, const std::string& where)
{
    if (!object.is_object())
        throw Error(where + ": expected an object");
    onlyMembers(object, where, {"record", "kind", "event", "help", "cursor", "posts"});
    DeclaredRegion r;
    // Records count from 1, matching interfaceJson, which writes index + 1.
    r.record = number(member(object, "record", where), where + ".record", 1);
    r.kind = kindOf(object, where, {"parent", "child"});
    if (object.contains("event"))
        r.event = word(object["event"], where + ".event");
    if (object.contains("help"))
        r.help = word(object["help"], where + ".help");
    if (object.contains("cursor"))
        r.cursor = jsonInt32(object["cursor"], where + ".cursor");
    if (object.contains("posts"))
        r.posts = words(object["posts"], where + ".posts");
    // Event, cursor and posts are allowed only on a child; help is allowed on both kinds.
    if ((r.event || r.cursor || r.posts) && r.kind != "child")
        throw Error(where + ": a parent record has no " +
                    std::string(r.event ? "event" : r.cursor ? "cursor" : "handler to post events"));
    return r;
}

} // namespace

// Only JSON integers pass, so 3.0 is rejected. The value is read as 64-bit first so the range
// check can see overflow.
std::int32_t jsonInt32(const nlohmann::json& value, const std::string& where)
{
    if (!value.is_number_integer())
        throw Error(where + ": expected a whole number");
    const std::int64_t v = value.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw Error(where + ": " + std::to_string(v) + " is outside the 32-bit range");
    return static_cast<std::int32_t>(v);
}


// All three members are optional; an absent one leaves its part of GaugeInterface empty.
GaugeInterface readInterface(const Json& object, const std::string& file)
{
    const std::string where = file + ": interface";
    if (!object.is_object())
        throw Error(where + ": expected an object");
    onlyMembers(object, where, {"elements", "regions", "readVariable"});
    GaugeInterface declared;
    if (object.contains("elements")) {
        const Json& elements = list(object["elements"], where + ".elements");
        for (std::size_t i = 0; i < elements.size(); ++i) {
            DeclaredElement e = readElement(elements[i], at(where + ".elements", i));
            // Each new element is checked against every earlier one, so a repeated element number
            // is an error rather than a silent override.
            for (const DeclaredElement& before : declared.elements)
                if (before.element == e.element)
                    throw Error(at(where + ".elements", i) + ".element: element #" + std::to_string(e.element) +
                                " is declared twice");
            declared.elements.push_back(std::move(e));
        }
    }
    if (object.contains("regions")) {
        const Json& regions = list(object["regions"], where + ".regions");
        for (std::size_t i = 0; i < regions.size(); ++i) {
            DeclaredRegion r = readRegion(regions[i], at(where + ".regions", i));
            for (const DeclaredRegion& before : declared.regions)
                if (before.record == r.record)
                    throw Error(at(where + ".regions", i) + ".record: region " + std::to_string(r.record) +
                                " is declared twice");
            declared.regions.push_back(r);
        }
    }
    // Written to mirror Observed::reads, so the list is sorted and deduplicated like any other set
    // of words.
    if (object.contains("readVariable"))
        declared.readVariable = words(object["readVariable"], where + ".readVariable");
    return declared;
}

std::vector<std::uint32_t> declaredTokens(const Element& element)
{
    std::vector<std::uint32_t> tokens;
    for (const VariableSlot& slot : element.variables)
        tokens.push_back(slot.token);
    // Only trailing zero tokens are dropped; for example, [5, 0, 7, 0, 0] becomes [5, 0, 7].
    while (!tokens.empty() && tokens.back() == 0)
        tokens.pop_back();
    return tokens;
}

// Produces the form readInterface accepts. Regions other than parent and child are skipped.
// "posts" is written only for a region observed has an entry for, and "readVariable" only when
// observed is given.
nlohmann::ordered_json interfaceJson(const std::vector<Element>& elements, const std::vector<Region>& regions,
                                     const Observed* observed)
{
    using Ordered = nlohmann::ordered_json;
    Ordered declaredElements = Ordered::array();
    for (const Element& e : elements) {
        // ordered_json keeps insertion order, so fields appear as element, kind, tokens and then
        // the kind's own fields.
        Ordered element = {{"element", e.index}, {"kind", kindName(e.kind)}};
        Ordered tokens = Ordered::array();
        for (std::uint32_t token : declaredTokens(e))
            tokens.push_back(hex(token));
        // An element with no tokens gets no "tokens" field.
        if (!tokens.empty())
            element["tokens"] = tokens;
        switch (e.kind) {
        case L::kind::needle: {
            Ordered table = Ordered::array();
            for (const TableRow& row : e.rows)
                table.push_back({row.x, row.y, row.value});
            element["table"] = table;
            element["degreeLimit"] = e.degreeLimit;
            break;
        }
        case L::kind::string:
            element["maximumCharacters"] = e.maximumCharacters;
            break;
        case L::kind::icon:
            element["images"] = e.imageCount;
            break;
        default:
            break;
        }
        declaredElements.push_back(element);
    }
    Ordered declaredRegions = Ordered::array();
    for (const Region& r : regions) {
        if (r.kind != L::region::parent && r.kind != L::region::child)
            continue;
        // The stored index counts from 0, so index 11 is written as record 12; skipped regions
        // leave gaps in the numbering.
        Ordered region = {{"record", r.index + 1}, {"kind", regionKindName(r.kind)}};
        if (r.kind == L::region::child) {
            region["event"] = hex(r.eventId);
            region["help"] = hex(r.helpId);
            region["cursor"] = r.cursor;
        } else {
            region["help"] = hex(r.helpId);
        }
        if (observed) {
            if (const auto events = observed->handlerEvents.find(r.index); events != observed->handlerEvents.end()) {
                Ordered posts = Ordered::array();
                for (std::uint32_t event : events->second)
                    posts.push_back(hex(event));
                region["posts"] = posts;
            }
        }
        declaredRegions.push_back(region);
    }
    Ordered declared = {{"elements", declaredElements}, {"regions", declaredRegions}};
    if (observed) {
        Ordered reads = Ordered::array();
        for (std::uint32_t token : observed->reads)
            reads.push_back(hex(token));
        declared["readVariable"] = reads;
    }
    return declared;
}

namespace {

// One line, a space after each comma and colon, as a person writes a row.
std::string compact(const nlohmann::ordered_json& value)
{
    // Keys also pass through compact, so dump() quotes and escapes them.
    std::string text;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            text += (text.empty() ? "" : ", ") + compact(it.key()) + ": " + compact(it.value());
        return "{" + text + "}";
    }
    if (value.is_array()) {
        for (const nlohmann::ordered_json& item : value)
            text += (text.empty() ? "" : ", ") + compact(item);
        return "[" + text + "]";
    }
    // With the replace handler, invalid UTF-8 in a string is replaced instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Objects are opened a member a line down to `depth` 2; a list of objects gets a
// line per entry; anything else stays on one line.
void writeValue(std::ostringstream& out, const nlohmann::ordered_json& value, int depth)
{
    const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
    // A facts object at depth 0 and its "interface" at depth 1 each get a member per line. The
    // "elements" list inside them gets a line per entry, but an object at depth 2 or deeper stays
    // on one line.
    if (value.is_object() && !value.empty() && depth < 2) {
        out << "{\n";
        std::size_t i = 0;
        for (auto it = value.begin(); it != value.end(); ++it, ++i) {
            out << indent << "  " << compact(it.key()) << ": ";
            writeValue(out, it.value(), depth + 1);
            out << (i + 1 < value.size() ? ",\n" : "\n");
        }
        out << indent << "}";
        return;
    }
    // Only the first item is checked: a list that starts with an object gets a line per entry.
    if (value.is_array() && !value.empty() && value.front().is_object()) {
        out << "[\n";
        for (std::size_t i = 0; i < value.size(); ++i)
            out << indent << "  " << compact(value[i]) << (i + 1 < value.size() ? ",\n" : "\n");
        out << indent << "]";
        return;
    }
    out << compact(value);
}

} // namespace

// `leading` is written unchanged before the JSON, and the text ends with a newline.
std::string factsFileText(const std::string& leading, const nlohmann::ordered_json& facts)
{
    std::ostringstream out;
    out << leading;
    writeValue(out, facts, 0);
    out << "\n";
    return out.str();
}

} // namespace ph
