/*
 * Fuzzes one gauge module by feeding it generated inputs and checking what it does with them. A
 * Harness loads the module into a Host and installs it. It then finds the targets: elements with
 * callbacks, and child region records with handlers. It also collects threshold constants so that
 * generated values land on and beside them. fuzzModule runs phases, each on a fresh Harness with a
 * different background size, and gives the targets inputs in turn, in chunks. Each target draws
 * from its own Rng derived from the seed, so a run repeats for the same seed and options. fuzzText
 * and fuzzJson report the result, and runFuzzCommand parses the seed and adds up the totals over
 * several modules.
 */
#include "fuzz.h"

#include "error.h"
#include "layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>

namespace ph {

namespace L = layout;

namespace {

// Used as the direction argument of nextafter, to step a value up or down by one unit in the last
// place.
constexpr double infinity = std::numeric_limits<double>::infinity();

// Copies the 8 bytes rather than casting, so any bit pattern becomes a double, including NaNs with
// a payload.
double fromBits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

std::uint64_t toBits(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return bits;
}

// The handlers of this system's gauges and the events documented for them.
const std::vector<HandlerRule>& handlerRules()
{
    // Each entry gives the gauge, the 1-based region record (feed looks up target.index + 1), the
    // events it may post with an inclusive value range, and then the least and most events one
    // call posts. For example, "sorbel" record 4 must post exactly one event 0x101FC, and its
    // value must be 12.
    static const std::vector<HandlerRule> rules = {
        {"mardusk", 3, {{0x1011C, -4096, 16384}}, 1, 1},
        {"mardusk", 4, {{0x1011D, -4096, 16384}}, 1, 1},
        {"mardusk", 5, {{0x100A1, -4096, 16384}}, 1, 1},
        // Posts 0x100D8 for a released brake, 0x10034 for a set one, nothing for a
        // negative (or NaN) value: at most one event.
        {"mardusk", 12, {{0x100D8, 0, 0}, {0x10034, 0, 0}}, 0, 1},
        {"sorbel", 3, {{0x101FC, 0, 0}}, 1, 1},
        {"sorbel", 4, {{0x101FC, 12, 12}}, 1, 1},
        {"sorbel", 7, {{0x1000E, 0, 0}}, 1, 1},
        // The fixture posts the y it was given; its documented range is the rows of
        // the gauge, which a hostile position leaves: the fuzzer's range check at work.
        {"fixture", 4, {{0x9002, 0, 29}}, 1, 1},
    };
    return rules;
}

// Thresholds the gauges' Parts name in terms of what the host stores, where the
// gauge compares a value derived from it (so the constant in the module differs).
const std::vector<double>& documentedThresholds(const std::string& gauge)
{
    constexpr double metresPerMile = 1852.17592592593;
    constexpr double feetPerMetre = 3.28084;
    // Looked up by exact name; a gauge that is not listed gets the empty list, and only its
    // harvested constants are used.
    static const std::vector<std::pair<std::string, std::vector<double>>> table = {
        {"torvane", {9.95 * metresPerMile, 10.0 * metresPerMile, 9999.0 * metresPerMile, 18400, 18500, 20000, 360,
                     -360, 720, 350, 10}},
        {"kelpiro", {1 / feetPerMetre, -1 / feetPerMetre, 100000 / feetPerMetre, 2147483648.0 / feetPerMetre, 256,
                     2560, 100}},
        {"plinvet", {10000, 9999.9, 2147483648.0, 4294967296.0}},
        {"quillam", {100, 200, 300, 360, 400}},
        {"mardusk", {4800, 8192, 16383, 16384, -4096, 0.5}},
        {"sorbel", {1, 0.5, 0.25, 100, 99, 10, -9, -10, 12}},
        {"ferrond", {-650, -1300, -1.3, 1, 2}},
        {"gantrel", {16384}},
        {"obrisk", {16383}},
    };
    // Static, so the reference returned for an unlisted gauge stays valid.
    static const std::vector<double> none;
    for (const auto& [name, values] : table)
        if (name == gauge)
            return values;
    return none;
}

// xoshiro256**, seeded through splitmix64: fast, and the same sequence on every
// platform for a seed.
class Rng {
public:
    // splitmix advances `seed` in place, so the four state words are four successive outputs, not
    // copies of one.
    explicit Rng(std::uint64_t seed)
    {
        for (std::uint64_t& word : s_)
            word = splitmix(seed);
    }
    // The output is taken from s_[1] before the state is stirred, so the first call already
    // depends on all the seeding.
    std::uint64_t next()
    {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    // Result in [0, n); n of 0 gives 0 rather than dividing by zero.
    std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }
    // The top 53 bits scaled by 2^-53 give a value in [0, 1) that a double holds exactly.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // The span is computed in unsigned arithmetic, so the subtraction cannot overflow a signed
    // type. For between(-3, 3), span is 7, and low plus below(7) wraps back into -3..3.
    std::int64_t between(std::int64_t low, std::int64_t high) // inclusive
    {
        const auto span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1;
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + below(span));
    }
    // Public and static, so fuzzModule and runFuzzCommand can derive seeds with it as well.
    static std::uint64_t splitmix(std::uint64_t& x)
    {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

// Picks one of nine ways to make a value. Cases 4 and 5 share one branch, so thresholds get two
// draws in nine.
double generateValue(Rng& rng, const std::vector<double>& thresholds)
{
    const std::vector<double>& standard = standardValues();
    switch (rng.below(9)) {
    case 0:
        return standard[rng.below(standard.size())];
    case 1: // any bit pattern
        return fromBits(rng.next());
    case 2: // a NaN with a payload, either sign
        // The mask keeps the sign and the mantissa. The OR sets every exponent bit and the lowest
        // mantissa bit, so the mantissa is never zero and the result is always a NaN, never an
        // infinity.
        return fromBits((rng.next() & 0x800FFFFFFFFFFFFFull) | 0x7FF0000000000001ull);
    case 3: // a denormal
        // With the exponent cleared the value is a denormal, or a signed zero when every mantissa
        // bit comes out 0.
        return fromBits(rng.next() & 0x800FFFFFFFFFFFFFull);
    case 4:
    case 5: { // at a threshold, a few steps beside it, or a little way off
        // A gauge with no thresholds falls back to the standard values.
        if (thresholds.empty())
            return standard[rng.below(standard.size())];
        double t = thresholds[rng.below(thresholds.size())];
        switch (rng.below(4)) {
        case 0: return t;
        case 1: {
            // Moves one to four units in the last place, up or down at random.
            const int steps = static_cast<int>(rng.below(4)) + 1;
            const double toward = rng.below(2) ? infinity : -infinity;
            for (int i = 0; i < steps; ++i)
                t = std::nextafter(t, toward);
            return t;
        }
        case 2: return t + static_cast<double>(rng.between(-3, 3));
        // Off by a fraction in [-1, 1).
        default: return t + (rng.unit() * 2 - 1);
        }
    }
    case 6: // a whole number, small or up to the 32-bit edges
        // The wide range reaches ±2^32, past both the signed and the unsigned 32-bit edges.
        return rng.below(2) ? static_cast<double>(rng.between(-20000, 20000))
                            : static_cast<double>(rng.between(-4294967296ll, 4294967296ll));
    case 7: // a plain value with a fraction
        return static_cast<double>(rng.between(-20000, 20000)) + rng.unit();
    default: { // any magnitude, either sign
        // The exponent is drawn evenly from [-20, 20), so magnitudes spread evenly on a log scale
        // between 1e-20 and 1e20.
        const double magnitude = std::pow(10.0, rng.unit() * 40 - 20);
        return rng.below(2) ? -magnitude : magnitude;
    }
    }
}

// Makes a position along a background of `extent` pixels; extent may be negative or huge, because
// reported sizes are fuzzed too.
std::int32_t generateCoordinate(Rng& rng, std::int32_t extent)
{
    static const std::int32_t extremes[] = {std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::min() + 1,
                                            -1,
                                            0,
                                            1,
                                            std::numeric_limits<std::int32_t>::max() - 1,
                                            std::numeric_limits<std::int32_t>::max()};
    // Taken in 64 bits, so negating the lowest int32 cannot overflow.
    const std::int64_t span = extent < 0 ? -static_cast<std::int64_t>(extent) : extent;
    // Keeps the results within int32 when span is near 2^31 and the ranges below would leave it.
    auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max()));
    };
    // With extent 100: case 2 gives -216..216, case 3 gives 77..83, and the default gives -4..104.
    // Cases 0 and 1 ignore the extent.
    switch (rng.below(5)) {
    case 0: return extremes[rng.below(std::size(extremes))];
    case 1: return static_cast<std::int32_t>(static_cast<std::uint32_t>(rng.next()));
    case 2: return clamp32(rng.between(-2 * span - 16, 2 * span + 16));
    case 3: return clamp32(static_cast<std::int64_t>(static_cast<double>(span) * 0.8) + rng.between(-3, 3));
    default: return clamp32(rng.between(-4, span + 4));
    }
}

