// The worker's half of gauges run step by step (worker/remote_gauge.h is the
// parent's): the gauges a parent loaded in this worker, by the numbers it gave
// them, in load order, and the answer to each of its requests.
#pragma once

#include "run/host.h"
#include "worker/protocol.h"

#include <memory>
#include <utility>
#include <vector>

namespace ph {

class WorkerGauges {
public:
    WorkerGauges() = default;
    // Kills the gauges still loaded, the last loaded first.
    ~WorkerGauges();
    WorkerGauges(const WorkerGauges&) = delete;
    WorkerGauges& operator=(const WorkerGauges&) = delete;

    protocol::Loaded load(const protocol::Load& request);
    protocol::Updated update(const protocol::Update& request);
    protocol::Pressed press(const protocol::Press& request);
    protocol::Handled handle(const protocol::CallHandler& request);
    protocol::Unloaded unload(const protocol::Unload& request);
    // The parent is done with its gauges: each is killed, the last loaded first
    // (freeing its module), then the threads the modules started are waited for.
    protocol::Finished finish();

private:
    struct LoadedGauge {
        std::int32_t id = 0;
        std::unique_ptr<Host> host;
        std::vector<Outcome> sent; // the outcomes as the parent has them
    };
    using Gauges = std::vector<LoadedGauge>;
    Gauges::iterator find(std::int32_t id);
    Gauges gauges_;
};

} // namespace ph
