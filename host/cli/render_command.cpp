// `panelhost render MODULE -o FILE.png`: one gauge, installed, set and updated
// in a worker process, drawn here as the host shows it from what the worker
// reports; with --regions, numbered region marks and their legend beside the
// picture; with --sweep, a sheet of the gauge at every value. The variables start
// from the simulator model's start values (cli/start_values.h).
#include "base/error.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/start_values.h"
#include "draw/golden.h"
#include "draw/render.h"
#include "draw/sheet.h"
#include "run/simulator_variables.h"
#include "worker/remote_gauge.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <utility>

namespace ph {

namespace {

class RenderCommand : public Command {
public:
    explicit RenderCommand(CLI::App& app)
    {
        // --sweep excludes --regions, and --update-expected needs --expect, so the parser refuses
        // either pair.
        subcommand = app.add_subcommand("render", "install and update a gauge and draw it as the host shows it, into a PNG");
        addWorkerOptions(*subcommand, *this);
        addModuleArgument(*subcommand, module_);
        addSetOption(*subcommand, sets_);
        addStartOptions(*subcommand, start_);
        checkNumber(subcommand->add_option("--scale", scale_,
                                           "canvas pixels per background pixel (above 0, at most 16; default 1)"),
                    {0, 16, "a number of canvas pixels per background pixel", false, true});
        auto* regions = subcommand->add_flag(
            "--regions", regions_, "mark the mouse regions, numbered, with a legend beside the picture");
        subcommand
            ->add_option("--sweep", sweeps_,
                         "draw the gauge at each value: TOKEN=FROM:TO:COUNT (COUNT 1 to 64); a second --sweep "
                         "makes a grid")
            ->excludes(regions);
        addOutputOption(*subcommand, output_);
        auto* expect = subcommand->add_option(
            "--expect", expect_,
            "the PNG the picture must equal: exit 2 when it differs, with FILE.diff.png written beside it")
            ->check(
                [](const std::string& name) -> std::string {
                    // An empty returned string accepts the name, and any other string is the error
                    // message. A name is refused exactly when differencePath gives it back with
                    // .diff.png appended.
                    return differencePath(name) != name + ".diff.png" ? std::string()
                                                                     : "\"" + name + "\" is not a .png file name";
                },
                "FILE.png");
        subcommand->add_flag("--update-expected", updateExpected_,
                             "write the picture to the --expect file when it is missing or differs (exit 0)")
            ->needs(expect);
    }