// Every input sets each of the target's tokens to a fresh value. Only handler targets get a
// position, drawn against the current host's size, so positions follow each phase's background.
Input generateInput(Rng& rng, const Target& target, Harness& harness)
{
    Input input;
    for (std::uint32_t token : target.tokens)
        input.values.push_back({token, generateValue(rng, harness.thresholds())});
    if (target.kind == Target::handler) {
        input.x = generateCoordinate(rng, harness.host().backgroundWidth());
        input.y = generateCoordinate(rng, harness.host().backgroundHeight());
    }
    return input;
}

// Each dimension is drawn on its own: any 32-bit pattern, a tiny -4..4, or a plausible 1..100000.
// Every other option keeps its default.
HostOptions randomSize(Rng& rng)
{
    auto one = [&]() -> std::int32_t {
        switch (rng.below(3)) {
        case 0: return static_cast<std::int32_t>(static_cast<std::uint32_t>(rng.next()));
        case 1: return static_cast<std::int32_t>(rng.between(-4, 4));
        default: return static_cast<std::int32_t>(rng.between(1, 100000));
        }
    };
    HostOptions options;
    options.reportedWidth = one();
    options.reportedHeight = one();
    return options;
}

std::string sizeText(const Host& host)
{
    return std::to_string(host.backgroundWidth()) + "x" + std::to_string(host.backgroundHeight());
}

