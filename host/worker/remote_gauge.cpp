// RemoteGauge: the parent's half of a gauge run in a worker (its requests, the
// records it reads from the bytes the worker sends, the dead state), and the
// loading of many gauges over several workers side by side.
#include "worker/remote_gauge.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "read/layout.h"
#include "run/interrupt.h"
#include "run/threads.h"
#include "worker/worker_pool.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <thread>

namespace ph {

namespace L = layout;

// One worker process and the gauges loaded in it. When it dies, the gauge to
// blame is the one whose module the board names (or, when it names none of them,
// the one whose request was waiting).
class WorkerLink {
public:
    explicit WorkerLink(std::unique_ptr<WorkerProcess> started) : process(std::move(started)), worker(*process) {}

    int add(RemoteGauge* gauge)
    {
        gauges.push_back(gauge);
        return nextId++;
    }
    void remove(RemoteGauge* gauge)
    {
        gauges.erase(std::remove(gauges.begin(), gauges.end(), gauge), gauges.end());
        queue.erase(std::remove(queue.begin(), queue.end(), gauge), queue.end());
        settle(gauge);
    }
    // The gauge's request is answered (or will never be): it is no longer in flight.
    void settle(const RemoteGauge* gauge)
    {
        for (auto it = inFlight.begin(); it != inFlight.end(); ++it)
            if (it->gauge == gauge) {
                inFlight.erase(it);
                return;
            }
    }
    // Whether an update of `bytes` may go out now: the worker is idle, or busy with
    // updates only and the pipe holds this one too.
    bool takesUpdate(std::size_t bytes) const
    {
        if (inFlight.empty())
            return true;
        std::size_t inPipe = bytes;
        for (const Due& due : inFlight) {
            if (due.bytes == 0)
                return false;
            inPipe += due.bytes;
        }
        return inFlight.size() < maxInFlight && inPipe <= workerPipeBytes / 2;
    }
    void dispatch();

    void fail(const RemoteGauge& waiting)
    {
        if (gone)
            return;
        gone = true;
        reason = interrupted() ? std::string("interrupted") : worker.failure();
        const std::string module = const_cast<const char*>(worker.board().module);
        culprit = waiting.path();
        for (const RemoteGauge* g : gauges)
            if (g->path() == module)
                culprit = module;
        // A thread that faults once its module's steps are over (the board names
        // the module that ran last) is blamed on the module its code lies in.
        if (worker.diedInModuleThread()) {
            const std::string owner = worker.faultModulePath();
            for (const RemoteGauge* g : gauges)
                if (g->path() == owner)
                    culprit = owner;
        }
        for (RemoteGauge* g : gauges)
            if (g->path() == culprit || interrupted())
                g->die(reason);
    }

