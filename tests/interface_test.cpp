// A gauge's declared interface: the facts file states what each element and
// region record is meant to hold, check reports each declared value the module
// does not hold in one line naming the element or record and both values, and
// `panelhost facts` writes the interface a module has, keeping the judgement facts
// of its facts file, so that the module then passes against it.
#include "base/error.h"
#include "base/text.h"
#include "cli/cli.h"
#include "judge/check.h"
#include "judge/facts.h"
#include "run/host.h"
#include "pe_file.h"
#include "command_line.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using checks::Outcome;
using checks::panelhost;

std::string readText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Joins every failed result of a report into one line each, in the form "[id] name: detail", so
// that a failing expectation prints all the failures at once. A report with no failures gives an
// empty string.
std::string failures(const ph::CheckReport& report)
{
    std::string text;
    for (const ph::CheckResult& r : report.results)
        if (!r.passed)
            text += "[" + r.id + "] " + r.name + ": " + r.detail + "\n";
    return text;
}

// Each case wraps its value as the "interface" member of an otherwise empty facts file. The loader
// must then refuse it with an error naming the path to the offending field, such as
// interface.elements[0].tokens[1], followed by what was expected there.
TEST(Interface, EachBadDeclarationIsRefusedNamingItsField)
{
    // interface is the raw JSON put after "interface": in the file. error is the exact message
    // text that must follow the file's path and ": ".
    struct Case {
        const char* interface; // the "interface" member's value
        const char* error;     // after "<file>: "
    };
    const Case cases[] = {
        {R"([])", "interface: expected an object"},
        {R"({"element": []})", "interface.element: not a field of this object"},
        {R"({"elements": {}})", "interface.elements: expected a list"},
        {R"({"elements": [3]})", "interface.elements[0]: expected an object"},
        {R"({"elements": [{"kind": "icon"}]})", "interface.elements[0]: \"element\" is missing"},
        {R"({"elements": [{"element": -1, "kind": "icon"}]})",
         "interface.elements[0].element: expected a number of 0 or more"},
        {R"({"elements": [{"element": 1}]})", "interface.elements[0]: \"kind\" is missing"},
        {R"({"elements": [{"element": 1, "kind": "dial"}]})",
         "interface.elements[0].kind: expected one of static, needle, string, slider, icon"},
        {R"({"elements": [{"element": 1, "kind": "icon", "imags": 2}]})",
         "interface.elements[0].imags: not a field of this object"},
        {R"({"elements": [{"element": 1, "kind": "icon", "images": 2.5}]})",
         "interface.elements[0].images: expected a whole number"},
        {R"({"elements": [{"element": 1, "kind": "icon", "tokens": "0x149"}]})",
         "interface.elements[0].tokens: expected a list"},
        {R"({"elements": [{"element": 1, "kind": "icon", "tokens": ["0x149", "speed"]}]})",
         "interface.elements[0].tokens[1]: expected a number or a \"0x\" string"},
        {R"({"elements": [{"element": 1, "kind": "needle", "images": 2}]})",
         "interface.elements[0]: an element of kind needle has no images"},
        {R"({"elements": [{"element": 1, "kind": "icon", "degreeLimit": 90}]})",
         "interface.elements[0]: an element of kind icon has no degreeLimit"},
        {R"({"elements": [{"element": 1, "kind": "needle", "table": [[0, 0]]}]})",
         "interface.elements[0].table[0]: expected [x, y, value]"},
        {R"({"elements": [{"element": 1, "kind": "needle", "table": [[0, 0, "1"]]}]})",
         "interface.elements[0].table[0][2]: expected a number"},
        {R"({"elements": [{"element": 1, "kind": "needle", "table": [[0, 4294967296, 1]]}]})",
         "interface.elements[0].table[0][1]: 4294967296 is outside the 32-bit range"},
        {R"({"elements": [{"element": 1, "kind": "string", "maximumCharacters": "4"}]})",
         "interface.elements[0].maximumCharacters: expected a whole number"},
        {R"({"elements": [{"element": 1, "kind": "icon"}, {"element": 1, "kind": "icon"}]})",
         "interface.elements[1].element: element #1 is declared twice"},
        {R"({"regions": [{"record": 0, "kind": "child"}]})",
         "interface.regions[0].record: expected a number of 1 or more"},
        {R"({"regions": [{"record": 1, "kind": "end of list"}]})",
         "interface.regions[0].kind: expected one of parent, child"},
        {R"({"regions": [{"record": 4, "kind": "child", "event": true}]})",
         "interface.regions[0].event: expected a number or a \"0x\" string"},
        {R"({"regions": [{"record": 4, "kind": "child", "help": -5}]})",
         "interface.regions[0].help: expected a number or a \"0x\" string"},
        {R"({"regions": [{"record": 4, "kind": "child", "cursor": "hand"}]})",
         "interface.regions[0].cursor: expected a whole number"},
        {R"({"regions": [{"record": 2, "kind": "parent", "event": 5}]})",
         "interface.regions[0]: a parent record has no event"},
        {R"({"regions": [{"record": 2, "kind": "parent"}, {"record": 2, "kind": "child"}]})",
         "interface.regions[1].record: region 2 is declared twice"},
        {R"({"regions": [{"record": 4, "kind": "child", "posts": "0x1011C"}]})",
         "interface.regions[0].posts: expected a list"},
        {R"({"regions": [{"record": 4, "kind": "child", "posts": ["0x1011C", -1]}]})",
         "interface.regions[0].posts[1]: expected a number or a \"0x\" string"},
        {R"({"regions": [{"record": 2, "kind": "parent", "posts": []}]})",
         "interface.regions[0]: a parent record has no handler to post events"},
        {R"({"readVariable": "0x56"})", "interface.readVariable: expected a list"},
        {R"({"readVariable": ["0x56", "airspeed"]})",
         "interface.readVariable[1]: expected a number or a \"0x\" string"},
        {R"({"readVariables": []})", "interface.readVariables: not a field of this object"},
    };
    // The cases run in order, each against a freshly written file, so one accepted case does not
    // stop the rest from being tried.
    for (const Case& c : cases) {
        const std::string path = writeTestFile("bad-interface.facts.json", std::string("{\"interface\": ") + c.interface + "}");
        try {
            ph::loadFacts(path);
            // ADD_FAILURE does not abort the test, so the loop goes on to the remaining cases
            // after a declaration is wrongly accepted.
            ADD_FAILURE() << c.interface << ": accepted";
        } catch (const ph::Error& error) {
            // The whole message is compared, so both the path prefix and the field path must match
            // exactly, not just contain the expected text.
            EXPECT_EQ(std::string(error.what()), path + ": " + c.error) << c.interface;
        }
    }
}

