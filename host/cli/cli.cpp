// The command line's front door: the commands from the registry, help for each
// (`panelhost help [COMMAND]`, `--help`), the version, the short usage when no
// command is given, and one line on stderr with exit 1 for anything it cannot parse.
#include "cli/cli.h"

#include "base/error.h"
#include "base/files.h"
#include "base/suggest.h"
#include "cli/command.h"
#include "cli/options.h"
#include "judge/judge_worker.h"
#include "run/interrupt.h"
#include "worker/remote_gauge.h"
#include "worker/worker_main.h"
#include "worker/worker_pool.h"
#include "worker/worker_session.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>

#ifndef PANELHOST_VERSION
#define PANELHOST_VERSION "unknown"
#endif
#ifndef PANELHOST_COMMIT
#define PANELHOST_COMMIT "unknown"
#endif

namespace ph {

const char* const exitCodesText =
    "Exit codes: 0 success; 1 bad input or a module it cannot use (one line on stderr);\n"
    "2 a module broke a check, a guard or the host's contract, or killed or hung its worker process;\n"
    "130 interrupted (Ctrl-C).";

std::string versionNumber()
{
    return PANELHOST_VERSION;
}

std::string commitName()
{
    return PANELHOST_COMMIT;
}

std::string versionText()
{
    return "panelhost " + versionNumber() + " (commit " + commitName() + ")";
}

void addWorkerOptions(CLI::App& command, Command& bound)
{
    checkNumber(command.add_option("--timeout-ms", bound.timeoutMs,
                                   "a callback or handler call that runs longer is a hang (default 2000)"),
                {1, 3600000, "a whole number of milliseconds", true});
    command.add_flag("--module-output", bound.moduleOutput,
                     "show what module code prints, on standard error (by default it is discarded)");
    command
        .add_option("--minidump", bound.minidumpFolder,
                    "write a minidump of the worker process into DIR when module code faults (<module>-<n>.dmp)")
        ->type_name("DIR")
        ->check(CLI::Validator(
            [](std::string& folder) { return isFolder(folder) ? std::string() : "no such folder: " + folder; }, "DIR"));
}

WorkerOptions workerOptions(const Command& command)
{
    WorkerOptions options;
    options.limits.callMs = command.timeoutMs;
    options.showModuleOutput = command.moduleOutput;
    options.minidumpFolder = command.minidumpFolder;
    return options;
}

RemoteOptions remoteOptions(const Command& command)
{
    RemoteOptions options;
    options.workers = workerOptions(command);
    return options;
}

namespace {

std::string usageText(const std::vector<std::unique_ptr<Command>>& commands)
{
    std::string text = "usage: panelhost COMMAND [OPTIONS] ...\ncommands:";
    for (const auto& command : commands)
        text += " " + command->subcommand->get_name();
    text += "\nmore: panelhost help [COMMAND], panelhost --version\n";
    return text;
}

// Every name an option of `command` is written by ("-o", "--output"), and the
// program's own (--help, --version).
std::vector<std::string> optionNames(const CLI::App& command)
{
    std::vector<std::string> names;
    for (const CLI::App* app : {&command, command.get_parent()})
        if (app)
            for (const CLI::Option* option : app->get_options()) {
                for (const std::string& name : option->get_lnames())
                    names.push_back("--" + name);
                for (const std::string& name : option->get_snames())
                    names.push_back("-" + name);
            }
    return names;
}

// What the command-line parser refused, said in the tool's words on one line:
// an unknown option with the nearest one the command takes, an argument too many,
// a value a check refused (which names its option and range), an option given
// without its value.
std::string usageError(const CLI::ParseError& error, const CLI::App& app, const CLI::App* command)
{
    const std::string hint =
        command ? " (see panelhost " + command->get_name() + " --help)" : std::string(" (see panelhost help)");
    std::string message = error.what();
    if (message.empty())
        message = error.get_name();
    for (char& c : message)
        if (c == '\n')
            c = ' ';
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        const std::vector<std::string> extras = app.remaining(true);
        // An unknown option first: the words after it may be its values.
        const auto option = std::find_if(extras.begin(), extras.end(),
                                         [](const std::string& word) { return word.size() > 1 && word[0] == '-'; });
        if (option != extras.end()) {
            const std::string name = option->substr(0, option->find('='));
            const std::string guess = command ? didYouMean(name, optionNames(*command)) : std::string();
            return "unknown option " + name + (guess.empty() ? hint : guess);
        }
        if (!extras.empty())
            return "unexpected argument \"" + extras.front() + "\"" + hint;
        return message + hint;
    }
    // "--set: 1 required TEXT missing"
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error))
        return message.substr(0, message.find(':')) + ": expects a value" + hint;
    // Each number's and output name's check says the range or form it expects.
    if (dynamic_cast<const CLI::ValidationError*>(&error))
        return message;
    return message + hint;
}