// Zero-padded to 16 uppercase hex digits, so seeds and NaN bit patterns print at a fixed width.
std::string hex64(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIX64, value);
    return text;
}

} // namespace

// Returns the first matching rule. Without one, feed stops checking a handler once its result is
// 0.
const HandlerRule* handlerRule(const std::string& gauge, std::size_t record)
{
    for (const HandlerRule& rule : handlerRules())
        if (gauge == rule.gauge && record == rule.record)
            return &rule;
    return nullptr;
}

// A NaN is shown by its bits, since printf would drop its payload. %.17g gives enough digits to
// read any other double back exactly, so a finding's input can be retyped.
std::string describeValue(double value)
{
    if (std::isnan(value))
        return "nan:" + hex64(toBits(value));
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Yields "{token=value, ...}", with " at (x,y)" added for a handler target.
std::string Input::describe(const Target& target) const
{
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + hex(values[i].first) + "=" + describeValue(values[i].second);
    text += "}";
    if (target.kind == Target::handler)
        text += " at (" + std::to_string(x) + "," + std::to_string(y) + ")";
    return text;
}

const std::vector<double>& standardValues()
{
    static const std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 0.99999999999999989, -0.99999999999999989,
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(), 1e-300, -1e-300,
        1e300, -1e300, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        infinity, -infinity, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        fromBits(0x7FF0000000000001ull), fromBits(0xFFF8DEADBEEF0001ull),
        2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 4294967295.0, 4294967296.0,
        9007199254740992.0, 9223372036854775808.0, -9223372036854775808.0, 18446744073709551616.0};
    return values;
}

