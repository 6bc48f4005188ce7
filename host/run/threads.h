// The threads module code leaves behind. The host notes its own threads before
// any module code runs; any other thread of the process was started by a module
// (directly, or through a library it called). When the host is done with a module
// it waits a bounded time for such threads to end: one that crashes meanwhile ends
// the worker with its one line ("crashed in a thread it started"), one still
// running at the bound is reported by its start address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ph {

// How long the host waits for the threads a module started. Under an emulator a
// thread's start and an exception's dispatch each take up to a few hundred
// milliseconds on a loaded machine, so a thread that faults a moment after the
// module is freed (200 ms later, say) still faults well within this bound; a
// module that leaves no thread behind pays nothing.
constexpr std::uint32_t moduleThreadWaitMs = 1500;

struct ModuleThread {
    std::uint32_t id = 0;
    std::uint32_t start = 0; // its start routine (0 when the system does not say)
};

// Notes every thread now in the process as the host's own, the trap's watchdog
// among them (started here if it is not yet). Only the first call counts: call it
// before module code first runs.
void noteHostThreads();

// Waits until every thread that is not the host's has ended, at most `boundMs`,
// looking again as they end (a thread may start another). Returns those still
// running at the bound, and counts them as known from then on, so each is
// reported once.
std::vector<ModuleThread> waitForModuleThreads(std::uint32_t boundMs = moduleThreadWaitMs);

// What a thread still running at the bound is reported as: "a thread started at
// WHERE still runs 1500 ms after the host freed the module".
std::string threadStillRuns(const std::string& where);

} // namespace ph
