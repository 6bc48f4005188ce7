#include "judge/fuzz.h"

#include "base/error.h"
#include "base/text.h"
#include "judge/inputs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <sstream>

namespace ph {

namespace {

// Fills `input` afresh, reusing its storage: the loop allocates nothing per input.
void generateInput(Rng& rng, const Target& target, Harness& harness, Input& input)
{
    input.values.clear();
    for (std::uint32_t token : target.tokens)
        input.values.push_back({token, generateValue(rng, harness.thresholds())});
    input.x = input.y = 0;
    if (target.kind == Target::handler) {
        input.x = generateCoordinate(rng, harness.host().backgroundWidth());
        input.y = generateCoordinate(rng, harness.host().backgroundHeight());
    }
}

std::string sizeText(const Host& host)
{
    return std::to_string(host.backgroundWidth()) + "x" + std::to_string(host.backgroundHeight());
}

} // namespace

std::uint64_t FuzzReport::failed() const
{
    std::uint64_t n = 0;
    for (const TargetStats& t : targets)
        n += t.failed;
    return n;
}

std::uint64_t FuzzReport::inputs() const
{
    std::uint64_t n = 0;
    for (const TargetStats& t : targets)
        n += t.inputs;
    return n;
}

FuzzReport fuzzModule(const std::string& path, const GaugeFacts& facts, const FuzzOptions& options)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    FuzzReport report;
    report.module = path;
    report.seed = options.seed;
    auto harness = std::make_unique<Harness>(path, facts, HostOptions{}, options.timeoutMs);
    const std::int32_t width = harness->host().backgroundWidth();
    const std::int32_t height = harness->host().backgroundHeight();
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    // The bitmap's own size first, then the extremes, then random sizes: a handler
    // that scales positions by the size must stay in range at any of them.
    std::vector<HostOptions> sizes = {{}, {0, 0}, {1, 1}, {-1, -1}, {most, most}, {least, least},
                                      {width * 8, height * 8}, {1, most}, {most, 1}, {width, -height}};
    std::uint64_t sizeSeed = options.seed ^ 0x5A5A5A5A5A5A5A5Aull;
    Rng sizeRng(Rng::splitmix(sizeSeed));

    const std::vector<Target> targets = harness->targets();
    std::vector<Rng> generators;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        std::uint64_t mixed = options.seed + 0x9E3779B97F4A7C15ull * (t + 1);
        generators.emplace_back(Rng::splitmix(mixed));
        report.targets.push_back({targets[t].name, 0, 0});
    }
    std::vector<std::size_t> kept(targets.size(), 0);
    Input input;
    const std::uint64_t phaseInputs = std::max<std::uint64_t>(options.phaseInputs, 1);
    const std::uint64_t chunk = std::min<std::uint64_t>(256, phaseInputs);
    const bool counted = options.inputs > 0;
    bool done = targets.empty();
    for (std::size_t phase = 0; !done; ++phase) {
        if (phase > 0) {
            const HostOptions size = phase < sizes.size() ? sizes[phase] : randomSize(sizeRng);
            harness.reset();
            harness = std::make_unique<Harness>(path, facts, size, options.timeoutMs);
            if (harness->targets().size() != targets.size())
                throw Error(path + ": the gauge showed a different set of callbacks and handlers after a reload");
        }
        ++report.sizes;
        for (std::uint64_t step = 0; step < phaseInputs && !done; step += chunk) {
            for (std::size_t t = 0; t < targets.size() && !done; ++t) {
                TargetStats& stats = report.targets[t];
                const Target& target = harness->targets()[t];
                std::uint64_t n = chunk;
                if (counted)
                    n = std::min<std::uint64_t>(n, options.inputs - std::min(options.inputs, stats.inputs));
                for (std::uint64_t k = 0; k < n; ++k) {
                    generateInput(generators[t], target, *harness, input);
                    const std::uint64_t number = stats.inputs++;
                    if (const std::optional<Failure> failure = harness->feed(target, input)) {
                        ++stats.failed;
                        // The first of each kind, and a few more.
                        const bool newKind = std::none_of(
                            report.findings.begin(), report.findings.end(), [&](const Finding& f) {
                                return f.target == target.name && f.failure.kind == failure->kind;
                            });
                        if (newKind || kept[t] < 5) {
                            ++kept[t];
                            report.findings.push_back({target.name, *failure, number, input.describe(target),
                                                       sizeText(harness->host()), input,
                                                       target.kind == Target::handler});
                        }
                    }
                }
                if (!counted && elapsed() >= options.seconds)
                    done = true;
                if (options.progress)
                    options.progress(report.inputs(), counted ? options.inputs * targets.size() : 0, elapsed());
            }
            if (counted && std::all_of(report.targets.begin(), report.targets.end(),
                                       [&](const TargetStats& s) { return s.inputs >= options.inputs; }))
                done = true;
        }
    }
    report.seconds = elapsed();
    return report;
}