// Every shipped gauge must declare at least one element and one region record, and must pass every
// interface check against the facts file that sits beside it.
TEST(Interface, EveryShippedModuleDeclaresItsWholeInterfaceAndHoldsIt)
{
    for (const std::string& gauge : shippedGauges()) {
        const ph::GaugeFacts facts = ph::factsBeside(modulePath(gauge));
        EXPECT_FALSE(facts.declared.elements.empty()) << gauge;
        EXPECT_FALSE(facts.declared.regions.empty()) << gauge;
        ph::CheckOptions options;
        // Only checks whose id matches interface.* run, so failures in other checks do not affect
        // this test.
        options.selection = ph::CheckSelection::fromPatterns({"interface.*"}, {});
        const ph::CheckReport report = ph::checkModule(modulePath(gauge), facts, options);
        // On failure, the gauge's name and every failing line are printed, so one run shows all
        // the gauges that drift from their facts.
        EXPECT_EQ(report.failed(), 0u) << gauge << ":\n" << failures(report);
    }
}

// One declared value changed, of each kind a facts file can state: the module
// then fails that one value, in one line naming the element or region record and
// both values.
TEST(Interface, EachDeclaredValueTheModuleDoesNotHoldFailsNamingBothValues)
{
    using Elements = std::vector<ph::DeclaredElement>;
    using Regions = std::vector<ph::DeclaredRegion>;
    // Each row changes the first declaration that states its value and returns
    // the failed result's line and detail: the detail's beginning, or the whole of
    // it where the row says so.
    enum Detail { begins, whole };
    // gauge picks the shipped module and its facts file. check is the one check id that is run and
    // must be the single failure.
    struct Case {
        const char* gauge;
        const char* check;
        // Mutates the loaded interface in place and returns the failure's expected name and
        // detail. The expected text is built from the values read before and after the mutation,
        // so no case hard-codes a module's numbers.
        std::function<std::pair<std::string, std::string>(ph::GaugeInterface&)> change;
        // Defaults to comparing a prefix, because most details go on past the two values, for
        // example with where in the module the value was found.
        Detail detail = begins;
    };
    // Returns a reference to the first element whose predicate holds, so the change lands in the
    // facts that are then checked. When none matches it throws, and gtest reports the uncaught
    // exception as a failure of this test.
    auto element = [](Elements& all, auto states) -> ph::DeclaredElement& {
        for (ph::DeclaredElement& e : all)
            if (states(e))
                return e;
        throw std::runtime_error("no element declares it");
    };
    // Like element, but it only accepts child records, since the expected names below all say
    // "(child)" and a parent record cannot state an event.
    auto region = [](Regions& all, auto states) -> ph::DeclaredRegion& {
        for (ph::DeclaredRegion& r : all)
            if (states(r) && r.kind == "child")
                return r;
        throw std::runtime_error("no child region declares it");
    };
    // Builds the prefix of an element's failure name. For element 3 of kind icon it gives "element
    // #3 (icon): ".
    auto name = [](const ph::DeclaredElement& e) {
        return "element #" + std::to_string(e.element) + " (" + e.kind + "): ";
    };
    auto regionName = [](const ph::DeclaredRegion& r) { return "region record " + std::to_string(r.record) + " (child): "; };
    const Case cases[] = {
        {"torvane", "interface.tokens",
         [&](ph::GaugeInterface& i) {
             ph::DeclaredElement& e = element(i.elements, [](auto& e) { return e.tokens && !e.tokens->empty(); });
             const std::string found = ph::hex(e.tokens->front());
             // Bumps the first declared token by one, so the declared and found values always
             // differ. If the module held 0x149, the facts now declare 0x14A and the detail reads
             // "declared 0x14A, found 0x149".
             e.tokens->front() += 1;
             return std::pair(name(e) + "tokens", "declared " + ph::hex(e.tokens->front()) + ", found " + found);
         }},
        {"obrisk", "interface.images",
         [&](ph::GaugeInterface& i) {
             ph::DeclaredElement& e = element(i.elements, [](auto& e) { return e.images.has_value(); });
             const int found = *e.images;
             // Declaring one image more than the module has; for example, if the module has 4
             // images, the detail reads "declared 5, found 4".
             e.images = found + 1;
             return std::pair(name(e) + "image count",
                              "declared " + std::to_string(found + 1) + ", found " + std::to_string(found));
         }},
        {"torvane", "interface.needles",
         [&](ph::GaugeInterface& i) {
             // This needs a table of at least two rows, so that index 1 exists. The detail numbers
             // rows from 1, so index 1 is reported as "row 2".
             ph::DeclaredElement& e = element(i.elements, [](auto& e) { return e.table && e.table->size() > 1; });
             ph::DeclaredRow& row = (*e.table)[1];
             row.x += 1;
             // The detail ends at "=" because only the shifted point is built here. The rest of
             // the row's text is not compared.
             return std::pair(name(e) + "table", "row 2: declared (" + std::to_string(row.x) + "," +
                                                     std::to_string(row.y) + ")=");
         }},
        {"torvane", "interface.needles",
         [&](ph::GaugeInterface& i) {
             ph::DeclaredElement& e = element(i.elements, [](auto& e) { return e.table && e.table->size() > 1; });
             // This changes the last row instead of the second, and reports it by the table's size
             // as a row number from 1. With 5 rows it is reported as "row 5".
             ph::DeclaredRow& row = e.table->back();
             row.y += 1;
             return std::pair(name(e) + "table", "row " + std::to_string(e.table->size()) + ": declared (" +
                                                     std::to_string(row.x) + "," + std::to_string(row.y) + ")=");
         }},
        {"torvane", "interface.needles",
         [&](ph::GaugeInterface& i) {
             ph::DeclaredElement& e = element(i.elements, [](auto& e) { return e.table.has_value(); });
             const std::size_t rows = e.table->size();
             // Dropping the last row makes the counts disagree before any row is compared. With 5
             // rows in the module, the detail reads "declared 4 rows, found 5".
             e.table->pop_back();
             return std::pair(name(e) + "table", "declared " + std::to_string(rows - 1) + " rows, found " +
                                                     std::to_string(rows));
         }},
        {"torvane", "interface.needles",
         [&](ph::GaugeInterface& i) {
             ph::DeclaredElement& e = element(i.elements, [](auto& e) { return e.degreeLimit.has_value(); });
             const int found = *e.degreeLimit;
             // The declared degree limit is made ten lower than the module's, so the detail reads,
             // for example, "declared 80, found 90".
             e.degreeLimit = found - 10;
             return std::pair(name(e) + "degree limit",
                              "declared " + std::to_string(found - 10) + ", found " + std::to_string(found));
         }},
        {"torvane", "interface.texts",
         [&](ph::GaugeInterface& i) {
             ph::DeclaredElement& e = element(i.elements, [](auto& e) { return e.maximumCharacters.has_value(); });
             const int found = *e.maximumCharacters;
             e.maximumCharacters = found + 1;
             return std::pair(name(e) + "maximum characters",
                              "declared " + std::to_string(found + 1) + ", found " + std::to_string(found));
         }},
        {"obrisk", "interface.elements",
         [&](ph::GaugeInterface& i) {
             ph::DeclaredElement& e = element(i.elements, [](auto& e) { return e.kind == "icon"; });
             e.kind = "needle";
             // A needle may not state images, as the refusal cases above show, so the icon's image
             // count is dropped and only the kind stays wrong. The failure name then carries the
             // declared kind, needle.
             e.images.reset();
             return std::pair("element #" + std::to_string(e.element) + " (needle): declared",
                              std::string("declared needle, found icon"));
         }},
        {"obrisk", "interface.elements",
         [&](ph::GaugeInterface& i) {
             // This adds a declaration for an element number that the expected text says the
             // module's tree lacks. It is an extra declaration, not a changed one.
             i.elements.push_back({.element = 99, .kind = "icon"});
             return std::pair(std::string("element #99 (icon): declared"), std::string("the tree has no element #99"));
         }},
        // One past the list's end: the module's count, its records numbered from 1.
        {"sorbel", "interface.regions",
         [&](ph::GaugeInterface& i) {
             // The module is installed to read how many region records it really has. The declared
             // record one past that count must then be reported as missing: with 12 records,
             // record 13 fails, saying it has 12 records.
             ph::Host host(modulePath("sorbel"));
             host.install();
             const std::size_t records = host.regions().records.size();
             i.regions.push_back({.record = records + 1, .kind = "child"});
             return std::pair("region record " + std::to_string(records + 1) + " (child): declared",
                              "the region list has no record " + std::to_string(records + 1) + ": it has " +
                                  std::to_string(records) + " records, numbered from 1");
         },
         whole},
        {"sorbel", "interface.regions",
         [&](ph::GaugeInterface& i) {
             // The event must be nonzero. The later handler-event cases treat a nonzero event as
             // the sign of a record that posts one.
             ph::DeclaredRegion& r = region(i.regions, [](auto& r) { return r.event && *r.event != 0; });
             const std::string found = ph::hex(*r.event);
             *r.event += 1;
             return std::pair(regionName(r) + "event", "declared " + ph::hex(*r.event) + ", found " + found);
         }},
        {"sorbel", "interface.regions",
         [&](ph::GaugeInterface& i) {
             ph::DeclaredRegion& r = region(i.regions, [](auto& r) { return r.help.has_value(); });
             // The found value is taken as hex before the increment, so the detail shows the
             // original value next to the value that was bumped by one.
             const std::string found = ph::hex(*r.help);
             *r.help += 1;
             return std::pair(regionName(r) + "help id", "declared " + ph::hex(*r.help) + ", found " + found);
         }},
        // What the gauge does over the sweep: a handler's events, and the tokens
        // it reads through readVariable (sets: compared whatever their order).
        {"mardusk", "interface.handler-events",
         [&](ph::GaugeInterface& i) {
             // This needs a record declaring exactly two posted events. Dropping the second one
             // leaves one declared against the two seen over the sweep, and the two are listed in
             // their declared order.
             ph::DeclaredRegion& r = region(i.regions, [](auto& r) { return r.posts && r.posts->size() == 2; });
             const std::string found = ph::hex((*r.posts)[0]) + ", " + ph::hex((*r.posts)[1]);
             r.posts->pop_back();
             return std::pair("region record " + std::to_string(r.record) + " (child): handler events",
                              "declared " + ph::hex(r.posts->front()) + ", found " + found + " over the sweep");
         }},
        {"mardusk", "interface.handler-events",
         [&](ph::GaugeInterface& i) {
             // The record chosen has an event but no posts list, and declaring a post on it must
             // fail with "found no mouse handler on the record" instead of comparing events.
             ph::DeclaredRegion& r = region(i.regions, [](auto& r) { return !r.posts && r.event && *r.event != 0; });
             r.posts = std::vector<std::uint32_t>{0x10022};
             return std::pair("region record " + std::to_string(r.record) + " (child): handler events",
                              std::string("declared 0x10022, found no mouse handler on the record"));
         }},
        {"mardusk", "interface.handler-events",
         [&](ph::GaugeInterface& i) {
             ph::DeclaredRegion& r = region(i.regions, [](auto& r) { return r.posts.has_value(); });
             const std::string found = ph::hex(r.posts->front());
             // An empty list declares that the handler posts nothing, which differs from leaving
             // posts unset. The detail then says "declared none" against what the sweep saw.
             r.posts->clear();
             return std::pair("region record " + std::to_string(r.record) + " (child): handler events",
                              "declared none, found " + found + " over the sweep");
         }},
        {"ferrond", "interface.reads",
         [&](ph::GaugeInterface& i) {
             // value() throws std::bad_optional_access if ferrond's facts leave readVariable
             // unset. The case also needs at least two tokens, and keeps only the first.
             std::vector<std::uint32_t>& tokens = i.readVariable.value();
             const std::string found = ph::hex(tokens[0]) + ", " + ph::hex(tokens[1]);
             tokens = {tokens[0]};
             return std::pair(std::string("gauge: tokens read through readVariable"),
                              "declared " + ph::hex(tokens[0]) + ", found " + found + " over the sweep");
         }},
        {"mardusk", "interface.reads",
         [&](ph::GaugeInterface& i) {
             // Declares a read that mardusk never makes, so the detail says "found none over the
             // sweep".
             i.readVariable = std::vector<std::uint32_t>{0x56};
             return std::pair(std::string("gauge: tokens read through readVariable"),
                              std::string("declared 0x56, found none over the sweep"));
         }},
        {"sorbel", "interface.regions",
         [&](ph::GaugeInterface& i) {
             ph::DeclaredRegion& r = region(i.regions, [](auto& r) { return r.cursor.has_value(); });
             const std::string found = std::to_string(*r.cursor);
             *r.cursor = *r.cursor == 5 ? 1 : 5;
             return std::pair(regionName(r) + "cursor kind",
                              "declared " + std::to_string(*r.cursor) + ", found " + found);
         }},
    };
    // Each case reloads the shipped facts, so the changes never build up from one case to the
    // next.
    for (const Case& c : cases) {
        ph::GaugeFacts facts = ph::factsBeside(modulePath(c.gauge));
        const auto [line, detail] = c.change(facts.declared);
        ph::CheckOptions options;
        options.selection = ph::CheckSelection::of({c.check});
        const ph::CheckReport report = ph::checkModule(modulePath(c.gauge), facts, options);
        // Exactly one failure is expected: the changed value. Any other failure means the change
        // touched more than one value, or the module already drifted from its facts.
        EXPECT_EQ(report.failed(), 1u) << c.gauge << " " << line << ":\n" << failures(report);
        for (const ph::CheckResult& r : report.results)
            if (!r.passed) {
                EXPECT_EQ(r.id, c.check);
                EXPECT_EQ(r.name, line);
                if (c.detail == whole)
                    EXPECT_EQ(r.detail, detail);
                else
                    EXPECT_EQ(r.detail.rfind(detail, 0), 0u) << r.detail;
            }
    }
}

