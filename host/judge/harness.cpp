/*
 * Loads a module into a Host, finds what can be fuzzed in it, and judges one input at a time.
 * Construction loads and installs the gauge under trappedCall, makes a target for each element
 * with a non-zero callback and for each child region record with a handler, and gathers doubles
 * from read-only data as thresholds. feed runs judge, which sets the input's token values, calls
 * the target inside a trap and turns a crash, hang or host error, a broken guard, a forbidden
 * event, a non-zero handler result or an event outside the facts' rule into a Failure. After a
 * fault other than a host error the module is loaded afresh, so the next input starts from a clean
 * host. The sweep functions build fixed inputs from standard values, thresholds and edge
 * positions, which observeSweep feeds to every target.
 */
#include "judge/harness.h"

#include "base/error.h"
#include "base/text.h"
#include "judge/inputs.h"
#include "read/layout.h"
#include "run/contract.h"
#include "run/crash_evidence.h"
#include "run/gauge_view.h"
#include "run/loaded_module.h"
#include "worker/worker_process.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace ph {

namespace L = layout;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Where `address` lies: in the module by section (from `seen`, which names places
// also once the module is unmapped), in another loaded library by its file and
// offset, or else as a bare address.
std::string placeIn(const ImageView& seen, std::uint32_t address)
{
    // The section name is used only when the address falls inside the module's image.
    if (seen.contains(address, 1))
        return seen.place(address);
    const std::string library = loadedLibraryPlace(address);
    return library.empty() ? hex(address) + " (in no loaded module)" : library;
}

} // namespace

std::string Input::describe(const Target& target) const
{
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + hex(values[i].first) + "=" + describeValue(values[i].second);
    text += "}";
    if (target.kind == Target::handler)
        text += " at " + pointText(x, y);
    return text;
}

// The file is checked and shared, and the other constructor then loads, discovers targets and
// gathers thresholds in that order: discovery needs the installed host, and the thresholds need
// its image.
Harness::Harness(const std::string& path, GaugeFacts facts, HostOptions options, std::uint32_t timeoutMs)
    : Harness(std::make_shared<const ModuleFile>(checkModuleFile(path)), std::move(facts), options, timeoutMs)
{
}

Harness::Harness(std::shared_ptr<const ModuleFile> file, GaugeFacts facts, HostOptions options,
                 std::uint32_t timeoutMs)
    : file_(std::move(file)), path_(file_->name()), facts_(std::move(facts)), options_(options), timeoutMs_(timeoutMs)
{
    load();
    discover();
    harvestThresholds();
}

Harness::~Harness()
{
    // Killing the gauge runs module code; a module that broke during the run may
    // break again.
    trappedCall([&] { host_.reset(); }, limits_);
}

void Harness::load()
{
    if (host_) {
        // Places are named from the image as it was: the module is gone once the
        // host is reset.
        const ImageView seen = host_->module().image();
        const TrapResult gone = trappedCall([&] { host_.reset(); }, limits_);
        // A fault while unloading is reported with places named from the view taken before the
        // reset.
        if (!gone.ok())
            throw Error(path_ + ": the module broke again while it was unloaded: " +
                        gone.describe([&seen](std::uint32_t a) { return placeIn(seen, a); }));
        // A module still in the process would be reused instead of loaded afresh, so a reload
        // could not give a clean state.
        if (loadedInProcess(path_))
            throw Error(path_ + ": the module stays loaded after it is freed (it pinned itself, or loaded itself "
                                "again), so it cannot be loaded afresh after a fault");
    }
    host_ = std::make_unique<Host>(file_, options_);
    const ImageView& image = host_->module().image();
    // The trap's limits: the image's range and the timeout, fixed for each load.
    limits_ = {image.base(), image.size(), timeoutMs_};
    gauge_ = host_->header().name;
    const TrapResult installed = trappedCall([&] { host_->install(); }, limits_);
    // A host error passes on its own text; a crash or hang is described with places in the image.
    if (installed.kind == TrapResult::threw)
        throw Error(installed.error);
    if (!installed.ok())
        throw Error(path_ + ": gaugeInstall: " + installed.describe(host_->module().image()));
}

