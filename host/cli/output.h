// How the picture commands write and what they warn about: the -o option (a .png
// file, or "-" for standard output), never over one of the command's own input
// files, and warnings on stderr about variables no loaded gauge reads and gauges
// placed partly off the panel.
#pragma once

#include "draw/render.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}

namespace ph {

class Command;
class Panel;
class RemoteGauge;
struct Scenario;
struct VariableSetting;

// True when `stream` is the process's stdout or stderr and that is a console or
// terminal (a progress line is then worth drawing); false for files, pipes and
// tests' string streams.
bool isTerminal(const std::ostream& stream);
// Whether what goes to `stream` is coloured: on a terminal that takes colour
// escapes only, and never when NO_COLOR is set to anything but "".
bool wantsColour(const std::ostream& stream);
// The rule itself: a terminal, and NO_COLOR (null when unset) unset or empty.
bool colourAllowed(bool terminal, const char* noColor);
// `text` with the status word that starts a line coloured: FAIL and VIOLATION
// red, warn yellow, ok green; every other byte as it was.
std::string colourStatusWords(const std::string& text);
// A stream that drops what it is given: where --quiet sends notes and warnings.
std::ostream& discarded();

// A command's JSON as printed: indented, and never refused for text that is not
// UTF-8 (a module's bytes are replaced, never a reason to fail the command).
std::string jsonText(const nlohmann::json& value);

// Adds -o,--output: a name ending in .png, or "-" for standard output.
CLI::Option* addOutputOption(CLI::App& command, std::string& output);
// Throws ph::Error when `output` names the same file as one of `inputs`.
void refuseOverwrite(const std::string& output, const std::vector<std::string>& inputs);
// refuseOverwrite of the scenario file `scenarioFile` and every module it places.
void refuseOverwrite(const std::string& output, const std::string& scenarioFile, const Scenario& scenario);
// Throws ph::Error, before any module code runs, for an output the command could
// not write: "-" when `out` is a terminal (a PNG is binary), a folder that does not
// exist or is a file, a name that is a folder, or a file the system will not let
// this process write, with the system's reason.
void refuseUnwritable(const std::string& output, const std::ostream& out);
// The same for the file `output` of the option `option` ("--junit"), a file that
// is `what` ("a report file").
void refuseUnwritableFile(const std::string& option, const std::string& output, const std::string& what);
// Writes `bytes` to the file `path` whole or not at all (a temporary file beside
// it, renamed over it once whole); false, with nothing written, when Ctrl-C came
// first. Throws ph::Error with the system's reason when it cannot be written.
bool writeFileWhole(const std::string& path, const std::string& bytes);
// Writes the canvas as PNG to the file `output`, or to `out` when it is "-".
// Says what it wrote on `note` (unless the picture went to `out`).
void writePicture(const Canvas& canvas, const std::string& output, std::ostream& out, std::ostream& note,
                  const std::string& what);
// The same for a picture already encoded (an animated PNG): `bytes` to the file
// `output` (whole or not at all), or to `out` when it is "-".
void writePictureBytes(const std::string& bytes, const std::string& output, std::ostream& out, std::ostream& note,
                       const std::string& what);

// Warns on `err` about each token in `tokens` that `readTokens` lacks, as
// "WHERE 0x9999: no loaded gauge reads this token".
void warnUnreadTokens(const std::vector<std::uint32_t>& tokens, const std::vector<std::uint32_t>& readTokens,
                      const std::string& where, std::ostream& err);
// A one-shot command's gauge: the module at `path` loaded in a worker with the
// settings given, installed and initialised (with `findTokens`, run once to learn
// which tokens it reads); throws as stopIfDead when the worker died.
std::unique_ptr<RemoteGauge> loadOneGauge(const std::string& path, const std::vector<VariableSetting>& settings,
                                          bool findTokens, const Command& command);
// Throws ph::ModuleFault with the gauge's line ("PATH: the module ...", paths in
// Unix form) when its worker died: the command prints it and exits 2.
void stopIfDead(const RemoteGauge& gauge);
// Done with a one-shot command's gauge: its worker frees it and waits for the
// threads it started (one that crashes is the gauge's one line, through
// stopIfDead; one still running is a broken guard). Then each broken guard once on
// `err`; returns the exit code, 0 or 2.
int finishGauge(RemoteGauge& gauge, std::ostream& err);
// Each dead gauge's line on `err` ("panelhost: PATH: the module ..."); returns 2
// when a gauge died, else `code`.
int reportDeaths(const std::vector<std::string>& deaths, int code, std::ostream& err);

// Warns on `err` about every gauge of the panel that lies partly off it, and every
// scenario variable no gauge of it reads.
void warnAboutPanel(Panel& panel, std::ostream& err);

} // namespace ph