// With empty facts, each of the eight interface checks must pass. Each names the kind of
// declaration that is absent, and they must appear in this order.
TEST(Interface, NothingDeclaredPassesSayingSo)
{
    ph::CheckOptions options;
    options.selection = ph::CheckSelection::fromPatterns({"interface.*"}, {});
    // The {} argument is default-constructed facts, so nothing is declared at all.
    const ph::CheckReport report = ph::checkModule(fixturePath(), {}, options);
    std::vector<std::string> names;
    for (const ph::CheckResult& r : report.results) {
        EXPECT_TRUE(r.passed) << r.name << ": " << r.detail;
        if (r.id.rfind("interface.", 0) == 0)
            names.push_back(r.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"interface: no element declared",
                                               "interface: no element's tokens declared",
                                               "interface: no icon's image count declared",
                                               "interface: no needle's table or degree limit declared",
                                               "interface: no string's maximum characters declared",
                                               "interface: no region record declared",
                                               "interface: no handler's events declared",
                                               "interface: no tokens read through readVariable declared"}));
}

// The facts command's output, used as the facts file, passes; the same file with
// one region's event changed fails in one line naming the region and both values.
TEST(Interface, TheFactsCommandWritesAFileTheModulePassesAgainst)
{
    // Without -o, the facts command writes the generated file to standard output. A code of 0
    // means it was written.
    const Outcome facts = panelhost({"facts", "sorbel"});
    ASSERT_EQ(facts.code, 0) << facts.err;
    // The judgement facts and the comments that open the file are kept.
    const ph::GaugeFacts shipped = ph::factsBeside(modulePath("sorbel"));
    const std::string path = writeTestFile("sorbel-written.facts.json", facts.out);
    const ph::GaugeFacts written = ph::loadFacts(path);
    // The thresholds and handler facts come from the shipped file, not the module, and must
    // survive the rewrite unchanged.
    EXPECT_EQ(written.thresholds, shipped.thresholds);
    EXPECT_EQ(written.handlers.size(), shipped.handlers.size());
    const std::string beside = readText(std::string(PANEL_MODULE_DIR) + "/sorbel.facts.json");
    // Everything before the first '{' is the file's opening comments. The written text must begin
    // with the same text as the shipped file.
    EXPECT_EQ(facts.out.substr(0, facts.out.find('{')), beside.substr(0, beside.find('{')));

    // What the gauge does over the sweep: its handlers' events, and no token read
    // through readVariable.
    EXPECT_TRUE(written.declared.readVariable && written.declared.readVariable->empty()) << facts.out;
    std::size_t handlers = 0;
    for (const ph::DeclaredRegion& r : written.declared.regions)
        if (r.posts) {
            ++handlers;
            // Each written record with posts must have handler facts in the shipped file. Together
            // with the count check below, the two sets are then the same size.
            EXPECT_NE(shipped.handler(r.record), nullptr) << "record " << r.record << " has no handler facts";
        }
    EXPECT_EQ(handlers, shipped.handlers.size()) << facts.out;
    EXPECT_NE(facts.out.find("\"posts\": [\"0x101FC\"]"), std::string::npos) << facts.out;

    // The exit code 0 means every selected interface check passed against the file just written.
    const Outcome passes = panelhost({"check", "--only", "interface.*", "--facts", path, "sorbel"});
    EXPECT_EQ(passes.code, 0) << passes.out << passes.err;

    std::string changed = facts.out;
    // The replacement is 18 characters, the exact length of "event": "0x100FE", so only the
    // event's last digit changes and the rest of the text stays in place.
    const std::size_t event = changed.find("\"event\": \"0x100FE\"");
    ASSERT_NE(event, std::string::npos) << facts.out;
    changed.replace(event, 18, "\"event\": \"0x100FD\"");
    const std::string changedPath = writeTestFile("sorbel-changed.facts.json", changed);
    const Outcome fails = panelhost({"check", "--only", "interface.regions", "--facts", changedPath, "sorbel"});
    // Exit code 2 means a check failed. Code 1, seen below, marks a refused command or input.
    EXPECT_EQ(fails.code, 2) << fails.out << fails.err;
    // The output is matched up to the start of the location text, because the offset in .data that
    // follows depends on the module's layout.
    EXPECT_NE(fails.out.find("FAIL sorbel"
                             " [interface.regions] region record 10 (child): event: declared 0x100FD, found 0x100FE "
                             "(the record at .data+0x"),
              std::string::npos)
        << fails.out;
}

