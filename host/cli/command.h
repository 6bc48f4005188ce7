// One way to add a command to panelhost: a Command adds its subcommand and options
// to the command line and runs when it is chosen. cli.cpp lists every command once.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace ph {

class Message;
struct RemoteOptions;
struct WorkerOptions;

class Command {
public:
    virtual ~Command() = default;
    // The subcommand this command added to the command line.
    CLI::App* subcommand = nullptr;
    // Runs the command; returns the exit code (0 success, 1 bad input or a module
    // it cannot use, 2 a check failed or a gauge broke a guard). Throws ph::Error
    // for bad input, which the command line prints as one line and exits 1.
    virtual int run(std::ostream& out, std::ostream& err) = 0;

    // A command that runs module code as a whole runs in a worker process
    // (worker/worker_pool.h): the parent starts one, hands it the command line, and
    // prints what it answers, or one line naming what the module did to it.
    // (render, panel, run and the bench window run in the parent instead, their
    // gauges in workers: worker/remote_gauge.h.)
    virtual bool runsInWorker() const { return false; }
    // Shared by the commands that run module code (addWorkerOptions).
    std::uint32_t timeoutMs = 2000;
    bool moduleOutput = false;
    std::string minidumpFolder; // --minidump DIR
    // -q,--quiet, which every command takes: only errors and the final result (no
    // notes, warnings, progress, or lines for what passed).
    bool quiet = false;
};

// Adds --timeout-ms, --module-output and --minidump to `command`.
void addWorkerOptions(CLI::App& command, Command& bound);
// The worker limits and output those options chose, for every worker the command
// starts (worker/worker_pool.h) and for gauges run in workers (worker/remote_gauge.h).
WorkerOptions workerOptions(const Command& command);
RemoteOptions remoteOptions(const Command& command);

// How a command line run in a worker ends: Failed (its one line on `err`, `code` 1,
// or 2 when a module was at fault) or CommandDone (its code). Returns true for
// either; throws the protocol error for any other message.
bool takeCommandEnd(const Message& message, std::ostream& err, std::optional<int>& code);

// Each adds its subcommand to `app` and returns the command bound to its options.
std::unique_ptr<Command> infoCommand(CLI::App& app);
std::unique_ptr<Command> runCommand(CLI::App& app);
std::unique_ptr<Command> checkCommand(CLI::App& app);
std::unique_ptr<Command> fuzzCommand(CLI::App& app);
std::unique_ptr<Command> renderCommand(CLI::App& app);
std::unique_ptr<Command> panelCommand(CLI::App& app);
std::unique_ptr<Command> playCommand(CLI::App& app);
std::unique_ptr<Command> benchCommand(CLI::App& app);
std::unique_ptr<Command> tokensCommand(CLI::App& app);
std::unique_ptr<Command> factsCommand(CLI::App& app);
std::unique_ptr<Command> completionCommand(CLI::App& app);
std::unique_ptr<Command> manpageCommand(CLI::App& app);

} // namespace ph
