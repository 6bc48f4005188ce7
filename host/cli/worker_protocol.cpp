/*
 * Turns fuzz options, findings and fuzz reports into JSON objects and back, and picks the facts
 * file a request names. Each writer has a FromJson reader that expects the same key names, so a
 * key renamed on one side must be renamed on the other. Readers use at() for keys that must be
 * present, which throws from the JSON library when one is missing, and value() only where a
 * default is allowed.
 */
#include "cli/worker_protocol.h"

#include "judge/inputs.h"

namespace ph {

GaugeFacts factsFromRequest(const nlohmann::json& request)
{
    // A missing "facts" key reads as empty, so an absent or empty value falls back to the facts
    // beside the module at "path"; "path" is read, and required, only in that case.
    const std::string facts = request.value("facts", "");
    return facts.empty() ? factsBeside(request.at("path").get<std::string>()) : loadFacts(facts);
}

nlohmann::json fuzzOptionsJson(const FuzzOptions& o)
{
    // callBudgetMicroseconds travels under the key "budget".
    return {{"seconds", o.seconds},   {"inputs", o.inputs}, {"seed", o.seed},
            {"timeoutMs", o.timeoutMs}, {"phaseInputs", o.phaseInputs},
            {"budget", o.callBudgetMicroseconds}, {"start", o.start}, {"skip", o.skip}};
}

FuzzOptions fuzzOptionsFromJson(const nlohmann::json& j)
{
    FuzzOptions o;
    // No key has a default: a request missing any of them throws instead of keeping FuzzOptions'
    // own defaults.
    o.seconds = j.at("seconds");
    o.inputs = j.at("inputs");
    o.seed = j.at("seed");
    o.timeoutMs = j.at("timeoutMs");
    o.phaseInputs = j.at("phaseInputs");
    o.callBudgetMicroseconds = j.at("budget");
    o.start = j.at("start").get<std::vector<std::uint64_t>>();
    o.skip = j.at("skip").get<std::vector<bool>>();
    return o;
}

nlohmann::json findingJson(const Finding& f)
{
    // The input itself travels as bits: JSON has no NaN or infinity.
    nlohmann::json tokens = nlohmann::json::array(), bits = nlohmann::json::array();
    for (const auto& [token, value] : f.values.values) {
        tokens.push_back(token);
        bits.push_back(toBits(value));
    }
    // inputText goes under "values" and size under "background"; findingFromJson maps them back.
    return {{"target", f.target},
            {"kind", f.failure.kind},
            {"message", f.failure.message},
            {"input", f.input},
            {"values", f.inputText},
            {"background", f.size},
            {"raw", {{"tokens", tokens}, {"bits", bits}, {"x", f.values.x}, {"y", f.values.y}, {"handler", f.handler}}}};
}

Finding findingFromJson(const nlohmann::json& j)
{
    Finding f;
    f.target = j.at("target");
    f.failure.kind = j.at("kind");
    f.failure.message = j.at("message");
    f.input = j.at("input");
    f.inputText = j.at("values");
    f.size = j.at("background");
    // Without "raw", values, x, y and handler stay as a default-constructed Finding holds them.
    if (j.contains("raw")) {
        const nlohmann::json& raw = j.at("raw");
        // Tokens and bits are paired by index and stop at the shorter array; for example, 3 tokens
        // with 2 bits give 2 values.
        for (std::size_t i = 0; i < raw.at("tokens").size() && i < raw.at("bits").size(); ++i)
            f.values.values.push_back({raw.at("tokens")[i].get<std::uint32_t>(), fromBits(raw.at("bits")[i].get<std::uint64_t>())});
        f.values.x = raw.value("x", 0);
        f.values.y = raw.value("y", 0);
        f.handler = raw.value("handler", false);
    }
    return f;
}

nlohmann::json fuzzReportJson(const FuzzReport& r)
{
    nlohmann::json targets = nlohmann::json::array();
    for (const TargetStats& t : r.targets)
        targets.push_back({{"name", t.name}, {"inputs", t.inputs}, {"failed", t.failed}});
    return {{"module", r.module}, {"seed", r.seed}, {"seconds", r.seconds}, {"sizes", r.sizes}, {"targets", targets}};
}

FuzzReport fuzzReportFromJson(const nlohmann::json& j)
{
    FuzzReport r;
    r.module = j.at("module");
    r.seed = j.at("seed");
    r.seconds = j.at("seconds");
    r.sizes = j.at("sizes");
    // Fields are given in the order name, inputs, failed, the order in which TargetStats is
    // brace-initialised.
    for (const nlohmann::json& t : j.at("targets"))
        r.targets.push_back({t.at("name"), t.at("inputs"), t.at("failed")});
    return r;
}

} // namespace ph
