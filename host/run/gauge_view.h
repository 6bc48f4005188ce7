// A gauge as the drawing, the panels and the reports see it, wherever its module
// code runs: in this process (LocalGauge, over a Host) or in a worker process
// (RemoteGauge, worker/remote_gauge.h). GaugeView is what a renderer draws from: the
// module file's bitmaps, the element records, each element's outcome after the
// latest update, the region list and the image base. Gauge adds what a panel does
// with it: set variables, update, press, call a handler, collect what it posted
// and what guards it broke, and, for a gauge whose worker died, the one line
// that says what the module did.
#pragma once

#include "run/host.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ph {

class GaugeView {
public:
    virtual const std::string& path() const = 0;
    // The gauge header's name (the file's name before its records are read).
    virtual const std::string& name() const = 0;
    virtual std::uint32_t imageBase() const = 0;
    // A bitmap of the module file by id, or nullptr.
    virtual const Bitmap* bitmap(std::int32_t id) const = 0;
    virtual const std::vector<Element>& elements() const = 0;
    virtual const Outcome& outcome(std::size_t element) const = 0;
    // The region list as installed; throws ph::Error before install.
    virtual const RegionList& regions() const = 0;

protected:
    ~GaugeView() = default;
};

class Gauge : public GaugeView {
public:
    virtual ~Gauge() = default;

    // The background's size in the units the gauge's handlers receive.
    virtual std::int32_t backgroundWidth() const = 0;
    virtual std::int32_t backgroundHeight() const = 0;

    virtual void set(std::uint32_t token, double value) = 0;
    // Updates the gauge with the variables set. beginUpdate() may hand the work
    // on (a remote gauge queues its request), so that several gauges update side
    // by side; sendHeld() writes what beginUpdate() held back, so that the
    // requests of the gauges that share a worker go in one write; update()
    // finishes it (or does it all).
    virtual void beginUpdate() {}
    virtual void sendHeld() {}
    virtual void update() = 0;
    // A press at (x, y) in background pixels, through the region list as the host
    // does it; a handler called again for a position in the reported units.
    virtual ClickResult click(std::int32_t x, std::int32_t y) = 0;
    virtual std::int32_t callHandler(std::size_t region, std::int32_t x, std::int32_t y) = 0;

    virtual const std::vector<PostedEvent>& events() const = 0;
    virtual void clearEvents() = 0;
    virtual const std::vector<std::string>& violations() const = 0;
    // The tokens of the records the gauge refreshed itself (readVariable) since
    // the last call.
    virtual std::vector<std::uint32_t> takeServiceReads() = 0;

    // A gauge whose module killed or hung its worker: it shows its last outcomes
    // and does nothing more. death() is "the module exited the process with code 7
    // in value callback of element #1 (needle)".
    virtual bool dead() const { return false; }
    virtual const std::string& death() const;
    // A gauge whose worker another gauge of that worker killed: it waits to be
    // loaded again (never one that runs in this process).
    virtual bool orphaned() const { return false; }

    // Loads the gauge again with the variables it was last given (a dead gauge
    // comes back); reloadFile() reads its module file again first (a rebuilt
    // module). Only a gauge that runs in a worker process can: one that runs in
    // this process throws ph::Error.
    virtual void reload();
    virtual void reloadFile();
    // Tells the worker process that runs the gauge, if any, to end without waiting
    // for it, so that a panel's workers end side by side.
    virtual void closeWorker() {}
};

// A gauge whose module runs in this process: the view over its Host.
class LocalGauge : public Gauge {
public:
    // Loads the module (Host's checks and errors).
    explicit LocalGauge(const std::string& path, HostOptions options = {});
    explicit LocalGauge(std::unique_ptr<Host> host);

    Host& host() { return *host_; }
    const Host& host() const { return *host_; }

    const std::string& path() const override { return host_->module().path(); }
    const std::string& name() const override { return host_->header().name; }
    std::uint32_t imageBase() const override { return host_->module().image().base(); }
    const Bitmap* bitmap(std::int32_t id) const override { return host_->module().bitmap(id); }
    const std::vector<Element>& elements() const override { return host_->elements(); }
    const Outcome& outcome(std::size_t element) const override { return host_->outcome(element); }
    const RegionList& regions() const override { return host_->regions(); }

    std::int32_t backgroundWidth() const override { return host_->backgroundWidth(); }
    std::int32_t backgroundHeight() const override { return host_->backgroundHeight(); }
    void set(std::uint32_t token, double value) override { host_->set(token, value); }
    void update() override { host_->update(); }
    ClickResult click(std::int32_t x, std::int32_t y) override { return host_->click(x, y); }
    std::int32_t callHandler(std::size_t region, std::int32_t x, std::int32_t y) override
    {
        return host_->callHandler(region, x, y);
    }
    const std::vector<PostedEvent>& events() const override { return host_->events(); }
    void clearEvents() override { host_->clearEvents(); }
    const std::vector<std::string>& violations() const override { return host_->violations(); }
    std::vector<std::uint32_t> takeServiceReads() override;

private:
    std::unique_ptr<Host> host_;
};

// The tokens of the records `host` refreshed with readVariable among its service
// calls since they were last cleared; clears them.
std::vector<std::uint32_t> takeServiceReads(Host& host);

} // namespace ph
