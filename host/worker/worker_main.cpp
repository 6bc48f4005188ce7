// The worker process's loop: reads a request from the parent, runs it here (where
// module code may do its worst), answers, and waits for the next. A request of an
// unknown kind or with a broken field is answered BrokenRequest, naming the
// message and the field, and ends the worker; a request that fails with an error
// is answered Failed.
#include "worker/worker_main.h"

#include "base/error.h"
#include "run/contract.h"
#include "worker/worker_gauges.h"

#include <cstdio>

namespace ph {

bool WorkerServer::serve(const Message& message) const
{
    const auto it = serves_.find(message.kind());
    if (it == serves_.end())
        return false;
    it->second(message);
    return true;
}

OutputToParent::~OutputToParent()
{
    send(pending_.size());
}

OutputToParent::int_type OutputToParent::overflow(int_type c)
{
    if (c != traits_type::eof()) {
        pending_ += static_cast<char>(c);
        if (c == '\n')
            send(pending_.size());
    }
    return c;
}

std::streamsize OutputToParent::xsputn(const char* text, std::streamsize n)
{
    pending_.append(text, static_cast<std::size_t>(n));
    const std::size_t line = pending_.rfind('\n');
    if (line != std::string::npos)
        send(line + 1);
    return n;
}

int OutputToParent::sync()
{
    send(pending_.size());
    return 0;
}

void OutputToParent::send(std::size_t n)
{
    if (n == 0)
        return;
    session_.write(protocol::Output{toError_, pending_.substr(0, n)});
    pending_.erase(0, n);
}

int serveParent(const std::vector<std::string>& arguments, const std::function<void(WorkerServer&)>& serveMore)
{
    WorkerSession session(arguments);
    if (!session.ready()) {
        std::fputs("panelhost: the worker mode is started by panelhost itself, with the handles of its pipes\n",
                   stderr);
        return 1;
    }
    if (session.parentProtocol() != protocol::version) {
        session.write(protocol::BrokenRequest{"the parent speaks protocol version " +
                                              std::to_string(session.parentProtocol()) + ", this worker " +
                                              std::to_string(protocol::version)});
        return 1;
    }
    session.write(protocol::Ready{protocol::version});
    WorkerGauges gauges;
    WorkerServer server(session);
    server.on<protocol::Load>([&](const protocol::Load& r) { return gauges.load(r); });
    server.on<protocol::Update>([&](const protocol::Update& r) { return gauges.update(r); });
    server.on<protocol::Press>([&](const protocol::Press& r) { return gauges.press(r); });
    server.on<protocol::CallHandler>([&](const protocol::CallHandler& r) { return gauges.handle(r); });
    server.on<protocol::Unload>([&](const protocol::Unload& r) { return gauges.unload(r); });
    server.on<protocol::Finish>([&](const protocol::Finish&) { return gauges.finish(); });
    serveMore(server);
    for (;;) {
        std::optional<Message> request;
        try {
            request = session.read();
            if (!request || request->is<protocol::Exit>())
                return 0;
            if (!server.serve(*request))
                throw ProtocolError("message \"" + request->kind() + "\": a kind this worker does not know");
        } catch (const ProtocolError& error) {
            // The parent and this worker no longer understand each other: say what
            // could not be read, and end.
            session.write(protocol::BrokenRequest{error.what()});
            return 1;
        } catch (const ModuleFault& fault) {
            session.write(protocol::Failed{fault.what(), true});
        } catch (const std::exception& error) {
            session.write(protocol::Failed{error.what(), false});
        }
    }
}

} // namespace ph
