// `panelhost manpage`: the manual page, in roff, made from the command line's own
// definitions (cli/definitions.h); the build writes it to build/panelhost.1.
#include "cli/cli.h"
#include "cli/command.h"
#include "cli/definitions.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <sstream>

namespace ph {

namespace {

// `text` as roff prints it: backslashes and hyphens escaped, and a line that
// would start with a request's dot or quote kept as text.
std::string roff(const std::string& text)
{
    // Builds the escaped copy one character at a time. lineStart is true at the very start and
    // after each newline, so only a dot or quote that opens the text or a line gets roff's
    // zero-width "\&" in front; roff then prints it instead of reading it as a request. Example:
    // ".TP x" becomes "\&.TP x".
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        // Set only after the character is copied, so a newline is itself written and the character
        // after it is the one checked.
        lineStart = c == '\n';
    }
    return out;
}

// Named options all fold into one " [OPTIONS]". Options with no names are positional arguments,
// listed in their definition order, with "..." when one takes many. Example: a command "info" with
// a named option and a many-valued positional "module" gives "panelhost info [OPTIONS] module...".
std::string synopsis(const CommandDefinition& command)
{
    std::string arguments;
    bool options = false;
    for (const OptionDefinition& option : command.options) {
        if (!option.names.empty())
            options = true;
        else
            arguments += " " + option.argument + (option.many ? "..." : "");
    }
    return "panelhost " + command.name + (options ? " [OPTIONS]" : "") + arguments;
}

// Writes one tagged paragraph (.TP) per option. The tag line is either the positional argument in
// italics, or the names in bold joined by ", " and then the value name in italics. The description
// is the paragraph body.
std::string optionItems(const std::vector<OptionDefinition>& options)
{
    std::ostringstream out;
    for (const OptionDefinition& option : options) {
        out << ".TP\n";
        if (option.names.empty()) {
            out << "\\fI" << roff(option.argument) << "\\fR" << (option.many ? "..." : "") << "\n";
        } else {
            std::string names;
            for (const std::string& name : option.names)
                names += (names.empty() ? "" : ", ") + std::string("\\fB") + roff(name) + "\\fR";
            out << names;
            if (!option.valueName.empty())
                out << " \\fI" << roff(option.valueName) << "\\fR";
            out << "\n";
        }
        out << roff(option.description) << "\n";
    }
    return out.str();
}

// A command's help footer without the exit codes, which the page says once.
std::string footerText(const std::string& footer)
{
    // Cuts the footer at the first occurrence of exitCodesText and then trims trailing newlines
    // and spaces. A footer without the exit codes is only trimmed. A footer that starts with them
    // becomes empty, and manualPage then writes no .PP for it.
    const std::size_t at = footer.find(exitCodesText);
    std::string text = at == std::string::npos ? footer : footer.substr(0, at);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string manualPage(const ProgramDefinition& program)
{
    std::ostringstream out;
    // The date field of .TH is left empty and the version text fills the next field; the sections
    // after it follow the usual man page order.
    out << ".TH PANELHOST 1 \"\" \"" << roff(versionText()) << "\" \"User Commands\"\n"
        << ".SH NAME\npanelhost \\- a stand\\-in host that loads gauge modules and plays the host's side of every "
           "contract\n"
        << ".SH SYNOPSIS\n.B panelhost\n\\fICOMMAND\\fR [\\fIOPTIONS\\fR] ...\n.br\n"
        << ".B panelhost help\n[\\fICOMMAND\\fR]\n.br\n.B panelhost \\-\\-version\n"
        << ".SH DESCRIPTION\n" << roff(program.description) << "\n"
        << ".SH OPTIONS\n" << optionItems(program.options) << ".SH COMMANDS\n";
    for (const CommandDefinition& command : program.commands) {
        // Each command becomes a subsection headed by its synopsis, followed by its description,
        // its options and its footer.
        out << ".SS \"" << roff(synopsis(command)) << "\"\n" << roff(command.description) << "\n";
        out << optionItems(command.options);
        const std::string footer = footerText(command.footer);
        if (!footer.empty())
            out << ".PP\n" << roff(footer) << "\n";
    }
    // The exit codes are printed once here, which is why footerText removed them from each
    // command's footer.
    out << ".SH EXIT STATUS\n" << roff(exitCodesText) << "\n"
        << ".SH ENVIRONMENT\n.TP\n.B NO_COLOR\n"
        << "When set to anything but an empty text, FAIL, warn and ok are never coloured. Without it they are "
           "coloured only on a terminal, never in a pipe or a file.\n"
        << ".SH SEE ALSO\n\\fBpanelhost help\\fR \\fICOMMAND\\fR, \\fBpanelhost completion\\fR \\fIbash\\fR|"
           "\\fIzsh\\fR|\\fIfish\\fR\n";
    return out.str();
}

class ManpageCommand : public Command {
public:
    explicit ManpageCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("manpage", "print the manual page (roff, for man -l -), made from these very "
                                                   "commands and options");
    }

    int run(std::ostream& out, std::ostream&) override
    {
        // The definitions are read from the parent app when the command runs. The page therefore
        // covers every command and option registered there, this command included.
        out << manualPage(programDefinition(*subcommand->get_parent()));
        return 0;
    }
};

} // namespace

std::unique_ptr<Command> manpageCommand(CLI::App& app)
{
    return std::make_unique<ManpageCommand>(app);
}

} // namespace ph
