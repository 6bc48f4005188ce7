/*
 * Builds the CLI11 command line for the info, run, check and fuzz subcommands plus the render,
 * panel and bench subcommands from PanelCommands, parses it, and sends control to the chosen one.
 * The first word is checked against the known commands before parsing, so an unknown word gets a
 * clear message. Parse errors and Error or std::exception while running give exit code 1, and
 * guard violations in `run` give 2. `run` is the fallback branch once every other subcommand has
 * been ruled out.
 */
#include "cli.h"

#include "bench.h"
#include "check.h"
#include "error.h"
#include "fuzz.h"
#include "host.h"
#include "report.h"

#include <CLI/CLI.hpp>

#include <ostream>

namespace ph {

namespace {

struct SetOption {
    std::uint32_t token;
    double value;
};

SetOption parseSet(const std::string& text)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        throw Error("--set " + text + ": expected TOKEN=VALUE");
    try {
        return {parseToken(text.substr(0, equals)), parseValue(text.substr(equals + 1))};
    } catch (const Error& error) {
        throw Error("--set " + text + ": " + error.what());
    }
}

// strtol in base 10 must use the whole part and fit in 32 bits: "12,-5" gives (12, -5), while
// "12,5px" or ",5" is rejected.
std::pair<std::int32_t, std::int32_t> parseClick(const std::string& text)
{
    const auto comma = text.find(',');
    auto coordinate = [&](const std::string& part) {
        char* end = nullptr;
        const long value = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
            throw Error("--click " + text + ": expected X,Y in whole pixels");
        return static_cast<std::int32_t>(value);
    };
    if (comma == std::string::npos)
        throw Error("--click " + text + ": expected X,Y in whole pixels");
    return {coordinate(text.substr(0, comma)), coordinate(text.substr(comma + 1))};
}

} // namespace

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    CLI::App app{"panelhost: a stand-in host that loads gauge modules and plays the host's side of every contract",
                 "panelhost"};
    // Exactly one subcommand is required, so after a successful parse one of the branches below is
    // always taken.
    app.require_subcommand(1);
    // Absolute Unix paths start with '/': they are file names, never options.
    app.allow_windows_style_options(false);

    std::vector<std::string> infoModules;
    bool infoAsJson = false;
    auto* info = app.add_subcommand("info", "print a module's linkage, header, element tree, regions and bitmaps");
    info->add_option("module", infoModules, "gauge module (.gau)")->required();
    info->add_flag("--json", infoAsJson, "print JSON");

    std::string runModule;
    std::vector<std::string> sets, clicks;
    bool runAsJson = false;
    auto* run = app.add_subcommand("run", "install the gauge, update it once, click, and print what it shows and posts");
    run->add_option("module", runModule, "gauge module (.gau)")->required();
    run->add_option("--set", sets, "set a variable before the update: TOKEN=VALUE (token decimal or 0x hex)");
    run->add_option("--click", clicks, "press at X,Y in background pixels after the update");
    run->add_flag("--json", runAsJson, "print JSON");

    std::vector<std::string> checkModules;
    bool checkOnlyFailed = false, checkAsJson = false;
    auto* check = app.add_subcommand("check", "validate modules against the host contract: exports, records, resources, "
                                              "region grammar, call sequences, and a sweep of every callback and handler");
    check->add_option("module", checkModules, "gauge module (.gau)")->required();
    check->add_flag("--only-failed", checkOnlyFailed, "print only the failed checks and the count");
    check->add_flag("--json", checkAsJson, "print JSON");

    std::vector<std::string> fuzzModules;
    FuzzOptions fuzzOptions;
    std::string fuzzSeed;
    bool fuzzAsJson = false;
    auto* fuzz = app.add_subcommand("fuzz", "drive every value callback and mouse handler with generated inputs");
    fuzz->add_option("module", fuzzModules, "gauge module (.gau)")->required();
    fuzz->add_option("--seconds", fuzzOptions.seconds, "length of the run for each module (default 10)");
    fuzz->add_option("--inputs", fuzzOptions.inputs, "inputs for each callback and handler, in place of a time");
    fuzz->add_option("--seed", fuzzSeed, "seed of the inputs (default: from the clock; printed)");
    fuzz->add_option("--timeout-ms", fuzzOptions.timeoutMs, "a call that runs longer is a hang (default 2000)");
    fuzz->add_flag("--json", fuzzAsJson, "print JSON");

    PanelCommands panelCommands(app); // render, panel, bench

    // CLI11 would only say that a command is missing; name the word it did not know.
    if (!arguments.empty() && !arguments[0].empty() && arguments[0][0] != '-') {
        bool known = false;
        // A first word that does not start with '-' must name one of the registered subcommands;
        // words starting with '-' are left for CLI11 to report.
        for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; }))
            known = known || command->check_name(arguments[0]);
        if (!known) {
            err << "panelhost: unknown command \"" << arguments[0] << "\" (try --help)\n";
            return 1;
        }
    }
    // CLI11's vector overload of parse takes its arguments from the back of the vector, so they
    // are passed in reverse order.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        std::string message = error.what();
        // Some parse errors carry no text; the error's name is printed instead so the message is
        // never blank.
        if (message.empty())
            message = error.get_name();
        err << "panelhost: " << message << " (try --help)\n";
        return 1;
    }

    try {
        // The panel commands are tested first, then check, fuzz and info; when none of them was
        // parsed, the required subcommand must be `run`.
        if (panelCommands.chosen())
            return panelCommands.run(out, err);
        if (*check)
            return runCheckCommand(checkModules, checkOnlyFailed, checkAsJson, out);
        if (*fuzz)
            return runFuzzCommand(fuzzModules, fuzzOptions, fuzzSeed, fuzzAsJson, out);
        if (*info) {
            nlohmann::json all = nlohmann::json::array();
            for (const std::string& path : infoModules) {
                // Each module is installed and described, then killed before the next is loaded,
                // so only one host is live at a time.
                Host host(path);
                host.install();
                if (infoAsJson)
                    all.push_back(infoJson(host));
                else
                    out << infoText(host) << (infoModules.size() > 1 ? "\n" : "");
                host.kill();
            }
            if (infoAsJson)
                out << (all.size() == 1 ? all[0] : all).dump(2) << "\n";
            return 0;
        }
        // All --set and --click arguments are parsed before the module is loaded, so bad input
        // fails before any gauge code runs.
        std::vector<SetOption> setOptions;
        for (const std::string& text : sets)
            setOptions.push_back(parseSet(text));
        std::vector<std::pair<std::int32_t, std::int32_t>> points;
        for (const std::string& text : clicks)
            points.push_back(parseClick(text));
        Host host(runModule);
        // Variables are set before install, initialize and update, then the clicks are played in
        // order against the updated gauge.
        for (const SetOption& s : setOptions)
            host.set(s.token, s.value);
        host.install();
        host.initialize();
        host.update();
        std::vector<ClickResult> results;
        for (const auto& [x, y] : points)
            results.push_back(host.click(x, y));
        if (runAsJson)
            out << runJson(host, results).dump(2) << "\n";
        else
            out << runText(host, results);
        // Violations are read before kill, and any violation makes the exit code 2.
        const bool broken = !host.violations().empty();
        host.kill();
        return broken ? 2 : 0;
    } catch (const Error& error) {
        err << "panelhost: " << error.what() << "\n";
        return 1;
    } catch (const std::exception& error) {
        err << "panelhost: " << error.what() << "\n";
        return 1;
    }
}

} // namespace ph
