// The worker's end of the judge's requests: a check of one module (CheckModule),
// a fuzz run of one module (FuzzModule) and a finding replayed (FuzzReplay), run
// in the worker process, with their progress sent to the parent as they go.
#pragma once

#include "worker/worker_main.h"

namespace ph {

// Adds to `server` the check, the fuzz run and the replay.
void serveJudging(WorkerServer& server);

} // namespace ph
