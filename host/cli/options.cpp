/*
 * Parses and checks the values several commands share. Number options get a CLI11 validator that
 * calls numberProblem with a NumberRange, so a bad text is refused while the command line is read.
 * The --seed, --set and --click texts become values, or a ph::Error that names the option. Module
 * names, facts files and scenarios are found through the helpers these functions wrap.
 * reportViolations turns guard reports into lines on the error stream and gives the exit code: 2
 * when any guard was broken, else 0.
 */
#include "cli/options.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "judge/inputs.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace ph {

namespace {

// A bound as the range is said: whole numbers in full, others as "%.10g".
std::string boundText(double value)
{
    // Whole values below 1e15 are printed with "%.0f", so 1000000000000 reads in full rather than
    // as "1e+12". Fractions and very large values use "%.10g", so 0.001 stays "0.001".
    char text[40];
    std::snprintf(text, sizeof text, std::fabs(value) < 1e15 && value == std::floor(value) ? "%.0f" : "%.10g",
                  value);
    return text;
}

std::string rangeText(const NumberRange& range)
{
    // With callBudgetRange this gives "a number of milliseconds from 0.001 to 60000 (or 0: not
    // judged)". With aboveLow set, the wording becomes "above LOW and at most HIGH".
    std::string text = std::string(range.what) + (range.aboveLow ? " above " : " from ") + boundText(range.low) +
                       (range.aboveLow ? " and at most " : " to ") + boundText(range.high);
    if (range.zero)
        text += " (or 0: " + std::string(range.zero) + ")";
    return text;
}

} // namespace

std::uint64_t seedOption(const std::string& text)
{
    // An empty text means no seed was given. The clock's tick count is then passed through
    // Rng::splitmix instead of being used as it is.
    if (text.empty()) {
        std::uint64_t clock = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        return Rng::splitmix(clock);
    }
    char* end = nullptr;
    errno = 0;
    // Base 0 lets strtoull take decimal, 0x hex and also leading-0 octal. The '-' test is needed
    // because strtoull accepts "-1" and wraps it to 2^64−1 instead of failing. ERANGE catches
    // numbers too big for 64 bits, and *end catches trailing text.
    const std::uint64_t seed = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || errno == ERANGE || text[0] == '-')
        throw Error("--seed " + text + ": expected a number (decimal or 0x hex)");
    return seed;
}

