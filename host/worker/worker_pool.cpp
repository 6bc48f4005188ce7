/*
 * Runs a job across fresh workers and starts workers concurrently. runJob gives each worker to the
 * job's start, feeds every message to take until one closes the job or the worker ends, then lets
 * again() or died() decide whether another worker resumes it. startWorkers shares an atomic index
 * among up to four threads.
 */
#include "worker/worker_pool.h"

#include "run/interrupt.h"

#include <atomic>
#include <exception>
#include <thread>

namespace ph {

void runJob(WorkerJob& job, const WorkerOptions& options)
{
    while (!interrupted()) {
        WorkerProcess worker(options);
        job.start(worker);
        bool closed = false;
        // receive() returns nothing once the worker has ended, so this loop also stops on a death.
        while (const std::optional<Message> message = worker.receive()) {
            try {
                if (job.take(*message)) {
                    closed = true;
                    break;
                }
            } catch (const ProtocolError& error) {
                worker.breakProtocol(error);
                break;
            }
        }
        job.after(worker);
        if (interrupted() || !(closed ? job.again() : job.died(worker)))
            return;
    }
}

std::vector<std::unique_ptr<WorkerProcess>> startWorkers(std::size_t count, const WorkerOptions& options)
{
    std::vector<std::unique_ptr<WorkerProcess>> workers(count);
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> errors(count);
    auto starter = [&] {
        // Each thread claims the next unclaimed index, so each worker is created exactly once.
        for (std::size_t w; (w = next++) < count;) {
            try {
                workers[w] = std::make_unique<WorkerProcess>(options, false);
            } catch (...) {
                errors[w] = std::current_exception();
            }
        }
    };
    constexpr std::size_t starters = 4;
    std::vector<std::thread> threads;
    // The calling thread is one starter: a count of 10 adds three threads, and a count of 2 adds
    // one.
    for (std::size_t t = 1; t < std::min(count, starters); ++t)
        threads.emplace_back(starter);
    starter();
    for (std::thread& t : threads)
        t.join();
    // All threads have joined by now; the lowest-indexed failure is rethrown, and the other errors
    // are dropped.
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    return workers;
}

} // namespace ph
