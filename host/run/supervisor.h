// The parent side of a worker process (run/worker.h): starts `panelhost.exe
// worker` with its standard output and error sent to NUL (or shown, on request),
// exchanges framed messages with it, bounds every step it announces on the board,
// and when it dies or stops answering, kills it and names in one phrase what the
// module did: exited with a code, aborted, overflowed its stack, raised an
// exception, ended the thread, or hung in a named step for so many milliseconds.
//
// Time bounds (generous: under an emulator a process takes seconds to start):
// the worker's start 60 s, loading a module (DllMain) 10 s, install 5 s, any other
// gauge routine 5 s, one callback or handler call --timeout-ms (2 s by default).
#pragma once

#include "run/channel.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ph {

struct WorkerLimits {
    std::uint32_t startMs = 60000;
    std::uint32_t loadMs = 10000;
    std::uint32_t installMs = 5000;
    std::uint32_t routineMs = 5000;
    std::uint32_t callMs = 2000;
};

class Worker {
public:
    // Starts the worker; throws ph::Error when it cannot be started. With `wait`
    // false it returns once the process is created, and awaitReady() waits for
    // its greeting (several workers then start side by side).
    explicit Worker(const WorkerLimits& limits, bool showModuleOutput = false, bool wait = true);
    void awaitReady();
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool send(const nlohmann::json& message);
    // Asks the worker to end without waiting for it (several then end side by
    // side); the destructor still waits for it, and kills it when it lingers.
    void requestExit();
    // The next message; nothing when the worker is gone (death() names why) or
    // the user interrupted (interrupted()). With `idleMs`, the worker may also
    // spend at most that long outside module code before it counts as hung (the
    // host's own work between steps: freeing modules, waiting for their threads).
    std::optional<nlohmann::json> receive(std::uint32_t idleMs = 0);
    // "exited the process with code 7 in value callback of element #1 (needle)".
    const std::string& death() const { return death_; }
    // Whether it died of a fault in a thread other than the host's own (one module
    // code started).
    bool diedInModuleThread() const;
    // A module the worker holds: when a fault lies in its file and the board names
    // another module (a thread faulted after its module's steps were over), the
    // place is still read from this module's file.
    void noteModule(const std::string& path);
    // Of the modules noted, the one whose file the fault lay in; empty for none.
    std::string faultModulePath() const;
    const WorkerBoard& board() const { return *board_; }

private:
    void kill();
    std::string describe(bool hung, std::uint32_t elapsedMs);

    WorkerLimits limits_;
    void* process_ = nullptr;
    void* thread_ = nullptr;
    void* toWorker_ = nullptr;
    void* fromWorker_ = nullptr;
    void* mapping_ = nullptr;
    WorkerBoard* board_ = nullptr;
    bool started_ = false;
    bool exitRequested_ = false;
    std::string death_;
    std::vector<std::string> modules_;
};

// The program started as a worker: by default this one; tests that run the
// command line inside their own program name panelhost.exe.
void setWorkerProgram(const std::string& path);

// "kernelbase.dll+0x12866": a place in a library known only by its file, the
// offset from where it was mapped.
std::string libraryPlace(const std::string& file, std::uint32_t offset);

// Ctrl-C (and Ctrl-Break, closing the console): once watchInterrupt() has run,
// interrupted() turns true; the command stops its worker, reports what it has and
// exits 130.
void watchInterrupt();
bool interrupted();
constexpr int interruptedExitCode = 130;

} // namespace ph
