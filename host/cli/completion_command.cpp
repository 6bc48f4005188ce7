// `panelhost completion bash|zsh|fish`: a completion script for the shell, made
// from the command line's own definitions (cli/definitions.h), so a new command or
// option completes without anyone writing it down twice.
#include "base/error.h"
#include "cli/command.h"
#include "cli/definitions.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <sstream>

namespace ph {

namespace {

// `text` inside single quotes, for a POSIX shell (bash, zsh).
std::string singleQuoted(const std::string& text)
{
    std::string out = "'";
    // Each single quote becomes '\'' because nothing can be escaped inside single quotes in a
    // POSIX shell: it closes the quoted run, adds an escaped quote and opens a new run, so it's
    // gives 'it'\''s'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `text` inside single quotes, for fish (which escapes \ and ' with a backslash).
std::string fishQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// A description as zsh's _arguments reads it between [ and ].
std::string zshBracketed(const std::string& text)
{
    std::string out;
    // An unescaped ] would end the description early, so [, ] and backslash each get a backslash;
    // range [1, 10] gives range \[1, 10\].
    for (char c : text) {
        if (c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Words separated by single spaces, with none before the first; an empty list gives an empty
// string, which singleQuoted turns into ''.
std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& word : words)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// Command names in the order programDefinition lists them, which ends with the hand-made help.
std::vector<std::string> commandNames(const ProgramDefinition& program)
{
    std::vector<std::string> names;
    for (const CommandDefinition& command : program.commands)
        names.push_back(command.name);
    return names;
}

// One bash function that chooses by position: at the first word it offers the command names and
// the program's own options. After that a case arm on the typed command sets its option names, the
// names that take a value and its fixed words. Then it completes a file after a valued option, an
// option name after a dash, else a fixed word or a file name.
std::string bashScript(const ProgramDefinition& program)
{
    std::ostringstream out;
    std::vector<std::string> rootOptions;
    // Every spelling of each root option is offered, so both -V and --version complete.
    for (const OptionDefinition& option : program.options)
        rootOptions.insert(rootOptions.end(), option.names.begin(), option.names.end());
    out << "# bash completion for panelhost: made by `panelhost completion bash`.\n"
        << "# Load it with: source <(panelhost completion bash)\n"
        << "_panelhost()\n{\n"
        << "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        << "    local commands=" << singleQuoted(joined(commandNames(program))) << "\n"
        << "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
        << "        COMPREPLY=($(compgen -W \"$commands " << joined(rootOptions) << "\" -- \"$cur\"))\n"
        << "        return\n    fi\n"
        << "    local options='' valued='' words=''\n"
        << "    case \"${COMP_WORDS[1]}\" in\n";
    for (const CommandDefinition& command : program.commands) {
        // options holds every name the command takes; valued holds only the names of options with
        // a value name, whose next word is completed as a file.
        std::vector<std::string> options, valued;
        for (const OptionDefinition& option : command.options) {
            options.insert(options.end(), option.names.begin(), option.names.end());
            if (!option.valueName.empty())
                valued.insert(valued.end(), option.names.begin(), option.names.end());
        }
        // Each case arm sets the three shell variables as single-quoted, space-separated lists; a
        // command with no options or fixed words gets '' for them.
        out << "    " << command.name << ")\n"
            << "        options=" << singleQuoted(joined(options)) << "\n"
            << "        valued=" << singleQuoted(joined(valued)) << "\n"
            << "        words=" << singleQuoted(joined(command.choices)) << " ;;\n";
    }
    // Spaces around both $valued and $prev make the match a whole word, so a previous --o would
    // not match inside --output.
    out << "    esac\n"
        // The value of an option: a file name, or a number typed as it is.
        << "    case \" $valued \" in *\" $prev \"*) COMPREPLY=($(compgen -f -- \"$cur\")); return ;; esac\n"
        << "    if [[ \"$cur\" == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        << "    elif [ -n \"$words\" ]; then\n"
        << "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
        << "    else\n"
        << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        << "    fi\n"
        << "}\n"
        << "complete -o filenames -F _panelhost panelhost\n";
    return out.str();
}

// Lists each command as name:description for _describe at the second word. After that it drops the
// first entry of words and lowers CURRENT, so _arguments sees the typed command in first place,
// where a program name would be.
std::string zshScript(const ProgramDefinition& program)
{
    std::ostringstream out;
    out << "#compdef panelhost\n"
        << "# zsh completion for panelhost: made by `panelhost completion zsh`.\n"
        << "# Load it with: source <(panelhost completion zsh), or save it as _panelhost in $fpath.\n"
        << "_panelhost() {\n"
        << "    local -a commands\n"
        << "    commands=(\n";
    for (const CommandDefinition& command : program.commands)
        out << "        " << singleQuoted(command.name + ":" + command.description) << "\n";
    out << "    )\n"
        << "    if (( CURRENT == 2 )); then\n"
        << "        _describe -t commands 'panelhost command' commands\n"
        << "        return\n"
        << "    fi\n"
        << "    local command=${words[2]}\n"
        << "    shift words\n"
        << "    (( CURRENT-- ))\n"
        << "    case $command in\n";
    for (const CommandDefinition& command : program.commands) {
        out << "    " << command.name << ")\n        _arguments";
        for (const OptionDefinition& option : command.options)
            for (const std::string& name : option.names) {
                // A leading * lets the option repeat; an option --out with value name FILE gives
                // '*--out[its description]:FILE:_files'.
                std::string argument = "*" + name + "[" + zshBracketed(option.description) + "]";
                if (!option.valueName.empty()) {
                    // The message before the action: a colon would end it early.
                    std::string message = option.valueName;
                    for (char& c : message)
                        c = c == ':' ? ' ' : c;
                    argument += ":" + message + ":_files";
                }
                out << " \\\n            " << singleQuoted(argument);
            }
        // Fixed words take precedence over files; the completion command, whose argument type is
        // bash|zsh|fish, gets '*:completion:(bash zsh fish)'.
        if (!command.choices.empty())
            out << " \\\n            " << singleQuoted("*:" + command.name + ":(" + joined(command.choices) + ")");
        else if (command.takesFiles)
            out << " \\\n            " << singleQuoted("*:file:_files");
        out << " ;;\n";
    }
    // When the file is autoloaded from $fpath, funcstack's first entry is _panelhost and it
    // completes at once; when it is sourced, it registers itself with compdef instead.
    out << "    esac\n"
        << "}\n"
        << "if [ \"${funcstack[1]}\" = _panelhost ]; then\n"
        << "    _panelhost \"$@\"\n"
        << "else\n"
        << "    compdef _panelhost panelhost\n"
        << "fi\n";
    return out.str();
}

// complete -f turns file completion off by default, so files are offered only where -F asks for
// them; commands and root options are offered only while no subcommand is typed
// (__fish_use_subcommand).
std::string fishScript(const ProgramDefinition& program)
{
    std::ostringstream out;
    out << "# fish completion for panelhost: made by `panelhost completion fish`.\n"
        << "# Load it with: panelhost completion fish | source\n"
        << "complete -c panelhost -f\n";
    for (const CommandDefinition& command : program.commands)
        out << "complete -c panelhost -n __fish_use_subcommand -a " << command.name << " -d "
            << fishQuoted(command.description) << "\n";
    for (const OptionDefinition& option : program.options) {
        out << "complete -c panelhost -n __fish_use_subcommand";
        for (const std::string& name : option.names)
            out << (name.rfind("--", 0) == 0 ? " -l " + name.substr(2) : " -s " + name.substr(1));
        out << " -d " << fishQuoted(option.description) << "\n";
    }
    for (const CommandDefinition& command : program.commands) {
        const std::string when = fishQuoted("__fish_seen_subcommand_from " + command.name);
        for (const OptionDefinition& option : command.options) {
            // Positional arguments have no names; their fixed words or files are added after the
            // loop.
            if (option.names.empty())
                continue;
            out << "complete -c panelhost -n " << when;
            for (const std::string& name : option.names)
                out << (name.rfind("--", 0) == 0 ? " -l " + name.substr(2) : " -s " + name.substr(1));
            // -r marks the option as needing a value and -F lets that value be a file name.
            if (!option.valueName.empty())
                out << " -r -F";
            out << " -d " << fishQuoted(option.description) << "\n";
        }
        if (!command.choices.empty())
            out << "complete -c panelhost -n " << when << " -a " << fishQuoted(joined(command.choices)) << "\n";
        else if (command.takesFiles)
            out << "complete -c panelhost -n " << when << " -F\n";
    }
    return out.str();
}

class CompletionCommand : public Command {
public:
    explicit CompletionCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("completion", "print a completion script for the shell (bash, zsh or fish), "
                                                      "made from these very commands and options");
        subcommand->add_option("shell", shell_, "the shell the script is for")
            ->required()
            ->type_name("bash|zsh|fish")
            ->check(CLI::Validator(
                [](std::string& name) {
                    // An empty string accepts the word. The type name bash|zsh|fish is also what
                    // optionsOf splits into the fixed words the scripts offer for this command.
                    return name == "bash" || name == "zsh" || name == "fish"
                               ? std::string()
                               : "expected bash, zsh or fish, got \"" + name + "\"";
                },
                ""));
        subcommand->footer("Load it in the running shell: source <(panelhost completion bash), "
                           "source <(panelhost completion zsh), panelhost completion fish | source.");
    }

    int run(std::ostream& out, std::ostream&) override
    {
        // Read from the parent app when the command runs, so every command and option added before
        // parsing is in the script, this one included.
        const ProgramDefinition program = programDefinition(*subcommand->get_parent());
        // The parse-time check leaves fish as the only value besides bash and zsh, so the last
        // branch writes fish.
        if (shell_ == "bash")
            out << bashScript(program);
        else if (shell_ == "zsh")
            out << zshScript(program);
        else
            out << fishScript(program);
        return 0;
    }

private:
    std::string shell_;
};

} // namespace

std::unique_ptr<Command> completionCommand(CLI::App& app)
{
    return std::make_unique<CompletionCommand>(app);
}

} // namespace ph
