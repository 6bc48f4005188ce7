// The command line as data: every command with its options and arguments, read
// from the same definitions that parse the command line and print its help, for
// the shell completion scripts (`panelhost completion`) and the manual page
// (`panelhost manpage`).
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace ph {

struct OptionDefinition {
    std::vector<std::string> names; // "-o", "--output"; empty for an argument
    std::string argument;           // an argument's name in capitals ("MODULE"); empty for an option
    std::string description;
    std::string valueName;          // what an option's value is ("FILE.png"); empty for a flag
    bool many = false;              // an argument that takes several, or an option given again and again
    std::vector<std::string> choices; // the words an argument takes, when it is one of a few (its
                                      // type name "bash|zsh|fish"); empty: files
};

struct CommandDefinition {
    std::string name, description;
    std::string footer;                   // what its help says after the options
    std::vector<OptionDefinition> options; // options, then arguments, as help lists them
    bool takesFiles = false;              // an argument names files (modules, scenarios)
    std::vector<std::string> choices;     // the words its argument takes, if one of a few
};

struct ProgramDefinition {
    std::string description;
    std::vector<OptionDefinition> options; // the program's own: --help, --version
    std::vector<CommandDefinition> commands; // in help's order, `help` itself last
};

// The program and every command added to `app` (the root of the command line).
ProgramDefinition programDefinition(const CLI::App& app);

} // namespace ph
