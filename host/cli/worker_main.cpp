// The worker process's loop: reads a request from the parent, runs it here (where
// module code may do its worst), answers, and waits for the next. Requests:
//   {"op": "command", "arguments": [...]}  a whole command line; answers
//       {"op": "output", "stream": "out" | "err", "text"} line by line as the command
//       prints (the bench prints as it goes), then {"op": "result", "code": N}
//   {"op": "check", "path", "facts", "timeoutMs", "firstPart", "sweepFrom"}  the
//       validator's parts from firstPart on; answers {"op": "part", "part": N} as
//       each part begins, {"op": "sweeping", "index", "name"} before each sweep
//       target, {"op": "item", "name", "passed", "detail"} for each check, then
//       {"op": "done", "freshFrom"}: the part to go on with in a fresh worker (the
//       module stayed loaded after it was freed), or -1
//   {"op": "fuzz", "path", "facts", "options": {...}}  a fuzz run, resumed where the
//       options say; answers {"op": "targets", "names"}, {"op": "finding", ...} as
//       they are made, {"op": "progress", "inputs", "total"} twice a second at
//       most, then {"op": "fuzzed", "report": {...}}; the board holds the input
//       running
//   {"op": "load", "gauge": N, "path", "set": [[token, bits], ...], "tokens": bool}
//       loads a gauge, numbered N by the parent, sets the variables (each double
//       by its bits), installs and initialises it (with "tokens", finds which
//       tokens it reads by running it once, and drops that run's events);
//       answers {"op": "loaded", "gauge", "base", "sections": [{"address",
//       "bytes"}], "elements", "reported": [w, h], "regions": {"address", "width",
//       "height", "readable", "bytes"} (once installed), "readTokens" (with
//       "tokens")} and the report below: the sections' bytes as the module was
//       loaded (its element records as the host read them), the region list's as
//       the host read it at install
//   {"op": "update", "gauge", "set"}  sets the variables given, updates; answers
//       {"op": "updated", "gauge"} and the report
//   {"op": "press", "gauge", "x", "y"}  a press in background pixels through the
//       region list; answers {"op": "pressed", "gauge", "handlerResult" (when a
//       handler ran)} and the report
//   {"op": "handler", "gauge", "region", "x", "y"}  a handler called again (a
//       lever dragged); answers {"op": "handled", "gauge", "result"} and the report
//   {"op": "unload", "gauge"}  kills the gauge; answers {"op": "unloaded", "gauge"}
//       The report (run/remote_gauge.h): "outcomes" (load and update: every
//       element's, doubles by their bits), "events" [[id, value, source], ...] and
//       "violations" since the last report, "reads": the tokens of the records
//       the gauge refreshed itself. The board names the module and the call
//       running, so a gauge that kills the worker is named with what it did.
//   {"op": "finish"}  kills every gauge, the last loaded first, and waits (a
//       bounded time) for the threads their modules started; answers {"op":
//       "finished", "threads": [{"start", "library"}, ...]}: those still running
//   {"op": "exit"}  kills the gauges still loaded, the last loaded first, and ends
// A request that fails with an error is answered {"op": "error", "message",
// "fault"} ("fault" true for a module's own fault: the command exits 2).
#include "base/error.h"
#include "cli/cli.h"
#include "cli/worker_protocol.h"
#include "judge/check.h"
#include "judge/fuzz.h"
#include "judge/tokens.h"
#include "run/contract.h"
#include "run/remote_gauge.h"
#include "run/worker_session.h"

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
    MessageBuffer(WorkerSession& session, const char* stream) : session_(session), stream_(stream) {}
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
        session_.write({{"op", "output"}, {"stream", stream_}, {"text", pending_.substr(0, n)}});
        pending_.erase(0, n);
    }
    WorkerSession& session_;
    const char* stream_;
    std::string pending_;
};

