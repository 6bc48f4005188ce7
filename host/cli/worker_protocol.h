// What check and fuzz requests and answers carry between a panelhost parent and
// its worker (cli/worker_main.cpp): facts by file, fuzz options, findings and
// reports as JSON, in both directions.
#pragma once

#include "judge/facts.h"
#include "judge/fuzz.h"

#include <nlohmann/json.hpp>

namespace ph {

// The facts a request names: {"path", "facts"} where facts is the --facts file or
// empty for the file beside the module.
GaugeFacts factsFromRequest(const nlohmann::json& request);

nlohmann::json fuzzOptionsJson(const FuzzOptions& options);
FuzzOptions fuzzOptionsFromJson(const nlohmann::json& json);
nlohmann::json findingJson(const Finding& finding);
Finding findingFromJson(const nlohmann::json& json);
nlohmann::json fuzzReportJson(const FuzzReport& report);
FuzzReport fuzzReportFromJson(const nlohmann::json& json);

} // namespace ph
