// The stand-in host: plays the host's side of every contract for one loaded gauge
// module. It fills ImportTable with its service table, calls the gauge routines,
// answers the services module code calls, parses and hit-tests the region list and
// posts events. Its parts each hold one concern: the variable store
// (variable_store.h), the record guard around every call into module code
// (record_guard.h), the record of service calls (service_calls.h) and the update
// walk (update_walk.h); the contract check of each call is its CallChecker
// (contract.h), made with the options the host was given.
#pragma once

#include "run/loaded_module.h"
#include "read/regions.h"
#include "read/tree.h"

#include "run/contract.h"
#include "run/record_guard.h"
#include "run/service_calls.h"
#include "run/services.h"
#include "run/update_walk.h"
#include "run/variable_store.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace ph {

struct PostedEvent {
    std::uint32_t eventId = 0;
    std::int32_t value = 0;
    std::string source;         // "region 8 (event)" or "handler of region 3"
};

struct ClickResult {
    std::int32_t x = 0, y = 0;
    Hit hit;
    std::vector<PostedEvent> events; // posted by this click
    std::optional<std::int32_t> handlerResult;
};

struct HostOptions {
    // The background's size as the host reports it in the root's image record
    // (and so the units of mouse positions): by default the bitmap's own size.
    std::optional<std::int32_t> reportedWidth, reportedHeight;
    // What the contract check of each call judges beyond the always-on checks.
    ContractOptions contract;
    // Told of every call into module code and of the module's DllMain: by default
    // the worker's board in a worker process, nobody elsewhere.
    CallObserver* observer = workerObserver();
};

