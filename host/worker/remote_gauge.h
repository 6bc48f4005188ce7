// A gauge whose module code runs in a worker process (worker/worker_process.h) while
// this process keeps everything a renderer, a panel or a report reads: the module
// file read with the checked reader (bitmaps, version), the element tree and
// region list read by this process's own checked readers from the bytes of the
// loaded image the worker sends, and the outcomes, events and guard breaks the
// worker reports after each step. Every step is bounded by the worker's limits;
// when the worker dies or hangs, the gauge turns dead, keeps its last outcomes
// and carries the one line that says what its module did.
//
// Several gauges may share a worker (a panel of many gauges loads faster in few
// processes: the system loader slows with every module a process holds). When one
// of them kills the worker, that one is dead and the others are loaded again in a
// fresh worker, with the variables they were last given.
//
// The messages are worker/protocol.h's (Load, Update, Press, CallHandler, Unload,
// Finish and their answers); the worker's half is worker/worker_gauges.h.
#pragma once

#include "run/contract.h"
#include "run/gauge_view.h"
#include "worker/protocol.h"
#include "worker/worker_process.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ph {

struct GaugeLoad {
    std::string path;
    // Variables set before install, in order.
    std::vector<std::pair<std::uint32_t, double>> settings;
    // Find which tokens the gauge reads (by running it once after initialize, as
    // `tokens` does); its events of that run are dropped.
    bool findTokens = false;
    // Put before the message of an error that makes the gauge unusable ("FILE:LINE: ").
    std::string where;
};

struct RemoteOptions {
    WorkerOptions workers;
    // The most gauges one worker holds: Wine's loader takes longer for each module
    // the more modules a process holds already.
    std::size_t gaugesPerWorker = 128;
    // What the worker judges after each call besides the contract checks it always
    // makes: every heap of the process (HeapValidate) and each call's time against a
    // budget (0: not timed). The one-shot commands judge both, as check does.
    bool validateHeap = true;
    double callBudgetMicroseconds = ph::callBudgetMicroseconds;
};

class WorkerLink;

class RemoteGauge final : public Gauge {
public:
    ~RemoteGauge() override;
    RemoteGauge(const RemoteGauge&) = delete;
    RemoteGauge& operator=(const RemoteGauge&) = delete;

    const std::string& path() const override { return path_; }
    const std::string& name() const override { return name_; }
    std::uint32_t imageBase() const override { return image_.base(); }
    const Bitmap* bitmap(std::int32_t id) const override { return file_->bitmap(id); }
    const std::vector<Element>& elements() const override { return elements_; }
    const Outcome& outcome(std::size_t element) const override { return outcomes_.at(element); }
    const RegionList& regions() const override;

    std::int32_t backgroundWidth() const override { return reportedWidth_; }
    std::int32_t backgroundHeight() const override { return reportedHeight_; }
    void set(std::uint32_t token, double value) override;
    // An update begun is held back, so that the updates of the gauges sharing a
    // worker go in one write: sendHeld() writes them (the first answer awaited
    // does too), so that several workers work side by side.
    void beginUpdate() override;
    void sendHeld() override;
    void update() override;
    ClickResult click(std::int32_t x, std::int32_t y) override;
    std::int32_t callHandler(std::size_t region, std::int32_t x, std::int32_t y) override;
    const std::vector<PostedEvent>& events() const override { return events_; }
    void clearEvents() override { events_.clear(); }
    const std::vector<std::string>& violations() const override { return violations_; }
    std::vector<std::uint32_t> takeServiceReads() override;

    bool dead() const override { return dead_; }
    const std::string& death() const override { return death_; }
    // "build/tests/hang.gau: the module hung in ..." as the command line prints it.
    std::string deathLine() const { return path_ + ": " + death_; }
    // Whether the gauge's records arrived (false for one that died loading).
    bool loaded() const { return loaded_; }
    // The module file as this process read it (bitmaps, version resource).
    const Module& file() const { return *file_; }
    // The tokens the gauge reads, when the load asked for them.
    const std::vector<std::uint32_t>& tokensRead() const { return tokensRead_; }

