/*
 * Output helpers shared by the commands. They cover JSON text, console detection and colouring of
 * status words, a stream that drops everything, and the -o PNG option with its checks. The checks
 * refuse an output that is also an input, a folder that does not exist, or a file that cannot be
 * written. Files are written through a temporary file and a rename, so an interrupted write leaves
 * the old file or the new one. Loading and finishing one remote gauge throw ModuleFault when its
 * worker died. Guard violations and death lines become error lines and exit code 2.
 */
#include "cli/output.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/options.h"
#include "draw/panel.h"
#include "run/interrupt.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <ostream>

namespace ph {

std::string jsonText(const nlohmann::json& value)
{
    // Indent of 2 with non-ASCII kept as it is. Invalid UTF-8 is replaced with U+FFFD instead of
    // making dump throw.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The process's console handle behind `stream` (stdout or stderr), or null.
HANDLE consoleOf(const std::ostream& stream)
{
    // Streams are matched by identity: only the global cout and cerr map to a handle. Any other
    // stream, such as a string stream or discarded(), counts as no console.
    const bool isOut = &stream == &std::cout;
    if (!isOut && &stream != &std::cerr)
        return nullptr;
    // Under Wine a pipe or a file is no console: GetConsoleMode fails on it.
    const HANDLE handle = GetStdHandle(isOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    // _isatty alone is also true for character devices such as NUL, so GetConsoleMode confirms
    // that the handle is a real console.
    return _isatty(_fileno(isOut ? stdout : stderr)) && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

} // namespace

bool isTerminal(const std::ostream& stream)
{
    return consoleOf(stream) != nullptr;
}

bool colourAllowed(bool terminal, const char* noColor)
{
    // Colour is allowed when NO_COLOR is unset or empty. Any non-empty value turns it off, "0"
    // included.
    return terminal && (!noColor || !*noColor);
}

bool wantsColour(const std::ostream& stream)
{
    const HANDLE console = consoleOf(stream);
    if (!colourAllowed(console != nullptr, std::getenv("NO_COLOR")))
        return false;
    // A console that does not take escape sequences would show them as text.
    DWORD mode = 0;
    // Turns on escape-sequence processing for the process's console. If the console refuses the
    // mode, the function returns false and no escapes are written.
    return GetConsoleMode(console, &mode) &&
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
}

std::string colourStatusWords(const std::string& text)
{
    // A word matches only at the start of a line and together with its trailing space, so "ok"
    // inside a line or "okay" stays plain. Example: "FAIL x\n" becomes ESC[1;31m "FAIL" ESC[0m "
    // x\n".
    static const std::pair<const char*, const char*> words[] = {
        {"FAIL ", "\x1b[1;31m"}, {"VIOLATION ", "\x1b[1;31m"}, {"warn ", "\x1b[33m"}, {"ok ", "\x1b[32m"}};
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        // The line runs up to and including the next newline. When there is no newline, npos is
        // clamped to size()−1, so a last line without a newline is still handled.
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        const std::string line = text.substr(start, end - start);
        const auto word = std::find_if(std::begin(words), std::end(words),
                                       [&](const auto& w) { return line.rfind(w.first, 0) == 0; });
        if (word == std::end(words)) {
            out += line;
        } else {
            // Minus one leaves the space outside the colour codes.
            const std::size_t length = std::char_traits<char>::length(word->first) - 1;
            out += word->second + line.substr(0, length) + "\x1b[0m" + line.substr(length);
        }
        start = end;
    }
    return out;
}

std::ostream& discarded()
{
    // No buffer: every write fails quietly (a stream's failures throw only when asked to).
    static std::ostream nowhere(nullptr);
    // clear() resets the state left by earlier calls. With a null buffer the stream still reports
    // bad afterwards, so every write remains a no-op.
    nowhere.clear();
    return nowhere;
}

CLI::Option* addOutputOption(CLI::App& command, std::string& output)
{
    return command.add_option("-o,--output", output, "the PNG file to write, or - for standard output")
        ->check(
            [](const std::string& name) -> std::string {
                if (name == "-")
                    return {};
                // The last four characters are compared without case, so "A.PNG" passes. Names
                // shorter than four characters are compared whole and always fail, except "-".
                std::string end = name.size() >= 4 ? name.substr(name.size() - 4) : name;
                for (char& c : end)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return end == ".png" ? std::string() : "\"" + name + "\" is not a .png file name (or - for stdout)";
            },
            "FILE.png");
}

void refuseOverwrite(const std::string& output, const std::vector<std::string>& inputs)
{
    if (output == "-")
        return;
    // Empty inputs and inputs that are not existing files are skipped. Each remaining input is
    // compared with the output by sameFile.
    for (const std::string& input : inputs)
        if (!input.empty() && isFile(input) && sameFile(output, input))
            throw Error("-o " + output + ": is an input of this command (" + unixPaths(input) +
                        "); choose another output file");
}

void refuseOverwrite(const std::string& output, const std::string& scenarioFile, const Scenario& scenario)
{
    // The inputs are the scenario file and the module path of every gauge it places.
    std::vector<std::string> inputs = {scenarioFile};
    for (const ScenarioGauge& g : scenario.gauges)
        inputs.push_back(g.path);
    refuseOverwrite(output, inputs);
}

void refuseUnwritable(const std::string& output, const std::ostream& out)
{
    // A PNG sent to a console is refused; a pipe or a file on standard output is fine. Any other
    // name is checked on disk.
    if (output == "-") {
        if (isTerminal(out))
            throw Error("-o -: standard output is a terminal and a PNG is binary; send it to a file or a program "
                        "(> picture.png, | viewer), or give -o FILE.png");
        return;
    }
    refuseUnwritableFile("-o", output, "a .png file");
}

void refuseUnwritableFile(const std::string& option, const std::string& output, const std::string& what)
{
    // The folder is found from the last slash. With no slash it is "."; with a slash first it is
    // the root, as in "/a.png" → "/"; otherwise it is the part before, as in "out/a.png" → "out".
    const std::size_t slash = output.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? output.substr(0, 1)
                                                                              : output.substr(0, slash);
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw Error(option + " " + output + ": the folder " + unixPaths(folder) + " does not exist (" +
                    systemReason(GetLastError()) + ")");
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw Error(option + " " + output + ": " + unixPaths(folder) + " is a file, not a folder");
    const DWORD outputAttributes = GetFileAttributesA(output.c_str());
    if (outputAttributes != INVALID_FILE_ATTRIBUTES && (outputAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw Error(option + " " + output + ": is a folder; name " + what);
    // Opened for writing as the file will be, without changing it: an existing
    // file is opened as it is, a new one is made and gone again when closed.
    const bool exists = isFile(output);
    // An existing file is opened without truncating it. A new one needs DELETE access to be
    // created with DELETE_ON_CLOSE, so closing the handle removes it again. The share flags keep
    // other open handles from making the probe fail.
    const HANDLE file =
        CreateFileA(output.c_str(), GENERIC_WRITE | (exists ? 0 : DELETE),
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, exists ? OPEN_EXISTING : CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | (exists ? 0 : FILE_FLAG_DELETE_ON_CLOSE), nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw Error(option + " " + output + ": cannot be written (" + writeFailure(output, GetLastError()) + ")");
    CloseHandle(file);
}

// An interrupted command leaves the old file or the new one, never a part.
bool writeFileWhole(const std::string& path, const std::string& bytes)
{
    const std::wstring target = wideText(path);
    // The temporary file sits beside the target, so the final MoveFileEx is a rename within one
    // folder. The process id keeps two panelhost processes that write the same target from sharing
    // one temporary file.
    const std::wstring temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".part";
    // The temporary name is noted before the file is created, and forgotten only after it has been
    // renamed or deleted.
    noteUnfinishedFile(temporary);
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool whole = file != INVALID_HANDLE_VALUE;
    // The first call that failed says why, before cleaning up calls overwrite it.
    DWORD failure = whole ? ERROR_SUCCESS : GetLastError();
    for (std::size_t done = 0; whole && done < bytes.size();) {
        // Writes in chunks of at most 1 MiB so each length fits a DWORD. A successful write of 0
        // bytes is treated as a fault, so the loop cannot spin forever.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        const bool wrote = WriteFile(file, bytes.data() + done, chunk, &written, nullptr);
        whole = wrote && written > 0;
        if (!whole)
            failure = wrote ? ERROR_WRITE_FAULT : GetLastError();
        done += written;
    }
    // A failed close counts only when the writing itself succeeded, so the first failure is kept.
    if (file != INVALID_HANDLE_VALUE && !CloseHandle(file) && whole) {
        whole = false;
        failure = GetLastError();
    }
    // After an interrupt the temporary file is deleted and false is returned without throwing; the
    // target keeps its old content.
    const bool stop = interrupted();
    const bool renamed = whole && !stop && MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (whole && !stop && !renamed)
        failure = GetLastError();
    if (!renamed)
        DeleteFileW(temporary.c_str());
    forgetUnfinishedFile();
    if (renamed)
        noteWrittenFile(path);
    if (!renamed && !stop)
        throw Error(path + ": cannot write the file (" + writeFailure(path, failure) + ")");
    // True only when the rename happened, so the callers print "wrote" only for a file that is
    // really in place.
    return renamed;
}

void writePicture(const Canvas& canvas, const std::string& output, std::ostream& out, std::ostream& note,
                  const std::string& what)
{
    if (output != "-") {
        if (writeFileWhole(output, encodePng(canvas, output)))
            note << "wrote " << output << " (" << what << ")\n";
        return;
    }
    const std::string png = encodePng(canvas, "-o -");
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    out.flush();
}

void writePictureBytes(const std::string& bytes, const std::string& output, std::ostream& out, std::ostream& note,
                       const std::string& what)
{
    if (output != "-") {
        if (writeFileWhole(output, bytes))
            note << "wrote " << output << " (" << what << ")\n";
        return;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
}

void warnUnreadTokens(const std::vector<std::uint32_t>& tokens, const std::vector<std::uint32_t>& readTokens,
                      const std::string& where, std::ostream& err)
{
    // Tokens already warned about are kept, so a token that appears several times in `tokens` is
    // reported once.
    std::vector<std::uint32_t> warned;
    for (std::uint32_t token : tokens) {
        if (std::find(readTokens.begin(), readTokens.end(), token) != readTokens.end() ||
            std::find(warned.begin(), warned.end(), token) != warned.end())
            continue;
        warned.push_back(token);
        err << "panelhost: warning: " << where << " " << formatToken(token)
            << ": no loaded gauge reads this token (see panelhost tokens)\n";
    }
}

std::unique_ptr<RemoteGauge> loadOneGauge(const std::string& path, const std::vector<VariableSetting>& settings,
                                          bool findTokens, const Command& command)
{
    GaugeLoad load;
    load.path = path;
    for (const VariableSetting& s : settings)
        load.settings.emplace_back(s.token, s.value);
    load.findTokens = findTokens;
    // The batch loader is given a list of one load, and its single gauge is taken from the front.
    std::unique_ptr<RemoteGauge> gauge = std::move(loadRemoteGauges({load}, remoteOptions(command)).front());
    stopIfDead(*gauge);
    return gauge;
}

void stopIfDead(const RemoteGauge& gauge)
{
    if (gauge.dead())
        throw ModuleFault(unixPaths(gauge.deathLine()));
}

int finishGauge(RemoteGauge& gauge, std::ostream& err)
{
    // Finishing comes before the death check, because the worker can die while it finishes. Each
    // violation is then prefixed with the gauge's name.
    finishRemoteGauges({&gauge});
    stopIfDead(gauge);
    std::vector<std::string> violations;
    for (const std::string& v : gauge.violations())
        violations.push_back(gauge.name() + ": " + v);
    return reportViolations(violations, err);
}

int reportDeaths(const std::vector<std::string>& deaths, int code, std::ostream& err)
{
    for (const std::string& line : deaths)
        err << "panelhost: " << unixPaths(line) << "\n";
    // Any death overrides the given code with 2; with no deaths the code passes through unchanged.
    return deaths.empty() ? code : 2;
}

void warnAboutPanel(Panel& panel, std::ostream& err)
{
    for (std::size_t i = 0; i < panel.size(); ++i) {
        const ScenarioGauge& g = panel.placement(i);
        // Uses the size at the placement's scale. Example: a 200 x 100 gauge at 900,0 on a
        // 1024-wide panel reaches 1100 and gets a warning.
        const int width = panel.renderer(i).width(g.scale), height = panel.renderer(i).height(g.scale);
        if (g.x < 0 || g.y < 0 || g.x + width > panel.width() || g.y + height > panel.height())
            err << "panelhost: warning: " << unixPaths(panel.scenario().source) << ":" << g.line << ": gauge "
                << g.module << " (" << width << " x " << height << " at " << g.x << "," << g.y
                << ") lies partly off the " << panel.width() << " x " << panel.height() << " panel\n";
    }
    // Warns about tokens the scenario sets that no loaded gauge reads.
    std::vector<std::uint32_t> set, read;
    for (const auto& [token, value] : panel.scenario().variables)
        set.push_back(token);
    for (const auto& [token, readers] : panel.tokensRead())
        read.push_back(token);
    warnUnreadTokens(set, read, unixPaths(panel.scenario().source) + ": set", err);
}

} // namespace ph