class Host {
public:
    explicit Host(const std::string& modulePath, HostOptions options = {});
    // The same from a module file already read and checked (checkModuleFile).
    explicit Host(std::shared_ptr<const ModuleFile> file, HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const Module& module() const { return *module_; }
    const LinkageInfo& linkage() const { return records_.linkage; }
    const HeaderInfo& header() const { return records_.header; }
    const std::vector<Element>& elements() const { return records_.elements; }

    // The contract check of this host's calls (what its timed calls took).
    CallChecker& callChecker() { return checker_; }

    // Values by token (the variable store).
    void set(std::uint32_t token, double value) { store_.set(token, value); }
    double get(std::uint32_t token) const { return store_.get(token); }

    // Every call into module code (gauge routines, callbacks, handlers) goes
    // through here: the host becomes the active one and the record guard copies
    // the records before the call and judges them after it.
    template <typename Call>
    auto guardedCall(const CallSite& site, Call&& call) -> decltype(call());
    // The call itself, through the contract check: what it broke of the state a
    // host relies on becomes a violation, named after the site.
    CallResult checkedCall(const CallSite& site, std::initializer_list<std::uint32_t> arguments, bool returnsDouble);

    // The seven gauge routines, called through the gauge header.
    void query();
    void install(std::uint32_t installWord = 0);
    void initialize();
    void update();
    void generate(std::uint32_t generateWord = 0);
    void draw();
    void kill();
    bool installed() const { return installed_; }

    // The update walk (update_walk.h): one element's part of it and the refresh of
    // every variable, each alone (what fuzzing and token discovery drive), and what
    // each element shows after the latest walk.
    void updateElement(std::size_t element) { walk_.updateElement(element); }
    void refreshAllVariables() { walk_.refreshAllVariables(); }
    const Outcome& outcome(std::size_t element) const { return walk_.outcome(element); }

    // The background's reported size (after install).
    std::int32_t backgroundWidth() const { return reportedWidth_; }
    std::int32_t backgroundHeight() const { return reportedHeight_; }

    // Region list as installed (requires install()).
    const RegionList& regions() const;
    bool regionsRegistered() const { return registered_; }
    // The background size the installed list was read for (the root's image
    // record as install left it), and why the list could not be read, if so.
    std::int32_t regionWidth() const { return regionWidth_; }
    std::int32_t regionHeight() const { return regionHeight_; }
    const std::optional<std::string>& regionError() const { return regionError_; }
    // The installed list's bytes (its records, the end record included) as the
    // host read them.
    const std::vector<std::uint8_t>& regionBytes() const { return regionBytes_; }
    // A press at (x, y) in background pixels: posts the child's event or calls its
    // handler with the position in the reported units.
    ClickResult click(std::int32_t x, std::int32_t y);
    // Calls the handler of region record `regionIndex` with a position as given.
    std::int32_t callHandler(std::size_t regionIndex, std::int32_t x, std::int32_t y);

    const std::vector<PostedEvent>& events() const { return events_; }
    void clearEvents();
    // Every guard a callback or handler broke, one line each.
    const std::vector<std::string>& violations() const { return guard_.violations(); }
    void clearViolations() { guard_.clearViolations(); }
    // The service calls since the last clear (the first 4096 of them). A record
    // that readVariable refreshes again and again is listed at its first refresh
    // since the clear only: what the list tells of readVariable is which records
    // were read, and recording each of a callback's refreshes would cost more than
    // the refresh itself.
    const std::vector<ServiceCall>& serviceCalls() const { return calls_.calls(); }
    void clearServiceCalls()
    {
        if (calls_.clear()) [[unlikely]]
            store_.forgetNotes();
    }

    // Puts another service table in place of the host's in ImportTable (a test of
    // the module reading the pointer afresh); ph::serviceTable() is the host's own.
    void setServiceTable(void* table);

    // The host's side of each service, called by the service table's entries.
    void onQueryElements(std::uint32_t root);
    void onInstallElements(std::uint32_t root, std::uint32_t word);
    void onInitializeElements(std::uint32_t root);
    void onUpdateElements(std::uint32_t root);
    void onGenerateElements(std::uint32_t root, std::uint32_t word);
    void onPlotElements(std::uint32_t root);
    void onKillElements(std::uint32_t root);
    void onInstallMouseRegions(std::uint32_t list, std::uint32_t header, std::uint32_t size);
    void onRegisterMouseRegions(std::uint32_t list, std::uint32_t header);
    void onUnregisterMouseRegions(std::uint32_t list, std::uint32_t header);
    void onSendEvent(std::uint32_t eventId, std::int32_t value);
    // Refreshes the record's value from the store. A gauge may call it at every
    // callback call, so a known record takes the store's short path inline here;
    // everything else goes through readVariableRecorded.
    void onReadVariable(std::uint32_t record);

private:
    struct ImageRecord {
        std::uint32_t hostWord = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    // The records the host reads, as the loaded module holds them before any
    // routine runs; read before the parts are made, which take them as given.
    struct Records {
        LinkageInfo linkage;
        HeaderInfo header;
        std::vector<Element> elements;
    };
    static Records readRecords(const Module& module);

    void callRoutine(const char* name, std::uint32_t routine, std::optional<std::uint32_t> word = std::nullopt);
    void readVariableRecorded(std::uint32_t address);
    void checkRoot(std::uint32_t root, const char* service);
    void postEvent(std::uint32_t eventId, std::int32_t value, const CallSite* site);

    CallChecker checker_;
    std::unique_ptr<Module> module_;
    Records records_;
    RecordGuard guard_;
    VariableStore store_;
    ServiceCalls calls_;
    UpdateWalk walk_;
    std::deque<ImageRecord> imageRecords_;
    std::optional<RegionList> regions_;
    std::optional<std::string> regionError_; // why the installed list could not be read
    bool registered_ = false;
    bool installed_ = false;
    std::int32_t reportedWidth_ = 0, reportedHeight_ = 0;
    std::int32_t regionWidth_ = 0, regionHeight_ = 0;
    std::vector<std::uint8_t> regionBytes_;
    std::vector<PostedEvent> events_;
    std::vector<std::string> spareSources_;   // event source texts kept for reuse
};

inline void Host::onReadVariable(std::uint32_t address)
{
    // The short path: a known record holding its token, its refresh recorded since
    // the last clear, no guarded call open.
    if (!store_.refreshKnown(address, calls_.generation(), guard_.depth()))
        readVariableRecorded(address);
}

inline CallResult Host::checkedCall(const CallSite& site, std::initializer_list<std::uint32_t> arguments,
                                    bool returnsDouble)
{
    const StepKind kind = site.kind != CallSite::routine                ? StepKind::callback
                          : std::strcmp(site.name, "gaugeInstall") == 0 ? StepKind::install
                                                                        : StepKind::routine;
    StepName name;
    // The same code called in the same role for the same element or region.
    name.key = (static_cast<std::uint64_t>(site.address) << 32) ^
               (static_cast<std::uint64_t>(site.element ? site.element->index : site.region) << 8) ^
               static_cast<std::uint64_t>(site.kind) ^ reinterpret_cast<std::uintptr_t>(site.name);
    name.context = &site;
    name.describe = [](const void* context) { return static_cast<const CallSite*>(context)->describe(); };
    CallResult result = checker_.call(site.address, arguments, returnsDouble, name, kind);
    for (const std::string& broken : result.broken)
        guard_.report(site.describe() + " " + broken);
    return result;
}

template <typename Call>
auto Host::guardedCall(const CallSite& site, Call&& call) -> decltype(call())
{
    // Ends the guarded call also when the call throws; a crash or hang trapped in
    // the call skips it, and the host is then loaded afresh.
    struct Scope {
        RecordGuard& guard;
        const CallSite* outer;
        ActiveHost active;
        Scope(Host& h, const CallSite& s) : guard(h.guard_), outer(h.guard_.current()), active(h) { guard.open(s); }
        ~Scope() { guard.leave(outer); }
    } scope(*this, site);
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        guard_.close();
    } else {
        auto result = call();
        guard_.close();
        return result;
    }
}

} // namespace ph
