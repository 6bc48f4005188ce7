// `panelhost render MODULE -o FILE.png`: one gauge, installed, set and updated,
// drawn as the host shows it.
#include "base/error.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/options.h"
#include "draw/render.h"
#include "run/host.h"

#include <CLI/CLI.hpp>

#include <ostream>

namespace ph {

namespace {

class RenderCommand : public Command {
public:
    explicit RenderCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("render", "install and update a gauge and draw it as the host shows it, into a PNG");
        subcommand->footer(exitCodesHelp);
        addWorkerOptions(*subcommand, *this);
        subcommand->add_option("module", module_, "gauge module (.gau)")->required();
        addSetOption(*subcommand, sets_);
        subcommand->add_option("--scale", scale_, "canvas pixels per background pixel (above 0, at most 16; default 1)");
        subcommand->add_flag("--regions", regions_, "overlay the mouse regions: boxes, help ids, cursors, events, handlers");
        subcommand->add_option("-o,--output", output_, "the PNG file to write")->required();
    }

    bool runsInWorker() const override { return true; }
    std::string moduleName() const override { return module_; }

    int run(std::ostream& out, std::ostream& err) override
    {
        if (!(scale_ > 0 && scale_ <= 16))
            throw Error("--scale " + shortNumber(scale_) + ": expected a number above 0 and at most 16");
        const std::vector<VariableSetting> settings = parseSettings(sets_);
        Host host(module_);
        for (const VariableSetting& s : settings)
            host.set(s.token, s.value);
        host.install();
        host.initialize();
        host.update();
        GaugeRenderer renderer(host);
        Canvas canvas(renderer.width(scale_), renderer.height(scale_));
        canvas.fill(0);
        renderer.draw(canvas, 0, 0, scale_);
        if (regions_)
            renderer.drawRegions(canvas, 0, 0, scale_);
        writePng(canvas, output_);
        out << "wrote " << output_ << " (" << canvas.width() << " x " << canvas.height() << ")\n";
        std::vector<std::string> violations;
        for (const std::string& v : host.violations())
            violations.push_back(host.header().name + ": " + v);
        return reportViolations(violations, err);
    }

private:
    std::string module_, output_;
    std::vector<std::string> sets_;
    double scale_ = 1;
    bool regions_ = false;
};

} // namespace

std::unique_ptr<Command> renderCommand(CLI::App& app)
{
    return std::make_unique<RenderCommand>(app);
}

} // namespace ph