    // Loads the gauge again in a fresh worker of its own, with the variables it
    // was last given (a dead gauge comes back; throws ph::Error for a module that
    // cannot be used, as the first load did).
    void reload() override;
    // Loads the gauge again from its file as the file is now (a rebuilt module): the
    // file read again here (its bitmaps, its records as stored), then loaded in a
    // fresh worker with the variables it was last given. A file that cannot be
    // used turns the gauge dead with the reason, as a worker's death does.
    void reloadFile() override;
    // Another gauge of its worker killed the worker: this one waits to be loaded
    // again (update, click and callHandler do it; reloadRemoteGauges does it for
    // many at once).
    bool orphaned() const override;
    const RemoteOptions& options() const { return options_; }

    // Tells its worker to end (killing the gauges it holds, the last loaded
    // first) without waiting: a panel's workers then end side by side.
    void closeWorker() override;

    // The steps of a load, for loadRemoteGauges and reloadRemoteGauges.
    void prepareReload();
    void attach(std::shared_ptr<WorkerLink> link);
    void sendLoad();
    bool finishLoad(); // false: orphaned, to be loaded again
    void interruptLoad();

private:
    friend std::vector<std::unique_ptr<RemoteGauge>> loadRemoteGauges(const std::vector<GaugeLoad>&,
                                                                     const RemoteOptions&);
    friend void finishRemoteGauges(const std::vector<RemoteGauge*>&);
    friend class WorkerLink;
    RemoteGauge(const GaugeLoad& load, const RemoteOptions& options);

    template <class Request>
    void request(const Request& message);
    void awaitTurn(const RemoteGauge* until = nullptr);
    void sendUpdate();
    void finishUpdate();
    void takeLoaded(const protocol::Loaded& reply);
    void takeReport(protocol::GaugeReport& report);
    // The answer to this gauge's request of kind Request; nothing when the worker is gone:
    // the gauge is then dead, or orphaned when another gauge of its worker was to
    // blame. An answer for another gauge ends the worker as a protocol failure.
    template <class Request>
    std::optional<typename Request::Answer> answer();
    void die(const std::string& reason);
    void readStoredRecords();

    std::string path_, name_;
    GaugeLoad load_;
    RemoteOptions options_;
    std::unique_ptr<Module> file_;
    std::shared_ptr<WorkerLink> link_;
    int id_ = 0;
    std::vector<std::uint8_t> bytes_;
    ImageView image_;
    std::vector<Element> elements_;
    std::vector<Outcome> outcomes_;
    std::optional<RegionList> regions_;
    std::int32_t reportedWidth_ = 0, reportedHeight_ = 0;
    std::map<std::uint32_t, double> store_;    // every variable given, for a reload
    std::map<std::uint32_t, double> pending_;  // set since the last update
    bool updating_ = false;                    // an update begun and not answered yet
    bool sent_ = false;                        // its request sent (else waiting its turn)
    std::vector<PostedEvent> events_;
    std::vector<std::string> violations_;
    std::vector<std::uint32_t> serviceReads_;
    std::vector<std::uint32_t> tokensRead_;
    bool loaded_ = false;
    bool reloaded_ = false;                    // loaded more than once
    bool dead_ = false;
    std::string death_;
};

// How many workers `gauges` gauges are spread over: none holds more than
// options.gaugesPerWorker, and many gauges are spread over about one worker per
// processor.
std::size_t workerCount(std::size_t gauges, const RemoteOptions& options);

// Loads every gauge in workers of at most options.gaugesPerWorker gauges each, the
// workers started and the gauges loaded side by side; each gauge is set, installed
// and initialised. A gauge whose module kills or hangs its worker comes back dead;
// a module the host cannot use (a file or record defect) throws ph::Error.
std::vector<std::unique_ptr<RemoteGauge>> loadRemoteGauges(const std::vector<GaugeLoad>& loads,
                                                           const RemoteOptions& options);

// Loads orphaned (or any) gauges again, together, in fresh workers.
void reloadRemoteGauges(const std::vector<RemoteGauge*>& gauges);

// Ends the gauges when a command is done with them: each of their workers kills
// its gauges (the last loaded first), frees their modules and waits, at most
// moduleThreadWaitMs, for the threads the modules started, all workers side by
// side; a module that started none costs no wait. A thread that crashes
// meanwhile ends its worker, and the gauge whose module it ran in turns dead
// with the usual line; a thread still running at the bound becomes a guard
// broken by the gauge whose image it started in ("a thread started at
// .text+0x1A4 still runs 1500 ms after the host freed the module"). The gauges
// cannot be used afterwards.
void finishRemoteGauges(const std::vector<RemoteGauge*>& gauges);

} // namespace ph
