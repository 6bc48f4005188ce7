/*
 * Turns scenario text into a Scenario. parseScenario is handed each line's words by readLines and
 * sends it down one keyword branch: the panel size, plates, gauges and `set` values are filled in
 * here, and any other line goes first to the simulator-model parser and then to the timeline
 * parser, each of which declines a keyword it does not own. After the last line it insists on a
 * panel line and checks the timeline's gauge names against the panel's gauges as scenarioGaugeName
 * names them. loadScenario and defaultScenario only read text and choose the folder that module
 * paths resolve against.
 */
#include "draw/scenario.h"

#include "base/error.h"
#include "base/files.h"
#include "base/lines.h"
#include "base/text.h"
#include "run/host.h"

#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace ph {

namespace {

// Accepts decimal text only when strtol consumes all of it and the value lies from -100000 to
// 100000, so "12px", "" and an overflowing number all throw with `where` and `what` in front.
int wholeNumber(const std::string& text, const char* what, const std::string& where)
{
    char* end = nullptr;
    // strtol sets ERANGE on overflow but never clears errno, so a stale ERANGE left by an earlier
    // call would otherwise reject good text.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < -100000 || value > 100000)
        throw Error(where + what + " \"" + text + "\" is not a whole number of pixels");
    return static_cast<int>(value);
}

} // namespace

Scenario parseScenario(const std::string& text, const std::string& name, const std::string& baseFolder,
                       const std::string& moduleFolder)
{
    Scenario scenario;
    scenario.source = name;
    std::set<std::string> modules;
    // The count readLines returns separates the two failures reported after the loop: 0 means
    // empty text, and anything else with no panel line means only comments and blank lines.
    const int lines = readLines(text, name, [&](const TextLine& line) {
        const std::string& where = line.where;
        const int number = line.number;
        // An `at` line's "#2" is an element number, not a comment.
        const std::vector<std::string> w = line.words[0] == "at" ? splitWords(line.text, where, true) : line.words;
        const std::string& keyword = w[0];
        // width stays 0 until a panel line parses, because the range check below rejects 0, so 0
        // here means no panel line has been read yet.
        if (keyword != "panel" && scenario.width == 0)
            throw Error(where + "the first line must be \"panel WIDTH HEIGHT\"");
        if (keyword == "panel") {
            if (scenario.width != 0)
                throw Error(where + "a second \"panel\" line");
            if (w.size() != 3)
                throw Error(where + "expected \"panel WIDTH HEIGHT\"");
            scenario.width = wholeNumber(w[1], "width", where);
            scenario.height = wholeNumber(w[2], "height", where);
            if (scenario.width < 1 || scenario.height < 1 || scenario.width > 8192 || scenario.height > 8192)
                throw Error(where + "the panel must be from 1 to 8192 pixels wide and high");
        } else if (keyword == "plate") {
            if (w.size() != 5 && w.size() != 6)
                throw Error(where + "expected \"plate X Y WIDTH HEIGHT [TITLE]\"");
            // x and y may be negative (wholeNumber allows down to -100000), so a plate can start
            // off the panel; only its size is checked.
            ScenarioPlate plate{wholeNumber(w[1], "x", where), wholeNumber(w[2], "y", where),
                                wholeNumber(w[3], "width", where), wholeNumber(w[4], "height", where),
                                w.size() == 6 ? w[5] : std::string()};
            if (plate.width < 1 || plate.height < 1)
                throw Error(where + "a plate needs a width and height of at least 1");
            scenario.plates.push_back(plate);
        } else if (keyword == "gauge") {
            if (w.size() < 4)
                throw Error(where + "expected \"gauge MODULE X Y [scale S] [label TEXT]\"");
            ScenarioGauge gauge;
            gauge.line = number;
            gauge.module = w[1];
            gauge.x = wholeNumber(w[2], "x", where);
            gauge.y = wholeNumber(w[3], "y", where);
            // Options come as word pairs from word 4 on. A lone trailing word throws, and a
            // repeated option overwrites: "scale 2 scale 3" leaves 3.
            for (std::size_t i = 4; i < w.size(); i += 2) {
                if (i + 1 >= w.size())
                    throw Error(where + "\"" + w[i] + "\" needs a value");
                if (w[i] == "scale") {
                    char* end = nullptr;
                    gauge.scale = std::strtod(w[i + 1].c_str(), &end);
                    // The negated comparison also rejects NaN, since every comparison with NaN is
                    // false; "inf" fails the <= 8 test.
                    if (w[i + 1].empty() || *end != '\0' || !(gauge.scale > 0 && gauge.scale <= 8))
                        throw Error(where + "scale \"" + w[i + 1] + "\" must be a number above 0 and at most 8");
                } else if (w[i] == "label") {
                    gauge.label = w[i + 1];
                } else {
                    throw Error(where + "unknown gauge option \"" + w[i] + "\" (scale, label)");
                }
            }
            try {
                gauge.path = resolveModule(gauge.module, baseFolder, moduleFolder);
            } catch (const Error& error) {
                // resolveModule's message is rethrown with this line's file and number in front.
                throw Error(where + error.what());
            }
            // The full path is folded to backslashes and lower case, so "Mods/Dial.gau" and
            // "mods\dial.GAU" give the same key and count as the same module.
            std::string key = fullPath(gauge.path);
            for (char& c : key)
                c = static_cast<char>(c == '/' ? '\\' : std::tolower(static_cast<unsigned char>(c)));
            if (!modules.insert(key).second)
                throw Error(where + "module \"" + gauge.module +
                            "\" is already on the panel: a module's records exist once per process");
            scenario.gauges.push_back(gauge);
        } else if (keyword == "set") {
            if (w.size() != 3)
                throw Error(where + "expected \"set TOKEN VALUE\"");
            try {
                scenario.variables.emplace_back(parseToken(w[1]), parseValue(w[2]));
            } catch (const Error& error) {
                throw Error(where + error.what());
            }
        } else if (!parseModelLine(w, where, scenario.model) && !parseTimelineLine(w, where, number, scenario.timeline)) {
            throw Error(where + "unknown keyword \"" + keyword +
                        "\" (panel, plate, gauge, set, variable, event, at, end)");
        }
    });
    if (scenario.width == 0)
        throw Error(name + (lines == 0 ? ": the file is empty" : ": holds only comments and blank lines") +
                    "; a scenario starts with \"panel WIDTH HEIGHT\"");
    // Names are collected in gauge order, duplicates included, so checkTimeline can tell when a
    // name matches more than one gauge.
    std::vector<std::string> names;
    for (const ScenarioGauge& gauge : scenario.gauges)
        names.push_back(scenarioGaugeName(gauge));
    checkTimeline(scenario.timeline, names, name);
    return scenario;
}

