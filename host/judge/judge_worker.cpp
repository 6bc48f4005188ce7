// The check, the fuzz run and a finding's replay served in the worker: each
// request's options made from its fields, its results and progress written to
// the parent as they come, and the input running kept on the board.
#include "judge/judge_worker.h"

#include "judge/check.h"
#include "judge/facts.h"
#include "judge/fuzz.h"
#include "judge/judge_protocol.h"
#include "judge/replay.h"

#include <map>
#include <tuple>

#include <chrono>

namespace ph {

namespace {

// The facts a request names: the --facts file, or the file beside the module.
GaugeFacts factsOf(const std::string& path, const std::string& facts)
{
    // An empty `facts` means no --facts file was given, so the facts file beside the module at
    // `path` is loaded instead.
    return facts.empty() ? factsBeside(path) : loadFacts(facts);
}

// The two callbacks write to the parent while checkModule runs. CheckRunning goes out before
// module code runs for a subject, so if the worker dies the parent already has that subject's
// line. The returned freshFrom tells the parent where a fresh worker should go on.
protocol::CheckDone runCheck(WorkerSession& session, const protocol::CheckModule& request)
{
    CheckOptions options;
    options.timeoutMs = request.timeoutMs;
    options.callBudgetMicroseconds = request.budgetMicroseconds;
    options.selection = CheckSelection::of(request.checks);
    options.from = request.from;
    options.order = request.order;
    options.onResult = [&](const CheckResult& result) { session.write(protocol::CheckChecked{result}); };
    options.onRunning = [&](const CheckCursor& at, const std::string& name) {
        session.write(protocol::CheckRunning{at, name});
    };
    // Heap validation is always on for a check, while call timing is on only when the request
    // gives a positive budget.
    options.host.contract.validateHeap = true;
    options.host.contract.timeCalls = options.callBudgetMicroseconds > 0;
    const CheckReport report = checkModule(request.path, factsOf(request.path, request.facts), options);
    return {report.freshFrom};
}

// Turns the fuzz run's observer events into parent messages and board fields. `names_` is filled
// by started and maps a target index to the name that failure counts are keyed by.
class FuzzReporter : public FuzzObserver {
public:
    explicit FuzzReporter(WorkerSession& session) : session_(session) {}
    void started(const std::vector<Target>& targets) override
    {
        protocol::FuzzTargets message;
        for (const Target& t : targets)
            message.names.push_back(t.name);
        names_ = message.names;
        session_.write(message);
    }
    // The board stores number + 1, so input 0 shows as 1 and a slot still at 0 stays distinct from
    // it. Targets at or past WorkerBoard::jobItems are not recorded on the board.
    void beforeInput(std::size_t target, std::uint64_t number) override
    {
        WorkerBoard& board = session_.board();
        if (target < WorkerBoard::jobItems) {
            board.jobBegun[target] = number + 1;
            board.jobItem = static_cast<std::int32_t>(target);
        }
    }
    void afterInputs() override
    {
        // -1 marks that no input is running now.
        session_.board().jobItem = -1;
        // The counts of each way to fail, twice a second at most.
        const auto now = std::chrono::steady_clock::now();
        if (now - lastCounts_ >= std::chrono::milliseconds(500)) {
            lastCounts_ = now;
            sendCounts();
        }
    }
    // Failures of a target index that started did not name are left out of the counts, though the
    // board still counts them when the index fits.
    void failed(std::size_t target, const Failure& failure) override
    {
        if (target < WorkerBoard::jobItems)
            session_.board().jobFailed[target] = session_.board().jobFailed[target] + 1;
        if (target < names_.size())
            ++counts_[{names_[target], failure.kind, findingPlace(failure)}];
    }
    // Empties counts_ into one message, so each FuzzCounts carries only the failures since the
    // previous one. Nothing is sent when there is nothing new.
    void sendCounts()
    {
        if (counts_.empty())
            return;
        protocol::FuzzCounts message;
        for (const auto& [key, count] : counts_)
            message.counts.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
        counts_.clear();
        session_.write(message);
    }
    void sized(std::size_t sizes) override { session_.board().jobRounds = static_cast<std::uint32_t>(sizes); }
    void found(const Finding& finding) override { session_.write(protocol::FuzzFound{finding}); }

private:
    WorkerSession& session_;
    std::vector<std::string> names_;
    // Keyed by (target name, failure kind, place). The ordered map puts the message's entries in
    // that order.
    std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t> counts_;
    // Starting at construction means the first throttled send comes no sooner than 500 ms into the
    // run.
    std::chrono::steady_clock::time_point lastCounts_ = std::chrono::steady_clock::now();
};

protocol::FuzzDone runFuzz(WorkerSession& session, const protocol::FuzzModule& request)
{
    FuzzOptions options = request.options;
    // Progress to the parent, twice a second at most (it shows it on a terminal).
    auto lastProgress = std::chrono::steady_clock::now();
    // The third argument is ignored. `lastProgress` is captured by reference, so the throttle
    // holds across calls.
    options.progress = [&](std::uint64_t inputs, std::uint64_t total, double) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastProgress < std::chrono::milliseconds(500))
            return;
        lastProgress = now;
        session.write(protocol::FuzzProgress{inputs, total});
    };
    options.host.contract.timeCalls = options.callBudgetMicroseconds > 0;
    FuzzReporter reporter(session);
    // Clears the running item before the run, so no input shows as running until the first
    // beforeInput.
    session.board().jobItem = -1;
    const FuzzReport report = fuzzModule(request.path, factsOf(request.path, request.facts), options, &reporter);
    // Flushes failures counted since the last throttled send, so none are lost before FuzzDone
    // answers.
    reporter.sendCounts();
    return {report.targets};
}

protocol::FuzzReplayed runReplay(WorkerSession& session, const protocol::FuzzReplay& request)
{
    const GaugeFacts facts = factsOf(request.path, request.facts);
    // Without `minimize`, the values are fed once and no FuzzShrunk is sent.
    if (!request.minimize)
        return {replayFinding(request.path, facts, request.replay)};
    return {minimizeFinding(request.path, facts, request.replay, request.tries,
                            [&](const Input& values) { session.write(protocol::FuzzShrunk{values}); })};
}

} // namespace

void serveJudging(WorkerServer& server)
{
    WorkerSession& session = server.session();
    // Each handler's return value is the request's answer, and the session is shared by reference
    // for the messages written along the way.
    server.on<protocol::CheckModule>([&session](const protocol::CheckModule& r) { return runCheck(session, r); });
    server.on<protocol::FuzzModule>([&session](const protocol::FuzzModule& r) { return runFuzz(session, r); });
    server.on<protocol::FuzzReplay>([&session](const protocol::FuzzReplay& r) { return runReplay(session, r); });
}

} // namespace ph