// ---------------------------------------------------------------- harness

Harness::Harness(std::string path, HostOptions options, std::uint32_t timeoutMs)
    : path_(std::move(path)), options_(options), timeoutMs_(timeoutMs)
{
    // Order matters: discover needs the installed host, and harvestThresholds needs the gauge_
    // name that load sets.
    load();
    discover();
    harvestThresholds();
}

// The trap result is ignored here, because a destructor has nowhere to report it.
Harness::~Harness()
{
    // Killing the gauge runs module code; a module that broke during the run may
    // break again.
    trappedCall([&] { host_.reset(); }, limits_);
}

// Builds a fresh host and installs it. It is used at start-up and again after a crash or hang, so
// later inputs start from an intact module.
void Harness::load()
{
    // The old host is torn down under the trap first; a fault there ends the run with an error.
    if (host_) {
        const TrapResult gone = trappedCall([&] { host_.reset(); }, limits_);
        if (!gone.ok())
            throw Error(path_ + ": the module broke again while it was unloaded: " + gone.describe());
    }
    host_ = std::make_unique<Host>(path_, options_);
    const ImageView& image = host_->module().image();
    // Faults are judged against the module's image range and the time limit, for every later
    // trapped call.
    limits_ = {image.base(), image.size(), timeoutMs_};
    gauge_ = host_->header().name;
    const TrapResult installed = trappedCall([&] { host_->install(); }, limits_);
    // An Error the install threw is passed on with its own message; a crash or hang gets the path
    // prefix instead.
    if (installed.kind == TrapResult::threw)
        throw Error(installed.error);
    if (!installed.ok())
        throw Error(path_ + ": gaugeInstall: " + installed.describe());
}

// Each element with at least one nonzero callback becomes a callbacks target that sets its
// variables' tokens, without duplicates. One probe update then adds the tokens it read through
// readVariable calls whose argument points at a variable record inside the image. Every child
// region with a handler becomes a handler target that sets every token found on any element.
void Harness::discover()
{
    // The stand-alone records a call refreshes with readVariable name tokens that
    // inputs must set as well.
    auto readTokens = [&](std::vector<std::uint32_t>& tokens) {
        const ImageView& image = host_->module().image();
        for (const ServiceCall& call : host_->serviceCalls())
            if (call.slot == L::slot::readVariable && image.contains(call.arguments.at(0), L::variable::size)) {
                const std::uint32_t token = image.u32(call.arguments[0] + L::variable::token, "variable token");
                if (token && std::find(tokens.begin(), tokens.end(), token) == tokens.end())
                    tokens.push_back(token);
            }
    };
    targets_.clear();
    std::set<std::uint32_t> all;
    const std::size_t count = host_->elements().size();
    for (std::size_t i = 0; i < count; ++i) {
        const Element& e = host_->elements()[i];
        // Skips elements whose callbacks are all zero.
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
        host_->clearServiceCalls();
        const TrapResult probe = trappedCall([&] { host_->updateElement(i); }, limits_);
        if (probe.ok())
            readTokens(target.tokens);
        else if (probe.kind != TrapResult::threw)
            load(); // the inputs will meet the fault again and report it
        all.insert(target.tokens.begin(), target.tokens.end());
        targets_.push_back(std::move(target));
    }
    for (const Element& e : host_->elements())
        for (const VariableSlot& v : e.variables)
            if (v.token)
                all.insert(v.token);
    for (const Region& r : host_->regions().records)
        if (r.kind == L::region::child && r.handler) {
            Target target;
            target.kind = Target::handler;
            target.index = r.index;
            // The region index is 0-based; the name shows it 1-based, as the handler rules number
            // records.
            target.name = "handler of region record " + std::to_string(r.index + 1);
            target.tokens.assign(all.begin(), all.end());
            targets_.push_back(std::move(target));
        }
    // Drops whatever the probes recorded, so the first feed starts clean.
    host_->clearServiceCalls();
    host_->clearEvents();
    host_->clearViolations();
}