std::string scenarioGaugeName(const ScenarioGauge& gauge)
{
    const std::size_t slash = gauge.module.find_last_of("/\\");
    std::string name = slash == std::string::npos ? gauge.module : gauge.module.substr(slash + 1);
    if (name.size() > 4) {
        std::string extension = name.substr(name.size() - 4);
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".gau")
            name.resize(name.size() - 4);
    }
    return name;
}

Scenario loadScenario(const std::string& path, const std::string& moduleFolder)
{
    const std::string text = readWholeFile(path, "the scenario file");
    const std::size_t slash = path.find_last_of("/\\");
    // A bare file name has no separator, so its modules resolve against ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    return parseScenario(text, path, folder, moduleFolder);
}

std::string defaultScenarioFile()
{
    return programFolder() + "\\default.panel";
}

Scenario defaultScenario(const std::string& moduleFolder)
{
    const std::string path = defaultScenarioFile();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Error(path + ": the built-in panel is missing beside the program; give a scenario file");
    std::ostringstream text;
    text << file.rdbuf();
    // Messages name "(default panel)" instead of the file's path, and modules resolve against "."
    // rather than the program's folder.
    return parseScenario(text.str(), "(default panel)", ".", moduleFolder);
}

SimulatorModel scenarioModel(const Scenario& scenario)
{
    // The scenario's model lines are added on top of the built-in model, and checkModel sees only
    // the combined result.
    SimulatorModel model = builtInModel();
    addModel(model, scenario.model);
    checkModel(model);
    return model;
}

} // namespace ph
