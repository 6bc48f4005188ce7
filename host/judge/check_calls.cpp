// The rows of the call-sequences stage: a host loads the module and installs the
// gauge (what install calls, and the region list it names), then calls every
// other routine once and kills it, each call in the trap; what each routine asked
// of the host is judged, and whether any broke a guard or the host's contract.
#include "judge/check_stages.h"

#include "base/error.h"
#include "base/text.h"
#include "read/layout.h"

#include <functional>

namespace ph {

namespace L = layout;

namespace {

// A service by the name its slot has in the table, "slot 7" for one the host
// does not name.
std::string serviceName(std::uint32_t slot)
{
    // Names only the slots these checks expect; any other slot, such as one a module calls by
    // mistake, prints as its number so the finding still shows it.
    switch (slot) {
    case L::slot::queryElements: return "queryElements";
    case L::slot::installElements: return "installElements";
    case L::slot::initializeElements: return "initializeElements";
    case L::slot::updateElements: return "updateElements";
    case L::slot::generateElements: return "generateElements";
    case L::slot::plotElements: return "plotElements";
    case L::slot::killElements: return "killElements";
    case L::slot::installMouseRegions: return "installMouseRegions";
    case L::slot::registerMouseRegions: return "registerMouseRegions";
    case L::slot::unregisterMouseRegions: return "unregisterMouseRegions";
    case L::slot::sendEvent: return "sendEvent";
    case L::slot::readVariable: return "readVariable";
    default: return "slot " + std::to_string(slot);
    }
}

// "installElements(.data+0x40, 0x1A57A11), ...": each argument that points into
// the module named by section and offset, any other word in hex.
std::string callsText(const std::vector<ServiceCall>& calls, const ImageView& image)
{
    // Joins every call in the order the host recorded it, so a failed check shows the whole
    // sequence and not just the first difference.
    std::string text;
    for (const ServiceCall& call : calls) {
        text += text.empty() ? "" : ", ";
        text += serviceName(call.slot);
        for (std::size_t i = 0; i < call.arguments.size(); ++i) {
            const std::uint32_t word = call.arguments[i];
            // Opens the parenthesis before the first argument and separates the rest; a call with
            // no argument gets "()" below instead.
            text += i ? ", " : "(";
            // A word that lands on a byte of the image is shown by section and offset, so a
            // pointer reads as a place in the module and not as a bare number.
            text += image.contains(word, 1) ? image.place(word) : hex(word);
        }
        text += call.arguments.empty() ? "()" : ")";
    }
    return text.empty() ? "no call" : text;
}

// Valid only once sequences.load has made g.host; every row after it relies on that.
const ImageView& imageOf(const GaugeCalls& g)
{
    return g.host->module().image();
}

// Calls one routine in the trap and judges the services it called (a callback
// run during an update may refresh its stand-alone records: those calls are
// left out). A crash or hang ends the stage: the module's data is suspect.
void callRoutine(Checker& c, GaugeCalls& g, const std::string& name, const std::function<void()>& routine,
                 std::uint32_t slot, const std::vector<std::uint32_t>& arguments)
{
    // Clears the calls recorded so far, so only what this routine asks of the host is judged.
    g.host->clearServiceCalls();
    // Announced before module code runs, so a process that dies in the call is known to have died
    // on this subject.
    c.running(0, name);
    const TrapResult result = trappedCall(routine, g.limits);
    // A crash or hang gives a failed result with the trap's description and evidence, and ends the
    // stage: later rows would call into a module whose state can no longer be relied on.
    if (!result.ok()) {
        c.expect(name, false, result.describe(imageOf(g)) + result.evidence(g.host->module().path()));
        c.endStage();
        return;
    }
    // readVariable calls are dropped before judging, so reads made while a callback refreshes its
    // records do not count against the routine.
    std::vector<ServiceCall> made;
    for (const ServiceCall& call : g.host->serviceCalls())
        if (call.slot != L::slot::readVariable)
            made.push_back(call);
    // Passes only with exactly one remaining call, of the expected slot and with equal arguments;
    // two updateElements(root) calls fail, and the detail lists both.
    c.expect(name, made.size() == 1 && made[0].slot == slot && made[0].arguments == arguments,
             callsText(made, imageOf(g)));
}

// "region record 3 (child): ".
std::string regionName(const Region& r)
{
    // The record's zero-based index plus one, so index 2 prints as "region record 3".
    return "region record " + std::to_string(r.index + 1) + " (" + regionKindName(r.kind) + "): ";
}

std::string regionPlace(const ImageView& image, const Region& r)
{
    // Only parents and children carry a box worth printing; end records are named by their place
    // alone.
    return "the record at " + image.place(r.address) +
           (r.kind == L::region::parent || r.kind == L::region::child
                ? ", box " + dimensions(r.stored.width, r.stored.height) + " at " + pointText(r.stored.x, r.stored.y)
                : std::string());
}

} // namespace

const RegionList* GaugeCalls::regions()
{
    // regions_ is filled once, on the first call. Its outer layer says the list has been read, the
    // inner one whether that read succeeded. Later calls return the same answer, and regionsError
    // keeps the reason for a failure.
    if (!regions_) {
        regions_.emplace();
        // g.list is 0 when install named no list, and then nothing is read.
        if (!list) {
            regionsError = "gaugeInstall installed no region list";
        } else {
            // The background's size is passed to the reader; the region rows compare boxes in its
            // coordinates.
            try {
                *regions_ = readRegionList(host->module().image(), list, host->backgroundWidth(),
                                           host->backgroundHeight());
            } catch (const Error& error) {
                regionsError = error.what();
            }
        }
    }
    // Null when the list could not be read; the region rows then return without results and
    // regions.grammar reports why.
    return *regions_ ? &**regions_ : nullptr;
}

void GaugeCalls::free()
{
    // Destroying the host runs under the stage's trap limits, so a crash or hang during teardown
    // is caught instead of taking the process down; its result is not judged here.
    if (host)
        trappedCall([&] { host.reset(); }, limits);
}

// ---------------------------------------------------------------- the rows

namespace {

// The rows run in table order. Load sets g.host, the trap limits, root and header; install sets
// g.list; every region row after them reads those.
constexpr CallsRow install[] = {
    // ---------------------------------------------------------------- loading and install

    {"sequences.load", "the host loads the module and reads its records", setup,
     [](Checker& c, GaugeCalls& g) {
         const std::string name = "host: loads the module";
         c.running(0, name);
         try {
             // The Host constructor throws ph::Error for a module it refuses; that refusal becomes
             // a failed check and ends the stage, never a crash.
             g.host = std::make_unique<Host>(g.file, g.hostOptions);
         } catch (const Error& error) {
             c.expect(name, false, error.what());
             c.endStage();
             return;
         }
         c.expect(name, true);
         const ImageView& image = imageOf(g);
         g.seen = image;
         // The image's base and size plus the timeout bound every later trapped call in this
         // stage.
         g.limits = TrapLimits{image.base(), image.size(), g.timeoutMs};
         // The first element of the tree is the root that every routine is expected to pass to the
         // host.
         g.root = g.host->elements().front().address;
         g.header = g.host->header().address;
     }},
    {"sequences.install",
     "install calls installElements(root, word), installMouseRegions(list, header, image word + 4), "
     "registerMouseRegions(list, header) and nothing else", setup,
     [](Checker& c, GaugeCalls& g) {
         const ImageView& image = imageOf(g);
         c.running(0, "install: gaugeInstall runs");
         // installWord is passed to install, and install must hand it back as installElements'
         // second argument.
         const TrapResult installed = trappedCall([&] { g.host->install(installWord); }, g.limits);
         // Copied right after install, before anything else can record further calls.
         const std::vector<ServiceCall> calls = g.host->serviceCalls();
         // Only a crash or a hang ends the stage here; on any other trap result the recorded calls
         // are still judged.
         if (installed.kind == TrapResult::crashed || installed.kind == TrapResult::hung) {
             c.expect("install: gaugeInstall runs", false,
                 installed.describe(image) + installed.evidence(g.host->module().path()));
             c.endStage();
             return;
         }
         // The third argument of installMouseRegions must be the root record's image word plus 4:
         // an image word of 0x402000 expects 0x402004.
         const std::uint32_t imageWord = image.u32(g.root + L::staticImage::imageWord, "image word");
         // The list is taken from the second call's first argument whether or not the sequence is
         // right, or 0 when that call or argument does not exist, so the region rows can still
         // judge what install named.
         const std::uint32_t list = calls.size() > 1 && !calls[1].arguments.empty() ? calls[1].arguments[0] : 0;
         // Exactly three calls in this order: installElements, installMouseRegions,
         // registerMouseRegions, with both region calls naming the same list and the header.
         const bool sequence = calls.size() == 3 && calls[0].slot == L::slot::installElements &&
                               calls[0].arguments == std::vector<std::uint32_t>{g.root, installWord} &&
                               calls[1].slot == L::slot::installMouseRegions &&
                               calls[1].arguments == std::vector<std::uint32_t>{list, g.header, imageWord + 4} &&
                               calls[2].slot == L::slot::registerMouseRegions &&
                               calls[2].arguments == std::vector<std::uint32_t>{list, g.header};
         c.expect("install: installElements(root, word), installMouseRegions(list, header, image word + 4), "
                  "registerMouseRegions(list, header)",
                  sequence, callsText(calls, image));
         // Saved for regions() and for the kill row, which expects unregisterMouseRegions to name
         // this same list.
         g.list = list;
     }},
    // ---------------------------------------------------------------- the region list

    {"regions.grammar", "the region list install names follows the grammar",
     [](Checker& c, GaugeCalls& g) {
         // The one region row that reports a list it cannot read; the others return without a
         // result.
         c.expect("regions: the list follows the grammar", g.regions() != nullptr, g.regionsError);
     }},
    {"regions.writable", "the region list lies in writable data",
     [](Checker& c, GaugeCalls& g) {
         const RegionList* regions = g.regions();
         if (!regions)
             return;
         const ImageView& image = imageOf(g);
         // Only the first and last bytes of the list are tested. For three records the last byte
         // is list + 3 × L::region::size − 1.
         c.expect("regions: the list lies in writable data",
                  isWritableData(image, g.list) &&
                      isWritableData(image,
                                     g.list + static_cast<std::uint32_t>(regions->records.size()) * L::region::size - 1),
                  "the list at " + image.place(g.list) + " does not lie in the module's writable data");
     }},
    {"regions.parent-first", "the region list begins with a parent",
     [](Checker& c, GaugeCalls& g) {
         const RegionList* regions = g.regions();
         if (!regions)
             return;
         // An empty list fails with its own detail, because there is no first record to name.
         const bool parent = !regions->records.empty() && regions->records.front().kind == L::region::parent;
         c.expect("regions: the list begins with a parent", parent,
                  regions->records.empty() ? "the list holds no record"
                                           : "record 1 is a " + std::string(regionKindName(regions->records.front().kind)));
     }},
    {"regions.fields",
     "each region record: reserved word 0; a parent without cursor or flags; a child with an event or a "
     "handler, inside its group; an empty end record",
     [](Checker& c, GaugeCalls& g) {
         const RegionList* regions = g.regions();
         if (!regions)
             return;
         const ImageView& image = imageOf(g);
         // Gives one result per record, each collecting every problem found on it.
         for (const Region& r : regions->records) {
             Problems p;
             p.at(regionPlace(image, r));
             if (r.reserved)
                 p.add("the reserved word is " + hex(r.reserved));
             switch (r.kind) {
             case L::region::parent:
                 if (r.cursor != L::cursor::none)
                     p.add("cursor " + std::to_string(r.cursor) + " on a parent, not -1");
                 if (r.mouseFlags)
                     p.add("mouse flags " + hex(r.mouseFlags) + " on a parent, not 0");
                 // A parent may have a zero-sized box; only a negative width or height is a
                 // finding. A child below needs both to be positive.
                 if (r.stored.width < 0 || r.stored.height < 0)
                     p.add("a negative box size " + dimensions(r.stored.width, r.stored.height));
                 break;
             case L::region::child: {
                 if (!r.eventId && !r.handler)
                     p.add("a child with neither an event nor a handler");
                 if (r.stored.width <= 0 || r.stored.height <= 0)
                     p.add("an empty box " + dimensions(r.stored.width, r.stored.height));
                 // r.group is the index of the child's enclosing parent, whose placed area bounds
                 // the child.
                 const Region& group = regions->records.at(static_cast<std::size_t>(r.group));
                 const Rect& b = group.area;
                 // The sums are widened to 64 bits, so x + width cannot overflow before the
                 // comparison; a child at x 10 with width 20 reaches 30, which must not pass the
                 // group's x + width.
                 const auto right = static_cast<std::int64_t>(r.area.x) + r.area.width;
                 const auto bottom = static_cast<std::int64_t>(r.area.y) + r.area.height;
                 if (r.area.x < b.x || r.area.y < b.y || right > static_cast<std::int64_t>(b.x) + b.width ||
                     bottom > static_cast<std::int64_t>(b.y) + b.height)
                     p.add("the box reaches outside its group (record " + std::to_string(group.index + 1) + ", " +
                           dimensions(b.width, b.height) + " at " + pointText(b.x, b.y) + " on the background)");
                 break;
             }
             // End of parent and end of list share these rules: no box, cursor none, and no help
             // id, flags, event or handler.
             default: // end of parent, end of list
                 if (r.stored.x || r.stored.y || r.stored.width || r.stored.height)
                     p.add("an end record with a box");
                 if (r.cursor != L::cursor::none)
                     p.add("cursor " + std::to_string(r.cursor) + " on an end record, not -1");
                 if (r.helpId || r.mouseFlags || r.eventId || r.handler)
                     p.add("an end record with a help id, flags, event or handler");
                 break;
             }
             c.expect(regionName(r) + "fields", p);
         }
     }},
    {"regions.mouse-flags", "each clickable child has mouse flags other than 0",
     [](Checker& c, GaugeCalls& g) {
         const RegionList* regions = g.regions();
         if (!regions)
             return;
         const ImageView& image = imageOf(g);
         for (const Region& r : regions->records) {
             if (r.kind != L::region::child)
                 continue;
             // A child the host posts an event for or calls a handler of must say which
             // mouse actions it answers; with flags 0 it answers none.
             Problems flags;
             flags.at(regionPlace(image, r));
             // A child with neither an event nor a handler is not judged here; regions.fields
             // reports it.
             if ((r.eventId || r.handler) && r.mouseFlags == 0)
                 flags.add(std::string("mouse flags 0 on a child that ") +
                           (r.eventId ? "posts event " + hex(r.eventId) : "has a handler at " + image.place(r.handler)) +
                           ": it responds to no mouse action");
             c.expect(regionName(r) + "mouse flags", flags);
         }
     }},
    {"regions.cursor", "each child's cursor kind is one the host knows: -1, 1, 2 or 5",
     [](Checker& c, GaugeCalls& g) {
         const RegionList* regions = g.regions();
         if (!regions)
             return;
         for (const Region& r : regions->records) {
             if (r.kind != L::region::child)
                 continue;
             Problems cursor;
             cursor.at(regionPlace(imageOf(g), r));
             // Parents and end records are skipped by the test above; their cursor is judged by
             // regions.fields.
             if (!L::cursor::known(r.cursor))
                 cursor.add("cursor kind " + std::to_string(r.cursor) +
                            " is not one the host knows (-1 none, 1 plus, 2 minus, 5 hand)");
             c.expect(regionName(r) + "cursor kind", cursor);
         }
     }},
};

// Run after install on the same host. Kill comes last in the table, and the contract row reads
// violations gathered across every routine before it.
constexpr CallsRow routines[] = {
    // ---------------------------------------------------------------- the other routines and kill

    {"sequences.query", "query calls queryElements(root), once",
     [](Checker& c, GaugeCalls& g) {
         // Every routine is expected to pass the root found at load, in the one service that
         // matches it.
         callRoutine(c, g, "query: queryElements(root)", [&] { g.host->query(); }, L::slot::queryElements, {g.root});
     }},
    {"sequences.initialize", "initialize calls initializeElements(root), once",
     [](Checker& c, GaugeCalls& g) {
         callRoutine(c, g, "initialize: initializeElements(root)", [&] { g.host->initialize(); },
                     L::slot::initializeElements, {g.root});
     }},
    {"sequences.update", "update calls updateElements(root), once",
     [](Checker& c, GaugeCalls& g) {
         callRoutine(c, g, "update: updateElements(root)", [&] { g.host->update(); }, L::slot::updateElements, {g.root});
     }},
    {"sequences.generate", "generate calls generateElements(root, word), once",
     [](Checker& c, GaugeCalls& g) {
         // generateWord goes in through generate and is expected back as the second argument of
         // generateElements.
         callRoutine(c, g, "generate: generateElements(root, word)", [&] { g.host->generate(generateWord); },
                     L::slot::generateElements, {g.root, generateWord});
     }},
    {"sequences.draw", "draw calls plotElements(root), once",
     [](Checker& c, GaugeCalls& g) {
         callRoutine(c, g, "draw: plotElements(root)", [&] { g.host->draw(); }, L::slot::plotElements, {g.root});
     }},
    {"sequences.kill", "kill calls unregisterMouseRegions(list, header), then killElements(root)",
     [](Checker& c, GaugeCalls& g) {
         const std::string name = "kill: unregisterMouseRegions(list, header), then killElements(root)";
         // Cleared as in callRoutine. Unlike callRoutine, readVariable calls are not filtered out
         // afterwards, so any read made during kill counts as an extra call.
         g.host->clearServiceCalls();
         c.running(0, name);
         const TrapResult result = trappedCall([&] { g.host->kill(); }, g.limits);
         if (!result.ok()) {
             c.expect(name, false, result.describe(imageOf(g)) + result.evidence(g.host->module().path()));
             c.endStage();
             return;
         }
         const std::vector<ServiceCall>& killed = g.host->serviceCalls();
         // Exactly two calls, unregister before kill, naming the list install named and the root.
         c.expect(name,
                  killed.size() == 2 && killed[0].slot == L::slot::unregisterMouseRegions &&
                      killed[0].arguments == std::vector<std::uint32_t>{g.list, g.header} &&
                      killed[1].slot == L::slot::killElements &&
                      killed[1].arguments == std::vector<std::uint32_t>{g.root},
                  callsText(killed, imageOf(g)));
     }},
    {"sequences.contract",
     "the routines break no guard or host contract: FPU and SSE control, stack, direction flag, registers, "
     "service table, heap",
     [](Checker& c, GaugeCalls& g) {
         Problems contract;
         // Each violation the host recorded across the routines becomes one problem in a single
         // result.
         for (const std::string& v : g.host->violations())
             contract.add(v);
         c.expect("routines: no guard or host contract broken (FPU and SSE control, stack, direction flag, registers, "
                  "service table, heap)",
                  contract);
     }},
};

} // namespace

// The engine walks these spans in order; each row's position in them is its place within this
// stage.
std::span<const CallsRow> installRows()
{
    return install;
}

std::span<const CallsRow> routineRows()
{
    return routines;
}

} // namespace ph
