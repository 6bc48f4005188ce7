// The files a pipeline reads after `panelhost check`, and the table that closes a
// run of many modules: JUnit XML (one test suite a module, one test case a check
// identifier), the JSON report (a schema version, the tool's version, each
// module's path and SHA-256, each result and check identifier with its outcome
// and duration, each worker's death with its cause) and a Markdown summary. Each
// is made from the same CheckReport values the terminal text is.
#pragma once

#include "judge/check.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ph {

// Raised whenever a reader of the JSON report would misread the new shape.
constexpr int checkReportSchemaVersion = 1;

// What the files say of the run itself.
struct CheckRunFacts {
    std::string version;      // the tool's version: "1.1.0"
    std::string commit;       // the commit it was built from
    std::string repeatPrefix; // the command a failure is repeated with, before the module: "panelhost check"
    std::string repeatSuffix; // and after --only ID: " --facts f.json", or ""
};

// "panelhost check MODULE --only ID": the command that repeats one check of one
// module, the module quoted for a shell when it needs to be.
std::string repeatCommand(const CheckRunFacts& run, const CheckReport& report, const std::string& id);

// The table that closes a run: a row per module (checks, failed, warnings,
// waived, seconds) and the total.
std::string checkSummaryTable(const std::vector<CheckReport>& reports);
std::string checkJunitXml(const std::vector<CheckReport>& reports, const CheckRunFacts& run);
// Each module's object holds what `check --json` prints of it, and more.
nlohmann::json checkReportJson(const std::vector<CheckReport>& reports, const CheckRunFacts& run);
std::string checkSummaryMarkdown(const std::vector<CheckReport>& reports, const CheckRunFacts& run);

} // namespace ph
