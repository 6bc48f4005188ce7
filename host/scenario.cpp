/*
 * Turns a scenario's text into a Scenario: the panel's size, its plates, its gauges with their
 * module files found on disk, and the token values to set. Each line is split into words, and the
 * first word picks which checks the rest must pass; any breach throws an Error that starts
 * "NAME:LINE: ". The panel line must come before every other line, and gauge lines refuse a module
 * file already placed. loadScenario and defaultScenario feed parseScenario from a file or from the
 * built-in text, and programModuleFolder gives the module folder that bare gauge names are looked
 * up in.
 */
#include "scenario.h"

#include "error.h"
#include "host.h"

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

bool isFile(const std::string& path)
{
    // A missing path fails with INVALID_FILE_ATTRIBUTES, so both a missing path and a folder count
    // as not a file.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isAbsolute(const std::string& path)
{
    // Two forms count as absolute: any text whose second character is ':' (a drive prefix such as
    // "C:"), or a leading '/' or '\\'.
    return (path.size() > 1 && path[1] == ':') || (!path.empty() && (path[0] == '/' || path[0] == '\\'));
}

// Splits a line into words; double quotes keep spaces inside a word, '#' outside
// quotes starts a comment.
std::vector<std::string> words(const std::string& line, const std::string& where)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // Skipping '\r' lets CRLF lines, kept as they are by the binary read in loadScenario,
        // split the same as LF lines.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            // A quote opens a word only at a word's start and keeps '#' and spaces up to the next
            // quote, so `label "A # B"` gives label and `A # B`; "" gives an empty word.
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                throw Error(where + "a quoted text has no closing quote");
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            std::size_t end = i;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
                ++end;
            out.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

int wholeNumber(const std::string& text, const char* what, const std::string& where)
{
    char* end = nullptr;
    errno = 0;
    // errno is cleared first so that an earlier ERANGE is not mistaken for this call's. The empty
    // test is needed because strtol on "" leaves end at the terminator. The ±100000 bound keeps
    // the cast to int exact.
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < -100000 || value > 100000)
        throw Error(where + what + " \"" + text + "\" is not a whole number of pixels");
    return static_cast<int>(value);
}

} // namespace

// `name` only labels errors and the result; `baseFolder` anchors relative module paths, and
// `moduleFolder` holds the modules named without a path.
Scenario parseScenario(const std::string& text, const std::string& name, const std::string& baseFolder,
                       const std::string& moduleFolder)
{
    Scenario scenario;
    scenario.source = name;
    // Each module's full path, lowercased and with '\\' separators, so the same file is caught
    // under another spelling.
    std::set<std::string> modules;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        const std::vector<std::string> w = words(line, where);
        if (w.empty())
            continue;
        const std::string& keyword = w[0];
        // A width of 0 means no panel line has been read yet; once one is read the width is at
        // least 1, which is also how a second panel line is caught.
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
            // Plate positions may be negative and are not checked against the panel's size; only
            // the size must be positive.
            if (w.size() != 5 && w.size() != 6)
                throw Error(where + "expected \"plate X Y WIDTH HEIGHT [TITLE]\"");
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
            // Options come as name-value pairs from the fifth word on; an option given twice keeps
            // its last value.
            for (std::size_t i = 4; i < w.size(); i += 2) {
                if (i + 1 >= w.size())
                    throw Error(where + "\"" + w[i] + "\" needs a value");
                if (w[i] == "scale") {
                    char* end = nullptr;
                    gauge.scale = std::strtod(w[i + 1].c_str(), &end);
                    // The negated test also refuses NaN, for which every comparison is false, and
                    // "inf", which is above 8.
                    if (w[i + 1].empty() || *end != '\0' || !(gauge.scale > 0 && gauge.scale <= 8))
                        throw Error(where + "scale \"" + w[i + 1] + "\" must be a number above 0 and at most 8");
                } else if (w[i] == "label") {
                    gauge.label = w[i + 1];
                } else {
                    throw Error(where + "unknown gauge option \"" + w[i] + "\" (scale, label)");
                }
            }
            // A module is taken as a path when it holds a separator or ends in ".gau": "torvane"
            // becomes MODULES/torvane.gau, and "sub/x.gau" becomes BASE/sub/x.gau unless it is
            // absolute.
            const bool isPath = gauge.module.find_first_of("/\\") != std::string::npos ||
                                (gauge.module.size() > 4 && gauge.module.substr(gauge.module.size() - 4) == ".gau");
            gauge.path = isPath ? (isAbsolute(gauge.module) ? gauge.module : baseFolder + "/" + gauge.module)
                                : moduleFolder + "/" + gauge.module + ".gau";
            if (!isFile(gauge.path))
                throw Error(where + "module \"" + gauge.module + "\" not found (looked for " + gauge.path + ")");
            char full[MAX_PATH];
            // GetFullPathNameA returns 0 on failure and the size it needs when MAX_PATH is too
            // small; in both cases the key falls back to the path as built.
            const DWORD length = GetFullPathNameA(gauge.path.c_str(), MAX_PATH, full, nullptr);
            std::string key = length > 0 && length < MAX_PATH ? std::string(full, length) : gauge.path;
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
        } else {
            throw Error(where + "unknown keyword \"" + keyword + "\" (panel, plate, gauge, set)");
        }
    }
    if (scenario.width == 0)
        throw Error(name + ":" + std::to_string(number) + ": no \"panel WIDTH HEIGHT\" line");
    return scenario;
}