std::string fuzzText(const FuzzReport& report, const FuzzOptions& options)
{
    std::ostringstream out;
    char line[256];
    std::snprintf(line, sizeof line, "fuzz %s: seed %s, %.1f s, %zu background size(s)\n", report.module.c_str(),
                  hex64(report.seed).c_str(), report.seconds, report.sizes);
    out << line;
    for (const TargetStats& t : report.targets) {
        std::snprintf(line, sizeof line, "  %10" PRIu64 " inputs %8" PRIu64 " failed  %s\n", t.inputs, t.failed,
                      t.name.c_str());
        out << line;
    }
    for (const Finding& f : report.findings) {
        out << "FAIL " << report.module << ": " << f.target << ": " << f.failure.kind << ": " << f.failure.message
            << "; input #" << f.input << " " << f.inputText << ", background " << f.size
            << "; reproduce: panelhost fuzz " << report.module << " --seed " << hex64(report.seed) << " --inputs "
            << f.input + 1;
        if (options.timeoutMs != FuzzOptions{}.timeoutMs)
            out << " --timeout-ms " << options.timeoutMs;
        out << "\n";
    }
    return out.str();
}

nlohmann::json fuzzJson(const FuzzReport& report)
{
    nlohmann::json targets = nlohmann::json::array();
    for (const TargetStats& t : report.targets)
        targets.push_back({{"target", t.name}, {"inputs", t.inputs}, {"failed", t.failed}});
    nlohmann::json findings = nlohmann::json::array();
    for (const Finding& f : report.findings) {
        // Values as numbers; NaN (with its payload) and the infinities, which JSON
        // numbers cannot hold, as text: "nan:0x7FF8000000000000", "inf", "-inf".
        nlohmann::json values = nlohmann::json::array();
        for (const auto& [token, value] : f.values.values) {
            nlohmann::json v = value;
            if (!std::isfinite(value))
                v = std::isnan(value) ? describeValue(value) : (value > 0 ? "inf" : "-inf");
            values.push_back({{"token", token}, {"value", v}});
        }
        nlohmann::json finding = {{"target", f.target},
                                  {"kind", f.failure.kind},
                                  {"message", f.failure.message},
                                  {"input", f.input},
                                  {"values", values},
                                  {"background", f.size},
                                  {"reproduce", "panelhost fuzz " + report.module + " --seed " + hex64(report.seed) +
                                                    " --inputs " + std::to_string(f.input + 1)}};
        if (f.handler)
            finding["position"] = {f.values.x, f.values.y};
        findings.push_back(finding);
    }
    return {{"module", report.module},
            {"seed", hex64(report.seed)},
            {"seconds", report.seconds},
            {"backgroundSizes", report.sizes},
            {"inputs", report.inputs()},
            {"failed", report.failed()},
            {"targets", targets},
            {"findings", findings}};
}

} // namespace ph