    std::unique_ptr<WorkerProcess> process;
    WorkerProcess& worker;
    std::vector<RemoteGauge*> gauges;
    // The requests in flight, their answers due in this order. Updates go out side
    // by side, so that the worker takes the next from its pipe as soon as it has
    // answered one (each wait for an answer costs both processes a wake-up, dear
    // under an emulator); any other request goes out alone. The updates in flight
    // fill at most half the request pipe (`bytes` is an upper bound of each one's
    // frame), so the parent never waits to write while its worker waits for the
    // parent to read its answers. The gauges whose updates wait their turn queue.
    struct Due {
        RemoteGauge* gauge = nullptr;
        std::size_t bytes = 0; // 0: not an update
    };
    static constexpr std::size_t maxInFlight = 32;
    std::deque<Due> inFlight;
    std::deque<RemoteGauge*> queue;
    int nextId = 0;
    bool gone = false;
    bool finished = false; // its gauges freed (finishRemoteGauges)
    std::string reason;
    std::string culprit;
};

namespace {

// The variables a request carries.
std::vector<protocol::Setting> settingsOf(const std::vector<std::pair<std::uint32_t, double>>& values)
{
    std::vector<protocol::Setting> settings;
    for (const auto& [token, value] : values)
        settings.push_back({token, value});
    return settings;
}

} // namespace

// ---------------------------------------------------------------- the parent's half

RemoteGauge::RemoteGauge(const GaugeLoad& load, const RemoteOptions& options)
    : path_(load.path), load_(load), options_(options)
{
    try {
        file_ = std::make_unique<Module>(load.path, Module::From::file);
    } catch (const ModuleFault& fault) {
        throw ModuleFault(load.where + fault.what());
    } catch (const Error& error) {
        throw Error(load.where + error.what());
    }
    for (const auto& [token, value] : load.settings)
        store_[token] = value;
    readStoredRecords();
}

RemoteGauge::~RemoteGauge()
{
    // Its worker kills it as it exits, when its last gauge is gone.
    if (link_)
        link_->remove(this);
}

// The records as the file stores them: what a gauge that dies before its worker
// sends anything is drawn by (its size, a plate), and its name.
void RemoteGauge::readStoredRecords()
{
    name_ = gaugeNameOf(path_);
    try {
        const ImageView& stored = file_->image();
        const LinkageInfo linkage = readLinkage(stored, file_->linkage());
        const HeaderInfo header = readHeader(stored, linkage.gaugeHeader);
        elements_ = readElementTree(stored, header.elementList);
        name_ = header.name;
        reportedWidth_ = reportedHeight_ = 0;
        if (const Bitmap* background = elements_.empty() ? nullptr : file_->bitmap(elements_.front().resourceId)) {
            reportedWidth_ = background->width;
            reportedHeight_ = background->height;
        }
    } catch (const Error&) {
        elements_.clear(); // the worker's load names the defect
    }
    outcomes_.assign(elements_.size(), Outcome{});
}

const RegionList& RemoteGauge::regions() const
{
    if (!regions_)
        throw Error(path_ + ": the gauge has not installed its mouse regions");
    return *regions_;
}

void RemoteGauge::sendLoad()
{
    protocol::Load load;
    load.gauge = id_;
    load.path = path_;
    load.set = settingsOf(load_.settings);
    load.findTokens = load_.findTokens;
    load.validateHeap = options_.validateHeap;
    load.budgetMicroseconds = options_.callBudgetMicroseconds;
    request(load);
}

void RemoteGauge::die(const std::string& reason)
{
    dead_ = true;
    death_ = reason;
    updating_ = sent_ = false;
}

bool RemoteGauge::orphaned() const
{
    return !dead_ && link_ && link_->gone;
}

template <class Request>
std::optional<typename Request::Answer> RemoteGauge::answer()
{
    using Answer = typename Request::Answer;
    std::optional<Answer> reply;
    if (!link_->gone) {
        reply = link_->worker.template receiveAs<Answer>(load_.where);
        if (reply && reply->gauge != id_) {
            link_->worker.breakProtocol(ProtocolError("message \"" + std::string(messageKind<Answer>) + "\": field \"gauge\": " +
                                                      std::to_string(reply->gauge) + " where " + std::to_string(id_) +
                                                      " was due"));
            reply.reset();
        }
        if (!reply)
            link_->fail(*this);
    }
    link_->settle(this);
    if (!reply) {
        // The gauge to blame is dead; another gauge of the worker is orphaned and
        // waits to be loaded again.
        updating_ = sent_ = false;
        if (!dead_ && (link_->culprit == path_ || interrupted()))
            die(link_->reason);
    }
    return reply;
}

void RemoteGauge::takeLoaded(const protocol::Loaded& reply)
{
    const std::uint32_t base = reply.base;
    const ModuleFile& file = file_->file();
    bytes_ = file.imageBytes();
    bytes_.resize(std::max<std::size_t>(bytes_.size(), file.optionalHeader().sizeOfImage), 0);
    // Bytes the worker sent for `address` on, put in place once they are known to
    // lie within the image.
    auto place = [&](std::uint32_t address, const std::vector<std::uint8_t>& bytes, const std::string& what) {
        if (address < base || static_cast<std::uint64_t>(address - base) + bytes.size() > bytes_.size())
            throw Error(path_ + ": the worker sent " + what + " that lies outside the image");
        std::copy(bytes.begin(), bytes.end(), bytes_.begin() + (address - base));
    };
    for (const protocol::ImageBytes& section : reply.sections)
        place(section.address, section.bytes.data, "a section at " + std::to_string(section.address));
    if (reply.regions && reply.regions->bytes)
        place(reply.regions->address, reply.regions->bytes->data, "a region list");
    image_ = ImageView::copied(file, bytes_.data(), base);
    // The records, read here from the image as the worker's loader laid it out (the
    // elements before any gauge routine ran, as the worker's host read them; the
    // region list as the host read it at install).
    try {
        const LinkageInfo linkage = readLinkage(image_, file_->linkage() - file_->image().base() + base);
        const HeaderInfo header = readHeader(image_, linkage.gaugeHeader);
        elements_ = readElementTree(image_, header.elementList);
        name_ = header.name;
        regions_.reset();
        if (const std::optional<protocol::InstalledRegions>& r = reply.regions)
            regions_ = r->readable ? readRegionList(image_, r->address, r->width, r->height) : RegionList{r->address, {}};
    } catch (const Error& error) {
        throw ModuleFault(path_ + ": the records the worker sent cannot be read: " + error.what());
    }
    if (reply.elements != elements_.size())
        throw ModuleFault(path_ + ": the element tree the worker sent differs from its host's (" +
                          std::to_string(reply.elements) + " elements, now " + std::to_string(elements_.size()) + ")");
    reportedWidth_ = reply.reportedWidth;
    reportedHeight_ = reply.reportedHeight;
    outcomes_.assign(elements_.size(), Outcome{});
    if (reply.readTokens)
        tokensRead_ = *reply.readTokens;
    protocol::GaugeReport report = reply.report;
    takeReport(report);
    loaded_ = true;
}

void RemoteGauge::takeReport(protocol::GaugeReport& report)
{
    if (report.outcomes) {
        if (report.outcomes->size() != elements_.size())
            throw Error(path_ + ": the worker reported " + std::to_string(report.outcomes->size()) + " outcomes for " +
                        std::to_string(elements_.size()) + " elements");
        outcomes_ = std::move(*report.outcomes);
    }
    for (protocol::ChangedOutcome& changed : report.changed) {
        if (changed.element >= outcomes_.size())
            throw Error(path_ + ": the worker reported an outcome for element #" + std::to_string(changed.element) +
                        " of " + std::to_string(outcomes_.size()));
        outcomes_[changed.element] = std::move(changed.outcome);
    }
    events_.insert(events_.end(), report.events.begin(), report.events.end());
    for (std::string& line : report.violations) {
        // A gauge loaded again breaks its install's guards again: said once.
        if (!reloaded_ || loaded_ || std::find(violations_.begin(), violations_.end(), line) == violations_.end())
            violations_.push_back(std::move(line));
    }
    for (const std::uint32_t token : report.reads)
        if (std::find(serviceReads_.begin(), serviceReads_.end(), token) == serviceReads_.end())
            serviceReads_.push_back(token);
}

void RemoteGauge::set(std::uint32_t token, double value)
{
    const auto it = store_.find(token);
    if (it != store_.end() && toBits(it->second) == toBits(value) && !pending_.count(token))
        return;
    store_[token] = value;
    pending_[token] = value;
}

namespace {

// An upper bound of the bytes of an update request's frame with `settings` variables.
std::size_t updateBytes(std::size_t settings)
{
    return 64 + 32 * settings;
}

} // namespace

// The answers due from the worker taken, every one, or those due before `until`'s:
// only updates are ever in flight behind another request.
void RemoteGauge::awaitTurn(const RemoteGauge* until)
{
    while (!link_->inFlight.empty() && !link_->gone && link_->inFlight.front().gauge != until) {
        RemoteGauge* busy = link_->inFlight.front().gauge;
        if (!busy->updating_ || !busy->sent_)
            throw Error(path_ + ": its worker is still busy with " + busy->path_);
        busy->finishUpdate();
    }
}

// Sends a request once the worker has answered every one in flight.
template <class Request>
void RemoteGauge::request(const Request& message)
{
    if (link_->finished)
        throw Error(path_ + ": the gauge was freed, its worker is done with it");
    awaitTurn();
    link_->worker.send(message);
    link_->inFlight.push_back(WorkerLink::Due{this, 0});
}

void RemoteGauge::sendUpdate()
{
    if (link_->finished)
        throw Error(path_ + ": the gauge was freed, its worker is done with it");
    const std::size_t bytes = updateBytes(pending_.size());
    link_->worker.post(protocol::Update{id_, settingsOf({pending_.begin(), pending_.end()})});
    link_->inFlight.push_back(WorkerLink::Due{this, bytes});
    pending_.clear();
    sent_ = true;
}

// The updates waiting their turn go out while the pipe takes them.
void WorkerLink::dispatch()
{
    while (!gone && !queue.empty()) {
        RemoteGauge* next = queue.front();
        if (next->updating_ && !next->sent_ && !takesUpdate(updateBytes(next->pending_.size())))
            return;
        queue.pop_front();
        if (next->updating_ && !next->sent_)
            next->sendUpdate();
    }
}

void RemoteGauge::sendHeld()
{
    if (link_ && !link_->gone)
        link_->worker.flush();
}

void RemoteGauge::beginUpdate()
{
    // An orphan waits to be loaded again (reloadRemoteGauges, or update()).
    if (dead_ || updating_ || orphaned())
        return;
    updating_ = true;
    link_->queue.push_back(this);
    link_->dispatch();
}

void RemoteGauge::finishUpdate()
{
    if (!updating_)
        return;
    const std::shared_ptr<WorkerLink> link = link_;
    if (!sent_) {
        link->queue.erase(std::remove(link->queue.begin(), link->queue.end(), this), link->queue.end());
        if (link->gone) {
            updating_ = false;
            return;
        }
        awaitTurn();
        sendUpdate();
    }
    awaitTurn(this);
    updating_ = false;
    sent_ = false;
    if (std::optional<protocol::Updated> reply = answer<protocol::Update>())
        takeReport(reply->report);
    link->dispatch();
}

void RemoteGauge::update()
{
    if (orphaned())
        reload();
    beginUpdate();
    finishUpdate();
}

ClickResult RemoteGauge::click(std::int32_t x, std::int32_t y)
{
    ClickResult result;
    result.x = x;
    result.y = y;
    if (orphaned())
        reload();
    if (dead_)
        return result;
    request(protocol::Press{id_, x, y});
    std::optional<protocol::Pressed> reply = answer<protocol::Press>();
    if (!reply)
        return result;
    const std::size_t firstEvent = events_.size();
    takeReport(reply->report);
    result.hit = hitTest(regions(), x, y);
    result.handlerResult = reply->handlerResult;
    result.events.assign(events_.begin() + static_cast<std::ptrdiff_t>(firstEvent), events_.end());
    return result;
}

std::int32_t RemoteGauge::callHandler(std::size_t region, std::int32_t x, std::int32_t y)
{
    if (orphaned())
        reload();
    if (dead_)
        return 0;
    request(protocol::CallHandler{id_, static_cast<std::uint32_t>(region), x, y});
    std::optional<protocol::Handled> reply = answer<protocol::CallHandler>();
    if (!reply)
        return 0;
    takeReport(reply->report);
    return reply->result;
}

std::vector<std::uint32_t> RemoteGauge::takeServiceReads()
{
    return std::exchange(serviceReads_, {});
}

void RemoteGauge::closeWorker()
{
    if (link_ && !link_->gone && link_->inFlight.empty())
        link_->worker.requestExit();
}

void RemoteGauge::prepareReload()
{
    if (link_) {
        // A live gauge that shares its worker is killed there first.
        if (!link_->gone && !dead_ && loaded_ && !updating_ && link_->gauges.size() > 1) {
            request(protocol::Unload{id_});
            answer<protocol::Unload>();
        }
        link_->remove(this);
        link_.reset();
    }
    load_.settings.assign(store_.begin(), store_.end());
    reloaded_ = true;
    pending_.clear();
    updating_ = sent_ = false;
    dead_ = false;
    death_.clear();
    loaded_ = false;
}

// Enough workers that none holds more than gaugesPerWorker, and, while every
// worker still gets a fair share (leastShare gauges), one per processor, so that
// the loads run side by side. No more than that: each process start costs a
// quarter of a second under an emulator, and Wine creates processes nearly one at
// a time.
std::size_t workerCount(std::size_t gauges, const RemoteOptions& options)
{
    constexpr std::size_t leastShare = 32;
    const std::size_t per = std::max<std::size_t>(options.gaugesPerWorker, 1);
    const std::size_t processors = std::max(std::thread::hardware_concurrency(), 1u);
    const std::size_t needed = (gauges + per - 1) / per;
    const std::size_t shared = std::min(processors, (gauges + leastShare - 1) / leastShare);
    return std::max(needed, std::min(shared, gauges));
}

namespace {

// `count` workers started side by side (worker/worker_pool.h), each linked to the
// gauges it will hold.
std::vector<std::shared_ptr<WorkerLink>> startLinks(std::size_t count, const RemoteOptions& options)
{
    std::vector<std::shared_ptr<WorkerLink>> links;
    for (std::unique_ptr<WorkerProcess>& worker : startWorkers(count, options.workers))
        links.push_back(std::make_shared<WorkerLink>(std::move(worker)));
    return links;
}

// Loads the gauges in workers (workerCount of them), started side by side. Each
// round loads the gauges still waiting; a worker that dies takes the gauge to
// blame with it, and its others wait for the next round. `started` may hold the
// first round's workers, started already.
void loadInWorkers(std::vector<RemoteGauge*> waiting, const RemoteOptions& options,
                   std::vector<std::shared_ptr<WorkerLink>> started = {})
{
    while (!waiting.empty() && !interrupted()) {
        const std::size_t wanted = workerCount(waiting.size(), options);
        std::vector<std::shared_ptr<WorkerLink>> links = std::move(started);
        if (links.size() != wanted)
            links = startLinks(wanted, options);
        started.clear();
        const std::size_t count = links.size();
        for (const auto& link : links)
            link->worker.awaitReady();
        // Each worker's gauges in turn, one request in flight per worker, the
        // workers visited round by round so that all of them are busy.
        std::vector<std::deque<RemoteGauge*>> shares(count);
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            shares[i * count / waiting.size()].push_back(waiting[i]);
            waiting[i]->attach(links[i * count / waiting.size()]);
        }
        for (auto& share : shares)
            if (!share.empty())
                share.front()->sendLoad();
        std::vector<RemoteGauge*> again;
        for (bool busy = true; busy;) {
            busy = false;
            for (std::size_t w = 0; w < count; ++w) {
                std::deque<RemoteGauge*>& share = shares[w];
                if (share.empty())
                    continue;
                busy = true;
                RemoteGauge* g = share.front();
                share.pop_front();
                if (!g->finishLoad())
                    again.push_back(g);
                if (!share.empty()) {
                    if (links[w]->gone) {
                        // The worker is gone: the rest of its share waits for the next round.
                        again.insert(again.end(), share.begin(), share.end());
                        share.clear();
                    } else {
                        share.front()->sendLoad();
                    }
                }
            }
        }
        waiting = std::move(again);
    }
    for (RemoteGauge* g : waiting)
        g->interruptLoad();
}

} // namespace

