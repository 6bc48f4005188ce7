// The rows of the sweep stage: the harness installs the gauge, then every value
// callback gets every value of the standard set and every threshold, for all of
// its variables at once and for each alone beside fixed others, and every mouse
// handler gets hostile positions; each input is judged through the host's guards
// as the fuzzer judges it (judge/harness.h).
#include "judge/check_stages.h"

#include "base/error.h"
#include "judge/inputs.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>

namespace ph {

namespace {

// The targets of one kind, by their place in the harness's list.
std::vector<std::size_t> targetsOf(const Harness& harness, Target::Kind kind)
{
    std::vector<std::size_t> found;
    for (std::size_t t = 0; t < harness.targets().size(); ++t)
        if (harness.targets()[t].kind == kind)
            found.push_back(t);
    return found;
}

// Feeds each input `inputs` makes to target `t` and reports the target's result,
// its line beginning with `round` (roundPrefix); false when it stopped before the
// last input.
template <class MakeInputs>
bool sweepTarget(Checker& c, GaugeSweep& s, std::size_t t, const std::string& round, const MakeInputs& inputs)
{
    Harness& harness = *s.harness;
    std::uint64_t fed = 0, failed = 0, costly = 0;
    std::vector<std::string> kinds; // the first failure of each kind, in the order met
    std::string first, evidence;
    bool reloaded = false;
    ProcessUsage before;
    auto feed = [&](const Input& input) {
        // Crashes, hangs and slow calls cost seconds each: a few of them tell what
        // the target does.
        if (costly >= 3)
            return;
        ++fed;
        // The harness loads the module afresh after a crash: the target is looked
        // up again each time.
        const Target& target = harness.targets()[t];
        if (const std::optional<Failure> failure = harness.feed(target, input)) {
            ++failed;
            if (failure->kind == "crash" || failure->kind == "hang" || failure->kind == "slow")
                ++costly;
            if (failure->kind == "crash" || failure->kind == "hang")
                reloaded = true;
            if (std::find(kinds.begin(), kinds.end(), failure->kind) == kinds.end()) {
                kinds.push_back(failure->kind);
                first += first.empty() ? "" : " | ";
                // A crash's evidence (registers, stack) follows its one line: the
                // summary keeps the line and shows the first crash's evidence after it.
                const std::size_t lineEnd = failure->message.find('\n');
                first += failure->kind + ": " + failure->message.substr(0, lineEnd) + "; input " + input.describe(target);
                if (lineEnd != std::string::npos && evidence.empty())
                    evidence = failure->message.substr(lineEnd);
            }
        }
        // Growth is counted from after the first call, which finds the heap and
        // the runtime cold.
        if (fed == 1)
            before = processUsage();
    };
    const std::vector<std::uint32_t> tokens = harness.targets()[t].tokens;
    inputs(tokens, feed);
    if (!reloaded && fed > 1)
        s.growth.push_back({round + harness.targets()[t].name, fed - 1, before, processUsage()});
    c.expect(round + "sweep: " + harness.targets()[t].name, failed == 0,
             std::to_string(failed) + " of " + std::to_string(fed) + " inputs failed" +
                 (costly >= 3 ? " (stopped after 3 crashes, hangs or slow calls)" : "") +
                 "; the first of each kind: " + first + evidence);
    return costly < 3;
}

// Sweeps the targets `targets` of a sweep row, from the row's first subject: a
// subject is a target in a round (round × targets + place), so a fresh process
// that goes on after a death meets the same round and order. Each round takes the
// targets, and each target its inputs, in the round's order. False when a target
// stopped before its last input, or the row began after its first subject.
template <class MakeInputs>
bool sweepRounds(Checker& c, GaugeSweep& s, const char* row, const std::vector<std::size_t>& targets,
                 const MakeInputs& makeInputs)
{
    const CheckOrder& order = s.options->order;
    const std::size_t n = targets.size();
    bool whole = c.firstSubject() == 0;
    for (std::size_t k = c.firstSubject(); k < n * order.repeat; ++k) {
        const std::size_t round = k / n;
        const std::size_t t = targets[roundOrder(order, row, round, n)[k % n]];
        const std::string target = s.harness->targets()[t].name;
        c.running(k, roundPrefix(order, round) + "sweep: " + target);
        whole = sweepTarget(c, s, t, roundPrefix(order, round), [&](const std::vector<std::uint32_t>& tokens, const auto& feed) {
                    const std::vector<Input> inputs = makeInputs(tokens);
                    for (std::size_t i : roundOrder(order, std::string(row) + " " + target, round, inputs.size()))
                        feed(inputs[i]);
                }) &&
                whole;
    }
    return whole;
}

// The committed private memory of the process as its address space shows it: what
// GetProcessMemoryInfo reports as PrivateUsage where the system fills that in.
std::uint64_t committedPrivateBytes()
{
    std::uint64_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (std::uintptr_t at = 0;
         VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == sizeof region;) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (next <= at)
            break;
        at = next;
    }
    return total;
}

// The handles open in this process, found by asking after each handle value in
// turn: what GetProcessHandleCount reports where the system fills that in. The
// system's own list of every process's handles is not asked: under Wine, reading
// it while other processes start and end stalls or ends the whole session.
// A handle takes the lowest free value, so the open ones sit close together; the
// walk ends after `gap` free values in a row, which only a burst of that many
// closes below a handle still open would hide.
std::uint32_t probedHandles()
{
    constexpr std::uint32_t gap = 256;
    std::uint32_t open = 0, free = 0;
    for (std::uintptr_t value = 4; free < gap; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++open;
            free = 0;
        } else {
            ++free;
        }
    }
    return open;
}

} // namespace

