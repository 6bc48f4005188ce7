/*
 * Turns a built CLI11 command line into plain definitions that the completion scripts are made
 * from. programDefinition walks the root app and each subcommand that sits in a help group, and
 * optionsOf flattens each app's options into names, value names and fixed words. A help command is
 * then added by hand at the end, since the parser never sees it. Options and subcommands in no
 * group are left out, so what help hides is not completed either.
 */
#include "cli/definitions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>

namespace ph {

namespace {

// Upper-cased byte by byte; the cast to unsigned char keeps toupper defined for bytes above 127.
std::string capitals(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Named options come first, then positional arguments, each in CLI11's order, so a command's
// listing ends with the words it takes.
std::vector<OptionDefinition> optionsOf(const CLI::App& app)
{
    std::vector<OptionDefinition> options, arguments;
    for (const CLI::Option* option : app.get_options()) {
        // An option in no group is hidden from help (info --parts, the worker's
        // half): what help does not list, completion and the manual do not either.
        if (option->get_group().empty())
            continue;
        OptionDefinition d;
        d.description = option->get_description();
        // A vector takes any number: CLI11 says so by a large expected count.
        d.many = option->get_items_expected_max() > 1;
        if (option->nonpositional()) {
            for (const std::string& name : option->get_snames())
                d.names.push_back("-" + name);
            for (const std::string& name : option->get_lnames())
                d.names.push_back("--" + name);
            // A flag expects no value, so its type size is zero and its valueName stays empty; the
            // scripts use that empty name to tell flags from options that take a value.
            if (option->get_type_size_max() > 0)
                d.valueName = option->get_type_name();
            options.push_back(std::move(d));
        } else {
            // The positional name in capitals; shell becomes SHELL.
            d.argument = capitals(option->get_name(true));
            const std::string type = option->get_type_name();
            // A type name with bars lists fixed words. For bash|zsh|fish (13 characters): at 0 the
            // bar is at 4, giving bash; at 5 it is at 8, giving zsh; at 9 find returns npos,
            // clamped to 13, giving fish; at becomes 14 and the loop ends.
            if (type.find('|') != std::string::npos)
                for (std::size_t at = 0; at <= type.size();) {
                    const std::size_t bar = std::min(type.find('|', at), type.size());
                    d.choices.push_back(type.substr(at, bar - at));
                    at = bar + 1;
                }
            arguments.push_back(std::move(d));
        }
    }
    options.insert(options.end(), arguments.begin(), arguments.end());
    return options;
}

} // namespace

ProgramDefinition programDefinition(const CLI::App& app)
{
    ProgramDefinition program;
    program.description = app.get_description();
    program.options = optionsOf(app);
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); })) {
        CommandDefinition command{sub->get_name(), sub->get_description(), sub->get_footer(), optionsOf(*sub), false, {}};
        for (const OptionDefinition& option : command.options)
            if (!option.argument.empty()) {
                // A positional with no fixed words means the command takes file names; one with
                // fixed words adds them to the command's choices instead.
                command.takesFiles = command.takesFiles || option.choices.empty();
                command.choices.insert(command.choices.end(), option.choices.begin(), option.choices.end());
            }
        program.commands.push_back(std::move(command));
    }
    // `help` is read before the parser sees the command line, so it is said here.
    CommandDefinition help{"help", "print every command, or one command's options (the same as COMMAND --help)", "",
                           {}, false, {}};
    for (const CommandDefinition& command : program.commands)
        help.choices.push_back(command.name);
    // One positional, COMMAND, whose fixed words are the command names; help itself is not among
    // them, because it is added only after the list is built.
    help.options.push_back({{}, "COMMAND", "the command to describe", "", false, help.choices});
    program.commands.push_back(std::move(help));
    return program;
}

} // namespace ph
