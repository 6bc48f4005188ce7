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
#include "draw/panel.h"
#include "draw/play.h"
#include "draw/play_pictures.h"
#include "run/interrupt.h"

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
    // Throws std::out_of_range when the verdict's index is past the scenario's expectations. Each
    // line starts with the source, the expectation's own line number and its time. An event names
    // no gauge, hidden and shown print only the expected and found values, and every other kind
    // puts its word before "expected", as in the example above.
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

// Each number goes in twice, as the integer and as hex text under the key with "Hex" added, so
// "eventId" also gives "eventIdHex".
void putHex(nlohmann::json& object, const std::string& key, std::uint32_t value)
{
    object[key] = value;
    object[key + "Hex"] = hex(value);
}

nlohmann::json verdictJson(const Scenario& scenario, const Player& player, const Verdict& v)
{
    using nlohmann::json;
    const Expectation& e = scenario.timeline.expectations.at(v.expectation);
    // time is the expectation's own time, and frameTime is the player's time for the frame the
    // verdict was judged on.
    json out = {{"line", e.line},
                {"time", e.time},
                {"frameTime", player.time(v.frame)},
                {"kind", expectationWord(e.kind)},
                {"met", v.met}};
    switch (e.kind) {
    // An event expectation returns here with its posted events, so it never gets the gauge,
    // element or dead keys set below.
    case Expectation::Kind::event: {
        putHex(out, "eventId", e.event);
        // A null value means the expectation accepts any value.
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
    // When dead is set, each found below is null instead of a value read from the gauge.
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
        // Here expected is true for a hidden expectation and false for a shown one, and found is
        // whether the element was hidden.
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
    // The loop runs while at <= size, so a trailing comma leaves a last empty word and empty text
    // leaves one empty word, and both are refused. For "0,1.5,3" the words are 0, 1.5 and 3, and
    // after 3 at becomes size + 1, which ends the loop.
    while (at <= text.size()) {
        // find gives npos when no comma is left, and min turns that into the text's end.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string word = text.substr(at, comma - at);
        char* end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        // Refused: an empty word, text left after the number such as "1s", and values below 0 or
        // above longestTimeline. The negated test also catches NaN, which fails both comparisons.
        if (word.empty() || *end != '\0' || !(value >= 0 && value <= longestTimeline))
            throw Error("--frames: \"" + word + "\" is not a number of seconds from 0 to " +
                        shortNumber(longestTimeline) + " (give times as 0,1.5,3)");
        times.push_back(value);
        at = comma + 1;
    }
    return times;
}

// Each expectation that failed, one line each, then the summary.
void printReport(const Scenario& scenario, const Player& player, std::ostream& report)
{
    // judged counts every verdict, so judged - failed is the number met.
    const std::size_t failed = player.failures(), judged = player.verdicts().size();
    // The report is built whole so that colouring can apply to all of it at once. The status word
    // it colours is the summary's leading FAIL or ok.
    std::ostringstream text;
    for (const Verdict& v : player.verdicts())
        if (!v.met)
            text << failureLine(scenario, v) << "\n";
    text << (failed ? "FAIL " : "ok ") << countOf(judged, "expectation") << ", " << (judged - failed) << " met, "
         << failed << " failed, over " << timeText(scenario.timeline.length()) << " s in "
         << countOf(player.frames(), "frame") << " at " << shortNumber(player.fps()) << " fps\n";
    report << (wantsColour(report) ? colourStatusWords(text.str()) : text.str());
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
        // --fps is held to 1 through 240. --gauge and --frames need -o, so the parser refuses
        // either one without it.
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
        std::ostream& notes = quiet ? discarded() : err;
        const Scenario scenario = chosenScenario(scenario_);
        // --frames and --gauge are checked against the scenario before the panel loads, so a bad
        // time or name fails before any worker starts. The overwrite and write checks run only
        // when -o is given.
        const std::vector<double> sheetTimes = chosenFrames(scenario);
        const std::optional<std::size_t> only = chosenGauge(scenario);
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
        // A panel whose load was cut short: no warning computed from gauges that
        // never loaded, no timeline played over them.
        stopIfInterrupted();
        warnAboutPanel(panel, notes);
        Player player(panel, fps_);
        stopIfInterrupted();
        warnUnreadTimelineTokens(panel, notes);

        // Without -o no pictures are taken, and draw does nothing for each frame.
        std::unique_ptr<PlayPictures> pictures =
            output_.empty() ? nullptr : std::make_unique<PlayPictures>(panel, player, only, sheetTimes, output_);
        // seconds times play alone and appears as "seconds" in the JSON.
        const auto start = std::chrono::steady_clock::now();
        const auto draw = [&](std::size_t frame) {
            if (pictures)
                pictures->take(frame);
        };
        // play calls draw for each frame and asks the second function whether to stop, so a Ctrl-C
        // ends the timeline early. stopIfInterrupted right after makes that the run's end.
        player.play(draw, [] { return interrupted(); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stopIfInterrupted();
        if (pictures) {
            const PlayPictures::File file = pictures->file();
            // The line that says what was written goes with the report, on standard
            // output as render's and panel's do, unless that holds JSON.
            writePictureBytes(file.bytes, output_, out, quiet ? discarded() : asJson_ ? err : out, file.what);
        }
        // A write the Ctrl-C cut short left no file: the run ends there, 130.
        stopIfInterrupted();
        // With the picture on standard output, the report goes to stderr.
        std::ostream& report = output_ == "-" ? err : out;
        if (asJson_)
            report << jsonText(reportJson(scenario, player, panel, seconds)) << "\n";
        else
            printReport(scenario, player, report);
        panel.finish();
        // A Ctrl-C while the workers free the gauges kills them: no death to report.
        stopIfInterrupted();
        // When no gauge died, reportDeaths returns the code that reportViolations gave. Any death
        // makes it 2.
        const int code = reportDeaths(panel.deaths(), reportViolations(panel.violations(), err), err);
        // A failed expectation makes the exit code 2, whatever the other code was.
        return player.failures() ? 2 : code;
    }

private:
    // --frames: the sheet's times, each within the timeline.
    std::vector<double> chosenFrames(const Scenario& scenario) const
    {
        // Without --frames the list is empty. The 1e-9 allowance lets a time typed equal to the
        // end pass despite rounding: with a 10 s timeline, 10 passes and 10.5 is refused.
        const std::vector<double> times = frames_.empty() ? std::vector<double>{} : frameTimes(frames_);
        const double length = scenario.timeline.length();
        for (double t : times)
            if (t > length + 1e-9)
                throw Error("--frames: " + shortNumber(t) + " s is past the timeline's end (" + timeText(length) +
                            " s)");
        return times;
    }

    // --gauge: the panel's gauge it names.
    std::optional<std::size_t> chosenGauge(const Scenario& scenario) const
    {
        // Names are compared through gaugeKey, and the first gauge that matches gives the index
        // into scenario.gauges. When none matches, the loop has gathered every name, and
        // didYouMean draws its suggestion from them.
        if (gauge_.empty())
            return std::nullopt;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < scenario.gauges.size(); ++i) {
            names.push_back(scenarioGaugeName(scenario.gauges[i]));
            if (gaugeKey(names.back()) == gaugeKey(gauge_))
                return i;
        }
        throw Error("--gauge " + gauge_ + ": not a gauge of the panel" + didYouMean(gauge_, names));
    }

    // Each variable the timeline sets or ramps that no gauge reads.
    void warnUnreadTimelineTokens(const Panel& panel, std::ostream& notes) const
    {
        std::vector<std::uint32_t> timelineTokens, readTokens;
        // Only set and ramp actions count as giving a variable a value. Every other kind of action
        // is left out.
        for (const TimelineAction& a : panel.scenario().timeline.actions)
            if (a.kind == TimelineAction::Kind::set || a.kind == TimelineAction::Kind::ramp)
                timelineTokens.push_back(a.token);
        // Only the keys of tokensRead are used here, not which gauges read each token.
        for (const auto& [token, readers] : panel.tokensRead())
            readTokens.push_back(token);
        warnUnreadTokens(timelineTokens, readTokens, scenario_ + ": timeline", notes);
    }

    nlohmann::json reportJson(const Scenario& scenario, const Player& player, const Panel& panel,
                              double seconds) const
    {
        nlohmann::json expectations = nlohmann::json::array();
        for (const Verdict& v : player.verdicts())
            expectations.push_back(verdictJson(scenario, player, v));
        std::vector<std::string> deaths;
        // Death lines are put in Unix path form for the JSON.
        for (const std::string& line : panel.deaths())
            deaths.push_back(unixPaths(line));
        const std::size_t failed = player.failures(), judged = player.verdicts().size();
        // met and failed come from the same counts as the text summary. seconds is the wall time
        // of play, and fps is the player's rate.
        return {{"scenario", scenario_},
                {"fps", player.fps()},
                {"length", scenario.timeline.length()},
                {"frames", player.frames()},
                {"seconds", seconds},
                {"expectations", expectations},
                {"met", judged - failed},
                {"failed", failed},
                {"violations", panel.violations()},
                {"deaths", deaths}};
    }

    // An empty output_ means no picture is written. An empty gauge_ means the whole panel, and an
    // empty frames_ means an animation instead of a sheet.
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
