// How the report files are written: results grouped by check identifier in the
// order a run made them, XML text kept well-formed whatever bytes a module's
// detail holds, and the Markdown table and failures a CI summary page shows.
#include "judge/check_reports.h"

#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace ph {

namespace {

// One check identifier's results within a module, in the order they were made.
struct CheckGroup {
    std::string id;
    std::vector<const CheckResult*> results;
    // Seconds add up the durations of the group's results. Failed counts results that did not
    // pass, and warnings counts only results that passed with a warning, so a failing result that
    // also carries a warning counts once, as a failure.
    double seconds = 0;
    std::size_t failed = 0, warnings = 0;
    // A failure outranks warnings: a group with one failed result and two warnings reads "fail".
    const char* outcome() const { return failed ? "fail" : warnings ? "warn" : "ok"; }
};

// Each result joins the group of its identifier, found by a linear search, so groups keep the
// order of first appearance, and results with one identifier join one group even when they are not
// adjacent. The groups hold pointers into report.results, so the report must outlive them and not
// change while they are used.
std::vector<CheckGroup> groupsOf(const CheckReport& report)
{
    std::vector<CheckGroup> groups;
    for (const CheckResult& r : report.results) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const CheckGroup& g) { return g.id == r.id; });
        if (group == groups.end()) {
            groups.push_back({r.id, {}, 0, 0, 0});
            // push_back may move the elements, so the iterator is taken afresh as the last element
            // rather than kept from before.
            group = groups.end() - 1;
        }
        group->results.push_back(&r);
        group->seconds += r.seconds;
        group->failed += r.passed ? 0 : 1;
        group->warnings += r.passed && r.warning ? 1 : 0;
    }
    return groups;
}

std::string seconds(double value)
{
    char text[32];
    // Three decimals, as the XML time attributes carry them: 1.23456 gives "1.235".
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}


// Text fit for XML 1.0: markup characters escaped, and each byte that is not part
// of a valid UTF-8 sequence, and each control character XML cannot hold, made
// U+FFFD.
std::string xmlText(const std::string& text)
{
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // ASCII bytes take one step each. Quotes are escaped as well because the same text goes
        // into attribute values. Controls below 0x20 other than tab, LF and CR become the
        // replacement.
        if (byte < 0x80) {
            switch (byte) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' ? replacement
                                                                                         : std::string(1, text[i]);
            }
            ++i;
            continue;
        }
        // The length the lead byte announces, and the smallest code point of that
        // length (a longer form of a smaller one is not valid).
        const std::size_t length = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        // The mask keeps the payload bits of the lead: three for a four-byte form, four for three,
        // five for two.
        std::uint32_t code = length == 4 ? byte & 0x07u : length == 3 ? byte & 0x0Fu : byte & 0x1Fu;
        // A sequence that runs past the end of the text is invalid. For example, a trailing E2 82
        // gives two replacements: one for the lead, then one for the stray continuation byte.
        bool valid = length != 0 && i + length <= text.size();
        // The loop stops at the first byte that is not 10xxxxxx, and each continuation adds six
        // bits. For E2 82 AC: 0x2, then 0x82, then 0x20AC, which is at least 0x800, so the three
        // bytes are copied.
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3Fu);
        }
        // This rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF
        // (F4 90 80 80 gives 0x110000), surrogates, and U+FFFE and U+FFFF, which XML 1.0 cannot
        // hold.
        valid = valid && code >= (length == 4 ? 0x10000u : length == 3 ? 0x800u : 0x80u) && code <= 0x10FFFF &&
                !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE && code != 0xFFFF;
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            out += replacement;
            // Only the lead byte is consumed, so the bytes after a bad lead are judged afresh, and
            // an ASCII byte that cut a sequence short is kept.
            ++i;
        }
    }
    return out;
}

// A Markdown table cell: the pipe that would end it escaped, lines joined.
std::string markdownCell(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '|' ? std::string("\\|") : c == '\n' ? std::string(" ") : std::string(1, c);
    return out;
}

// An empty word is not safe, so it is quoted and appears as '' rather than vanishing from the
// command.
bool shellSafe(const std::string& word)
{
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string("_-./:\\=+,@%").find(c) != std::string::npos;
    });
}

