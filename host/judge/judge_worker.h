// The worker's end of the judge's requests: a check of one module (CheckModule)
// and a fuzz run of one module (FuzzModule), run in the worker process, with
// their progress sent to the parent as they go.
#pragma once

#include "worker/worker_main.h"

namespace ph {

// Adds to `server` the check and the fuzz run.
void serveJudging(WorkerServer& server);

} // namespace ph