// A copy of a module whose one region posts another event fails against the
// module's own facts, naming the region and both values.
TEST(Interface, AModuleWithOneChangedEventFailsItsFacts)
{
    checks::PeFile file = checks::PeFile::read(modulePath("sorbel"));
    // The child record (kind 2) that posts 0x100FE: its event lies 32 bytes in.
    std::size_t at = 0;
    // Scans 4-byte-aligned offsets for 0x100FE with kind 2 found 32 bytes before it. The scan
    // starts at 32, so a match is never at offset 0. That lets 0 mean "not found", and the !at
    // test stops the loop at the first match.
    for (std::size_t i = 32; i + 4 <= file.bytes.size() && !at; i += 4)
        if (file.u32(i) == 0x100FE && file.u32(i - 32) == 2)
            at = i;
    ASSERT_NE(at, 0u);
    // Only the copy is changed, while the shipped facts still declare 0x100FE. The failure
    // therefore reads "declared 0x100FE, found 0x100FF", the reverse of the previous test.
    file.put32(at, 0x100FF);
    const std::string copy = file.write(std::string(PANEL_TEST_DIR) + "/sorbel-event.gau");
    const std::string facts = std::string(PANEL_MODULE_DIR) + "/sorbel.facts.json";

    // --only-failed limits what is printed, while the summary still reports the failure count.
    const Outcome run = panelhost({"check", "--only", "interface.*", "--only-failed", "--facts", facts, copy});
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    EXPECT_NE(run.out.find("FAIL " + copy +
                           " [interface.regions] region record 10 (child): event: declared 0x100FE, found 0x100FF"),
              std::string::npos)
        << run.out;
    // The summary must count exactly one failure, so no other interface value is affected by the
    // patched bytes.
    EXPECT_NE(run.out.find(" 1 failed,"), std::string::npos) << run.out;
}

