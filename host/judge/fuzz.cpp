/*
 * Runs one module's fuzz loop and prints the results of a fuzz command. fuzzModule loads a Harness
 * and goes through phases: phase 0 keeps the bitmap's own size, phases 1 to 9 take a fixed list of
 * extreme sizes, and later phases take random ones, each phase after the first reloading the
 * module when it has anything to feed. Within a phase the targets take turns, up to 256 inputs
 * each, drawn from their own generator seeded from the run's seed and the target's index. Skipped
 * and resumed inputs are still generated, so an input's number alone is enough to make it again.
 * Failures become Findings in a FuzzReport, which the text and JSON printers and reproduceCommand
 * read.
 */
#include "judge/fuzz.h"

#include "base/error.h"
#include "base/text.h"
#include "judge/findings.h"
#include "judge/inputs.h"
#include "run/contract.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace ph {

namespace {

// Fills `input` afresh, reusing its storage: the loop allocates nothing per input.
void generateInput(Rng& rng, const Target& target, const std::vector<double>& thresholds, std::int32_t width,
                   std::int32_t height, Input& input)
{
    // clear() keeps the vector's capacity, so after the first input no push_back below allocates.
    input.values.clear();
    for (std::uint32_t token : target.tokens)
        input.values.push_back({token, generateValue(rng, thresholds)});
    // Callbacks keep the position at 0; only a handler draws one, from the phase's reported size.
    input.x = input.y = 0;
    if (target.kind == Target::handler) {
        input.x = generateCoordinate(rng, width);
        input.y = generateCoordinate(rng, height);
    }
}

} // namespace

// Sums every target's count, skipped targets included.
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

