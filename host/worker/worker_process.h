// The parent's side of one worker process: starts `panelhost.exe worker` with its
// standard output and error sent to NUL (or shown, on request), exchanges typed
// messages with it (worker/protocol.h), bounds every step it announces on the board,
// and when it dies, stops answering or breaks the protocol, kills it and names in
// one phrase what happened: the module exited with a code, aborted, overflowed its
// stack, raised an exception, ended the thread, or hung in a named step for so
// many milliseconds; or the worker sent or met a message it could not read.
//
// Time bounds (generous: under an emulator a process takes seconds to start):
// the worker's start 60 s, loading a module (DllMain) 10 s, install 5 s, any other
// gauge routine 5 s, one callback or handler call --timeout-ms (2 s by default).
#pragma once

#include "worker/channel.h"
#include "worker/protocol.h"
#include "worker/worker_board.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ph {

// The bytes each pipe to and from a worker holds before a writer waits for its
// reader (the system's default is 4 KiB).
constexpr unsigned long workerPipeBytes = 64 * 1024;

struct WorkerLimits {
    std::uint32_t startMs = 60000;
    std::uint32_t loadMs = 10000;
    std::uint32_t installMs = 5000;
    std::uint32_t routineMs = 5000;
    std::uint32_t callMs = 2000;
};

// How every worker of a command is started.
struct WorkerOptions {
    WorkerLimits limits;
    bool showModuleOutput = false; // the module's prints on this program's standard error
    std::string minidumpFolder;    // where a worker writes a minidump at a fault (worker/minidump.h); empty: none
};

// What ended a worker.
enum class WorkerEnd {
    running,
    exited,      // the module ended the process, or its thread
    aborted,     // the C runtime's abort
    crashed,     // an exception nobody handled, or a stack overflow
    hung,        // a step overran its bound (stopped)
    protocol,    // a message one end could not read
    interrupted, // the user pressed Ctrl-C
    notStarted,  // it did not answer its start in time
};

class WorkerProcess {
public:
    // Starts the worker; throws ph::Error when it cannot be started. With `wait`
    // false it returns once the process is created, and awaitReady() waits for
    // its greeting (several workers then start side by side).
    explicit WorkerProcess(const WorkerOptions& options, bool wait = true);
    // Waits for the greeting and checks its protocol version; throws ph::Error
    // ("the worker process did not start: ...") otherwise.
    void awaitReady();
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Writes a message now (with any posted before it).
    template <class T>
    bool send(const T& message)
    {
        return sendRaw(encodeMessage(message));
    }
    // A message as given, typed or not: for the tests of the worker's reading.
    bool sendRaw(const nlohmann::json& message)
    {
        writer_.hold(message);
        return writer_.flush();
    }
    // Holds a message back until the next send or receive, so that several go
    // in one write.
    template <class T>
    void post(const T& message)
    {
        writer_.hold(encodeMessage(message));
    }
    // Writes what was posted; false when the pipe is gone.
    bool flush() { return writer_.flush(); }
    // Asks the worker to end without waiting for it (several then end side by
    // side); the destructor still waits for it, and kills it when it lingers.
    void requestExit();

    // The next message; nothing once the worker has ended (failure() says why),
    // or the user interrupted. With `idleMs`, the worker may also spend at most
    // that long outside module code before it counts as hung (the host's own work
    // between steps: freeing modules, waiting for their threads). A message the
    // worker sends that cannot be read, and a BrokenRequest, end the worker as a
    // protocol failure.
    std::optional<Message> receive(std::uint32_t idleMs = 0);
    // The next message read as a T. A Failed answer throws (ModuleFault for the
    // module's own fault, else Error), its message after `where`; another kind or
    // a broken field ends the worker as a protocol failure (nothing returned).
    template <class T>
    std::optional<T> receiveAs(const std::string& where = {}, std::uint32_t idleMs = 0)
    {
        const std::optional<Message> message = receive(idleMs);
        if (!message)
            return std::nullopt;
        try {
            if (message->is<protocol::Failed>())
                throwFailed(message->as<protocol::Failed>(), where);
            return message->as<T>();
        } catch (const ProtocolError& error) {
            breakProtocol(error);
            return std::nullopt;
        }
    }
    // A message this end cannot use: kills the worker, and failure() names it.
    void breakProtocol(const ProtocolError& error);

    WorkerEnd end() const { return end_; }
    bool ended() const { return end_ != WorkerEnd::running; }
    // What ended it, as one phrase: "the module exited the process with code 7 in
    // value callback of element #1 (needle)", "protocol error: the worker sent
    // message \"Updated\": field \"report\": missing", "interrupted".
    const std::string& failure() const { return failure_; }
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
    [[noreturn]] static void throwFailed(const protocol::Failed& failed, const std::string& where);
    void kill();
    void endAs(WorkerEnd end, std::string failure);
    void describeDeath(bool hung, std::uint32_t elapsedMs);

    WorkerLimits limits_;
    void* process_ = nullptr;
    void* thread_ = nullptr;
    void* toWorker_ = nullptr;
    void* fromWorker_ = nullptr;
    FrameReader reader_{nullptr};
    FrameWriter writer_{nullptr};
    void* mapping_ = nullptr;
    void* replied_ = nullptr;   // set by the worker after each message (WorkerBoard::replyEvent)
    WorkerBoard* board_ = nullptr;
    bool started_ = false;
    bool exitRequested_ = false;
    WorkerEnd end_ = WorkerEnd::running;
    std::string failure_;
    std::vector<std::string> modules_;
};


} // namespace ph