void RemoteGauge::attach(std::shared_ptr<WorkerLink> link)
{
    link_ = std::move(link);
    id_ = link_->add(this);
    link_->worker.noteModule(path_);
}

bool RemoteGauge::finishLoad()
{
    if (const std::optional<protocol::Loaded> reply = answer<protocol::Load>())
        takeLoaded(*reply);
    return !orphaned();
}

void RemoteGauge::interruptLoad()
{
    if (!loaded_ && !dead_)
        die("interrupted");
}

void RemoteGauge::reload()
{
    prepareReload();
    loadInWorkers({this}, options_);
}

void RemoteGauge::reloadFile()
{
    // The reason without the path the death line puts before it.
    auto reason = [&](const Error& error) {
        const std::string text = error.what(), prefix = path_ + ": ";
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
    };
    std::unique_ptr<Module> file;
    try {
        file = std::make_unique<Module>(path_, Module::From::file);
    } catch (const Error& error) {
        prepareReload();
        die(reason(error));
        return;
    }
    prepareReload();
    file_ = std::move(file);
    regions_.reset();
    readStoredRecords();
    try {
        loadInWorkers({this}, options_);
    } catch (const Error& error) {
        die(reason(error));
    }
}

void reloadRemoteGauges(const std::vector<RemoteGauge*>& gauges)
{
    if (gauges.empty())
        return;
    for (RemoteGauge* g : gauges)
        g->prepareReload();
    loadInWorkers(gauges, gauges.front()->options());
}

