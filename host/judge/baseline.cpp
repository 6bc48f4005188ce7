// How a baseline is read from a report's JSON, strictly where it matters (each
// module's name and each result's identifier, line and status) and blind to
// anything else, and how it is matched against a run's failures.
#include "judge/baseline.h"

#include "base/error.h"
#include "base/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ph {

namespace {

// Returns the member `key` of `object` only when it has exactly `type`, and otherwise throws. The
// message says "list" for an array and "text" for anything else, since only arrays and strings are
// asked for here.
const nlohmann::json& field(const nlohmann::json& object, const char* key, nlohmann::json::value_t type,
                            const std::string& where, const std::string& name)
{
    const auto found = object.find(key);
    if (found == object.end() || found->type() != type)
        throw Error(name + ": not a check report: " + where + " has no " +
                    (type == nlohmann::json::value_t::array ? "list" : "text") + " \"" + key + "\"");
    return *found;
}

} // namespace

std::vector<KnownFailure> parseBaseline(const std::string& text, const std::string& name)
{
    // Parsing without exceptions yields a discarded value on malformed text, so bad JSON becomes
    // the one-line ph::Error below.
    const nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    if (report.is_discarded())
        throw Error(name + ": not a check report: not JSON (write one with panelhost check --json)");
    if (!report.is_object())
        throw Error(name + ": not a check report: not a JSON object");
    using T = nlohmann::json::value_t;
    std::vector<KnownFailure> failures;
    const nlohmann::json& modules = field(report, "modules", T::array, "the report", name);
    for (std::size_t m = 0; m < modules.size(); ++m) {
        const std::string at = "modules[" + std::to_string(m) + "]";
        if (!modules[m].is_object())
            throw Error(name + ": not a check report: " + at + " is not an object");
        // Only the file name is kept, so a baseline written with one directory still matches
        // modules checked from another.
        const std::string module = fileNameOf(field(modules[m], "module", T::string, at, name).get<std::string>());
        const nlohmann::json& checks = field(modules[m], "checks", T::array, at, name);
        for (std::size_t c = 0; c < checks.size(); ++c) {
            const std::string where = at + ".checks[" + std::to_string(c) + "]";
            if (!checks[c].is_object())
                throw Error(name + ": not a check report: " + where + " is not an object");
            // The status is read first, so passing entries are skipped before their "id" and
            // "check" are demanded; a passing entry lacking them is no error.
            const std::string status = field(checks[c], "status", T::string, where, name).get<std::string>();
            if (status != "fail" && status != "waived" && status != "known")
                continue;
            failures.push_back({module, field(checks[c], "id", T::string, where, name).get<std::string>(),
                                field(checks[c], "check", T::string, where, name).get<std::string>()});
        }
    }
    return failures;
}

std::vector<KnownFailure> readBaseline(const std::string& path)
{
    // The path serves as the name in every error message, so each message points at the file.
    return parseBaseline(readWholeFile(path, "the baseline"), path);
}

std::vector<KnownFailure> applyBaseline(const std::vector<KnownFailure>& baseline, std::vector<CheckReport>& reports,
                                        const CheckSelection& selection)
{
    // A linear search, by the defaulted equality over module, id and name.
    auto inBaseline = [&](const KnownFailure& f) { return std::find(baseline.begin(), baseline.end(), f) != baseline.end(); };
    std::vector<KnownFailure> now;
    std::vector<std::string> modules;
    for (CheckReport& report : reports) {
        const std::string file = fileNameOf(report.module);
        modules.push_back(file);
        for (CheckResult& result : report.results) {
            // Waived and known results are passed but still count as failures now, so their
            // baseline entries are not reported as gone.
            if (result.passed && !result.accepted())
                continue;
            const KnownFailure failure{file, result.id, result.name};
            now.push_back(failure);
            // Only results still failing are turned into known passes; accepted ones already pass.
            if (!result.passed && inBaseline(failure)) {
                result.passed = true;
                result.known = true;
            }
        }
    }
    std::vector<KnownFailure> gone;
    // An entry is gone only when its module was checked, its check was selected and nothing failed
    // with it now; the last test keeps baseline duplicates from being listed twice.
    for (const KnownFailure& f : baseline)
        if (std::find(modules.begin(), modules.end(), f.module) != modules.end() && selection.has(f.id) &&
            std::find(now.begin(), now.end(), f) == now.end() && std::find(gone.begin(), gone.end(), f) == gone.end())
            gone.push_back(f);
    return gone;
}

std::string knownFailureText(const KnownFailure& failure)
{
    return failure.module + " [" + failure.id + "] " + failure.name;
}

} // namespace ph