void Harness::discover()
{
    // The stand-alone records a call refreshes with readVariable name tokens that
    // inputs must set as well.
    auto readTokens = [&](std::vector<std::uint32_t>& tokens) {
        for (const std::uint32_t token : takeServiceReads(*host_))
            if (token && std::find(tokens.begin(), tokens.end(), token) == tokens.end())
                tokens.push_back(token);
    };
    targets_.clear();
    std::set<std::uint32_t> all;
    const std::size_t count = host_->elements().size();
    for (std::size_t i = 0; i < count; ++i) {
        const Element& e = host_->elements()[i];
        // An element whose callbacks are all zero has nothing to call and gets no target.
        if (std::none_of(e.callbacks.begin(), e.callbacks.end(), [](std::uint32_t c) { return c != 0; }))
            continue;
        Target target;
        target.kind = Target::callbacks;
        target.index = e.index;
        target.name = "element #" + std::to_string(e.index) + " (" + kindName(e.kind) + ") callback" +
                      (e.callbacks.size() > 1 && e.callbacks[0] && e.callbacks[1] ? "s" : "");
        for (const VariableSlot& v : e.variables)
            if (v.token && std::find(target.tokens.begin(), target.tokens.end(), v.token) == target.tokens.end())
                target.tokens.push_back(v.token);
        // Cleared before the probe, so only this element's reads are taken.
        host_->clearServiceCalls();
        const TrapResult probe = trappedCall([&] { host_->updateElement(i); }, limits_);
        if (probe.ok())
            readTokens(target.tokens);
        else if (probe.kind != TrapResult::threw)
            load(); // the inputs will meet the fault again and report it
        all.insert(target.tokens.begin(), target.tokens.end());
        targets_.push_back(std::move(target));
    }
    // Every element's tokens are added, also those of elements without callbacks, because a
    // handler may read any of them.
    for (const Element& e : host_->elements())
        for (const VariableSlot& v : e.variables)
            if (v.token)
                all.insert(v.token);
    for (const Region& r : host_->regions().records)
        if (r.kind == L::region::child && r.handler) {
            // Makes an empty entry for the record, so observe and clearObserved find it even
            // before it posts anything.
            observed_.handlerEvents[r.index];
            Target target;
            target.kind = Target::handler;
            target.index = r.index;
            // Records are named from 1; facts_.handler below takes the same number.
            target.name = "handler of region record " + std::to_string(r.index + 1);
            target.tokens.assign(all.begin(), all.end());
            targets_.push_back(std::move(target));
        }
    // The probes' calls, events and violations are cleared so the first input's judgment starts
    // empty.
    host_->clearServiceCalls();
    host_->clearEvents();
    host_->clearViolations();
}

void Harness::harvestThresholds()
{
    // Constants the compiler placed in read-only data: the doubles the callbacks
    // compare against and compute with. Bytes of text read as doubles have
    // outlandish exponents, hence the bounds.
    std::set<double> found;
    const ImageView& image = host_->module().image();
    for (const Section& section : image.sections()) {
        if (section.writable || section.executable || section.name.rfind(".rdata", 0) != 0)
            continue;
        // Starts at the first 8-aligned address (0x3003 becomes 0x3008), and stops once 256 values
        // are found, across all sections.
        for (std::uint32_t a = (section.address + 7) & ~7u; a + 8 <= section.address + section.size && found.size() < 256;
             a += 8) {
            const double value = image.f64(a, "read-only data");
            const double magnitude = std::fabs(value);
            // 0.5 and 1000 are kept; 1e-300 and 1e200 are dropped as bytes that only happen to
            // read as doubles.
            if (std::isfinite(value) && (value == 0 || (magnitude >= 1e-4 && magnitude <= 1e12)))
                found.insert(value);
        }
    }
    for (double value : facts_.thresholds)
        found.insert(value);
    std::set<double> withNeighbours;
    for (double t : found) {
        withNeighbours.insert(t);
        // A comparison against 1.0 is tried with 1.0 itself and its closest neighbours above and
        // below, which tell > from >=.
        withNeighbours.insert(std::nextafter(t, infinity));
        withNeighbours.insert(std::nextafter(t, -infinity));
    }
    // The set gives them sorted and without duplicates: up to three values for each one found.
    thresholds_.assign(withNeighbours.begin(), withNeighbours.end());
}

std::vector<std::uint32_t> Harness::tokens() const
{
    // The union of all targets' tokens, sorted and each once.
    std::set<std::uint32_t> all;
    for (const Target& t : targets_)
        all.insert(t.tokens.begin(), t.tokens.end());
    return {all.begin(), all.end()};
}

