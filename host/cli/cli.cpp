#include "cli/cli.h"

#include "base/error.h"
#include "cli/command.h"
#include "run/supervisor.h"
#include "run/worker.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <ostream>

namespace ph {

const char* const exitCodesHelp = "Exit codes: 0 success; 1 bad input or a module it cannot use; 2 a module broke a "
                                  "check, a guard or the host's contract, or killed or hung its worker process; "
                                  "130 interrupted (Ctrl-C).";

void addWorkerOptions(CLI::App& command, Command& bound)
{
    command.add_option("--timeout-ms", bound.timeoutMs,
                       "a callback or handler call that runs longer is a hang (default 2000)");
    command.add_flag("--module-output", bound.moduleOutput,
                     "show what module code prints, on standard error (by default it is discarded)");
}

namespace {

// Hands the whole command line to a worker process and prints its answer, or the
// one line that names what the module did to the worker.
int runInWorker(const std::vector<std::string>& arguments, const Command& command, std::ostream& out,
                std::ostream& err)
{
    watchInterrupt();
    WorkerLimits limits;
    limits.callMs = command.timeoutMs;
    Worker worker(limits, command.moduleOutput);
    worker.send({{"op", "command"}, {"arguments", arguments}});
    std::optional<nlohmann::json> reply;
    while ((reply = worker.receive()) && reply->value("op", "") == "output")
        (reply->value("stream", "") == "err" ? err : out) << reply->value("text", "") << std::flush;
    if (!reply) {
        if (interrupted()) {
            err << "panelhost: interrupted\n";
            return interruptedExitCode;
        }
        std::string module = const_cast<const char*>(worker.board().module);
        if (module.empty())
            module = command.moduleName();
        err << "panelhost: " << (module.empty() ? std::string() : module + ": ") << "the module " << worker.death()
            << "\n";
        return 2;
    }
    return reply->value("code", 1);
}

} // namespace

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    CLI::App app{"panelhost: a stand-in host that loads gauge modules and plays the host's side of every contract",
                 "panelhost"};
    app.require_subcommand(1);
    // Absolute Unix paths start with '/': they are file names, never options.
    app.allow_windows_style_options(false);

    std::vector<std::unique_ptr<Command>> commands;
    for (auto add : {infoCommand, runCommand, checkCommand, fuzzCommand, renderCommand, panelCommand, benchCommand})
        commands.push_back(add(app));

    // CLI11 would only say that a command is missing; name the word it did not know.
    if (!arguments.empty() && !arguments[0].empty() && arguments[0][0] != '-') {
        bool known = false;
        for (const auto& command : commands)
            known = known || command->subcommand->check_name(arguments[0]);
        if (!known) {
            err << "panelhost: unknown command \"" << arguments[0] << "\" (try --help)\n";
            return 1;
        }
    }
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        std::string message = error.what();
        if (message.empty())
            message = error.get_name();
        err << "panelhost: " << message << " (try --help)\n";
        return 1;
    }

    try {
        for (const auto& command : commands)
            if (command->subcommand->parsed()) {
                if (command->runsInWorker() && !inWorker())
                    return runInWorker(arguments, *command, out, err);
                const int code = command->run(out, err);
                return interrupted() ? interruptedExitCode : code;
            }
        return 1;
    } catch (const ModuleFault& fault) {
        err << "panelhost: " << fault.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        err << "panelhost: " << error.what() << "\n";
        return 1;
    }
}

} // namespace ph