FuzzReport fuzzModule(const std::string& path, const GaugeFacts& facts, const FuzzOptions& options,
                      FuzzObserver* observer)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // Seconds since the run began; it is checked both for a timed run's end and for progress
    // reports.
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    FuzzReport report;
    report.module = path;
    report.seed = options.seed;
    report.timeoutMs = options.timeoutMs;
    report.callBudgetMicroseconds = options.callBudgetMicroseconds;
    // Each phase's host takes the caller's options with the phase's background size.
    auto hostOptions = [&](const HostOptions& size) {
        HostOptions host = options.host;
        // Off the per-input path: a record made read-only faults the host's next write.
        host.contract.watchRecordProtection = false;
        host.reportedWidth = size.reportedWidth;
        host.reportedHeight = size.reportedHeight;
        return host;
    };
    // The first host keeps the size the bitmap has (empty options), so width and height below are
    // the real ones.
    auto harness = std::make_unique<Harness>(path, facts, hostOptions({}), options.timeoutMs);
    harness->setCallBudget(options.callBudgetMicroseconds);
    const std::int32_t width = harness->host().backgroundWidth();
    const std::int32_t height = harness->host().backgroundHeight();
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    // The bitmap's own size first, then the extremes, then random sizes: a handler
    // that scales positions by the size must stay in range at any of them.
    auto reported = [](std::int32_t w, std::int32_t h) {
        HostOptions size;
        size.reportedWidth = w;
        size.reportedHeight = h;
        return size;
    };
    // Indexed by phase: entry 0 is the empty size phase 0 uses, entries 1 to 9 go to phases 1 to
    // 9, and phase 10 onward draws randomSize.
    std::vector<HostOptions> sizes = {{}, reported(0, 0), reported(1, 1), reported(-1, -1), reported(most, most),
                                      reported(least, least), reported(width * 8, height * 8), reported(1, most),
                                      reported(most, 1), reported(width, -height)};
    // The seed is changed before splitmix, so the sizes come from a stream apart from the targets'
    // streams.
    std::uint64_t sizeSeed = options.seed ^ 0x5A5A5A5A5A5A5A5Aull;
    Rng sizeRng(Rng::splitmix(sizeSeed));

    const std::vector<Target> targets = harness->targets();
    if (observer)
        observer->started(targets);
    std::vector<Rng> generators;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        // Target t gets the seed plus a multiple of t+1, run through splitmix, so targets 0 and 1
        // get different streams even when the seed is 0.
        std::uint64_t mixed = options.seed + 0x9E3779B97F4A7C15ull * (t + 1);
        generators.emplace_back(Rng::splitmix(mixed));
        report.targets.push_back({targets[t].name, 0, 0});
    }
    // How many findings each target has kept so far, for the first-five rule below.
    std::vector<std::size_t> kept(targets.size(), 0);
    Input input;
    // At least 1: with 0, phaseEnd would stay 0 and no phase would run any input.
    const std::uint64_t phaseInputs = std::max<std::uint64_t>(options.phaseInputs, 1);
    // With the default 4096 inputs per phase, each target gets 256 inputs at a time, 16 times per
    // phase.
    const std::uint64_t chunk = std::min<std::uint64_t>(256, phaseInputs);
    const bool counted = options.inputs > 0;
    // With no targets, no phase runs and the report shows 0 sizes.
    bool done = targets.empty();
    // Targets past the end of `start` begin at input 0.
    auto startOf = [&](std::size_t t) { return t < options.start.size() ? options.start[t] : 0; };
    auto skipped = [&](std::size_t t) {
        // With shards 3 and shard 1, only targets 1, 4, 7 and so on are fed.
        return (t < options.skip.size() && options.skip[t]) || (options.shards > 1 && t % options.shards != options.shard);
    };
    for (std::size_t phase = 0; !done; ++phase) {
        const HostOptions size = phase == 0 ? HostOptions{} : phase < sizes.size() ? sizes[phase] : randomSize(sizeRng);
        // A resumed run passes over the phases its inputs were run in without
        // loading the module again: their inputs are only generated.
        const std::uint64_t phaseEnd = (phase + 1) * phaseInputs;
        bool feeding = false;
        for (std::size_t t = 0; t < targets.size(); ++t)
            feeding = feeding || (!skipped(t) && startOf(t) < phaseEnd);
        // Phase 0 uses the harness made above; a later phase reloads only when some target will be
        // fed in it.
        if (phase > 0 && feeding) {
            harness.reset();
            harness = std::make_unique<Harness>(path, facts, hostOptions(size), options.timeoutMs);
            harness->setCallBudget(options.callBudgetMicroseconds);
            // Targets are matched by index to `targets`, `generators` and the report, so the count
            // must not change.
            if (harness->targets().size() != targets.size())
                throw Error(path + ": the gauge showed a different set of callbacks and handlers after a reload");
        }
        const std::int32_t sizeWidth = size.reportedWidth.value_or(width);
        const std::int32_t sizeHeight = size.reportedHeight.value_or(height);
        const std::string sizeName = std::to_string(sizeWidth) + "x" + std::to_string(sizeHeight);
        // Counts every phase, also one whose inputs were only generated.
        ++report.sizes;
        if (observer)
            observer->sized(report.sizes);
        for (std::uint64_t step = 0; step < phaseInputs && !done; step += chunk) {
            for (std::size_t t = 0; t < targets.size() && !done; ++t) {
                TargetStats& stats = report.targets[t];
                // Taken from the current harness, which each reloaded phase replaces.
                const Target& target = harness->targets()[t];
                std::uint64_t n = chunk;
                if (counted)
                    n = std::min<std::uint64_t>(n, options.inputs - std::min(options.inputs, stats.inputs));
                for (std::uint64_t k = 0; k < n; ++k) {
                    generateInput(generators[t], target, harness->thresholds(), sizeWidth, sizeHeight, input);
                    const std::uint64_t number = stats.inputs++;
                    // Generated before this check, so the target's generator stays in step whether
                    // or not the input is fed.
                    if (number < startOf(t) || skipped(t))
                        continue;
                    if (observer)
                        observer->beforeInput(t, number);
                    if (const std::optional<Failure> failure = harness->feed(target, input)) {
                        ++stats.failed;
                        if (observer)
                            observer->failed(t, *failure);
                        // The first of each kind and place, and a few more.
                        auto newKind = [&] {
                            const std::string place = findingPlace(*failure);
                            return std::none_of(report.findings.begin(), report.findings.end(), [&](const Finding& f) {
                                return f.target == target.name && f.failure.kind == failure->kind &&
                                       findingPlace(f.failure) == place;
                            });
                        };
                        // The first five findings of a target are always kept; after that, only a
                        // kind and place not seen before for that target. newKind scans the
                        // findings only once five are kept.
                        if (kept[t] < 5 || newKind()) {
                            ++kept[t];
                            report.findings.push_back({target.name, *failure, number, input.describe(target),
                                                       sizeName, input, target.kind == Target::handler});
                            if (observer)
                                observer->found(report.findings.back());
                        }
                    }
                }
                if (observer)
                    observer->afterInputs();
                // Checked after each target's chunk, so a timed run can go on for up to one chunk
                // of one target past its seconds.
                if (!counted && elapsed() >= options.seconds)
                    done = true;
                if (options.progress)
                    options.progress(report.inputs(), counted ? options.inputs * targets.size() : 0, elapsed());
            }
            // Skipped targets count their generated inputs too, so they reach the count as well.
            if (counted && std::all_of(report.targets.begin(), report.targets.end(),
                                       [&](const TargetStats& s) { return s.inputs >= options.inputs; }))
                done = true;
        }
    }
    report.seconds = elapsed();
    return report;
}