ProcessUsage processUsage()
{
    // Where the system leaves a counter at 0 (Wine on this project's machines
    // leaves both), the address space and a walk over the handle values give the figure.
    ProcessUsage usage;
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                             sizeof memory))
        usage.privateBytes = memory.PrivateUsage;
    if (usage.privateBytes == 0)
        usage.privateBytes = committedPrivateBytes();
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles))
        usage.handles = handles;
    if (usage.handles == 0)
        usage.handles = probedHandles();
    return usage;
}

namespace {

// A leak grows with the calls; what the process holds also moves for reasons of
// its own: the heap commits its next 64 KiB block, the runtime fills its buffers.
// Over the sweep of each target of the clean modules (the nine gauges, the
// fixture, calm, crtformat, chatter) under Wine and qemu, private memory grew by
// one heap block in the first call of the first target and not at all after it,
// and handles never; a callback that commits a page at every call grows by 4 KiB
// a call over the 36 or more calls a callback's sweep makes. So a target's memory
// is a finding past both 96 KiB in all (more than a heap block) and 2 KiB a call
// (half a page), its handles past 16 in all and one in every 4 calls: the noise
// stays under the floors, and a steady leak of a page or a handle a call clears
// them.
constexpr std::uint64_t memoryFloor = 96u << 10, memoryPerCall = 2048;
constexpr std::uint64_t handleFloor = 16, callsPerHandle = 4;
// When the sweep rows were not chosen: each target is called this many times
// after its first call.
constexpr std::uint64_t ownCalls = 64;

std::string bytesText(std::uint64_t bytes)
{
    char text[32];
    if (bytes >= (1u << 20))
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    else
        std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(bytes >> 10));
    return text;
}

// Calls every target `ownCalls` times over the standard values, a handler at the
// middle of the background.
void callEachTarget(GaugeSweep& s)
{
    Harness& harness = *s.harness;
    const std::vector<double> values = standardValues();
    for (std::size_t t = 0; t < harness.targets().size(); ++t) {
        ProcessUsage before;
        bool reloaded = false;
        for (std::uint64_t n = 0; n <= ownCalls && !reloaded; ++n) {
            if (n == 1)
                before = processUsage();
            const Target& target = harness.targets()[t];
            Input input;
            input.x = harness.host().backgroundWidth() / 2;
            input.y = harness.host().backgroundHeight() / 2;
            for (std::uint32_t token : target.tokens)
                input.values.push_back({token, values[n % values.size()]});
            const std::optional<Failure> failure = harness.feed(target, input);
            reloaded = failure && (failure->kind == "crash" || failure->kind == "hang");
        }
        if (!reloaded)
            s.growth.push_back({harness.targets()[t].name, ownCalls, before, processUsage()});
    }
}


