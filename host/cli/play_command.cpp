// `panelhost play SCENARIO`: plays the scenario's timeline through its gauges frame
// by frame (each gauge in a worker process, as `panel` runs them) and prints one
// line for each expectation that fails, then a summary; -o writes the panel (or
// one gauge) as an animated PNG with the time stamped in a corner, or with
// --frames a sheet of chosen frames.
#include "base/error.h"
#include "base/files.h"
#include "base/suggest.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "draw/animation.h"
#include "draw/panel.h"
#include "draw/play.h"
#include "draw/render.h"
#include "run/interrupt.h"
#include "run/remote_gauge.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

namespace ph {

namespace {

// "approach.panel:41: at 30.0 s gantrel #2: image expected 3, found 2"
std::string failureLine(const Scenario& scenario, const Verdict& v)
{
    const Expectation& e = scenario.timeline.expectations.at(v.expectation);
    std::string line = scenario.source + ":" + std::to_string(e.line) + ": at " + timeText(e.time) + " s";
    switch (e.kind) {
    case Expectation::Kind::event:
        return line + ": event expected " + v.expected + ", found " + v.found;
    case Expectation::Kind::hidden:
    case Expectation::Kind::shown:
        return line + " " + e.gauge + " #" + std::to_string(e.element) + ": expected " + v.expected + ", found " +
               v.found;
    default:
        return line + " " + e.gauge + " #" + std::to_string(e.element) + ": " + expectationWord(e.kind) +
               " expected " + v.expected + ", found " + v.found;
    }
}

void putHex(nlohmann::json& object, const std::string& key, std::uint32_t value)
{
    object[key] = value;
    object[key + "Hex"] = hex(value);
}

nlohmann::json verdictJson(const Scenario& scenario, const Player& player, const Verdict& v)
{
    using nlohmann::json;
    const Expectation& e = scenario.timeline.expectations.at(v.expectation);
    json out = {{"line", e.line},
                {"time", e.time},
                {"frameTime", player.time(v.frame)},
                {"kind", expectationWord(e.kind)},
                {"met", v.met}};
    switch (e.kind) {
    case Expectation::Kind::event: {
        putHex(out, "eventId", e.event);
        out["value"] = e.anyValue ? json(nullptr) : json(static_cast<std::int32_t>(e.number));
        json posted = json::array();
        for (const PostedEvent& p : v.posted) {
            json event = {{"value", p.value}, {"source", p.source}};
            putHex(event, "eventId", p.eventId);
            posted.push_back(event);
        }
        out["posted"] = posted;
        return out;
    }
    default:
        break;
    }
    out["gauge"] = e.gauge;
    out["element"] = e.element;
    out["dead"] = v.dead;
    switch (e.kind) {
    case Expectation::Kind::image:
        out["expected"] = static_cast<std::int32_t>(e.number);
        out["found"] = v.dead ? json(nullptr) : json(v.foundNumber);
        break;
    case Expectation::Kind::angle:
        out["expected"] = e.number;
        out["within"] = e.within;
        out["found"] = v.dead ? json(nullptr) : json(v.foundNumber);
        break;
    case Expectation::Kind::text:
        out["expected"] = e.text;
        out["found"] = v.dead ? json(nullptr) : json(v.foundText);
        break;
    default:
        out["expected"] = e.kind == Expectation::Kind::hidden;
        out["found"] = v.dead ? json(nullptr) : json(v.foundHidden);
        break;
    }
    return out;
}

// "0,1.5,3" -> the times, each a number of seconds from 0.
std::vector<double> frameTimes(const std::string& text)
{
    std::vector<double> times;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string word = text.substr(at, comma - at);
        char* end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        if (word.empty() || *end != '\0' || !(value >= 0 && value <= longestTimeline))
            throw Error("--frames: \"" + word + "\" is not a number of seconds from 0 to " +
                        shortNumber(longestTimeline) + " (give times as 0,1.5,3)");
        times.push_back(value);
        at = comma + 1;
    }
    return times;
}

class PlayCommand : public Command {
public:
    explicit PlayCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand(
            "play", "play a scenario's timeline frame by frame and report each expectation that fails; -o writes it "
                    "as an animated PNG");
        addWorkerOptions(*subcommand, *this);
        subcommand->add_option("scenario", scenario_, "scenario file with a timeline (at ... lines)")->required();
        checkNumber(subcommand->add_option("--fps", fps_, "frames per second (default 30)"),
                    {1, 240, "a number of frames per second"});
        subcommand->add_flag("--json", asJson_, "print JSON");
        auto* output = addOutputOption(*subcommand, output_);
        subcommand->add_option("--gauge", gauge_, "with -o: only this gauge of the panel, at its scale")
            ->needs(output);
        subcommand->add_option("--frames", frames_,
                               "with -o: one still sheet of the frames at these times (seconds, as 0,1.5,3) in "
                               "place of the animation")
            ->needs(output);
        subcommand->footer(
            "The timeline is the scenario's lines \"at SECONDS set|ramp|click|drag|post|expect ...\" and \"end "
            "SECONDS\" (the grammar: scenario-files.txt in the Windows package, docs/scenario-files.md in the "
            "source tree). An expectation that fails exits 2.");
    }

