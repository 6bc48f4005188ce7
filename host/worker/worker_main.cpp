// The worker process's loop: reads a request from the parent, runs it here (where
// module code may do its worst), answers, and waits for the next. The requests
// and their answers are the typed messages of worker/protocol.h (a whole command,
// gauges step by step, the end) and judge/judge_protocol.h (check, fuzz); each
// request kind is listed once below with the function that serves it. A request
// of an unknown kind or with a broken field is answered BrokenRequest, naming the
// message and the field, and ends the worker; a request that fails with an error
// is answered Failed.
#include "base/error.h"
#include "cli/cli.h"
#include "judge/check.h"
#include "judge/fuzz.h"
#include "judge/judge_protocol.h"
#include "run/contract.h"
#include "worker/worker_gauges.h"
#include "worker/worker_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <streambuf>

namespace ph {

namespace {

// A stream that sends what is written to it to the parent, a line at a time.
class MessageBuffer : public std::streambuf {
public:
    MessageBuffer(WorkerSession& session, bool toError) : session_(session), toError_(toError) {}
    ~MessageBuffer() override { send(pending_.size()); }

protected:
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) {
            pending_ += static_cast<char>(c);
            if (c == '\n')
                send(pending_.size());
        }
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override
    {
        pending_.append(text, static_cast<std::size_t>(n));
        const std::size_t line = pending_.rfind('\n');
        if (line != std::string::npos)
            send(line + 1);
        return n;
    }
    int sync() override
    {
        send(pending_.size());
        return 0;
    }

private:
    void send(std::size_t n)
    {
        if (n == 0)
            return;
        session_.write(protocol::Output{toError_, pending_.substr(0, n)});
        pending_.erase(0, n);
    }
    WorkerSession& session_;
    bool toError_;
    std::string pending_;
};

// The facts a request names: the --facts file, or the file beside the module.
GaugeFacts factsOf(const std::string& path, const std::string& facts)
{
    return facts.empty() ? factsBeside(path) : loadFacts(facts);
}

void runCommand(WorkerSession& session, const protocol::RunCommand& request)
{
    int code = 1;
    {
        MessageBuffer outBuffer(session, false), errBuffer(session, true);
        std::ostream out(&outBuffer), err(&errBuffer);
        code = runCommandLine(request.arguments, out, err);
    }
    session.write(protocol::CommandDone{code});
}

void runCheck(WorkerSession& session, const protocol::CheckModule& request)
{
    CheckOptions options;
    options.timeoutMs = request.timeoutMs;
    options.callBudgetMicroseconds = request.budgetMicroseconds;
    options.selection = CheckSelection::of(request.checks);
    options.from = request.from;
    options.onResult = [&](const CheckResult& result) { session.write(protocol::CheckChecked{result}); };
    options.onRunning = [&](const CheckCursor& at, const std::string& name) {
        session.write(protocol::CheckRunning{at, name});
    };
    options.host.contract.validateHeap = true;
    options.host.contract.timeCalls = options.callBudgetMicroseconds > 0;
    const CheckReport report = checkModule(request.path, factsOf(request.path, request.facts), options);
    session.write(protocol::CheckDone{report.freshFrom});
}

class FuzzReporter : public FuzzObserver {
public:
    explicit FuzzReporter(WorkerSession& session) : session_(session) {}
    void started(const std::vector<Target>& targets) override
    {
        protocol::FuzzTargets message;
        for (const Target& t : targets)
            message.names.push_back(t.name);
        session_.write(message);
    }
    void beforeInput(std::size_t target, std::uint64_t number) override
    {
        WorkerBoard& board = session_.board();
        if (target < WorkerBoard::jobItems) {
            board.jobBegun[target] = number + 1;
            board.jobItem = static_cast<std::int32_t>(target);
        }
    }
    void afterInputs() override { session_.board().jobItem = -1; }
    void failed(std::size_t target) override
    {
        if (target < WorkerBoard::jobItems)
            session_.board().jobFailed[target] = session_.board().jobFailed[target] + 1;
    }
    void sized(std::size_t sizes) override { session_.board().jobRounds = static_cast<std::uint32_t>(sizes); }
    void found(const Finding& finding) override { session_.write(protocol::FuzzFound{finding}); }

private:
    WorkerSession& session_;
};

void runFuzz(WorkerSession& session, const protocol::FuzzModule& request)
{
    FuzzOptions options = request.options;
    // Progress to the parent, twice a second at most (it shows it on a terminal).
    auto lastProgress = std::chrono::steady_clock::now();
    options.progress = [&](std::uint64_t inputs, std::uint64_t total, double) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastProgress < std::chrono::milliseconds(500))
            return;
        lastProgress = now;
        session.write(protocol::FuzzProgress{inputs, total});
    };
    options.host.contract.timeCalls = options.callBudgetMicroseconds > 0;
    FuzzReporter reporter(session);
    session.board().jobItem = -1;
    const FuzzReport report = fuzzModule(request.path, factsOf(request.path, request.facts), options, &reporter);
    session.write(protocol::FuzzDone{report.targets});
}

// Each request kind and what serves it: decoded first (a broken field is a
// ProtocolError before anything runs), then run, then answered.
struct Server {
    WorkerSession& session;
    WorkerGauges gauges;

    template <class Request, class Serve>
    bool serve(const Message& message, Serve&& run)
    {
        if (!message.is<Request>())
            return false;
        const Request request = message.as<Request>();
        run(request);
        return true;
    }

    // False when the message is of no kind this worker serves.
    bool dispatch(const Message& m)
    {
        auto answer = [&](auto reply) { session.answer(reply); };
        return serve<protocol::RunCommand>(m, [&](const auto& r) { runCommand(session, r); }) ||
               serve<protocol::CheckModule>(m, [&](const auto& r) { runCheck(session, r); }) ||
               serve<protocol::FuzzModule>(m, [&](const auto& r) { runFuzz(session, r); }) ||
               serve<protocol::Load>(m, [&](const auto& r) { answer(gauges.load(r)); }) ||
               serve<protocol::Update>(m, [&](const auto& r) { answer(gauges.update(r)); }) ||
               serve<protocol::Press>(m, [&](const auto& r) { answer(gauges.press(r)); }) ||
               serve<protocol::CallHandler>(m, [&](const auto& r) { answer(gauges.handle(r)); }) ||
               serve<protocol::Unload>(m, [&](const auto& r) { answer(gauges.unload(r)); }) ||
               serve<protocol::Finish>(m, [&](const auto&) { answer(gauges.finish()); });
    }
};

} // namespace

int workerMain(const std::vector<std::string>& arguments)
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
    Server server{session, {}};
    for (;;) {
        std::optional<Message> request;
        try {
            request = session.read();
            if (!request || request->is<protocol::Exit>())
                return 0;
            if (!server.dispatch(*request))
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
