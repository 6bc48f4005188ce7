// One way to add a command to panelhost: a Command adds its subcommand and options
// to the command line and runs when it is chosen. cli.cpp lists every command once.
#pragma once

#include <iosfwd>
#include <memory>

namespace CLI {
class App;
}

namespace ph {

class Command {
public:
    virtual ~Command() = default;
    // The subcommand this command added to the command line.
    CLI::App* subcommand = nullptr;
    // Runs the command; returns the exit code (0 success, 1 bad input or a module
    // it cannot use, 2 a check failed or a gauge broke a guard). Throws ph::Error
    // for bad input, which the command line prints as one line and exits 1.
    virtual int run(std::ostream& out, std::ostream& err) = 0;
};

// Each adds its subcommand to `app` and returns the command bound to its options.
std::unique_ptr<Command> infoCommand(CLI::App& app);
std::unique_ptr<Command> runCommand(CLI::App& app);
std::unique_ptr<Command> checkCommand(CLI::App& app);
std::unique_ptr<Command> fuzzCommand(CLI::App& app);
std::unique_ptr<Command> renderCommand(CLI::App& app);
std::unique_ptr<Command> panelCommand(CLI::App& app);
std::unique_ptr<Command> benchCommand(CLI::App& app);
std::unique_ptr<Command> tokensCommand(CLI::App& app);

} // namespace ph
