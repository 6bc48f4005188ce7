// `panelhost render MODULE -o FILE.png`: one gauge, installed, set and updated
// in a worker process, drawn here as the host shows it from what the worker
// reports; with --regions, numbered region marks and their legend beside the
// picture; with --sweep, a sheet of the gauge at every value.
#include "base/error.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "draw/render.h"
#include "draw/sheet.h"
#include "run/remote_gauge.h"

#include <CLI/CLI.hpp>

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
        addOutputOption(*subcommand, output_)->required();
    }

    int run(std::ostream& out, std::ostream& err) override
    {
        const std::vector<VariableSetting> settings = parseSettings(sets_);
        std::vector<Sweep> sweeps;
        for (const std::string& text : sweeps_)
            sweeps.push_back(parseSweep(text));
        if (sweeps.size() > 2)
            throw Error("--sweep: at most two (columns and rows)");
        const std::string path = moduleFile(module_);
        refuseOverwrite(output_, {path});
        refuseUnwritable(output_, out);
        const std::unique_ptr<RemoteGauge> loaded = loadOneGauge(path, settings, true, *this);
        RemoteGauge& gauge = *loaded;
        const std::vector<std::uint32_t>& readTokens = gauge.tokensRead();
        std::ostream& warnings = quiet ? discarded() : err;
        warnUnreadTokens(settingTokens(settings), readTokens, "--set", warnings);
        std::vector<std::uint32_t> swept;
        for (const Sweep& sweep : sweeps)
            swept.push_back(sweep.token);
        warnUnreadTokens(swept, readTokens, "--sweep", warnings);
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
        writePicture(*canvas, output_, out, quiet ? discarded() : output_ == "-" ? err : out,
                     std::to_string(canvas->width()) + " x " + std::to_string(canvas->height()));
        return finishGauge(gauge, err);
    }

private:
    std::string module_, output_;
    std::vector<std::string> sets_, sweeps_;
    double scale_ = 1;
    bool regions_ = false;
};

} // namespace

std::unique_ptr<Command> renderCommand(CLI::App& app)
{
    return std::make_unique<RenderCommand>(app);
}

} // namespace ph