namespace {

// `word` as a POSIX shell reads it back: as it is when it holds only characters no
// shell treats specially, else in single quotes.
std::string shellWord(const std::string& word)
{
    // An empty word is not plain, so it comes out as ''.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        // strchr would find the set's terminating NUL, hence the separate check for '\0'.
        return std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("_./:=@%+,-", c));
    });
    if (plain)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Each value is given with its token as a number and in hex; the position is present only for a
// handler, and is null when the worker died before the input was known.
nlohmann::json findingJson(const FuzzReport& report, const Finding& f)
{
    nlohmann::json values = nlohmann::json::array();
    for (const auto& [token, value] : f.values.values)
        values.push_back({{"token", token}, {"tokenHex", formatToken(token)}, {"value", valueJson(value)}});
    nlohmann::json finding = {{"target", f.target},
                              {"kind", f.failure.kind},
                              {"message", f.failure.message},
                              {"input", f.input},
                              {"values", values},
                              {"background", f.size},
                              {"reproduce", reproduceCommand(report, f)}};
    if (f.handler)
        finding["position"] = f.inputKnown ? nlohmann::json{f.values.x, f.values.y} : nlohmann::json();
    return finding;
}

// The seed is written in hex, the same way reproduceCommand writes it.
nlohmann::json moduleJson(const FuzzReport& report)
{
    nlohmann::json targets = nlohmann::json::array();
    for (const TargetStats& t : report.targets)
        targets.push_back({{"target", t.name}, {"inputs", t.inputs}, {"failed", t.failed}});
    nlohmann::json findings = nlohmann::json::array();
    for (const Finding& f : report.findings)
        findings.push_back(findingJson(report, f));
    return {{"module", report.module},
            {"seed", hex64(report.seed)},
            {"seconds", report.seconds},
            {"backgroundSizes", report.sizes},
            {"inputs", report.inputs()},
            {"failed", report.failed()},
            {"targets", targets},
            {"findings", findings}};
}

} // namespace

// A JSON number cannot hold NaN or infinity, so these become text that valueFromJson reads back.
nlohmann::json valueJson(double value)
{
    if (std::isnan(value))
        return describeValue(value);
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    return value;
}