std::optional<Failure> Harness::feed(const Target& target, const Input& input)
{
    host_->callChecker().resetSlowestCall();
    std::optional<Failure> failure = judge(target, input);
    // No second run when the call failed, no budget is set, or the slowest call kept within it.
    if (failure || budget_ <= 0 || host_->callChecker().slowestCallMicroseconds() <= budget_)
        return failure;
    // Over the budget: once more, so a call the system happened to interrupt is
    // not taken for a slow one.
    host_->callChecker().resetSlowestCall();
    failure = judge(target, input);
    // With a budget of 1000 µs, a first slowest call of 1500 and a second of 800 gives no failure.
    if (failure || host_->callChecker().slowestCallMicroseconds() <= budget_)
        return failure;
    char text[160];
    std::snprintf(text, sizeof text, "a call took %.3f ms, over the budget of %.3f ms per call (twice)",
                  host_->callChecker().slowestCallMicroseconds() / 1000, budget_ / 1000);
    return Failure{"slow", text};
}

// Clears the recorded events but keeps each handler's entry.
void Harness::clearObserved()
{
    for (auto& [record, events] : observed_.handlerEvents)
        events.clear();
    observed_.reads.clear();
}

void Harness::observe(const Target& target)
{
    // Sets that only grow on what is new: nothing is allocated for what a call
    // did before.
    const ImageView& image = host_->module().image();
    // Only readVariable calls whose first argument points into the image with room for a whole
    // variable record count; the token is read from that record.
    for (const ServiceCall& call : host_->serviceCalls())
        if (call.slot == L::slot::readVariable && !call.arguments.empty() &&
            image.contains(call.arguments[0], L::variable::size))
            observed_.reads.insert(image.u32(call.arguments[0] + L::variable::token, "variable token"));
    if (target.kind == Target::handler) {
        std::set<std::uint32_t>& events = observed_.handlerEvents[target.index];
        for (const PostedEvent& event : host_->events())
            events.insert(event.eventId);
    }
}

std::optional<Failure> Harness::judge(const Target& target, const Input& input)
{
    Host& host = *host_;
    // Values are set before the clears below, so what is judged is only what the call itself
    // leaves.
    for (const auto& [token, value] : input.values)
        host.set(token, value);
    host.clearEvents();
    host.clearViolations();
    host.clearServiceCalls();
    // The call's state behind one reference: the trap's std::function then holds
    // the lambda in place instead of allocating it at every input.
    struct Call {
        Host& host;
        const Target& target;
        const Input& input;
        std::int32_t result;
    } call{host, target, input, 0};
    const TrapResult trap = trappedCall(
        [&call] {
            if (call.target.kind == Target::callbacks) {
                call.host.updateElement(call.target.index);
            } else {
                // A handler is called after every variable is refreshed, so it sees the values
                // just set; callbacks leave result at 0.
                call.host.refreshAllVariables();
                call.result = call.host.callHandler(call.target.index, call.input.x, call.input.y);
            }
        },
        limits_);
    const std::int32_t result = call.result;
    if (trap.ok())
        observe(target);
    if (!trap.ok()) {
        Failure failure;
        // A host error and any other trap that is neither a crash nor a hang become "error".
        failure.kind = trap.kind == TrapResult::crashed ? "crash" : trap.kind == TrapResult::hung ? "hang" : "error";
        // Named by section and offset, as a person finds the place in the file.
        const ImageView& image = host.module().image();
        failure.message = trap.describe([&image](std::uint32_t a) { return placeIn(image, a); }) + trap.evidence(path_);
        // A host error leaves the module running and needs no reload.
        if (trap.kind != TrapResult::threw)
            load();
        return failure;
    }
    if (!host.violations().empty())
        return Failure{"guard", host.violations().front()};
    const std::vector<PostedEvent>& events = host.events();
    if (target.kind == Target::callbacks) {
        // Any event posted by a callback is a failure.
        if (!events.empty())
            return Failure{"event", "a value callback posted event " + hex(events[0].eventId) + " with value " +
                                        std::to_string(events[0].value)};
        return std::nullopt;
    }
    if (result != 0)
        return Failure{"result", "the handler returned " + std::to_string(result) + ", not 0"};
    const HandlerRule* rule = facts_.handler(target.index + 1);
    // A handler without a rule in the facts is judged only by its result.
    if (!rule)
        return std::nullopt;
    // With a minimum and maximum of 1 the message reads "where one call posts 1"; with 0 and 2, "0
    // to 2".
    if (events.size() < rule->minimumEvents || events.size() > rule->maximumEvents)
        return Failure{"event", "posted " + std::to_string(events.size()) + " events, where one call posts " +
                                    std::to_string(rule->minimumEvents) +
                                    (rule->minimumEvents == rule->maximumEvents
                                         ? ""
                                         : " to " + std::to_string(rule->maximumEvents))};
    for (const PostedEvent& event : events) {
        const auto own = std::find_if(rule->events.begin(), rule->events.end(),
                                      [&](const EventRule& e) { return e.eventId == event.eventId; });
        if (own == rule->events.end())
            return Failure{"event", "posted event " + hex(event.eventId) + ", which is not one of its own"};
        // Both ends of the range are allowed.
        if (event.value < own->minimum || event.value > own->maximum)
            return Failure{"range", "posted event " + hex(event.eventId) + " with value " + std::to_string(event.value) +
                                        ", outside its documented range " + std::to_string(own->minimum) + " to " +
                                        std::to_string(own->maximum)};
    }
    return std::nullopt;
}