std::string shellWord(const std::string& word)
{
    if (shellSafe(word))
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::string repeatCommand(const CheckRunFacts& run, const CheckReport& report, const std::string& id)
{
    // Only the module is quoted; the prefix, identifier and suffix go in as given. The suffix
    // follows --only ID directly, so it carries its own leading space. Example: panelhost check
    // 'my gauge.gau' --only bitmaps.format.
    return run.repeatPrefix + " " + shellWord(report.module) + " --only " + id + run.repeatSuffix;
}

std::string checkSummaryTable(const std::vector<CheckReport>& reports)
{
    // The module column is as wide as the longest name, never narrower than its heading, plus two
    // spaces.
    std::size_t width = std::string("module").size();
    for (const CheckReport& r : reports)
        width = std::max(width, r.module.size());
    auto row = [&](const std::string& module, const std::string& checks, const std::string& failed,
                   const std::string& warnings, const std::string& waived, const std::string& time) {
        auto right = [](const std::string& text, std::size_t columns) {
            // Right alignment in a fixed width. Text longer than the column gets no padding rather
            // than being cut, so it pushes the later columns along.
            return std::string(text.size() < columns ? columns - text.size() : 0, ' ') + text;
        };
        return padded(module, width + 2) + right(checks, 6) + right(failed, 8) + right(warnings, 10) +
               right(waived, 8) + right(time, 9) + "\n";
    };
    // The heading goes through the same row builder so that it lines up with the rows.
    std::string text = row("module", "checks", "failed", "warnings", "waived", "seconds");
    for (const CheckReport& r : reports)
        text += row(r.module, std::to_string(r.results.size()), std::to_string(r.failed()),
                    std::to_string(r.warnings()), std::to_string(r.waived()), fixed(r.seconds, 1));
    const CheckTotals t = totalsOf(reports);
    text += row("total", std::to_string(t.checks), std::to_string(t.failed), std::to_string(t.warnings),
                std::to_string(t.waived), fixed(t.seconds, 1));
    return text;
}

std::string checkJunitXml(const std::vector<CheckReport>& reports, const CheckRunFacts& run)
{
    std::size_t cases = 0, failures = 0;
    double time = 0;
    std::string suites;
    for (const CheckReport& report : reports) {
        const std::vector<CheckGroup> groups = groupsOf(report);
        std::size_t failed = 0;
        std::string body;
        for (const CheckGroup& g : groups) {
            // A suite's failures count check identifiers with any failing result, not failing
            // results: two failures under one identifier count as one.
            failed += g.failed ? 1 : 0;
            const std::string repeat = "repeat: " + repeatCommand(run, report, g.id);
            body += "    <testcase name=\"" + xmlText(g.id) + "\" classname=\"" + xmlText(report.module) +
                    "\" time=\"" + seconds(g.seconds) + "\">\n";
            std::string lines, failLines;
            // The first failing result gives the failure element its message. Every failing line,
            // then the repeat command, forms its body. A group with no failure gets no failure
            // element, only system-out.
            const CheckResult* firstFailure = nullptr;
            for (const CheckResult* r : g.results) {
                lines += checkLine(report, *r) + "\n";
                if (!r->passed) {
                    failLines += checkLine(report, *r) + "\n";
                    firstFailure = firstFailure ? firstFailure : r;
                }
            }
            if (firstFailure)
                body += "      <failure message=\"" + xmlText(checkLine(report, *firstFailure)) +
                        "\" type=\"fail\">" + xmlText(failLines + repeat) + "</failure>\n";
            body += "      <system-out>" + xmlText(lines + repeat) + "</system-out>\n    </testcase>\n";
        }
        cases += groups.size();
        failures += failed;
        // Total time adds each module's own seconds, not the sum of its groups.
        time += report.seconds;
        suites += "  <testsuite name=\"" + xmlText(report.module) + "\" tests=\"" + std::to_string(groups.size()) +
                  "\" failures=\"" + std::to_string(failed) + "\" errors=\"0\" skipped=\"0\" time=\"" +
                  seconds(report.seconds) + "\">\n    <properties>\n      <property name=\"path\" value=\"" +
                  xmlText(report.path) + "\"/>\n      <property name=\"sha256\" value=\"" + report.sha256 +
                  "\"/>\n    </properties>\n" + body + "  </testsuite>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"panelhost check\" tests=\"" +
           std::to_string(cases) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" time=\"" +
           seconds(time) + "\">\n" + suites + "</testsuites>\n";
}

nlohmann::json checkReportJson(const std::vector<CheckReport>& reports, const CheckRunFacts& run)
{
    nlohmann::json modules = nlohmann::json::array();
    for (const CheckReport& report : reports) {
        nlohmann::json module = checkModuleJson(report, CheckShown::all);
        for (std::size_t i = 0; i < report.results.size(); ++i) {
            // The i-th entry of the module's checks array receives the i-th result's duration and
            // terminal line.
            module["checks"][i]["seconds"] = report.results[i].seconds;
            module["checks"][i]["line"] = checkLine(report, report.results[i]);
        }
        nlohmann::json ids = nlohmann::json::array(), deaths = nlohmann::json::array();
        for (const CheckGroup& g : groupsOf(report)) {
            nlohmann::json lines = nlohmann::json::array();
            for (const CheckResult* r : g.results) {
                lines.push_back(checkLine(report, *r));
                // Worker deaths are gathered across all groups, in group order, each with the
                // result's detail as its cause.
                if (r->workerDied)
                    deaths.push_back({{"id", r->id}, {"check", r->name}, {"cause", r->detail}});
            }
            ids.push_back({{"id", g.id},
                           {"outcome", g.outcome()},
                           {"seconds", g.seconds},
                           {"lines", lines},
                           {"repeat", repeatCommand(run, report, g.id)}});
        }
        module["path"] = report.path;
        // An empty hash is written as JSON null rather than as an empty string.
        module["sha256"] = report.sha256.empty() ? nlohmann::json() : nlohmann::json(report.sha256);
        module["checkCount"] = report.results.size();
        module["waived"] = report.waived();
        module["seconds"] = report.seconds;
        module["checkIds"] = ids;
        module["workerDeaths"] = deaths;
        modules.push_back(module);
    }
    const CheckTotals t = totalsOf(reports);
    return {{"schemaVersion", checkReportSchemaVersion},
            {"tool", {{"name", "panelhost"}, {"version", run.version}, {"commit", run.commit}}},
            {"modules", modules},
            {"checkCount", t.checks},
            {"failed", t.failed},
            {"warnings", t.warnings},
            {"waived", t.waived},
            {"seconds", t.seconds}};
}

std::string checkSummaryMarkdown(const std::vector<CheckReport>& reports, const CheckRunFacts& run)
{
    const CheckTotals t = totalsOf(reports);
    // A module counts as failed when any of its results failed.
    const std::size_t failedModules = static_cast<std::size_t>(
        std::count_if(reports.begin(), reports.end(), [](const CheckReport& r) { return r.failed() > 0; }));
    std::string text = "## panelhost check: " + countOf(reports.size(), "module") + ", " +
                       std::to_string(failedModules) + " failed\n\n"
                       "| module | checks | failed | warnings | waived | seconds |\n"
                       "|---|---:|---:|---:|---:|---:|\n";
    for (const CheckReport& r : reports)
        text += "| " + markdownCell(r.module) + " | " + std::to_string(r.results.size()) + " | " +
                std::to_string(r.failed()) + " | " + std::to_string(r.warnings()) + " | " +
                std::to_string(r.waived()) + " | " + fixed(r.seconds, 0, 1) + " |\n";
    text += "| **total** | " + std::to_string(t.checks) + " | " + std::to_string(t.failed) + " | " +
            std::to_string(t.warnings) + " | " + std::to_string(t.waived) + " | " + fixed(t.seconds, 0, 1) + " |\n";
    // With no failure the summary ends at the table, and no Failures section is added.
    if (t.failed == 0)
        return text;
    // The failures as the terminal shows them, in a fence no detail can close.
    // Each failed check then the command that repeats it.
    std::string lines;
    for (const CheckReport& r : reports)
        for (const CheckGroup& g : groupsOf(r)) {
            for (const CheckResult* result : g.results)
                if (!result->passed)
                    lines += checkLine(r, *result) + "\n";
            // The repeat command follows a group's failing lines once per group, indented under
            // them.
            if (g.failed)
                lines += "  repeat: " + repeatCommand(run, r, g.id) + "\n";
        }
    std::size_t longest = 0, streak = 0;
    for (const char c : lines) {
        streak = c == '`' ? streak + 1 : 0;
        longest = std::max(longest, streak);
    }
    // The fence is one backtick longer than the longest run in the lines, and at least three. A
    // detail holding four backticks in a row gives a fence of five, which nothing inside can
    // close.
    const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    return text + "\n### Failures\n\n" + fence + "text\n" + lines + fence + "\n";
}

} // namespace ph