// Gathers candidate comparison constants, adds the gauge's documented thresholds, and then adds
// one unit in the last place either side of each. For example, 0.5 brings in 0.5 - 2^-54 and 0.5 +
// 2^-53. The std::set keeps them sorted and unique.
void Harness::harvestThresholds()
{
    // Constants the compiler placed in read-only data: the doubles the callbacks
    // compare against and compute with. Bytes of text read as doubles have
    // outlandish exponents, hence the bounds.
    std::set<double> found;
    const ImageView& image = host_->module().image();
    for (const Section& section : image.sections()) {
        // rfind(".rdata", 0) is a prefix test, so any section whose name starts with ".rdata" is
        // scanned.
        if (section.writable || section.executable || section.name.rfind(".rdata", 0) != 0)
            continue;
        // The start is rounded up to a multiple of 8 (0x2003 becomes 0x2008). The scan stops for
        // good once 256 distinct values are found; documented values are added after that cap.
        for (std::uint32_t a = (section.address + 7) & ~7u; a + 8 <= section.address + section.size && found.size() < 256;
             a += 8) {
            const double value = image.f64(a, "read-only data");
            const double magnitude = std::fabs(value);
            if (std::isfinite(value) && (value == 0 || (magnitude >= 1e-4 && magnitude <= 1e12)))
                found.insert(value);
        }
    }
    for (double value : documentedThresholds(gauge_))
        found.insert(value);
    std::set<double> withNeighbours;
    for (double t : found) {
        withNeighbours.insert(t);
        withNeighbours.insert(std::nextafter(t, infinity));
        withNeighbours.insert(std::nextafter(t, -infinity));
    }
    thresholds_.assign(withNeighbours.begin(), withNeighbours.end());
}

// The union of every target's tokens, sorted and without duplicates.
std::vector<std::uint32_t> Harness::tokens() const
{
    std::set<std::uint32_t> all;
    for (const Target& t : targets_)
        all.insert(t.tokens.begin(), t.tokens.end());
    return {all.begin(), all.end()};
}

