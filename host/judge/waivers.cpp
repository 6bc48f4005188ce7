// How a waivers file is read (each line split by the shared line reader, every
// word checked) and how its entries are matched against a run's failures.
#include "judge/waivers.h"

#include "base/error.h"
#include "base/files.h"
#include "base/lines.h"
#include "base/text.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ph {

namespace {

// Quoted in error messages so a bad line shows the whole form expected.
constexpr const char* grammar = "waive CHECKS in MODULES [until YYYY-MM-DD] because \"REASON\"";

// A check pattern matching no registered check is rejected when the file is read, rather than
// silently never waiving.
bool anyCheckMatches(const std::string& pattern)
{
    const std::vector<CheckInfo>& checks = registeredChecks();
    return std::any_of(checks.begin(), checks.end(),
                       [&](const CheckInfo& check) { return globMatches(pattern, check.id); });
}

// The words come from the shared line reader, and `line.where` is the place prefix ending in ": ".
// The reason must be a single word, so a reason of several words must be quoted to arrive as one.
Waiver parseLine(const TextLine& line)
{
    const std::vector<std::string>& w = line.words;
    auto bad = [&](const std::string& what) { return Error(line.where + what); };
    if (w[0] != "waive")
        throw bad("\"" + w[0] + "\" is not a waiver: a line reads " + grammar);
    if (w.size() < 4 || w[2] != "in")
        throw bad(std::string("a waiver reads ") + grammar);
    Waiver waiver;
    waiver.checks = w[1];
    waiver.modules = w[3];
    waiver.where = line.where.substr(0, line.where.size() - 2); // without ": "
    if (!anyCheckMatches(waiver.checks))
        throw bad("no check matches \"" + waiver.checks + "\" (panelhost check --list lists them)");
    std::size_t i = 4;
    if (i < w.size() && w[i] == "until") {
        if (i + 1 >= w.size())
            throw bad("\"until\" needs a date, YYYY-MM-DD");
        if (!isDate(w[i + 1]))
            throw bad("\"" + w[i + 1] + "\" is not a date: a waiver's last day reads YYYY-MM-DD, e.g. 2027-03-31");
        waiver.until = w[i + 1];
        i += 2;
    }
    if (i >= w.size() || w[i] != "because")
        throw bad(i < w.size() ? "\"" + w[i] + "\" where \"because\" and the reason belong: a waiver reads " + grammar
                               : std::string("a waiver needs a reason: ... because \"why the failure is accepted\""));
    // A reason made only of blanks or tabs counts as missing.
    if (i + 1 >= w.size() || w[i + 1].find_first_not_of(" \t") == std::string::npos)
        throw bad("a waiver needs a reason: ... because \"why the failure is accepted\"");
    if (i + 2 < w.size())
        throw bad("\"" + w[i + 2] + "\" after the reason: quote a reason of several words");
    waiver.reason = w[i + 1];
    return waiver;
}

} // namespace

// The separators and digit places are checked first, so stoi only ever sees digits. A year
// divisible by 100 is a leap year only when it is also divisible by 400, so year 1900 has no 29
// February. Year 0000 is rejected.
bool isDate(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    const int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2)),
              day = std::stoi(text.substr(8, 2));
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Uses the same zero-padded YYYY-MM-DD form that isDate accepts, so applyWaivers can compare dates
// as text.
std::string today()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", static_cast<unsigned>(now.wYear),
                  static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay));
    return text;
}

std::vector<Waiver> parseWaivers(const std::string& text, const std::string& name)
{
    std::vector<Waiver> waivers;
    // The first bad line throws out of readLines, so no waivers are returned from a file with any
    // error.
    readLines(text, name, [&](const TextLine& line) { waivers.push_back(parseLine(line)); });
    return waivers;
}

std::vector<Waiver> readWaivers(const std::string& path)
{
    return parseWaivers(readWholeFile(path, "the waivers file"), path);
}

// `used` is only grown, never cleared, so marks from earlier reports stay. Modules match on the
// file name alone. For each failure, the first matching waiver in file order decides, and an
// expired one still counts as used.
void applyWaivers(const std::vector<Waiver>& waivers, CheckReport& report, const std::string& today,
                  std::vector<bool>& used)
{
    used.resize(waivers.size(), false);
    const std::string file = fileNameOf(report.module);
    for (CheckResult& result : report.results) {
        if (result.passed)
            continue;
        for (std::size_t i = 0; i < waivers.size(); ++i) {
            const Waiver& w = waivers[i];
            if (!globMatches(w.checks, result.id) || !globMatches(w.modules, file))
                continue;
            used[i] = true;
            // Dates of one form compare as text.
            if (!w.until.empty() && w.until < today) {
                result.detail += " (the waiver at " + w.where + " expired on " + w.until + ": " + w.reason + ")";
            } else {
                result.passed = true;
                result.waived = w.reason;
            }
            break;
        }
    }
}

std::vector<std::string> unusedWaivers(const std::vector<Waiver>& waivers, const std::vector<bool>& used)
{
    std::vector<std::string> unused;
    // A `used` shorter than `waivers` counts the missing entries as unused.
    for (std::size_t i = 0; i < waivers.size(); ++i)
        if (i >= used.size() || !used[i])
            unused.push_back(waivers[i].where + ": the waiver of " + waivers[i].checks + " in " + waivers[i].modules +
                             " matches no failure");
    return unused;
}

std::vector<std::string> applyWaivers(const std::vector<Waiver>& waivers, std::vector<CheckReport>& reports,
                                      const std::string& today)
{
    // One `used` is shared by all reports, so a waiver is reported unused only when it matched a
    // failure in none of them.
    std::vector<bool> used(waivers.size(), false);
    for (CheckReport& report : reports)
        applyWaivers(waivers, report, today, used);
    return unusedWaivers(waivers, used);
}

} // namespace ph