std::string numberProblem(const std::string& text, const NumberRange& range)
{
    const std::string refusal = "expected " + rangeText(range) + ", got \"" + text + "\"";
    // Leading white space is refused here because strtod would silently skip it.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return refusal;
    // In whole mode, "1e3", "2.5" and "0x10" are refused at this step. "-5" passes the digit check
    // so that the range check later refuses it with the usual wording. A lone "-" leaves no digits
    // and is refused here.
    if (range.whole) {
        // Digits only (a minus first, to be refused as out of range): no fraction,
        // exponent or hex for a count.
        const std::size_t digits = text[0] == '-' ? 1 : 0;
        if (digits == text.size() ||
            !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digits), text.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return refusal;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // isfinite catches "inf" and "nan", and also overflow such as "1e999", for which strtod
    // returns infinity.
    if (*end != '\0' || !std::isfinite(value))
        return refusal;
    // 0 is accepted before the range check when it has a meaning. With callBudgetRange, "0" passes
    // even though the low bound is 0.001.
    if (range.zero && value == 0)
        return {};
    // Example with callBudgetRange: "0.0005" is below the low bound, "60000" passes, and "60000.1"
    // is above the high bound.
    const bool aboveLow = range.aboveLow ? value > range.low : value >= range.low;
    return aboveLow && value <= range.high ? std::string() : refusal;
}

CLI::Option* checkNumber(CLI::Option* option, const NumberRange& range)
{
    // The validator runs while CLI11 parses; in CLI11 an empty returned string means the text
    // passes. The second argument is the short range description CLI11 shows in help.
    return option->check(CLI::Validator([range](std::string& text) { return numberProblem(text, range); },
                                        (range.aboveLow ? "above " : "") + boundText(range.low) + " to " +
                                            boundText(range.high)));
}

CLI::Option* addModuleArgument(CLI::App& command, std::string& module)
{
    return command.add_option("module", module, "gauge module: a name from the modules folder (torvane) or a path")
        ->required();
}

CLI::Option* addModuleArgument(CLI::App& command, std::vector<std::string>& modules)
{
    return command.add_option("module", modules, "gauge modules: names from the modules folder (torvane) or paths")
        ->required();
}

std::string moduleFile(const std::string& name)
{
    return resolveModule(name);
}

std::vector<std::uint32_t> settingTokens(const std::vector<VariableSetting>& settings)
{
    std::vector<std::uint32_t> tokens;
    for (const VariableSetting& s : settings)
        tokens.push_back(s.token);
    return tokens;
}

void addSetOption(CLI::App& command, std::vector<std::string>& texts)
{
    command.add_option("--set", texts, "set a variable before the update: TOKEN=VALUE (token decimal or 0x hex)");
}

// Each text is split at its first '='. An error from parsing the token or the value is thrown
// again with the whole --set text in front, so the user sees which setting failed.
std::vector<VariableSetting> parseSettings(const std::vector<std::string>& texts)
{
    std::vector<VariableSetting> settings;
    for (const std::string& text : texts) {
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            throw Error("--set " + text + ": expected TOKEN=VALUE");
        try {
            settings.push_back({parseToken(text.substr(0, equals)), parseValue(text.substr(equals + 1))});
        } catch (const Error& error) {
            throw Error("--set " + text + ": " + error.what());
        }
    }
    return settings;
}

// The text is split at its first comma, and each part must be a whole base-10 number that fits
// int32. "12,30" gives (12,30) and "-5,0" is accepted. "12" has no comma, and "12,3,4" fails
// because "3,4" has trailing text.
std::pair<std::int32_t, std::int32_t> parseClick(const std::string& text)
{
    const auto comma = text.find(',');
    auto coordinate = [&](const std::string& part) {
        char* end = nullptr;
        const long long value = std::strtoll(part.c_str(), &end, 10);
        // The empty check is needed because strtoll on "" returns 0 and leaves end at the
        // terminator.
        if (part.empty() || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
            throw Error("--click " + text + ": expected X,Y in whole pixels");
        return static_cast<std::int32_t>(value);
    };
    if (comma == std::string::npos)
        throw Error("--click " + text + ": expected X,Y in whole pixels");
    return {coordinate(text.substr(0, comma)), coordinate(text.substr(comma + 1))};
}

void addFactsOption(CLI::App& command, std::string& path)
{
    command.add_option("--facts", path,
                       "the gauge's facts file (thresholds, handler events); default: <module>.facts.json beside it");
}

GaugeFacts factsFor(const std::string& module, const std::string& factsOption, std::size_t moduleCount)
{
    if (factsOption.empty())
        return factsBeside(module);
    // Using one --facts file for several modules is refused rather than applied to each of them.
    if (moduleCount != 1)
        throw Error("--facts " + factsOption + ": names the facts of one module; give one module with it");
    return loadFacts(factsOption);
}

Scenario chosenScenario(const std::string& path)
{
    return path.empty() ? defaultScenario(programModuleFolder()) : loadScenario(path, programModuleFolder());
}

int reportViolations(const std::vector<std::string>& violations, std::ostream& err)
{
    // The same break made again (every update, say) is one line, with its count.
    std::vector<std::pair<std::string, std::size_t>> lines;
    // Duplicates are matched by exact text, keeping the order in which each was first seen.
    // Example: the same text given three times prints once, followed by " (3 times)".
    for (const std::string& v : violations) {
        const auto seen = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == v; });
        if (seen != lines.end())
            ++seen->second;
        else
            lines.emplace_back(v, 1);
    }
    for (const auto& [text, count] : lines)
        err << "panelhost: guard broken: " << text << (count > 1 ? " (" + std::to_string(count) + " times)" : "")
            << "\n";
    return violations.empty() ? 0 : 2;
}

} // namespace ph