void runCommand(WorkerSession& session, const nlohmann::json& request)
{
    int code = 1;
    {
        MessageBuffer outBuffer(session, "out"), errBuffer(session, "err");
        std::ostream out(&outBuffer), err(&errBuffer);
        code = runCommandLine(request.at("arguments").get<std::vector<std::string>>(), out, err);
    }
    session.write({{"op", "result"}, {"code", code}});
}

void runCheck(WorkerSession& session, const nlohmann::json& request)
{
    const std::string path = request.at("path");
    CheckOptions options;
    options.timeoutMs = request.value("timeoutMs", 2000u);
    options.callBudgetMicroseconds = request.value("budget", 0.0);
    options.firstPart = request.value("firstPart", 0);
    options.sweepFrom = request.value("sweepFrom", std::size_t{0});
    options.onItem = [&](const CheckItem& item) {
        session.write({{"op", "item"},
                       {"name", item.name},
                       {"passed", item.passed},
                       {"warning", item.warning},
                       {"detail", item.detail}});
    };
    options.onSweepTarget = [&](std::size_t index, const std::string& name) {
        session.write({{"op", "sweeping"}, {"index", index}, {"name", name}});
    };
    options.onPart = [&](int part) { session.write({{"op", "part"}, {"part", part}}); };
    options.host.contract.validateHeap = true;
    options.host.contract.timeCalls = options.callBudgetMicroseconds > 0;
    const CheckReport report = checkModule(path, factsFromRequest(request), options);
    session.write({{"op", "done"}, {"freshFrom", report.freshFrom}});
}

class FuzzReporter : public FuzzObserver {
public:
    explicit FuzzReporter(WorkerSession& session) : session_(session) {}
    void started(const std::vector<Target>& targets) override
    {
        nlohmann::json names = nlohmann::json::array();
        for (const Target& t : targets)
            names.push_back(t.name);
        session_.write({{"op", "targets"}, {"names", names}});
    }
    void beforeInput(std::size_t target, std::uint64_t number) override
    {
        WorkerBoard& board = session_.board();
        if (target < std::size(board.fuzzCounts)) {
            board.fuzzCounts[target] = number + 1;
            board.fuzzTarget = static_cast<std::int32_t>(target);
        }
    }
    void afterInputs() override { session_.board().fuzzTarget = -1; }
    void failed(std::size_t target) override
    {
        if (target < std::size(session_.board().fuzzFailed))
            session_.board().fuzzFailed[target] = session_.board().fuzzFailed[target] + 1;
    }
    void sized(std::size_t sizes) override { session_.board().fuzzSizes = static_cast<std::uint32_t>(sizes); }
    void found(const Finding& finding) override
    {
        session_.write({{"op", "finding"}, {"finding", findingJson(finding)}});
    }

private:
    WorkerSession& session_;
};

void runFuzz(WorkerSession& session, const nlohmann::json& request)
{
    FuzzOptions options = fuzzOptionsFromJson(request.at("options"));
    // Progress to the parent, twice a second at most (it shows it on a terminal).
    auto lastProgress = std::chrono::steady_clock::now();
    options.progress = [&](std::uint64_t inputs, std::uint64_t total, double) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastProgress < std::chrono::milliseconds(500))
            return;
        lastProgress = now;
        session.write({{"op", "progress"}, {"inputs", inputs}, {"total", total}});
    };
    options.host.contract.timeCalls = options.callBudgetMicroseconds > 0;
    FuzzReporter reporter(session);
    session.board().fuzzTarget = -1;
    const FuzzReport report = fuzzModule(request.at("path"), factsFromRequest(request), options, &reporter);
    session.write({{"op", "fuzzed"}, {"report", fuzzReportJson(report)}});
}

// The gauges a parent loaded here, by the numbers it gave them, in load order.
class GaugeServer {
public:
    ~GaugeServer()
    {
        while (!gauges_.empty())
            gauges_.pop_back();
    }

