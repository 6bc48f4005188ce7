// Calls into module code and what the host checks after each: the state a host
// relies on must be as the call found it. Every call goes through a small thunk
// that records the stack pointer before and after and the flags on return, so a
// stdcall routine that pops the wrong number of bytes or returns with the
// direction flag set is seen (and survived: the thunk restores the stack from its
// own record). Around the thunk, a probe compares the x87 control word, MXCSR and
// the host's service table with their values before the call (and puts them back),
// optionally validates every heap of the process, and times the call.
//
// A call also announces itself: the observer of the host making it (in a worker
// process, the board's) learns what module code is about to run ("element #1
// (needle) value callback", "DllMain (loading the module)") and when it is done, so
// that a parent watching from outside can name the step a module died or hung in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ph {

// What kind of step module code is running: each kind has its own time bound.
enum class StepKind : std::uint32_t { load, install, routine, callback };

// The name of a step, made only when needed: steps with the same nonzero key have
// the same name, so an observer that already holds it need not make it again (a
// fuzz run calls the same callback millions of times).
struct StepName {
    std::uint64_t key = 0;
    const void* context = nullptr;
    std::string (*describe)(const void* context) = nullptr;
    const std::string* text = nullptr; // in place of describe
    std::string str() const { return text ? *text : describe ? describe(context) : std::string(); }
};

// Told before and after every call into module code (and every load and unload).
class CallObserver {
public:
    virtual ~CallObserver() = default;
    // `module`: the module's path when the caller knows it better than the active host.
    virtual void enter(const StepName& what, StepKind kind, const std::string& module) = 0;
    virtual void leave() = 0;
};

// The worker's own observer, which keeps the board's step current
// (worker/worker_session.cpp): every host and module the worker makes is handed it
// (HostOptions::observer defaults to it); null outside a worker.
CallObserver* workerObserver();

// Announces a step to `observer` (none: nobody is told) for as long as it lives.
class StepScope {
public:
    StepScope(CallObserver* observer, const std::string& what, StepKind kind, const std::string& module = {});
    ~StepScope();
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;

private:
    CallObserver* observer_;
};

// What the contract check judges beyond the always-on checks.
struct ContractOptions {
    // HeapValidate on every heap of the process after every call (the process heap
    // and the C runtime heaps a module allocates from); a heap found damaged is
    // said once. The fuzz loop leaves it off, to keep heap walks off its per-input path.
    bool validateHeap = false;
    // Ask the system after every call whether the pages of the module's records are
    // still writable, so a record the module made read-only is named by the call
    // that did it. The fuzz loop leaves it off (one query a call would cost more
    // than the call): there the host's next write into such a record faults instead.
    bool watchRecordProtection = true;
    bool timeCalls = false;    // time every callback and handler call (slowestCallMicroseconds)
    // With timeCalls: a callback or handler call slower than this breaks the
    // contract like any other (0: not judged per call; check and fuzz judge the
    // slowest call themselves, against their own --call-budget-ms).
    double budgetMicroseconds = 0;
};

// What one call left behind.
struct CallResult {
    std::uint32_t eax = 0;      // an integer result
    double st0 = 0;             // a floating-point result (only when asked for)
    double microseconds = 0;    // the call's time
    std::vector<std::string> broken; // each contract the call broke, one phrase each
};

// The contract check of one host's calls: its options, the observer its calls are
// announced to, and what its timed calls took.
class CallChecker {
public:
    explicit CallChecker(const ContractOptions& options = {}, CallObserver* observer = nullptr);

    // Calls the stdcall routine at `address` with `arguments` (up to four 32-bit
    // words), checked. `returnsDouble`: the routine returns a double in st(0).
    // `what` names the call for the observer. Afterwards the x87 control word,
    // MXCSR, direction flag and service table are as before, whatever the module
    // did (each change is in `broken`).
    CallResult call(std::uint32_t address, std::initializer_list<std::uint32_t> arguments, bool returnsDouble,
                    const StepName& what, StepKind kind);

    // The slowest callback or handler call since the last reset, in microseconds
    // (when calls are timed).
    double slowestCallMicroseconds() const { return slowest_; }
    void resetSlowestCall() { slowest_ = 0; }
    // Whether a call went over ContractOptions::budgetMicroseconds once and has not
    // been made again since: it is judged when its next call is slow too.
    bool slowCallUnconfirmed() const;

private:
    ContractOptions options_;
    CallObserver* observer_;
    double slowest_ = 0;
    // Calls over the budget in a row, by the calling step (StepName::key).
    std::unordered_map<std::uint64_t, std::uint32_t> slowStreaks_;
};

// The host's service table as the contract check compares it: the table the
// checks guard (set once by the services) and its pristine copy. One table serves
// every host of the process.
void guardServiceTable(void** table, std::size_t slots);

// Time budget of one callback or handler call where the host judges speed (check
// and fuzz; --call-budget-ms): a host calls every gauge every frame, so a call
// should take microseconds. The default leaves room for what an emulated system
// call costs (a module that writes a line to a file spends milliseconds there
// under qemu), and still catches a callback that computes or waits for long.
constexpr double callBudgetMicroseconds = 25000;

} // namespace ph