Scenario loadScenario(const std::string& path, const std::string& moduleFolder)
{
    // Binary mode passes the bytes through unchanged; line endings are left to `words`.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Error(path + ": cannot read the scenario file");
    std::ostringstream text;
    text << file.rdbuf();
    const std::size_t slash = path.find_last_of("/\\");
    // A path with no separator has its scenario in the current folder, so relative gauge paths
    // resolve from ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    return parseScenario(text.str(), path, folder, moduleFolder);
}

const std::string& defaultScenarioText()
{
    static const std::string text = R"(# The twin's panel on final approach: gear down, flaps 8, spoilers armed.
panel 900 410

plate 12 12 262 386 NAVIGATION
gauge torvane 30 44 scale 1.8 label "BRG / DIST NM"
gauge sorbel 66 320 scale 1.6 label "MODE   SEL   RANGE"

plate 286 12 250 386 FLIGHT
gauge plinvet 351 56 label "IAS KT"
gauge kelpiro 336 130 label "RAD ALT FT"
gauge quillam 366 204 label "HDG"
gauge ferrond 322 292 scale 1.5 label "VS"
gauge gantrel 389 292 scale 1.5 label "FLAP"
gauge obrisk 456 292 scale 1.5 label "GEAR"

plate 548 12 340 386 QUADRANT
gauge mardusk 558 48

# Navigation: 12.4 nm out, bearing 47 against a reference of 12 (needle at 35).
set 0x343 22965
set 0x34E 47
set 86 12
set 1 0
# Height above ground 457.3 m (1500 ft), 142 kt, heading 273.
set 0x49 457.3
set 2 0
set 0x3D 142
set 0x51 273
# Text windows: 12, mode 1 (green), range 4.
set 3 12
set 0x151 1
set 0x150 4
# Sinking at 400 (VS light green); 0x3C at 0 leaves the light to its bands.
set 0x41 -400
set 0x3C 0
# Quadrant: power 6000 on both levers, flaps 8, spoilers armed, brake released,
# gear down with three greens.
set 0x80 6000
set 0xA3 6000
set 0x149 5461
set 0x145 4800
set 0x143 0
set 0x14B 16383
set 0x14C 16383
set 0x14D 16383
set 0x14E 16383
)";
    return text;
}

Scenario defaultScenario(const std::string& moduleFolder)
{
    // Its gauges are bare names, so they are looked up in `moduleFolder`, and the "." base folder
    // never comes into play.
    return parseScenario(defaultScenarioText(), "(default panel)", ".", moduleFolder);
}

std::string programModuleFolder()
{
    char path[MAX_PATH];
    // GetModuleFileNameA returns MAX_PATH when the name is cut short and 0 on failure; either
    // gives an empty name and so ".\\..\\modules".
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string program(path, length < MAX_PATH ? length : 0);
    const std::size_t slash = program.find_last_of("/\\");
    // A program at C:\\x\\bin\\panelhost.exe gives C:\\x\\bin\\..\\modules, the modules folder
    // beside the program's folder.
    return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "\\..\\modules";
}

} // namespace ph