// Ctrl-C ended the command: said on one line, exit 130.
int interruptedExit(std::ostream& err)
{
    err << interruptedLine() << "\n";
    return interruptedExitCode;
}

} // namespace

bool takeCommandEnd(const Message& message, std::ostream& err, std::optional<int>& code)
{
    if (message.is<protocol::Failed>()) {
        const protocol::Failed failed = message.as<protocol::Failed>();
        err << "panelhost: " << unixPaths(failed.message) << "\n";
        code = failed.fault ? 2 : 1;
        return true;
    }
    if (!message.is<protocol::CommandDone>())
        throw message.unexpected("output or the command's result");
    code = message.as<protocol::CommandDone>().code;
    return true;
}

namespace {

// A whole command line run in a worker: what it prints is printed here as it
// comes, and its exit code is the command's.
class CommandJob : public WorkerJob {
public:
    CommandJob(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
        : arguments_(arguments), out_(out), err_(err)
    {
    }
    void start(WorkerProcess& worker) override { worker.send(protocol::RunCommand{arguments_}); }
    bool take(const Message& message) override
    {
        if (message.is<protocol::Output>()) {
            const protocol::Output output = message.as<protocol::Output>();
            (output.toError ? err_ : out_) << output.text << std::flush;
            return false;
        }
        return takeCommandEnd(message, err_, code_);
    }
    bool died(const WorkerProcess& worker) override
    {
        if (worker.end() == WorkerEnd::interrupted)
            return false;
        // The worker writes the module it is loading or running on the board.
        const std::string module = const_cast<const char*>(worker.board().module);
        const std::string where = module.empty() || worker.end() == WorkerEnd::protocol ? std::string() : module + ": ";
        err_ << "panelhost: " << unixPaths(where + worker.failure()) << "\n";
        code_ = 2;
        return false;
    }
    std::optional<int> code() const { return code_; }

private:
    const std::vector<std::string>& arguments_;
    std::ostream& out_;
    std::ostream& err_;
    std::optional<int> code_;
};

// Hands the whole command line to a worker process and prints its answer, or the
// one line that names what the module did to the worker.
int runInWorker(const std::vector<std::string>& arguments, const Command& command, std::ostream& out,
                std::ostream& err)
{
    watchInterrupt();
    CommandJob job(arguments, out, err);
    runJob(job, workerOptions(command));
    if (interrupted())
        return interruptedExit(err);
    return job.code().value_or(2);
}

} // namespace

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    CLI::App app{"panelhost: a stand-in host that loads gauge modules and plays the host's side of every contract.\n"
                 "A MODULE is a gauge name from the modules folder beside the program's folder (torvane or\n"
                 "torvane.gau) or a path to a .gau file.",
                 "panelhost"};
    app.require_subcommand(1);
    // Absolute Unix paths start with '/': they are file names, never options.
    app.allow_windows_style_options(false);
    app.set_version_flag("-V,--version", versionText(), "print the version (\"panelhost 1.1.0 (commit ...)\") and stop");