void finishRemoteGauges(const std::vector<RemoteGauge*>& gauges)
{
    if (interrupted())
        return;
    std::vector<std::shared_ptr<WorkerLink>> links;
    for (RemoteGauge* g : gauges)
        if (g->link_ && !g->link_->gone && !g->link_->finished &&
            std::find(links.begin(), links.end(), g->link_) == links.end())
            links.push_back(g->link_);
    // Every worker told first, so that they free their modules and wait side by
    // side; an update still in flight is answered first, one waiting its turn is
    // dropped.
    for (const auto& link : links) {
        for (RemoteGauge* g : link->queue)
            g->updating_ = g->sent_ = false;
        link->queue.clear();
        while (!link->inFlight.empty() && !link->gone) {
            RemoteGauge* g = link->inFlight.front().gauge;
            if (!g->updating_ || !g->sent_)
                break;
            g->finishUpdate();
        }
        link->finished = true;
        if (!link->gone)
            link->worker.send(protocol::Finish{});
    }
    for (const auto& link : links) {
        if (link->gone || link->gauges.empty())
            continue;
        RemoteGauge& first = *link->gauges.front();
        // The kill routines and the unloading are bounded as steps; the host's
        // own work between them and the wait for threads by the thread bound.
        const std::optional<protocol::Finished> reply = link->worker.receiveAs<protocol::Finish::Answer>(
            first.load_.where, moduleThreadWaitMs + first.options_.workers.limits.routineMs);
        if (!reply) {
            link->fail(first);
            continue;
        }
        for (const protocol::ThreadLeft& thread : reply->threads) {
            const std::uint32_t start = thread.start;
            const std::string& library = thread.library;
            RemoteGauge* owner = nullptr;
            for (RemoteGauge* g : link->gauges)
                if (g->loaded_ && g->image_.contains(start, 1))
                    owner = g;
            std::string where;
            if (owner)
                where = owner->image_.place(start);
            else
                where = !library.empty() ? library : start ? hex(start) : std::string("an unknown address");
            if (!owner) {
                // Started through a library (its start lies there): any gauge of
                // the worker may have started it.
                owner = &first;
                if (link->gauges.size() > 1)
                    where += " by this gauge or one of the " + std::to_string(link->gauges.size() - 1) +
                             " others of its worker";
            }
            owner->violations_.push_back(threadStillRuns(where));
        }
    }
}

std::vector<std::unique_ptr<RemoteGauge>> loadRemoteGauges(const std::vector<GaugeLoad>& loads,
                                                           const RemoteOptions& options)
{
    watchInterrupt();
    // The workers start while the files are read here.
    std::vector<std::shared_ptr<WorkerLink>> links;
    std::exception_ptr startError;
    std::thread starter([&] {
        try {
            links = startLinks(workerCount(loads.size(), options), options);
        } catch (...) {
            startError = std::current_exception();
        }
    });
    std::vector<std::unique_ptr<RemoteGauge>> gauges;
    try {
        for (const GaugeLoad& load : loads)
            gauges.push_back(std::unique_ptr<RemoteGauge>(new RemoteGauge(load, options)));
    } catch (...) {
        starter.join();
        throw;
    }
    starter.join();
    if (startError)
        std::rethrow_exception(startError);
    std::vector<RemoteGauge*> waiting;
    for (const auto& g : gauges)
        waiting.push_back(g.get());
    loadInWorkers(waiting, options, std::move(links));
    return gauges;
}

} // namespace ph
