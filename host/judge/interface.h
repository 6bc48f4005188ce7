// A gauge's declared interface: what its developer means each element and each
// region record to be (the tokens an element reads, an icon's image count, a
// needle's table and degree limit, a string's maximum characters; a region's
// kind, event, help id and cursor). A module can change any of these and stay
// well-formed, so only the facts file can say that it changed. The `interface`
// object of a facts file, beside the judgement facts:
//
//   "interface": {
//     "elements": [
//       {"element": 1, "kind": "needle", "tokens": ["0x149"], "table": [[60, 20, 0], [20, 60, 16384]], "degreeLimit": 180},
//       {"element": 2, "kind": "icon", "tokens": ["0x14B"], "images": 2},
//       {"element": 3, "kind": "string", "tokens": ["0x343"], "maximumCharacters": 4}
//     ],
//     "regions": [
//       {"record": 1, "kind": "parent", "help": "0xAB6E"},
//       {"record": 2, "kind": "child", "event": "0x100DE", "help": "0x0", "cursor": 1},
//       {"record": 3, "kind": "child", "event": "0x0", "help": "0x0", "cursor": 5, "posts": ["0x1011C"]}
//     ],
//     "readVariable": ["0x343"]
//   }
//
// Elements are numbered in walk order from 0 (#0 is the root), region records from
// 1, as `info` prints them. Only what a row states is compared; `kind` is
// required. A token, event or help id is a number or a "0x" string; a table row is
// [x, y, value]. Two entries say what the gauge does rather than what its records
// hold, as check's sweep finds it: `posts`, the events a child's mouse handler
// posts (any order; the judgement facts' "handlers" keep their value ranges and
// counts a call), and `readVariable`, the tokens of the records the gauge
// refreshes itself through the readVariable service (any order).
#pragma once

#include "read/regions.h"
#include "read/tree.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ph {

struct DeclaredRow {
    std::int32_t x = 0, y = 0;
    double value = 0;
    bool operator==(const DeclaredRow&) const = default;
};

struct DeclaredElement {
    std::size_t element = 0;                           // in walk order, from 0
    std::string kind;                                  // "needle", "string", "slider", "icon", "static"
    std::optional<std::vector<std::uint32_t>> tokens;  // its variables' tokens, in record order
    std::optional<std::int32_t> images;                // an icon's image count
    std::optional<std::vector<DeclaredRow>> table;     // a needle's table
    std::optional<std::int32_t> degreeLimit;           // a needle's degree limit
    std::optional<std::int32_t> maximumCharacters;     // a string's text size
};

struct DeclaredRegion {
    std::size_t record = 0;                            // record number in the list, from 1
    std::string kind;                                  // "parent" or "child"
    std::optional<std::uint32_t> event;                // the event a child posts (0: none)
    std::optional<std::uint32_t> help;                 // its help id (0: none)
    std::optional<std::int32_t> cursor;                // its cursor kind
    std::optional<std::vector<std::uint32_t>> posts;   // the events its handler posts, sorted
};

struct GaugeInterface {
    std::vector<DeclaredElement> elements;
    std::vector<DeclaredRegion> regions;
    std::optional<std::vector<std::uint32_t>> readVariable; // tokens read through readVariable, sorted
    bool empty() const { return elements.empty() && regions.empty() && !readVariable; }
};

struct Observed;

// Reads the `interface` object; `where` is the file's name. Throws ph::Error
// naming the file and the field ("f.json: interface.regions[3].event: expected a
// number or a \"0x\" string").
GaugeInterface readInterface(const nlohmann::json& object, const std::string& where);

// A whole number of the 32-bit range from a facts file's JSON, or an Error naming
// `where` and what is wrong; the facts file's other fields read numbers through it.
std::int32_t jsonInt32(const nlohmann::json& value, const std::string& where);

// The element's tokens as declared: every variable's token in record order, unused
// ones at the end left out.
std::vector<std::uint32_t> declaredTokens(const Element& element);

// The interface of a gauge as its records say it, as a facts file's `interface`
// object: every element, and every parent and child of the region list; with
// `observed` (what the gauge did over the sweep), each handler's events and the
// tokens read through readVariable.
nlohmann::ordered_json interfaceJson(const std::vector<Element>& elements, const std::vector<Region>& regions,
                                     const Observed* observed = nullptr);

// A facts file's text: `leading` (the comment lines that open the file, kept as
// they are), then `facts` with each member on a line of its own and each entry of
// a list of objects on one line.
std::string factsFileText(const std::string& leading, const nlohmann::ordered_json& facts);

} // namespace ph