    std::vector<std::unique_ptr<Command>> commands;
    for (auto add : {infoCommand, runCommand, checkCommand, fuzzCommand, renderCommand, panelCommand, playCommand,
                     benchCommand, tokensCommand, factsCommand, completionCommand, manpageCommand})
        commands.push_back(add(app));
    for (const auto& command : commands)
        command->subcommand->add_flag(
            "-q,--quiet", command->quiet,
            "print only errors and the final result: no notes, warnings, progress, or lines for what passed");
    // After the commands are added: a subcommand starts with its parent's footer,
    // and each command's own ends with the exit codes once.
    app.footer(exitCodesText);
    for (const auto& command : commands)
        command->subcommand->footer(command->subcommand->get_footer().empty()
                                        ? std::string(exitCodesText)
                                        : command->subcommand->get_footer() + "\n" + exitCodesText);
    auto find = [&](const std::string& name) -> Command* {
        for (const auto& command : commands)
            if (command->subcommand->check_name(name))
                return command.get();
        return nullptr;
    };
    std::vector<std::string> commandNames = {"help"};
    for (const auto& command : commands)
        commandNames.push_back(command->subcommand->get_name());
    // "; did you mean check?", else how to list the commands.
    auto unknownCommandHint = [&](const std::string& name) {
        const std::string guess = didYouMean(name, commandNames);
        return guess.empty() ? std::string(" (try panelhost help)") : guess;
    };

    if (arguments.empty()) {
        err << usageText(commands);
        return 1;
    }
    if (arguments[0] == "--version" || arguments[0] == "-V") {
        out << versionText() << "\n";
        return 0;
    }
    if (arguments[0] == "help") {
        if (arguments.size() == 1) {
            out << app.help();
            return 0;
        }
        if (arguments.size() > 2) {
            err << "panelhost: help takes one command (try panelhost help)\n";
            return 1;
        }
        Command* command = find(arguments[1]);
        if (!command) {
            err << "panelhost: help: unknown command \"" << arguments[1] << "\"" << unknownCommandHint(arguments[1])
                << "\n";
            return 1;
        }
        out << command->subcommand->help("panelhost");
        return 0;
    }
    if (arguments[0] != "-h" && arguments[0] != "--help" && !arguments[0].empty() && arguments[0][0] == '-') {
        const std::string name = arguments[0].substr(0, arguments[0].find('='));
        const std::string guess = didYouMean(name, {"--help", "--version"});
        err << "panelhost: unknown option " << name
            << (guess.empty() ? " before the command (try panelhost help)" : guess) << "\n";
        return 1;
    }
    // CLI11 would only say that a command is missing; name the word it did not know.
    if (!arguments[0].empty() && arguments[0][0] != '-' && !find(arguments[0])) {
        err << "panelhost: unknown command \"" << arguments[0] << "\"" << unknownCommandHint(arguments[0]) << "\n";
        return 1;
    }
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForVersion&) {
        out << versionText() << "\n";
        return 0;
    } catch (const CLI::CallForHelp&) {
        for (const auto& command : commands)
            if (command->subcommand->parsed()) {
                out << command->subcommand->help("panelhost");
                return 0;
            }
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        const CLI::App* chosen = nullptr;
        for (const auto& command : commands)
            if (command->subcommand->parsed())
                chosen = command->subcommand;
        err << "panelhost: " << usageError(error, app, chosen) << "\n";
        return 1;
    }

    try {
        for (const auto& command : commands)
            if (command->subcommand->parsed()) {
                if (command->runsInWorker() && !inWorker())
                    return runInWorker(arguments, *command, out, err);
                const int code = command->run(out, err);
                // A command that says itself what the interrupt cut short exits 130;
                // any other that ran on to its end says it here.
                if (code == interruptedExitCode || !interrupted())
                    return code;
                return interruptedExit(err);
            }
        return 1;
    } catch (const Interrupted&) {
        return interruptedExit(err);
    } catch (const ModuleFault& fault) {
        if (interrupted())
            return interruptedExit(err);
        err << "panelhost: " << fault.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        if (interrupted())
            return interruptedExit(err);
        err << "panelhost: " << unixPaths(error.what()) << "\n";
        return 1;
    }
}

int workerMain(const std::vector<std::string>& arguments)
{
    return serveParent(arguments, [](WorkerServer& server) {
        WorkerSession& session = server.session();
        // A whole command line, its output sent to the parent as it is printed.
        server.on<protocol::RunCommand>([&session](const protocol::RunCommand& request) {
            OutputToParent outBuffer(session, false), errBuffer(session, true);
            std::ostream out(&outBuffer), err(&errBuffer);
            const int code = runCommandLine(request.arguments, out, err);
            return protocol::CommandDone{code};
        });
        serveJudging(server);
    });
}

} // namespace ph