std::optional<double> valueFromJson(const nlohmann::json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (!value.is_string())
        return std::nullopt;
    const std::string text = value.get<std::string>();
    if (text == "inf")
        return std::numeric_limits<double>::infinity();
    if (text == "-inf")
        return -std::numeric_limits<double>::infinity();
    // Only "nan:0x" followed by exactly 16 hex digits (6 + 16 = 22 characters) is accepted as NaN
    // text.
    if (text.rfind("nan:0x", 0) != 0 || text.size() != 22 ||
        text.find_first_not_of("0123456789ABCDEFabcdef", 6) != std::string::npos)
        return std::nullopt;
    const double nan = fromBits(std::strtoull(text.c_str() + 6, nullptr, 16));
    // Hex digits whose bits form an ordinary number are refused, so the text "nan:" always reads
    // back as a NaN.
    if (!std::isnan(nan))
        return std::nullopt;
    return nan;
}

// Sums over the modules in the order they ran; seconds below adds the modules' times.
std::uint64_t FuzzResult::failed() const
{
    std::uint64_t n = 0;
    for (const FuzzReport& m : modules)
        n += m.failed();
    return n;
}

std::uint64_t FuzzResult::inputs() const
{
    std::uint64_t n = 0;
    for (const FuzzReport& m : modules)
        n += m.inputs();
    return n;
}

double FuzzResult::seconds() const
{
    double n = 0;
    for (const FuzzReport& m : modules)
        n += m.seconds;
    return n;
}

std::string reproduceCommand(const FuzzReport& report, const Finding& finding)
{
    // A finding at input 41 gives --inputs 42: inputs 0 to 41 of every target run again.
    std::string command = "panelhost fuzz " + shellWord(report.module) + " --seed " + hex64(report.seed) +
                          " --inputs " + std::to_string(finding.input + 1);
    // An option is added only when it differs from its default, so the command stays short.
    if (report.timeoutMs != FuzzOptions{}.timeoutMs)
        command += " --timeout-ms " + std::to_string(report.timeoutMs);
    if (report.callBudgetMicroseconds != callBudgetMicroseconds)
        command += " --call-budget-ms " + shortNumber(report.callBudgetMicroseconds / 1000);
    if (!report.facts.empty())
        command += " --facts " + shellWord(report.facts);
    return command;
}

std::string fuzzText(const FuzzReport& report)
{
    std::ostringstream out;
    char line[256];
    // Lines are built with snprintf into a fixed buffer; findings go through the stream, since
    // their messages can be any length.
    std::snprintf(line, sizeof line, "fuzz %s: seed %s, %.1f s, %zu background size(s)\n", report.module.c_str(),
                  hex64(report.seed).c_str(), report.seconds, report.sizes);
    out << line;
    for (const TargetStats& t : report.targets) {
        std::snprintf(line, sizeof line, "  %10" PRIu64 " inputs %8" PRIu64 " failed  %s\n", t.inputs, t.failed,
                      t.name.c_str());
        out << line;
    }
    for (const Finding& f : report.findings)
        out << "FAIL " << report.module << ": " << f.target << ": " << f.failure.kind << ": " << f.failure.message
            << "; input #" << f.input << " " << f.inputText << ", background " << f.size
            << "; reproduce: " << reproduceCommand(report, f) << "\n";
    return out.str();
}

std::string fuzzClosingText(const FuzzResult& result)
{
    char line[200];
    std::snprintf(line, sizeof line, "fuzzed %zu module(s): %" PRIu64 " inputs in %.1f s, %" PRIu64 " failed%s\n",
                  result.modules.size(), result.inputs(), result.seconds(), result.failed(),
                  result.interrupted ? " (interrupted)" : "");
    return line;
}

nlohmann::json fuzzJson(const FuzzResult& result)
{
    nlohmann::json modules = nlohmann::json::array();
    for (const FuzzReport& report : result.modules)
        modules.push_back(moduleJson(report));
    // The totals are the same sums fuzzClosingText prints.
    return {{"seed", hex64(result.seed)},
            {"modules", modules},
            {"inputs", result.inputs()},
            {"failed", result.failed()},
            {"seconds", result.seconds()},
            {"interrupted", result.interrupted}};
}

} // namespace ph