// ---------------------------------------------------------------- the rows

constexpr SweepRow sweep[] = {
    {"sweep.install", "the harness loads the module and installs the gauge", setup,
     [](Checker& c, GaugeSweep& s) {
         const std::string name = "sweep: the gauge installs";
         c.running(0, name);
         try {
             s.harness = std::make_unique<Harness>(s.file, s.facts, s.options->host, s.options->timeoutMs);
         } catch (const Error& error) {
             c.expect(name, false, error.what());
             c.endStage();
             return;
         }
         c.expect(name, true);
         s.seen = s.harness->host().module().image();
         s.harness->setCallBudget(s.options->callBudgetMicroseconds);
         s.values = sweepValues(*s.harness);
     }},
    {"sweep.callbacks", "each element's value callbacks take the standard values and every threshold",
     [](Checker& c, GaugeSweep& s) {
         const std::vector<std::size_t> targets = targetsOf(*s.harness, Target::callbacks);
         s.swept = true;
         if (targets.empty())
             c.expect("sweep: the gauge has no value callback to sweep", true);
         s.callbacksObserved = sweepRounds(c, s, "sweep.callbacks", targets, [&](const std::vector<std::uint32_t>& tokens) {
             return callbackSweepInputs(tokens, s.values);
         });
     }},
    {"sweep.handlers", "each mouse handler takes hostile positions and values",
     [](Checker& c, GaugeSweep& s) {
         const std::vector<std::size_t> targets = targetsOf(*s.harness, Target::handler);
         s.swept = true;
         if (targets.empty())
             c.expect("sweep: the gauge has no mouse handler to sweep", true);
         const std::int32_t w = s.harness->host().backgroundWidth(), h = s.harness->host().backgroundHeight();
         s.handlersObserved = sweepRounds(c, s, "sweep.handlers", targets, [&](const std::vector<std::uint32_t>& tokens) {
             return handlerSweepInputs(tokens, w, h);
         });
     }},
    {"sweep.growth", "each sweep target's calls leave the process's private memory and open handles level (a warning)",
     [](Checker& c, GaugeSweep& s) {
         const std::string name = "sweep: memory and handles stay level over each target's calls";
         // One subject: a fresh process that goes on after a death in it has nothing
         // more to measure.
         if (c.firstSubject() > 0)
             return;
         if (!s.swept) {
             c.running(0, name);
             callEachTarget(s);
         }
         Problems growth;
         for (const GaugeSweep::Growth& g : s.growth) {
             if (g.calls == 0)
                 continue;
             std::string found;
             if (g.after.privateBytes > g.before.privateBytes) {
                 const std::uint64_t grew = g.after.privateBytes - g.before.privateBytes;
                 if (grew >= memoryFloor && grew >= memoryPerCall * g.calls)
                     found += "private memory grew " + bytesText(grew) + ", about " + std::to_string(grew / g.calls) +
                              " bytes a call";
             }
             if (g.after.handles > g.before.handles) {
                 const std::uint64_t grew = g.after.handles - g.before.handles;
                 if (grew >= handleFloor && grew * callsPerHandle >= g.calls)
                     found += std::string(found.empty() ? "" : ", ") + "open handles grew by " + std::to_string(grew) +
                              (grew >= g.calls ? std::string(", about one a call")
                                               : ", about one every " + std::to_string(g.calls / grew) + " calls");
             }
             if (!found.empty())
                 growth.add(g.target + " over " + std::to_string(g.calls) + " calls: " + found);
         }
         c.warn(name, growth);
     }},
};

} // namespace

std::span<const SweepRow> sweepRows()
{
    return sweep;
}

} // namespace ph
