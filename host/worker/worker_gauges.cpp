#include "worker/worker_gauges.h"

#include "base/error.h"
#include "run/contract.h"
#include "run/crash_evidence.h"
#include "run/gauge_view.h"
#include "run/threads.h"
#include "run/tokens.h"
#include "worker/worker_process.h"

#include <windows.h>

#include <algorithm>

namespace ph {

namespace {

void setVariables(Host& host, const std::vector<protocol::Setting>& settings)
{
    for (const protocol::Setting& s : settings)
        host.set(s.token, s.value);
}

// What a step left to report: with `sent` the outcomes, every element's when
// `sent` is empty (a load's report) and otherwise those that differ from `sent`
// (which then holds what the parent has); the events posted and the guards broken
// since the last report (both cleared in the host), and the tokens of the records
// the gauge refreshed itself.
protocol::GaugeReport report(Host& host, std::vector<Outcome>* sent)
{
    protocol::GaugeReport r;
    if (sent && sent->empty()) {
        r.outcomes.emplace();
        for (std::size_t e = 0; e < host.elements().size(); ++e)
            r.outcomes->push_back(host.outcome(e));
        *sent = *r.outcomes;
    } else if (sent) {
        for (std::size_t e = 0; e < host.elements().size() && e < sent->size(); ++e)
            if (!sameOutcome(host.outcome(e), (*sent)[e])) {
                r.changed.push_back({static_cast<std::uint32_t>(e), host.outcome(e)});
                (*sent)[e] = host.outcome(e);
            }
    }
    r.events = host.events();
    host.clearEvents();
    r.violations = host.violations();
    host.clearViolations();
    r.reads = takeServiceReads(host);
    return r;
}

// Bytes of this process's memory, read through the system, which refuses a page
// the module made unreadable instead of faulting.
std::optional<std::vector<std::uint8_t>> readMemory(std::uint32_t address, std::uint32_t size)
{
    std::vector<std::uint8_t> bytes(size);
    SIZE_T read = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)),
                           bytes.data(), bytes.size(), &read) ||
        read != bytes.size())
        return std::nullopt;
    return bytes;
}

// The bytes of a freshly loaded module's data sections (not its code, nor its
// resources, which the parent reads from the file), taken before any gauge
// routine runs: the element records as the host read them.
std::vector<protocol::ImageBytes> imageSections(const Host& host)
{
    const Module& module = host.module();
    const ModuleFile& file = module.file();
    const std::uint32_t base = module.image().base();
    const pe::DataDirectory& resourceDirectory = file.optionalHeader().directories[pe::resourceDirectory];
    const SectionHeader* resources = resourceDirectory.present() ? file.sectionAt(resourceDirectory.rva) : nullptr;
    std::vector<protocol::ImageBytes> sections;
    for (const Section& s : module.image().sections()) {
        if (s.executable || (resources && s.address == base + resources->virtualAddress))
            continue;
        // A page that cannot be read: the file's bytes stand for it.
        if (std::optional<std::vector<std::uint8_t>> bytes = readMemory(s.address, s.size))
            sections.push_back({s.address, {std::move(*bytes)}});
    }
    return sections;
}

} // namespace

WorkerGauges::~WorkerGauges()
{
    while (!gauges_.empty())
        gauges_.pop_back();
}

WorkerGauges::Gauges::iterator WorkerGauges::find(std::int32_t id)
{
    const auto it = std::find_if(gauges_.begin(), gauges_.end(), [&](const LoadedGauge& g) { return g.id == id; });
    if (it == gauges_.end())
        throw Error("no gauge " + std::to_string(id) + " is loaded in this worker");
    return it;
}

protocol::Loaded WorkerGauges::load(const protocol::Load& request)
{
    // Every gauge of a worker comes from one command, so its judgements hold for
    // the whole process.
    HostOptions options;
    options.contract.validateHeap = request.validateHeap;
    options.contract.budgetMicroseconds = request.budgetMicroseconds;
    options.contract.timeCalls = options.contract.budgetMicroseconds > 0;
    auto host = std::make_unique<Host>(request.path, options);
    protocol::Loaded loaded;
    loaded.sections = imageSections(*host);
    setVariables(*host, request.set);
    host->install();
    host->initialize();
    if (request.findTokens) {
        loaded.readTokens.emplace();
        for (const TokenRead& read : tokensRead(*host))
            if (std::find(loaded.readTokens->begin(), loaded.readTokens->end(), read.token) == loaded.readTokens->end())
                loaded.readTokens->push_back(read.token);
        host->clearEvents();
    }
    loaded.gauge = request.gauge;
    loaded.base = host->module().image().base();
    loaded.elements = static_cast<std::uint32_t>(host->elements().size());
    loaded.reportedWidth = host->backgroundWidth();
    loaded.reportedHeight = host->backgroundHeight();
    if (host->installed()) {
        try {
            const RegionList& list = host->regions();
            protocol::InstalledRegions regions;
            regions.address = list.address;
            regions.width = host->regionWidth();
            regions.height = host->regionHeight();
            regions.readable = !host->regionError().has_value();
            // The list's records as the host read them at install.
            if (!host->regionBytes().empty())
                regions.bytes = Bytes{host->regionBytes()};
            loaded.regions = std::move(regions);
        } catch (const Error&) {
            // Not installed: the parent says so when asked.
        }
    }
    std::vector<Outcome> sent;
    loaded.report = report(*host, &sent);
    gauges_.push_back(LoadedGauge{request.gauge, std::move(host), std::move(sent)});
    return loaded;
}

protocol::Updated WorkerGauges::update(const protocol::Update& request)
{
    LoadedGauge& gauge = *find(request.gauge);
    Host& host = *gauge.host;
    setVariables(host, request.set);
    host.update();
    // A callback over the call budget is judged on its next call: a one-shot
    // command updates once more to make it, with the same variables (a gauge's
    // update posts no events).
    if (host.callChecker().slowCallUnconfirmed())
        host.update();
    return {request.gauge, report(host, &gauge.sent)};
}

protocol::Pressed WorkerGauges::press(const protocol::Press& request)
{
    Host& host = *find(request.gauge)->host;
    const ClickResult click = host.click(request.x, request.y);
    protocol::Pressed pressed;
    pressed.gauge = request.gauge;
    pressed.handlerResult = click.handlerResult;
    pressed.report = report(host, nullptr);
    return pressed;
}

protocol::Handled WorkerGauges::handle(const protocol::CallHandler& request)
{
    Host& host = *find(request.gauge)->host;
    const std::int32_t result = host.callHandler(request.region, request.x, request.y);
    return {request.gauge, result, report(host, nullptr)};
}

protocol::Unloaded WorkerGauges::unload(const protocol::Unload& request)
{
    gauges_.erase(find(request.gauge));
    return {request.gauge};
}

protocol::Finished WorkerGauges::finish()
{
    while (!gauges_.empty())
        gauges_.pop_back();
    protocol::Finished finished;
    for (const ModuleThread& thread : waitForModuleThreads()) {
        finished.threads.push_back({thread.start, thread.start ? loadedLibraryPlace(thread.start) : ""});
    }
    return finished;
}

} // namespace ph
