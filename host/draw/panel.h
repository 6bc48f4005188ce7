// Several gauges on one panel: one Host per module, all fed from one variable
// store; the panel's own artwork (plates, bezels, labels); presses routed to the
// gauge under the pointer and through its region list; and the simulator model
// (run/simulator_model.h) that stands in for the simulator, so a posted event
// moves what it names.
#pragma once

#include "draw/render.h"
#include "draw/scenario.h"
#include "run/gauge_view.h"
#include "run/simulator_model.h"
#include "worker/remote_gauge.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ph {

struct PanelEvent {
    std::string gauge;
    PostedEvent event;
    std::vector<std::pair<std::uint32_t, double>> changes;
};

// Where a panel's gauges run: in this process (what `bench --measure` times, and
// the tests), or each in a worker process (worker/remote_gauge.h), so that a gauge
// whose module dies goes dark alone.
struct PanelOptions {
    bool remote = false;
    RemoteOptions remoteOptions;
};

class Panel {
public:
    // Loads every gauge of the scenario, sets its variables (the model's start
    // values, then the scenario's own), installs, initializes
    // and updates each gauge once. A module that cannot be used throws ph::Error
    // naming the scenario's line; a remote gauge whose module kills its worker is
    // dead (deaths()), and the others go on.
    explicit Panel(Scenario scenario, PanelOptions options = {});
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    const Scenario& scenario() const { return scenario_; }
    // The built-in simulator model with the scenario's own lines over it.
    const SimulatorModel& model() const { return model_; }
    int width() const { return scenario_.width; }
    int height() const { return scenario_.height; }
    std::size_t size() const { return gauges_.size(); }
    Gauge& gauge(std::size_t gauge) { return *gauges_.at(gauge).gauge; }
    const Gauge& gauge(std::size_t gauge) const { return *gauges_.at(gauge).gauge; }
    // The host of a gauge that runs in this process; throws ph::Error for a remote one.
    Host& host(std::size_t gauge);
    const ScenarioGauge& placement(std::size_t gauge) const { return scenario_.gauges.at(gauge); }
    GaugeRenderer& renderer(std::size_t gauge) { return *gauges_.at(gauge).renderer; }
    // The gauge's rectangle on the panel (a gauge whose records never arrived
    // gets a plate wide enough for its reason).
    RECT rect(std::size_t gauge) const;

    void set(std::uint32_t token, double value) { store_[token] = value; }
    double get(std::uint32_t token) const;
    const std::map<std::uint32_t, double>& variables() const { return store_; }
    // Every token the gauges read, with the names of the gauges that read it: the
    // variables of their elements and the records they refresh with readVariable.
    const std::map<std::uint32_t, std::vector<std::string>>& tokensRead() const { return tokensRead_; }

    // Hands the store to every gauge and updates each (remote gauges side by side).
    void update();
    // The panel's artwork and every gauge over it; `regions` adds the overlays.
    // The panel keeps its last frame: a gauge whose outcomes are the same as when
    // it was last drawn is not drawn again (unless a gauge redrawn overlaps it), and
    // the frame is copied onto the canvas, whatever the canvas held before. A dead
    // gauge shows its last frame dimmed (or a plain plate) under its reason.
    void draw(Canvas& canvas, bool regions = false);
    // What each numbered region mark of draw(canvas, true) is, in number order.
    std::vector<std::string> regionLegend() const;
    void drawBackground(Canvas& canvas);
    // Forgets what every gauge showed: the next draw redraws them all over the
    // artwork (what a frame costs when every gauge changed).
    void redrawAll();

    // The gauge under a panel point and the point in its background pixels.
    struct Spot {
        std::size_t gauge = 0;
        std::int32_t x = 0, y = 0;
    };
    std::optional<Spot> locate(int x, int y) const;
    // The gauge's region record under a panel point (hit-tested as the host does;
    // nothing on a dead gauge).
    Hit hit(const Spot& spot);
    // A press at a panel point, through the gauge's region list as the host does
    // it; the events posted are applied to the store and logged.
    std::vector<PanelEvent> press(int x, int y);
    // The same at a point of one gauge, in its background pixels (a timeline's
    // click: the gauge is named, whatever lies over it).
    std::vector<PanelEvent> press(const Spot& spot);
    // Calls the handler of a gauge's region record again for a panel point (a lever
    // dragged with the button held).
    std::vector<PanelEvent> drag(std::size_t gauge, std::size_t region, int x, int y);
    // The same for a point of the gauge in its background pixels.
    std::vector<PanelEvent> drag(const Spot& spot, std::size_t region);
    // An event posted from outside the gauges (a timeline's `post`), applied to the
    // variables by the model as a gauge's would be; returns the changes made.
    std::vector<std::pair<std::uint32_t, double>> post(std::uint32_t eventId, std::int32_t value);
    const std::vector<PanelEvent>& log() const { return log_; }
    // Guard breaks of every gauge, "gauge: message".
    std::vector<std::string> violations() const;
    // Every dead gauge's line, "path: the module ...", in panel order.
    std::vector<std::string> deaths() const;
    // Loads a remote gauge again in a fresh worker with the panel's variables and
    // updates it (a dead gauge comes back); throws ph::Error for a local one. With
    // `fromFile`, its module file is read again first (code and bitmaps of a
    // rebuilt module; a file that cannot be used leaves the gauge dead with the
    // reason). The gauge is drawn afresh over where it was.
    void reload(std::size_t gauge, bool fromFile = false);
    // Done with the gauges: the workers of remote gauges free them and wait for
    // the threads the modules started, side by side (finishRemoteGauges); a crash
    // there is a gauge's death. The gauges cannot be used afterwards.
    void finish();

private:
    struct Entry {
        std::unique_ptr<Gauge> gauge;
        // The same gauge as the panel made it: what only a gauge of that kind
        // does (a local one's Host; a remote one loaded again or finished with the
        // others of its workers, side by side).
        LocalGauge* local = nullptr;
        RemoteGauge* remote = nullptr;
        std::unique_ptr<GaugeRenderer> renderer;
        bool drawn = false;          // in frame_, showing `shown`
        bool shownDead = false;      // drawn with its reason over it
        std::vector<Outcome> shown;  // the outcomes it was last drawn with
        RECT area{0, 0, 0, 0};       // what that drawing covered, within the panel
        bool replaced = false;       // in frame_, but loaded again since: drawn afresh
    };
    std::vector<PanelEvent> collect(std::size_t gauge);
    void noteReader(std::uint32_t token, const std::string& gauge);
    void noteTokens(std::size_t gauge);
    void noteElementTokens(std::size_t gauge);
    void drawChanged();
    void drawGauge(Canvas& canvas, std::size_t gauge);
    RECT footprint(std::size_t gauge) const;
    RECT deadRect(std::size_t gauge) const;

    Scenario scenario_;
    SimulatorModel model_;
    std::vector<Entry> gauges_;
    std::map<std::uint32_t, double> store_;
    std::map<std::uint32_t, std::vector<std::string>> tokensRead_;
    std::vector<PanelEvent> log_;
    std::vector<std::uint32_t> background_; // the artwork, drawn once
    std::unique_ptr<Canvas> frame_;         // the last frame, redrawn where it changed
};

} // namespace ph