// Runs one input against one target and returns the first problem found, or nothing.
std::optional<Failure> Harness::feed(const Target& target, const Input& input)
{
    Host& host = *host_;
    for (const auto& [token, value] : input.values)
        host.set(token, value);
    // Cleared after the values are set, so only what the call itself records is checked.
    host.clearEvents();
    host.clearViolations();
    host.clearServiceCalls();
    std::int32_t result = 0;
    const TrapResult trap = trappedCall(
        [&] {
            if (target.kind == Target::callbacks) {
                host.updateElement(target.index);
            } else {
                // A handler runs after every variable is refreshed, so it sees the values just
                // set.
                host.refreshAllVariables();
                result = host.callHandler(target.index, input.x, input.y);
            }
        },
        limits_);
    if (!trap.ok()) {
        Failure failure;
        // "error" is an Error the call threw; it leaves the host loaded.
        failure.kind = trap.kind == TrapResult::crashed ? "crash" : trap.kind == TrapResult::hung ? "hang" : "error";
        failure.message = trap.describe();
        // When the fault address lies in the module, its offset from the image base is added to
        // the message.
        if (trap.kind != TrapResult::threw && trap.address >= limits_.moduleBase &&
            trap.address - limits_.moduleBase < limits_.moduleSize) {
            char at[64];
            std::snprintf(at, sizeof at, " (module rva 0x%X)", static_cast<unsigned>(trap.address - limits_.moduleBase));
            failure.message += at;
        }
        // A crash or hang may leave the module broken, so it is reloaded before the next input.
        if (trap.kind != TrapResult::threw)
            load();
        return failure;
    }
    if (!host.violations().empty())
        return Failure{"guard", host.violations().front()};
    const std::vector<PostedEvent>& events = host.events();
    if (target.kind == Target::callbacks) {
        // A value callback fails on any event it posts.
        if (!events.empty())
            return Failure{"event", "a value callback posted event " + hex(events[0].eventId) + " with value " +
                                        std::to_string(events[0].value)};
        return std::nullopt;
    }
    if (result != 0)
        return Failure{"result", "the handler returned " + std::to_string(result) + ", not 0"};
    const HandlerRule* rule = handlerRule(gauge_, target.index + 1);
    if (!rule)
        return std::nullopt;
    // For example, "mardusk" record 12 posting two events fails with "posted 2 events, where one
    // call posts 0 to 1".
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
        // The range is inclusive. A "fixture" record 4 call that posts y = 30 fails here as
        // "range".
        if (event.value < own->minimum || event.value > own->maximum)
            return Failure{"range", "posted event " + hex(event.eventId) + " with value " + std::to_string(event.value) +
                                        ", outside its documented range " + std::to_string(own->minimum) + " to " +
                                        std::to_string(own->maximum)};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- fuzz run

std::uint64_t FuzzReport::failed() const
{
    // This sum and the one below add up the per-target counts for the totals.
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

// Runs phases until the time or the input count is used up. A phase gives each target phaseInputs,
// rounded up to a multiple of chunk. For example, 300 gives two chunks of 256.
FuzzReport fuzzModule(const std::string& path, const FuzzOptions& options)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    FuzzReport report;
    report.module = path;
    report.seed = options.seed;
    auto harness = std::make_unique<Harness>(path, HostOptions{}, options.timeoutMs);
    const std::int32_t width = harness->host().backgroundWidth();
    const std::int32_t height = harness->host().backgroundHeight();
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    // The bitmap's own size first, then the extremes, then random sizes: a handler
    // that scales positions by the size must stay in range at any of them.
    std::vector<HostOptions> sizes = {{}, {0, 0}, {1, 1}, {-1, -1}, {most, most}, {least, least},
                                      {width * 8, height * 8}, {1, most}, {most, 1}, {width, -height}};
    // Sizes and each target's inputs draw from separate seeds, so one target's draws never shift
    // another's.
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
    const std::uint64_t phaseInputs = std::max<std::uint64_t>(options.phaseInputs, 1);
    const std::uint64_t chunk = std::min<std::uint64_t>(256, phaseInputs);
    const bool counted = options.inputs > 0;
    // With no targets nothing runs, and report.sizes stays 0.
    bool done = targets.empty();
    for (std::size_t phase = 0; !done; ++phase) {
        if (phase > 0) {
            // Phase 0 uses the default options, the bitmap's own size; the next nine take the
            // fixed sizes above, and later phases take random ones.
            const HostOptions size = phase < sizes.size() ? sizes[phase] : randomSize(sizeRng);
            // The old harness is destroyed before the new one loads, so two hosts never exist at
            // once.
            harness.reset();
            harness = std::make_unique<Harness>(path, size, options.timeoutMs);
            // Targets are matched by position across reloads, so the count must not change.
            if (harness->targets().size() != targets.size())
                throw Error(path + ": the gauge showed a different set of callbacks and handlers after a reload");
        }
        ++report.sizes;
        for (std::uint64_t step = 0; step < phaseInputs && !done; step += chunk) {
            for (std::size_t t = 0; t < targets.size() && !done; ++t) {
                TargetStats& stats = report.targets[t];
                const Target& target = harness->targets()[t];
                std::uint64_t n = chunk;
                // In counted mode each target stops at options.inputs in total, and the inner min
                // keeps the subtraction from going below zero.
                if (counted)
                    n = std::min<std::uint64_t>(n, options.inputs - std::min(options.inputs, stats.inputs));
                for (std::uint64_t k = 0; k < n; ++k) {
                    const Input input = generateInput(generators[t], target, *harness);
                    // A zero-based number; the reproduce line asks for this many plus one inputs.
                    const std::uint64_t number = stats.inputs++;
                    if (const std::optional<Failure> failure = harness->feed(target, input)) {
                        ++stats.failed;
                        // The first of each kind, and a few more.
                        const bool newKind = std::none_of(
                            report.findings.begin(), report.findings.end(), [&](const Finding& f) {
                                return f.target == target.name && f.failure.kind == failure->kind;
                            });
                        // Every finding is kept until a target has five; after that only a failure
                        // kind that target has not shown yet is added.
                        if (newKind || kept[t] < 5) {
                            ++kept[t];
                            report.findings.push_back(
                                {target.name, *failure, number, input.describe(target), sizeText(harness->host())});
                        }
                    }
                }
                // In timed mode the clock is checked after each target's chunk; in counted mode
                // time is never checked.
                if (!counted && elapsed() >= options.seconds)
                    done = true;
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
    // The header gives the seed in hex, which --seed accepts back.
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
        // --timeout-ms is printed only when it differs from the default.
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
    for (const Finding& f : report.findings)
        findings.push_back({{"target", f.target},
                            {"kind", f.failure.kind},
                            {"message", f.failure.message},
                            {"input", f.input},
                            {"values", f.inputText},
                            {"background", f.size}});
    // Totals sit next to the per-target counts and the findings kept.
    return {{"module", report.module},
            {"seed", hex64(report.seed)},
            {"seconds", report.seconds},
            {"backgroundSizes", report.sizes},
            {"inputs", report.inputs()},
            {"failed", report.failed()},
            {"targets", targets},
            {"findings", findings}};
}

int runFuzzCommand(const std::vector<std::string>& modules, FuzzOptions options, const std::string& seed, bool asJson,
                   std::ostream& out)
{
    // Without a seed, the clock's tick count is mixed through splitmix, and the seed used is
    // printed in the report.
    if (seed.empty()) {
        std::uint64_t clock = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        options.seed = Rng::splitmix(clock);
    } else {
        char* end = nullptr;
        errno = 0;
        // Base 0 accepts decimal, 0x hex, and octal with a leading 0.
        options.seed = std::strtoull(seed.c_str(), &end, 0);
        // Trailing text, a value over 64 bits, or a leading minus sign (which strtoull would wrap)
        // is rejected.
        if (*end != '\0' || errno == ERANGE || seed[0] == '-')
            throw Error("--seed " + seed + ": expected a number (decimal or 0x hex)");
    }
    // The time limit matters only when no input count is given.
    if (!(options.seconds > 0) && options.inputs == 0)
        throw Error("--seconds must be more than 0");
    nlohmann::json all = nlohmann::json::array();
    std::uint64_t inputs = 0, failed = 0;
    double seconds = 0;
    for (const std::string& path : modules) {
        const FuzzReport report = fuzzModule(path, options);
        inputs += report.inputs();
        failed += report.failed();
        seconds += report.seconds;
        if (asJson)
            all.push_back(fuzzJson(report));
        else
            out << fuzzText(report, options);
        // Each module's report is written out before the next module starts.
        out.flush();
    }
    if (asJson) {
        // One module gives a single object; several give an array.
        out << (all.size() == 1 ? all[0] : all).dump(2) << "\n";
    } else {
        char line[160];
        std::snprintf(line, sizeof line, "fuzzed %zu module(s): %" PRIu64 " inputs in %.1f s, %" PRIu64 " failed\n",
                      modules.size(), inputs, seconds, failed);
        out << line;
    }
    // Exits 2 when any input failed; loading problems are thrown as Error instead.
    return failed ? 2 : 0;
}

} // namespace ph
