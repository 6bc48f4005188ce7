// The interface rows: each value the gauge's facts file declares (interface.h)
// against the module's records, one result per declared value, each difference
// naming the element or region record and both values. The elements are judged as
// a host first meets them (the records stage), the region list as install names
// it (the call sequences), and what the gauge does (its handlers' events, the
// tokens it reads through readVariable) over the sweep. A row with nothing
// declared passes saying so.
#include "judge/check_stages.h"

#include "base/text.h"
#include "judge/harness.h"
#include "read/layout.h"

#include <string>

namespace ph {

namespace L = layout;

namespace {

// "element #3 (icon): ".
std::string elementName(const Element& e)
{
    // Elements keep their zero-based index as printed, so the first element reads "element #0",
    // unlike region records.
    return "element #" + std::to_string(e.index) + " (" + kindName(e.kind) + "): ";
}

std::string recordAt(const ImageView& image, std::uint32_t address)
{
    return " (the record at " + image.place(address) + ")";
}

// differs("3", "4", " (the record at …)") gives "declared 3, found 4 (the record at …)".
std::string differs(const std::string& declared, const std::string& found, const std::string& where)
{
    return "declared " + declared + ", found " + found + where;
}

// "0x149, 0x14A"; "none" for an empty list.
std::string tokenList(const std::vector<std::uint32_t>& tokens)
{
    std::string text;
    for (std::uint32_t token : tokens)
        text += (text.empty() ? "" : ", ") + hex(token);
    return text.empty() ? "none" : text;
}

// A needle table row as its point, "=", and its exact value.
std::string rowText(std::int32_t x, std::int32_t y, double value)
{
    return pointText(x, y) + "=" + exactNumber(value);
}

// The element a declaration names, when the tree has it and it is of the declared
// kind (interface.elements judges the rest); null otherwise.
const Element* declaredElement(const std::vector<Element>& elements, const DeclaredElement& d)
{
    // Null when the index is past the tree or the kind differs, so the value rows skip that
    // element; interface.elements gives the only result for it.
    if (d.element >= elements.size() || d.kind != kindName(elements[d.element].kind))
        return nullptr;
    return &elements[d.element];
}

// Runs `judge` on each element the facts declare that the tree has as declared;
// a row that judged nothing passes with `nothing`. Nothing is judged when the tree
// cannot be read (elements.tree says why).
template <class Judge>
void eachDeclaredElement(Checker& c, ModuleRecords& m, const std::string& nothing, Judge judge)
{
    // With no readable tree, no result at all is given here; elements.tree reports the cause.
    const std::vector<Element>* elements = m.elements();
    if (!elements)
        return;
    bool judged = false;
    for (const DeclaredElement& d : m.declared.elements)
        if (const Element* e = declaredElement(*elements, d))
            judged = judge(d, *e) || judged;
    // A single passing result stands for a row with nothing declared, so the row still shows in
    // the report.
    if (!judged)
        c.expect("interface: " + nothing, true);
}

// The harness's observations over the whole sweep: those of the sweep rows when
// every input of both ran in this process, else those of a sweep fed here.
// False when a worker died while the sweep was fed here (the engine reports
// that death under `name`).
bool observeWholeSweep(Checker& c, GaugeSweep& s, const std::string& name)
{
    // Observations from the sweep rows are reused only when both ran fully in this process.
    if (s.callbacksObserved && s.handlersObserved)
        return true;
    // A run resumed past subject 0 means an earlier feed here died, so feeding again is not tried
    // and the row gives no result.
    if (c.firstSubject() > 0)
        return false;
    c.running(0, name);
    // Cleared so that only what this feed observes is compared.
    s.harness->clearObserved();
    observeSweep(*s.harness);
    // Both flags are set, so any later row of this stage reuses the same observations.
    s.callbacksObserved = s.handlersObserved = true;
    return true;
}

// The set comes out ascending, so a declared list matches only when it is ascending with no
// repeats: declared {0x14A, 0x149} fails against reads of both.
std::vector<std::uint32_t> sorted(const std::set<std::uint32_t>& set)
{
    return {set.begin(), set.end()};
}


// ---------------------------------------------------------------- the rows

constexpr RecordsRow declaredRecords[] = {
    {"interface.elements", "each element the facts file declares is there, of the declared kind",
     [](Checker& c, ModuleRecords& m) {
         const std::vector<Element>* elements = m.elements();
         if (!elements)
             return;
         // No declared elements gives one passing result, but the loop below has nothing to do.
         if (m.declared.elements.empty())
             c.expect("interface: no element declared", true);
         for (const DeclaredElement& d : m.declared.elements) {
             const std::string name = "element #" + std::to_string(d.element) + " (" + d.kind + "): declared";
             // Out of range gets its own detail with the tree's element count, and nothing further
             // is judged for it.
             if (d.element >= elements->size()) {
                 c.expect(name, false,
                          "the tree has no element #" + std::to_string(d.element) + ": it has " +
                              std::to_string(elements->size()) + " elements, numbered from #0");
                 continue;
             }
             const Element& e = (*elements)[d.element];
             c.expect(name, d.kind == kindName(e.kind), differs(d.kind, kindName(e.kind), recordAt(m.image(), e.address)));
         }
     }},
    {"interface.tokens", "each declared element's variables read the declared tokens",
     [](Checker& c, ModuleRecords& m) {
         eachDeclaredElement(c, m, "no element's tokens declared", [&](const DeclaredElement& d, const Element& e) {
             if (!d.tokens)
                 return false;
             // Compared in order and as a whole list, so the same tokens in another order differ.
             const std::vector<std::uint32_t> found = declaredTokens(e);
             c.expect(elementName(e) + "tokens", found == *d.tokens,
                      differs(tokenList(*d.tokens), tokenList(found), recordAt(m.image(), e.address)));
             return true;
         });
     }},
    {"interface.images", "each declared icon has the declared image count",
     [](Checker& c, ModuleRecords& m) {
         eachDeclaredElement(c, m, "no icon's image count declared", [&](const DeclaredElement& d, const Element& e) {
             if (!d.images)
                 return false;
             c.expect(elementName(e) + "image count", e.imageCount == *d.images,
                      differs(std::to_string(*d.images), std::to_string(e.imageCount), recordAt(m.image(), e.address)));
             return true;
         });
     }},
    {"interface.needles", "each declared needle has the declared table and degree limit",
     [](Checker& c, ModuleRecords& m) {
         eachDeclaredElement(c, m, "no needle's table or degree limit declared", [&](const DeclaredElement& d,
                                                                                      const Element& e) {
             // A differing row count is reported alone; otherwise the rows are compared in order
             // and only the first difference is kept.
             if (d.table) {
                 const std::vector<DeclaredRow>& declared = *d.table;
                 std::string found;
                 if (declared.size() != e.rows.size())
                     found = differs(std::to_string(declared.size()) + " rows", std::to_string(e.rows.size()), "");
                 for (std::size_t r = 0; found.empty() && r < declared.size(); ++r) {
                     const TableRow& row = e.rows[r];
                     // Each row must match exactly, point and value, with no tolerance on the
                     // value.
                     if (declared[r] != DeclaredRow{row.x, row.y, row.value})
                         found = "row " + std::to_string(r + 1) + ": " +
                                 differs(rowText(declared[r].x, declared[r].y, declared[r].value),
                                         rowText(row.x, row.y, row.value), "");
                 }
                 c.expect(elementName(e) + "table", found.empty(), found + " (the table at " + m.image().place(e.table) + ")");
             }
             if (d.degreeLimit)
                 c.expect(elementName(e) + "degree limit", e.degreeLimit == *d.degreeLimit,
                          differs(std::to_string(*d.degreeLimit), std::to_string(e.degreeLimit),
                                  recordAt(m.image(), e.address)));
             // True when either a table or a degree limit was declared, so the element counts as
             // judged.
             return d.table || d.degreeLimit;
         });
     }},
    {"interface.texts", "each declared string has the declared maximum characters",
     [](Checker& c, ModuleRecords& m) {
         eachDeclaredElement(c, m, "no string's maximum characters declared", [&](const DeclaredElement& d,
                                                                                   const Element& e) {
             if (!d.maximumCharacters)
                 return false;
             c.expect(elementName(e) + "maximum characters", e.maximumCharacters == *d.maximumCharacters,
                      differs(std::to_string(*d.maximumCharacters), std::to_string(e.maximumCharacters),
                              recordAt(m.image(), e.address)));
             return true;
         });
     }},
};

constexpr CallsRow declaredRegions[] = {
    {"interface.regions",
     "each region record the facts file declares is there, of the declared kind, with the declared event, help "
     "id and cursor",
     [](Checker& c, GaugeCalls& g) {
         const RegionList* regions = g.regions();
         if (!regions)
             return;
         if (g.declared.regions.empty())
             c.expect("interface: no region record declared", true);
         const ImageView& image = g.host->module().image();
         for (const DeclaredRegion& d : g.declared.regions) {
             const std::string name = "region record " + std::to_string(d.record) + " (" + d.kind + "): ";
             // Records are numbered from 1 here, so declared record N is records[N − 1].
             if (d.record > regions->records.size()) {
                 c.expect(name + "declared", false,
                          "the region list has no record " + std::to_string(d.record) + ": it has " +
                              std::to_string(regions->records.size()) + " records, numbered from 1");
                 continue;
             }
             const Region& r = regions->records[d.record - 1];
             const std::string where = recordAt(image, r.address);
             // A kind mismatch skips the event, help id and cursor comparisons, which would
             // otherwise compare fields of the wrong kind of record.
             if (!c.expect(name + "declared", d.kind == regionKindName(r.kind), differs(d.kind, regionKindName(r.kind), where)))
                 continue;
             if (d.event)
                 c.expect(name + "event", r.eventId == *d.event, differs(hex(*d.event), hex(r.eventId), where));
             if (d.help)
                 c.expect(name + "help id", r.helpId == *d.help, differs(hex(*d.help), hex(r.helpId), where));
             if (d.cursor)
                 c.expect(name + "cursor kind", r.cursor == *d.cursor,
                          differs(std::to_string(*d.cursor), std::to_string(r.cursor), where));
         }
     }},
};

constexpr SweepRow declaredSweep[] = {
    {"interface.handler-events", "each declared handler posts the declared events over the sweep",
     [](Checker& c, GaugeSweep& s) {
         bool judged = false;
         for (const DeclaredRegion& d : s.facts.declared.regions) {
             if (!d.posts)
                 continue;
             const std::string name = "region record " + std::to_string(d.record) + " (" + d.kind + "): handler events";
             // The sweep is fed at most once, at the first declared handler; if that cannot be
             // done, no result is given for any handler.
             if (!judged && !observeWholeSweep(c, s, name))
                 return;
             judged = true;
             const auto& handlers = s.harness->observed().handlerEvents;
             // handlerEvents is keyed by zero-based record index, hence record − 1.
             const auto found = handlers.find(d.record - 1);
             // A declared record the sweep saw no handler on fails with the declared events
             // against none.
             if (found == handlers.end()) {
                 c.expect(name, false, differs(tokenList(*d.posts), "no mouse handler on the record", ""));
                 continue;
             }
             const std::vector<std::uint32_t> posted = sorted(found->second);
             c.expect(name, posted == *d.posts, differs(tokenList(*d.posts), tokenList(posted), " over the sweep"));
         }
         if (!judged)
             c.expect("interface: no handler's events declared", true);
     }},
    {"interface.reads", "the gauge reads the declared tokens through readVariable over the sweep",
     [](Checker& c, GaugeSweep& s) {
         const std::optional<std::vector<std::uint32_t>>& declared = s.facts.declared.readVariable;
         // With nothing declared the row passes at once, without feeding the sweep.
         if (!declared) {
             c.expect("interface: no tokens read through readVariable declared", true);
             return;
         }
         const std::string name = "gauge: tokens read through readVariable";
         if (!observeWholeSweep(c, s, name))
             return;
         // Every token read over the whole sweep, sorted, must equal the declared list.
         const std::vector<std::uint32_t> read = sorted(s.harness->observed().reads);
         c.expect(name, read == *declared, differs(tokenList(*declared), tokenList(read), " over the sweep"));
     }},
};

} // namespace

// Each span exposes a constant table to the engine, which runs it in its stage: the records rows
// with the records, the region row after install, the sweep rows with the sweep.
std::span<const RecordsRow> declaredRecordRows()
{
    return declaredRecords;
}

std::span<const CallsRow> declaredRegionRows()
{
    return declaredRegions;
}

std::span<const SweepRow> declaredSweepRows()
{
    return declaredSweep;
}

} // namespace ph