    int run(std::ostream& out, std::ostream& err) override
    {
        // Settings, the model and every sweep are parsed and checked before any file check or
        // worker, so badly formed text fails first.
        const std::vector<VariableSetting> sets = parseSettings(sets_);
        const SimulatorModel model = chosenModel(start_.scenario);
        std::vector<Sweep> sweeps;
        for (const std::string& text : sweeps_) {
            Sweep& sweep = sweeps.emplace_back(parseSweep(text));
            // NaN or an infinity as a bound makes the values between them NaN: refused,
            // with the bound as typed (the text parsed, so "=FROM:TO:" is there).
            const std::string range = text.substr(text.find('=') + 1);
            const std::size_t colon = range.find(':');
            const std::pair<double, std::string> bounds[] = {
                {sweep.from, range.substr(0, colon)},
                {sweep.to, range.substr(colon + 1, range.find(':', colon + 1) - colon - 1)}};
            for (const auto& [bound, typed] : bounds)
                if (!std::isfinite(bound))
                    throw Error("--sweep " + text + ": expected finite numbers FROM and TO, got \"" + typed + "\"");
            // A token the model knows gives the sweep its name and unit. Otherwise those stay as
            // parseSweep left them.
            if (const auto variable = simulatorVariable(model, sweep.token)) {
                sweep.name = variable->name;
                sweep.unit = variable->unit;
            }
        }
        // The count is checked after parsing, so a third --sweep with bad text reports its parse
        // error first.
        if (sweeps.size() > 2)
            throw Error("--sweep: at most two (columns and rows)");
        if (output_.empty() && expect_.empty())
            throw Error("render: give -o FILE.png (or - for stdout), or --expect FILE.png");
        const std::string path = moduleFile(module_);
        // The picture may overwrite neither the module file nor the --expect file.
        refuseOverwrite(output_, {path, expect_});
        if (!output_.empty())
            refuseUnwritable(output_, out);
        const std::vector<VariableSetting> settings = startSettings(start_, model, sets);
        // Passing true has the worker run the gauge once to learn which tokens it reads. The --set
        // and --sweep warnings below compare against that list.
        const std::unique_ptr<RemoteGauge> loaded = loadOneGauge(path, settings, true, *this);
        RemoteGauge& gauge = *loaded;
        const std::vector<std::uint32_t>& readTokens = gauge.tokensRead();
        std::ostream& warnings = quiet ? discarded() : err;
        warnUnreadTokens(settingTokens(sets), readTokens, "--set", warnings);
        std::vector<std::uint32_t> swept;
        for (const Sweep& sweep : sweeps)
            swept.push_back(sweep.token);
        warnUnreadTokens(swept, readTokens, "--sweep", warnings);
        // The gauge is updated once before drawing. If its worker died in that update, stopIfDead
        // throws the module's line before any picture is made.
        gauge.update();
        stopIfDead(gauge);
        GaugeRenderer renderer(gauge);
        std::unique_ptr<Canvas> canvas;
        if (!sweeps.empty()) {
            SweepSheet sheet = drawSweepSheet(gauge, renderer, sweeps, scale_);
            // This warns only when the sheet holds more than one picture and all of them came out
            // the same. It writes to err even with --quiet.
            if (sheet.unchanged && sheet.origins.size() > 1)
                warnUnchangedSweep(model, settings, sweeps, readTokens, err);
            canvas = std::move(sheet.canvas);
        } else {
            // With --regions: room around the gauge for the region marks, and the
            // legend to the right.
            const std::vector<std::string> legend = regions_ ? renderer.regionLegend() : std::vector<std::string>{};
            // The margin goes on both sides. If the gauge drew 300 x 200 with a margin of 10 and
            // the legend were 120 wide, the canvas would be 440 wide and as high as 220 or the
            // legend, whichever is more. With no legend, it adds nothing to either size.
            const int margin = regions_ ? GaugeRenderer::regionMargin : 0;
            const int width = renderer.width(scale_) + 2 * margin, height = renderer.height(scale_) + 2 * margin;
            canvas = std::make_unique<Canvas>(width + legendWidth(legend),
                                              std::max(height, legend.empty() ? 0 : legendHeight(legend)));
            canvas->fill(0);
            renderer.draw(*canvas, margin, margin, scale_);
            if (regions_) {
                // The marks stay left of the legend.
                const RECT picture{0, 0, width, canvas->height()};
                renderer.drawRegions(*canvas, margin, margin, scale_, {}, nullptr, &picture);
                drawLegend(*canvas, width, 0, legend);
            }
        }
        // Notes go to stderr when the picture takes stdout, to stdout otherwise, and nowhere with
        // --quiet.
        std::ostream& notes = quiet ? discarded() : output_ == "-" ? err : out;
        if (!output_.empty())
            writePicture(*canvas, output_, out, notes,
                         std::to_string(canvas->width()) + " x " + std::to_string(canvas->height()));
        // Without --expect there is no comparison, and it counts as 0.
        const int expected = expect_.empty() ? 0 : expectPicture(*canvas, expect_, updateExpected_, notes, err);
        // finishGauge gives 0 or 2, so the larger of the two is 2 when either the comparison or
        // the gauge failed.
        const int code = std::max(expected, finishGauge(gauge, err));
        // Where the variables started is reported only on a run that ends with 0.
        if (code == 0)
            sayWhereVariablesStart(start_, quiet ? discarded() : err);
        return code;
    }

private:
    // Names every variable the gauge reads besides the swept ones, with the value
    // it stayed at: one of them is what keeps the pictures alike.
    static void warnUnchangedSweep(const SimulatorModel& model, const std::vector<VariableSetting>& settings,
                                   const std::vector<Sweep>& sweeps, const std::vector<std::uint32_t>& readTokens,
                                   std::ostream& err)
    {
        std::string held;
        // Swept tokens are skipped. For each other token the gauge reads, the settings are
        // searched from the end, so the last setting given for it is the one shown, and a token
        // with none shows as "0 (unset)".
        for (const std::uint32_t token : readTokens) {
            if (std::any_of(sweeps.begin(), sweeps.end(), [&](const Sweep& s) { return s.token == token; }))
                continue;
            const auto given = std::find_if(settings.rbegin(), settings.rend(),
                                            [&](const VariableSetting& s) { return s.token == token; });
            const auto variable = simulatorVariable(model, token);
            held += (held.empty() ? "" : ", ") + formatToken(token) + (variable ? " " + variable->name : "") + " = " +
                    (given == settings.rend() ? "0 (unset)" : shortNumber(given->value));
        }
        // With nothing held, the message says the gauge reads no other variable. Otherwise it
        // lists each held variable as TOKEN NAME = VALUE and points to --set.
        err << "panelhost: warning: --sweep: every picture is the same; "
            << (held.empty() ? std::string("the gauge reads no other variable")
                             : "the gauge also reads " + held + "; set one with --set")
            << "\n";
    }

    // output_ and expect_ may each be empty, but run refuses the case where both are.
    std::string module_, output_, expect_;
    StartOptions start_;
    std::vector<std::string> sets_, sweeps_;
    // scale_ defaults to 1, as the --scale help says.
    double scale_ = 1;
    bool regions_ = false;
    bool updateExpected_ = false;
};

} // namespace

std::unique_ptr<Command> renderCommand(CLI::App& app)
{
    return std::make_unique<RenderCommand>(app);
}

} // namespace ph
