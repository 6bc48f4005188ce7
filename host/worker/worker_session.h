// The worker process's end of its link to the parent: `panelhost.exe worker IN
// OUT BOARD VERSION` (started by a parent panelhost, never by hand) reads requests
// from the pipe IN, answers on OUT and keeps the shared board BOARD (the three
// handle values in hex) up to date, so that whatever a module does to this
// process, the parent can say what it was. VERSION is the parent's protocol
// version. The session installs the last-chance handlers that report on the board
// how the process ends, and keeps the board's observer of every call into module
// code (workerObserver()).
// Its standard output and error are the parent's choice (NUL, unless the parent
// shows the module's output).
#pragma once

#include "run/contract.h"
#include "worker/channel.h"
#include "worker/worker_board.h"

#include <optional>
#include <string>
#include <vector>

namespace ph {

class WorkerSession {
public:
    explicit WorkerSession(const std::vector<std::string>& arguments);
    ~WorkerSession();
    WorkerSession(const WorkerSession&) = delete;
    WorkerSession& operator=(const WorkerSession&) = delete;

    // False when the handles were not usable.
    bool ready() const;
    // The protocol version the parent passed; 0 when it passed none.
    std::uint32_t parentProtocol() const { return parentProtocol_; }
    // The next request; nothing when the parent is gone. A ProtocolError for a
    // frame that is not a message. Answers held back are written first when no
    // request is waiting.
    std::optional<Message> read();
    // Writes a message now (with any answers held back before it).
    template <class T>
    bool write(const T& message)
    {
        writer_.hold(encodeMessage(message));
        return flush();
    }
    // An answer to a request: held back while the parent's next request is read
    // already (it sent several side by side), so the answers to them all go in
    // one write.
    template <class T>
    bool answer(const T& message)
    {
        writer_.hold(encodeMessage(message));
        return reader_.whole() || flush();
    }
    WorkerBoard& board() { return *board_; }

private:
    // Writes what is held back and wakes the parent; false when the pipe is gone.
    bool flush();

    void* in_ = nullptr;
    FrameReader reader_{nullptr};
    FrameWriter writer_{nullptr};
    void* out_ = nullptr;
    WorkerBoard* board_ = nullptr;
    void* replied_ = nullptr;   // the parent's WorkerBoard::replyEvent
    std::uint32_t parentProtocol_ = 0;
};

// True inside a worker process.
bool inWorker();

} // namespace ph
