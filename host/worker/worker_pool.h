// How commands use worker processes, written once: starting several side by
// side, and running a job (a check, a fuzz run, a whole command) that survives
// its worker: a job sends its request to a fresh worker, takes the worker's
// messages until one closes it, and when the module kills or hangs the worker
// (or a message breaks the protocol), or leaves it unfit for more (a module that
// stays loaded after it was freed), says where to go on; a fresh worker then
// resumes it there. runJob is the one place that resumes a job: commands say what
// to run and where to resume, never how to survive. Gauges run step by step
// (worker/remote_gauge.h) start their workers here too.
#pragma once

#include "worker/worker_process.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace ph {

class WorkerJob {
public:
    virtual ~WorkerJob() = default;
    // Sends the request that starts the job, or resumes it where it stands, to a
    // fresh worker.
    virtual void start(WorkerProcess& worker) = 0;
    // One message from the worker; true when it closes the job. Throws
    // ProtocolError for a message the job cannot use (the worker is then ended
    // as broken, and died() decides).
    virtual bool take(const Message& message) = 0;
    // Every worker, once the job closed in it or it ended: what the job reads off
    // its board.
    virtual void after(const WorkerProcess&) {}
    // The worker ended before the job was done (worker.failure() says why):
    // true to go on in a fresh worker, from where the job now stands.
    virtual bool died(const WorkerProcess& worker) = 0;
    // The job closed in a worker: true to go on in a fresh worker, from where the
    // job now stands (the last one is unfit for more).
    virtual bool again() { return false; }
};

// Runs `job` in as many workers, one after another, as it takes to be done: after
// each death the job's died() says, after each close its again(); stops when the
// job is done or gives up, or the user interrupts (interrupted()). A worker that
// cannot be started throws ph::Error.
void runJob(WorkerJob& job, const WorkerOptions& options);

// Starts `count` workers from a few threads at once (a process start is mostly
// the new process's own, and partly overlaps another's); each is created, not yet
// greeted (awaitReady). The first error is thrown once every start is done.
std::vector<std::unique_ptr<WorkerProcess>> startWorkers(std::size_t count, const WorkerOptions& options);

} // namespace ph
