// The rows that judge what the module left behind after each stage, once the host
// freed it: no thread of the module still runs, and the module is gone from the
// process. Each finding is made once per module; with none, both pass at the end.
#include "judge/check_stages.h"

#include "run/loaded_module.h"
#include "run/threads.h"

#include <algorithm>

namespace ph {

namespace {

std::string threadsCheck(const Checker& c)
{
    return "threads: " + c.description();
}

std::string unloadsCheck(const Checker& c)
{
    return "unloading: " + c.description();
}

constexpr ReleaseRow release[] = {
    // A thread that crashes while the host waits ends this process (the parent names
    // it); one still running at the bound is a finding.
    {"release.threads", "none of the module's threads runs on after the host frees it", setup,
     [](Checker& c, Leftovers& l) {
         if (l.last) {
             c.expect(threadsCheck(c), true);
             return;
         }
         c.running(l.after, threadsCheck(c));
         Problems threads;
         for (const ModuleThread& thread : waitForModuleThreads())
             threads.add(threadStillRuns(thread.start ? l.seen.place(thread.start) : std::string("an unknown address")));
         if (!threads.empty())
             c.expect(threadsCheck(c), threads);
     }},
    // A module still mapped here ends what this process can check: the next stage
    // must meet the module as a host loads it, so it runs in a fresh process.
    {"release.unload", "the module is gone from the process once the host frees it", setup,
     [](Checker& c, Leftovers& l) {
         if (l.last) {
             c.expect(unloadsCheck(c), true);
             return;
         }
         if (!loadedInProcess(l.path))
             return;
         l.stayed = true;
         static const char* const stages[] = {"its records were read", "the call sequences", "the sweep"};
         c.expect(unloadsCheck(c), false,
                  "the module stays loaded after it is freed (it pinned itself, or loaded itself again): found after " +
                      std::string(stages[std::min<std::size_t>(l.after, 2)]));
     }},
};

} // namespace

void announceUnloading(Checker& c, std::size_t after)
{
    c.running(after, unloadsCheck(c));
}

std::span<const ReleaseRow> releaseRows()
{
    return release;
}

} // namespace ph