    void serve(WorkerSession& session, const std::string& op, const nlohmann::json& request)
    {
        const int id = request.at("gauge").get<int>();
        nlohmann::json reply;
        if (op == "load") {
            HostOptions options;
            options.contract.validateHeap = request.value("heap", false);
            options.contract.budgetMicroseconds = request.value("budget", 0.0);
            options.contract.timeCalls = options.contract.budgetMicroseconds > 0;
            auto host = std::make_unique<Host>(request.at("path").get<std::string>(), options);
            nlohmann::json sections = imageSections(*host);
            setVariables(*host, request.at("set"));
            host->install();
            host->initialize();
            std::vector<std::uint32_t> tokens;
            if (request.value("tokens", false)) {
                for (const TokenRead& read : tokensRead(*host))
                    if (std::find(tokens.begin(), tokens.end(), read.token) == tokens.end())
                        tokens.push_back(read.token);
                host->clearEvents();
            }
            reply = loadedReport(*host, std::move(sections));
            if (request.value("tokens", false))
                reply["readTokens"] = tokens;
            reply["op"] = "loaded";
            gauges_.emplace_back(id, std::move(host));
        } else if (op == "unload") {
            gauges_.erase(find(id));
            reply = {{"op", "unloaded"}};
        } else {
            Host& host = *find(id)->second;
            if (op == "update") {
                setVariables(host, request.at("set"));
                host.update();
                // A callback over the call budget is judged on its next call: a
                // one-shot command updates once more to make it, with the same
                // variables (a gauge's update posts no events).
                if (host.callChecker().slowCallUnconfirmed())
                    host.update();
                reply = gaugeReport(host, true);
                reply["op"] = "updated";
            } else if (op == "press") {
                const ClickResult click = host.click(request.at("x").get<std::int32_t>(), request.at("y").get<std::int32_t>());
                reply = gaugeReport(host, false);
                reply["op"] = "pressed";
                if (click.handlerResult)
                    reply["handlerResult"] = *click.handlerResult;
            } else {
                const std::int32_t result =
                    host.callHandler(request.at("region").get<std::size_t>(), request.at("x").get<std::int32_t>(),
                                     request.at("y").get<std::int32_t>());
                reply = gaugeReport(host, false);
                reply["op"] = "handled";
                reply["result"] = result;
            }
        }
        reply["gauge"] = id;
        session.write(reply);
    }

    // The parent is done with its gauges: each is killed, the last loaded first
    // (freeing its module), then the threads the modules started are waited for.
    void finish(WorkerSession& session)
    {
        while (!gauges_.empty())
            gauges_.pop_back();
        session.write(finishedReport());
    }

private:
    using Gauges = std::vector<std::pair<int, std::unique_ptr<Host>>>;

    Gauges::iterator find(int id)
    {
        const auto it = std::find_if(gauges_.begin(), gauges_.end(), [&](const auto& g) { return g.first == id; });
        if (it == gauges_.end())
            throw Error("no gauge " + std::to_string(id) + " is loaded in this worker");
        return it;
    }
    Gauges gauges_;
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
    session.write({{"op", "ready"}});
    GaugeServer gauges;
    while (const std::optional<nlohmann::json> request = session.read()) {
        const std::string op = request->value("op", "");
        if (op == "exit")
            return 0;
        try {
            if (op == "command") {
                runCommand(session, *request);
            } else if (op == "check") {
                runCheck(session, *request);
            } else if (op == "fuzz") {
                runFuzz(session, *request);
            } else if (op == "load" || op == "update" || op == "press" || op == "handler" || op == "unload") {
                gauges.serve(session, op, *request);
            } else if (op == "finish") {
                gauges.finish(session);
            } else {
                session.write({{"op", "error"}, {"message", "unknown request \"" + op + "\""}});
            }
        } catch (const ModuleFault& fault) {
            session.write({{"op", "error"}, {"message", fault.what()}, {"fault", true}});
        } catch (const std::exception& error) {
            session.write({{"op", "error"}, {"message", error.what()}});
        }
    }
    return 0;
}

} // namespace ph
