// What `panelhost info` and `panelhost run` find, as plain values, and the one
// text and one JSON printer of each. The commands build a report from the host or
// the gauge; the printers only show what a report holds.
#pragma once

#include "run/gauge_view.h"
#include "run/host.h"
#include "run/tokens.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ph {

// A variable the gauge reads, and its name where the host's simulator model knows
// the token.
struct InfoRead {
    TokenRead read;
    std::optional<std::string> name;
};

// One module as `info` found it: its exports, its records as install left them,
// its region list, bitmaps and version resource, and the variables it reads.
struct InfoReport {
    std::string module;                 // the file, paths in Unix form
    std::uint32_t imageBase = 0;        // where it was loaded: the addresses below are absolute
    std::string exportName;             // the export directory's own name
    std::vector<Export> exports;
    std::vector<ImportModule> delayImports; // the libraries and functions it delay-loads
    LinkageInfo linkage;
    HeaderInfo header;
    std::vector<Element> elements;      // in walk order
    std::vector<Region> regions;        // every record of the list, the end records included
    std::map<std::int32_t, Bitmap> bitmaps; // by id, as the module file holds them
    std::optional<VersionInfo> version; // none when the module has no version resource
    std::vector<InfoRead> reads;
    // The line naming how the module killed its worker ("the module exited the
    // process with code 7 in ..."); the report then holds what the file stores (its
    // records before any module code ran) and no regions or reads, which only
    // running the gauge finds.
    std::optional<std::string> death;

    // `address` relative to the image base; empty for a null pointer.
    std::optional<std::uint32_t> rva(std::uint32_t address) const;
};

// The report of an installed gauge: its records, then (after initializing it) the
// variables it reads, found by running it (tokensRead).
InfoReport infoReport(Host& host);
// The report of a module whose code killed its worker, read from its file alone:
// exports, the records as stored (those it can read), bitmaps and version.
InfoReport storedInfoReport(const std::string& path, const std::string& death);
// One module's text, ending with its "reads" list.
std::string infoText(const InfoReport& report);
// {"modules": [...]}, one object per report.
nlohmann::json infoJson(const std::vector<InfoReport>& reports);

// An element after the update: its record and what the update left.
struct RunElement {
    Element element;
    Outcome outcome;
    double left = 0, top = 0;           // slider: where its bitmap's top-left corner lands
};

// A press and what it did.
struct RunClick {
    std::int32_t x = 0, y = 0;          // in background pixels
    std::uint32_t helpId = 0;           // of the innermost enclosing group that has one; 0: none
    std::optional<std::size_t> region;  // the clickable child's record number (from 1); empty: nothing to click
    std::optional<std::int32_t> handlerResult;
    std::vector<PostedEvent> events;    // posted by this press
};

// A gauge after `run`'s one update and presses.
struct RunReport {
    std::string gauge;                  // the gauge header's name
    std::vector<RunElement> elements;   // in walk order
    std::vector<RunClick> clicks;
    std::vector<PostedEvent> events;    // every event the gauge posted
    std::vector<std::string> violations;
    // Whether the update ended: a gauge that died in it has no outcomes to show.
    bool updated = true;
    // The line naming how the module killed or hung its worker; the report then
    // holds what was done before.
    std::optional<std::string> death;
};

// The report of a gauge after its update and the presses that gave `clicks`,
// wherever it ran.
RunReport runReport(const Gauge& gauge, const std::vector<ClickResult>& clicks);
std::string runText(const RunReport& report);
nlohmann::json runJson(const RunReport& report);

} // namespace ph
