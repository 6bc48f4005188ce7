// `panelhost facts MODULE [--facts FILE] [-o FILE]`: the module's interface as its
// records hold it (each element's tokens, image count, needle table and degree
// limit, text size; each region record's kind, event, help id and cursor) and as
// check's sweep finds it (each handler's events, the tokens read through
// readVariable), as a facts file to start from: the judgement facts of the
// module's facts file are kept as they are, with the comment lines that open it,
// and its "interface" object is replaced. The region list is the one install names, so the gauge runs
// in a worker like every command that runs module code.
#include "base/error.h"
#include "base/files.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/info_run_reports.h"
#include "judge/facts.h"
#include "judge/harness.h"
#include "judge/interface.h"
#include "run/host.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <fstream>
#include <ostream>
#include <sstream>

namespace ph {

namespace {

using Ordered = nlohmann::ordered_json;

// The comment lines (and blank lines) that open a facts file.
std::string leadingComments(const std::string& text)
{
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t newline = text.find('\n', end);
        const std::size_t next = newline == std::string::npos ? text.size() : newline + 1;
        const std::string line = text.substr(end, next - end);
        const std::size_t first = line.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && line.compare(first, 2, "//") != 0)
            break;
        end = next;
    }
    return text.substr(0, end);
}

class FactsCommand : public Command {
public:
    explicit FactsCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand(
            "facts", "print the module's interface as a facts file to start from, with the judgement facts of its "
                     "facts file");
        addWorkerOptions(*subcommand, *this);
        addModuleArgument(*subcommand, module_);
        addFactsOption(*subcommand, facts_);
        subcommand->add_option("-o,--output", output_,
                               "the facts file to write (default: standard output); it may be the facts file read");
    }

    bool runsInWorker() const override { return true; }

    int run(std::ostream& out, std::ostream& err) override
    {
        const std::string path = moduleFile(module_);
        // The file whose judgement facts are kept, checked whole first: a file that
        // check would refuse is not silently rewritten.
        const GaugeFacts facts = factsFor(path, facts_, 1);
        Ordered root = Ordered::object();
        std::string leading;
        if (!facts.source.empty()) {
            std::ifstream file(facts.source, std::ios::binary);
            std::ostringstream text;
            text << file.rdbuf();
            leading = leadingComments(text.str());
            root = Ordered::parse(text.str(), nullptr, true, true);
        }
        if (!output_.empty() && output_ != "-")
            refuseOverwrite(output_, {path});

        // What `info` finds of the gauge installed: its records as install left them.
        InfoReport report;
        {
            Host host(path);
            host.install();
            report = infoReport(host);
            host.kill();
        }
        // What the gauge does over check's sweep: the events its handlers post and
        // the tokens it reads through readVariable.
        Harness harness(path, facts);
        observeSweep(harness);
        root["interface"] = interfaceJson(report.elements, report.regions, &harness.observed());

        const std::string text = factsFileText(leading, root);
        if (output_.empty() || output_ == "-") {
            out << text;
            return 0;
        }
        if (writeFileWhole(output_, text))
            err << "wrote " << output_ << " (the facts of " << unixPaths(path) << ")\n";
        return 0;
    }

private:
    std::string module_, facts_, output_;
};

} // namespace

std::unique_ptr<Command> factsCommand(CLI::App& app)
{
    return std::make_unique<FactsCommand>(app);
}

} // namespace ph