// For each value: one input with every token at it, and when there are two or more tokens, each
// token alone at it while the others sit at 0, 1 or 2.5. With 3 tokens and 10 values that is 10 ×
// (1 + 3 × 3) = 100 inputs.
std::vector<Input> callbackSweepInputs(const std::vector<std::uint32_t>& tokens, const std::vector<double>& values)
{
    const std::vector<double> baselines = {0.0, 1.0, 2.5};
    std::vector<Input> inputs;
    for (double v : values) {
        Input& all = inputs.emplace_back();
        for (std::uint32_t token : tokens)
            all.values.push_back({token, v});
        if (tokens.size() < 2)
            continue;
        for (std::size_t alone = 0; alone < tokens.size(); ++alone)
            for (double base : baselines) {
                Input& one = inputs.emplace_back();
                for (std::size_t k = 0; k < tokens.size(); ++k)
                    one.values.push_back({tokens[k], k == alone ? v : base});
            }
    }
    return inputs;
}

// Every token takes the same standard value at each of 12 positions inside, on and past the edges
// of a w by h background, and at the int32 extremes.
std::vector<Input> handlerSweepInputs(const std::vector<std::uint32_t>& tokens, std::int32_t w, std::int32_t h)
{
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    const std::vector<std::pair<std::int32_t, std::int32_t>> positions = {
        {0, 0}, {w / 2, h / 2}, {w - 1, h - 1}, {w, h}, {-1, -1}, {w / 2, h * 4 / 5},
        {least, least}, {most, most}, {least, most}, {most, least}, {w / 2, -h}, {w / 2, 2 * h}};
    std::vector<Input> inputs;
    for (const auto& [x, y] : positions)
        for (double v : standardValues()) {
            Input& input = inputs.emplace_back();
            input.x = x;
            input.y = y;
            for (std::uint32_t token : tokens)
                input.values.push_back({token, v});
        }
    return inputs;
}

// Standard values first, then the harness's thresholds.
std::vector<double> sweepValues(const Harness& harness)
{
    std::vector<double> values = standardValues();
    values.insert(values.end(), harness.thresholds().begin(), harness.thresholds().end());
    return values;
}

void observeSweep(Harness& harness)
{
    const std::vector<double> values = sweepValues(harness);
    for (std::size_t t = 0; t < harness.targets().size(); ++t) {
        // Copied, because a reload during the inputs replaces the harness's targets.
        const Target target = harness.targets()[t];
        const std::vector<Input> inputs =
            target.kind == Target::callbacks
                ? callbackSweepInputs(target.tokens, values)
                : handlerSweepInputs(target.tokens, harness.host().backgroundWidth(), harness.host().backgroundHeight());
        int stopped = 0;
        for (const Input& input : inputs) {
            // The harness loads the module afresh after a crash: the target is
            // looked up again each time.
            const std::optional<Failure> failure = harness.feed(harness.targets()[t], input);
            // After three crashes or hangs, each of which reloads the module, the rest of this
            // target's sweep is skipped.
            if (failure && (failure->kind == "crash" || failure->kind == "hang") && ++stopped >= 3)
                break;
        }
    }
}

} // namespace ph