TEST(Interface, TheFactsCommandWritesTheFileItIsGiven)
{
    const std::string output = std::string(PANEL_TEST_DIR) + "/gantrel-out.facts.json";
    // Removing any earlier output lets the load below see only what this run wrote. The result is
    // ignored, since the file may not exist yet.
    std::remove(output.c_str());
    const Outcome written = panelhost({"facts", "gantrel", "-o", output});
    ASSERT_EQ(written.code, 0) << written.err;
    // With -o the file is written and nothing goes to standard output.
    EXPECT_EQ(written.out, "");
    // The element count is compared with the shipped facts as a sign that the written interface
    // describes the same module.
    EXPECT_EQ(ph::loadFacts(output).declared.elements.size(), ph::factsBeside(modulePath("gantrel")).declared.elements.size());
    // Never over the module itself; a bad facts file is refused naming its field.
    const Outcome overModule = panelhost({"facts", "gantrel", "-o", modulePath("gantrel")});
    EXPECT_EQ(overModule.code, 1);
    EXPECT_NE(overModule.err.find("is an input of this command"), std::string::npos) << overModule.err;
    // A region record without "kind" is given as the input facts. The command must refuse it with
    // the same field-path message that loadFacts gives, as in the refusal cases above.
    const std::string bad = writeTestFile("bad.facts.json", R"({"interface": {"regions": [{"record": 1}]}})");
    const Outcome refused = panelhost({"facts", "gantrel", "--facts", bad});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("interface.regions[0]: \"kind\" is missing"), std::string::npos) << refused.err;
}

} // namespace
