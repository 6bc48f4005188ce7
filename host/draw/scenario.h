// Panel scenarios: which gauges stand where on a panel, at what scale, and the
// flight state (variable values by token). A small line-based text format, and the
// built-in default panel written in it.
//
//   # a comment runs to the end of the line
//   panel WIDTH HEIGHT                          once, before anything else
//   plate X Y WIDTH HEIGHT [TITLE]              a raised sub-panel behind the gauges
//   gauge MODULE X Y [scale S] [label TEXT]     MODULE: a gauge name, found in the
//                                               modules folder, or a path to a .gau
//                                               file, relative to the scenario file
//   set TOKEN VALUE                             a variable, e.g. set 0x343 22965
//   variable ... / event ...                    the scenario's own simulator model:
//                                               variables and what events do to
//                                               them, over the built-in model (the
//                                               lines of run/simulator_model.h)
//
// A timeline (draw/timeline.h), played by `panelhost play`: what happens at a time
// (seconds from the start), and what the gauges must show then.
//
//   at T set TOKEN VALUE                        the variable takes VALUE at T
//   at T ramp TOKEN FROM TO over S              from FROM at T to TO at T + S, evenly;
//                                               it holds TO after
//   at T click GAUGE X Y                        a press at (X, Y), the gauge's
//                                               background pixels (as run --click)
//   at T drag GAUGE X Y TO_X TO_Y over S        a press at (X, Y) on a region that
//                                               follows the pointer, moved evenly to
//                                               (TO_X, TO_Y) over S seconds
//   at T post EVENT [VALUE]                     the event, as if a gauge posted it
//                                               (VALUE 0 when not given)
//   at T expect GAUGE #N image INDEX            icon #N shows image INDEX
//   at T expect GAUGE #N angle D within TOL     needle #N points D degrees clockwise
//                                               from 12 o'clock, give or take TOL
//   at T expect GAUGE #N text "TEXT"            string #N shows TEXT
//   at T expect GAUGE #N hidden|shown           element #N's hide bit
//   at T expect event EVENT [VALUE]             a gauge posted EVENT (with VALUE)
//                                               after the frame before T's, up to T's
//   end T                                       the timeline lasts T seconds (else
//                                               it ends with its last step)
//
// GAUGE is a gauge of the panel by its module's file name (mardusk for
// mardusk.gau); #N numbers elements as `panelhost info` does (#0 first, in walk
// order). A variable is ramped by one line at a time and set by none while it
// ramps.
//
// Numbers X, Y, WIDTH and HEIGHT are whole panel pixels; S is canvas pixels per
// background pixel (above 0, at most 8); TOKEN is decimal or 0x hex; a TITLE or
// TEXT with spaces is written in double quotes. A module stands on a panel at most
// once (its records exist once per process).
#pragma once

#include "base/files.h"
#include "draw/timeline.h"
#include "run/simulator_model.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ph {

struct ScenarioGauge {
    std::string module;   // as written
    std::string path;     // the module file
    int x = 0, y = 0;
    double scale = 1;
    std::string label;
    int line = 0;
};

struct ScenarioPlate {
    int x = 0, y = 0, width = 0, height = 0;
    std::string title;
};

struct Scenario {
    std::string source;   // the file name, or "(default panel)"
    int width = 0, height = 0;
    std::vector<ScenarioPlate> plates;
    std::vector<ScenarioGauge> gauges;
    std::vector<std::pair<std::uint32_t, double>> variables; // in file order
    SimulatorModel model;                                     // its own variable and event lines
    Timeline timeline;                                        // its `at` and `end` lines
};

// The name a timeline gives a gauge: its module's file name, less ".gau".
std::string scenarioGaugeName(const ScenarioGauge& gauge);

// Parses scenario text. `name` is used in messages; `baseFolder` resolves module
// paths, `moduleFolder` module names. Throws ph::Error "NAME:LINE: problem".
Scenario parseScenario(const std::string& text, const std::string& name, const std::string& baseFolder,
                       const std::string& moduleFolder);
// Reads and parses a scenario file.
Scenario loadScenario(const std::string& path, const std::string& moduleFolder);
// The built-in panel: the scenario file `default.panel` beside the program (the
// build puts panels/default.panel there). Throws ph::Error when it is missing.
std::string defaultScenarioFile();
Scenario defaultScenario(const std::string& moduleFolder);
// The built-in model with the scenario's own model lines over it, checked.
SimulatorModel scenarioModel(const Scenario& scenario);

} // namespace ph
