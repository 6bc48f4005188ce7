#include "cli/cli.h"

#include "base/error.h"
#include "cli/command.h"

#include <CLI/CLI.hpp>

#include <ostream>

namespace ph {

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
            if (command->subcommand->parsed())
                return command->run(out, err);
        return 1;
    } catch (const std::exception& error) {
        err << "panelhost: " << error.what() << "\n";
        return 1;
    }
}

} // namespace ph
