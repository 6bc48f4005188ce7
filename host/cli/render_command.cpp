// `panelhost render MODULE -o FILE.png`: one gauge, installed, set and updated
// in a worker process, drawn here as the host shows it from what the worker
// reports; with --regions, numbered region marks and their legend beside the
// picture; with --sweep, a sheet of the gauge at every value.
#include "base/error.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "draw/golden.h"
#include "draw/render.h"
#include "draw/sheet.h"
#include "run/remote_gauge.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <ostream>

namespace ph {

namespace {

class RenderCommand : public Command {
public:
    explicit RenderCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("render", "install and update a gauge and draw it as the host shows it, into a PNG");
        addWorkerOptions(*subcommand, *this);
        addModuleArgument(*subcommand, module_);
        addSetOption(*subcommand, sets_);
        subcommand->add_option("--scale", scale_, "canvas pixels per background pixel (above 0, at most 16; default 1)")
            ->check(
                [](const std::string& text) -> std::string {
                    char* end = nullptr;
                    const double scale = std::strtod(text.c_str(), &end);
                    return !text.empty() && *end == '\0' && scale > 0 && scale <= 16
                               ? std::string()
                               : "expected a number above 0 and at most 16, not " + text;
                },
                "above 0, at most 16");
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
        const std::vector<VariableSetting> settings = parseSettings(sets_);
        std::vector<Sweep> sweeps;
        for (const std::string& text : sweeps_)
            sweeps.push_back(parseSweep(text));
        if (sweeps.size() > 2)
            throw Error("--sweep: at most two (columns and rows)");
        if (output_.empty() && expect_.empty())
            throw Error("render: give -o FILE.png (or - for stdout), or --expect FILE.png");
        const std::string path = moduleFile(module_);
        refuseOverwrite(output_, {path, expect_});
        const std::unique_ptr<RemoteGauge> loaded = loadOneGauge(path, settings, true, *this);
        RemoteGauge& gauge = *loaded;
        const std::vector<std::uint32_t>& readTokens = gauge.tokensRead();
        warnUnreadTokens(settingTokens(settings), readTokens, "--set", err);
        std::vector<std::uint32_t> swept;
        for (const Sweep& sweep : sweeps)
            swept.push_back(sweep.token);
        warnUnreadTokens(swept, readTokens, "--sweep", err);
        gauge.update();
        stopIfDead(gauge);
        GaugeRenderer renderer(gauge);
        std::unique_ptr<Canvas> canvas;
        if (!sweeps.empty()) {
            canvas = drawSweepSheet(gauge, renderer, sweeps, scale_).canvas;
        } else {
            // With --regions: a band above the gauge for the marks of regions at its
            // top edge, and the legend to the right.
            const std::vector<std::string> legend = regions_ ? renderer.regionLegend() : std::vector<std::string>{};
            const int top = regions_ ? GaugeRenderer::regionMarkHeight : 0;
            const int width = renderer.width(scale_), height = renderer.height(scale_) + top;
            canvas = std::make_unique<Canvas>(width + legendWidth(legend),
                                              std::max(height, legend.empty() ? 0 : legendHeight(legend)));
            canvas->fill(0);
            renderer.draw(*canvas, 0, top, scale_);
            if (regions_) {
                renderer.drawRegions(*canvas, 0, top, scale_);
                drawLegend(*canvas, width, 0, legend);
            }
        }
        if (!output_.empty())
            writePicture(*canvas, output_, out, output_ == "-" ? err : out,
                         std::to_string(canvas->width()) + " x " + std::to_string(canvas->height()));
        const int expected = expect_.empty() ? 0 : expectPicture(*canvas, expect_, updateExpected_,
                                                                 output_ == "-" ? err : out, err);
        return std::max(expected, finishGauge(gauge, err));
    }

private:
    std::string module_, output_, expect_;
    std::vector<std::string> sets_, sweeps_;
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
