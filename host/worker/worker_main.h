// The worker process's own end: greets the parent, then reads one request at a
// time, hands it to what serves its kind and answers, until Exit or the parent is
// gone. It serves the gauges run step by step itself; the layers above add what
// they serve (a whole command line, a check, a fuzz run) through WorkerServer.
#pragma once

#include "worker/protocol.h"
#include "worker/worker_session.h"

#include <functional>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

namespace ph {

// What this worker serves: one function for each request kind.
class WorkerServer {
public:
    explicit WorkerServer(WorkerSession& session) : session_(session) {}

    // Serves requests of kind Request: the request is read first (a broken field
    // is a ProtocolError before anything runs), then `serve(request)` runs (it may
    // write progress messages to the parent) and returns the request's Answer.
    template <MessageType Request, class Serve>
        requires std::is_invocable_r_v<typename Request::Answer, Serve, const Request&>
    void on(Serve serve)
    {
        serves_[messageKind<Request>] = [this, serve](const Message& message) {
            const Request request = message.as<Request>();
            session_.answer(typename Request::Answer(serve(request)));
        };
    }
    // False when no function serves the message's kind.
    bool serve(const Message& message) const;
    WorkerSession& session() { return session_; }

private:
    WorkerSession& session_;
    std::map<std::string, std::function<void(const Message&)>> serves_;
};

// A stream buffer that sends what is written to it to the parent as Output, a
// line at a time (and the rest when it is synced or ends).
class OutputToParent : public std::streambuf {
public:
    OutputToParent(WorkerSession& session, bool toError) : session_(session), toError_(toError) {}
    ~OutputToParent() override;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize n) override;
    int sync() override;

private:
    void send(std::size_t n);
    WorkerSession& session_;
    bool toError_;
    std::string pending_;
};

// `panelhost.exe worker IN OUT BOARD VERSION`: the worker's loop. `serveMore`
// adds what the layers above serve. Returns the process's exit code.
int serveParent(const std::vector<std::string>& arguments, const std::function<void(WorkerServer&)>& serveMore);

} // namespace ph
