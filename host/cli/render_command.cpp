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
            // With --regions: room around the gauge for the region marks, and the
            // legend to the right.
            const std::vector<std::string> legend = regions_ ? renderer.regionLegend() : std::vector<std::string>{};
            const int margin = regions_ ? GaugeRenderer::regionMargin : 0;
            const int width = renderer.width(scale_) + 2 * margin, height = renderer.height(scale_) + 2 * margin;
            canvas = std::make_unique<Canvas>(width + legendWidth(legend),
                                              std::max(height, legend.empty() ? 0 : legendHeight(legend)));
            canvas->fill(0);
            renderer.draw(*canvas, margin, margin, scale_);
            if (regions_) {
                // The marks stay left of the legend.
                const std::vector<RECT> legendArea = {RECT{width, 0, canvas->width(), canvas->height()}};
                renderer.drawRegions(*canvas, margin, margin, scale_, legendArea);
                drawLegend(*canvas, width, 0, legend);
            }
        }
        writePicture(*canvas, output_, out, output_ == "-" ? err : out,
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