    int run(std::ostream& out, std::ostream& err) override
    {
        const Scenario scenario = chosenScenario(scenario_);
        const double length = scenario.timeline.length();
        const std::vector<double> sheetTimes = frames_.empty() ? std::vector<double>{} : frameTimes(frames_);
        for (double t : sheetTimes)
            if (t > length + 1e-9)
                throw Error("--frames: " + shortNumber(t) + " s is past the timeline's end (" + timeText(length) +
                            " s)");
        std::optional<std::size_t> only;
        if (!gauge_.empty()) {
            std::vector<std::string> names;
            for (std::size_t i = 0; i < scenario.gauges.size(); ++i) {
                names.push_back(scenarioGaugeName(scenario.gauges[i]));
                if (gaugeKey(names.back()) == gaugeKey(gauge_))
                    only = i;
            }
            if (!only)
                throw Error("--gauge " + gauge_ + ": not a gauge of the panel" + didYouMean(gauge_, names));
        }
        if (!output_.empty()) {
            refuseOverwrite(output_, scenario_, scenario);
            refuseUnwritable(output_, out);
        }
        PanelOptions options;
        options.remote = true;
        options.remoteOptions = remoteOptions(*this);
        // Frame after frame, as the bench window plays them: no heap walk and no
        // timing after every call (check judges those).
        options.remoteOptions.validateHeap = false;
        options.remoteOptions.callBudgetMicroseconds = 0;
        Panel panel(scenario, options);
        warnAboutPanel(panel, quiet ? discarded() : err);
        Player player(panel, fps_);
        std::vector<std::uint32_t> timelineTokens, readTokens;
        for (const TimelineAction& a : scenario.timeline.actions)
            if (a.kind == TimelineAction::Kind::set || a.kind == TimelineAction::Kind::ramp)
                timelineTokens.push_back(a.token);
        for (const auto& [token, readers] : panel.tokensRead())
            readTokens.push_back(token);
        warnUnreadTokens(timelineTokens, readTokens, scenario_ + ": timeline", quiet ? discarded() : err);

        // The pictures: the panel, or one gauge at its scale.
        const bool pictures = !output_.empty();
        const bool sheet = !sheetTimes.empty();
        int width = panel.width(), height = panel.height();
        if (only) {
            width = std::max(panel.renderer(*only).width(scenario.gauges[*only].scale), 1);
            height = std::max(panel.renderer(*only).height(scenario.gauges[*only].scale), 1);
        }
        std::unique_ptr<Canvas> canvas = pictures ? std::make_unique<Canvas>(width, height) : nullptr;
        std::unique_ptr<AnimatedPng> animation =
            pictures && !sheet ? std::make_unique<AnimatedPng>(width, height, output_) : nullptr;
        std::vector<std::pair<double, std::unique_ptr<Canvas>>> chosen;
        auto draw = [&] {
            if (!only) {
                panel.draw(*canvas);
                return;
            }
            canvas->fill(0);
            Gauge& gauge = panel.gauge(*only);
            const double scale = scenario.gauges[*only].scale;
            if (!gauge.dead()) {
                panel.renderer(*only).draw(*canvas, 0, 0, scale);
                return;
            }
            bool drawn = false;
            try {
                panel.renderer(*only).draw(*canvas, 0, 0, scale);
                drawn = true;
            } catch (const Error&) {
                // Records that cannot be drawn: a plate stands for them.
            }
            drawDeadGauge(*canvas, RECT{0, 0, width, height}, gauge.death(), !drawn);
        };

        const auto start = std::chrono::steady_clock::now();
        while (!player.done() && !interrupted()) {
            const std::size_t frame = player.played();
            player.step();
            if (!pictures)
                continue;
            const double now = player.time(frame);
            const bool wanted = std::any_of(sheetTimes.begin(), sheetTimes.end(), [&](double t) {
                return std::ceil(t * player.fps() - 1e-6) == static_cast<double>(frame);
            });
            if (sheet && !wanted)
                continue;
            draw();
            if (sheet) {
                for (double t : sheetTimes)
                    if (std::ceil(t * player.fps() - 1e-6) == static_cast<double>(frame)) {
                        auto copy = std::make_unique<Canvas>(width, height);
                        std::copy(canvas->pixels(), canvas->pixels() + static_cast<std::size_t>(width) * height,
                                  copy->pixels());
                        chosen.emplace_back(t, std::move(copy));
                    }
                continue;
            }
            stampTime(*canvas, now);
            animation->add(*canvas, 1.0 / player.fps());
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (interrupted())
            throw ModuleFault(scenario_ + ": interrupted");

        if (pictures) {
            const std::string what = std::to_string(width) + " x " + std::to_string(height) + ", " +
                                     std::to_string(player.frames()) + " frames at " + shortNumber(player.fps()) +
                                     " fps";
            if (sheet) {
                std::vector<std::pair<double, const Canvas*>> frames;
                for (const auto& [t, picture] : chosen)
                    frames.emplace_back(t, picture.get());
                const std::unique_ptr<Canvas> picture = frameSheet(frames);
                writePicture(*picture, output_, out, quiet ? discarded() : err,
                             std::to_string(picture->width()) + " x " + std::to_string(picture->height()) + ", " +
                                 std::to_string(frames.size()) + " frames");
            } else {
                writePictureBytes(animation->bytes(), output_, out, quiet ? discarded() : err, what);
            }
        }

        const std::size_t failed = player.failures();
        const std::size_t judged = player.verdicts().size();
        // With the picture on standard output, the report goes to stderr.
        std::ostream& report = output_ == "-" ? err : out;
        std::vector<std::string> deaths;
        for (const std::string& line : panel.deaths())
            deaths.push_back(unixPaths(line));
        if (asJson_) {
            nlohmann::json expectations = nlohmann::json::array();
            for (const Verdict& v : player.verdicts())
                expectations.push_back(verdictJson(scenario, player, v));
            nlohmann::json json = {{"scenario", scenario_},
                                   {"fps", player.fps()},
                                   {"length", length},
                                   {"frames", player.frames()},
                                   {"seconds", seconds},
                                   {"expectations", expectations},
                                   {"met", judged - failed},
                                   {"failed", failed},
                                   {"violations", panel.violations()},
                                   {"deaths", deaths}};
            report << jsonText(json) << "\n";
        } else {
            std::ostringstream text;
            for (const Verdict& v : player.verdicts())
                if (!v.met)
                    text << failureLine(scenario, v) << "\n";
            text << (failed ? "FAIL " : "ok ") << judged << " expectation" << (judged == 1 ? "" : "s") << ", "
                 << (judged - failed) << " met, " << failed << " failed, over " << timeText(length) << " s in "
                 << player.frames() << " frames at " << shortNumber(player.fps()) << " fps\n";
            report << (wantsColour(report) ? colourStatusWords(text.str()) : text.str());
        }
        // Done with the gauges: their workers free them and wait for the threads
        // the modules started; a crash there is a gauge's death.
        std::vector<RemoteGauge*> remote;
        for (std::size_t i = 0; i < panel.size(); ++i)
            if (auto* g = dynamic_cast<RemoteGauge*>(&panel.gauge(i)))
                remote.push_back(g);
        finishRemoteGauges(remote);
        const int code = reportDeaths(panel.deaths(), reportViolations(panel.violations(), err), err);
        return failed ? 2 : code;
    }

private:
    std::string scenario_, output_, gauge_, frames_;
    double fps_ = 30;
    bool asJson_ = false;
};

} // namespace

std::unique_ptr<Command> playCommand(CLI::App& app)
{
    return std::make_unique<PlayCommand>(app);
}

} // namespace ph
