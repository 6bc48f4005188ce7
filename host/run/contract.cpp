#include "run/contract.h"

#include "base/text.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

// The thunk's record of one call. The thunk keeps its own stack pointer and frame
// pointer here, not in registers the module could change, and finds the record
// again after the call through ph_contractCurrent (a nested call, from a service
// the module calls, links its record to the outer one).
struct ContractFrame {
    std::uint32_t espBefore;  // 0: the stack pointer at the call, arguments pushed
    std::uint32_t espAfter;   // 4: the stack pointer on return
    std::uint32_t eflags;     // 8: the flags on return
    std::uint32_t eax;        // 12
    double st0;               // 16
    std::uint32_t savedEsp;   // 24: the thunk's own stack pointer
    std::uint32_t savedEbp;   // 28
    std::uint32_t previous;   // 32: the record of the call this one is nested in
    std::uint32_t wantDouble; // 36: store st(0) on return
    std::uint32_t ebxAfter, esiAfter, ediAfter, ebpAfter; // 40..52
    std::uint32_t ediBefore;  // 56
};
static_assert(offsetof(ContractFrame, st0) == 16 && offsetof(ContractFrame, ediBefore) == 56);

extern "C" {
ContractFrame* ph_contractCurrent = nullptr;
void __cdecl ph_contractThunk(ContractFrame* frame, std::uint32_t function, const std::uint32_t* arguments,
                              std::uint32_t count);
}

// cdecl: (frame, function, arguments, count). Pushes the arguments right to left,
// calls, records what the callee left, and restores the stack from the record.
asm(R"(
    .text
    .globl _ph_contractThunk
    .def _ph_contractThunk; .scl 2; .type 32; .endef
_ph_contractThunk:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 8(%ebp), %ebx
    movl _ph_contractCurrent, %eax
    movl %eax, 32(%ebx)
    movl %ebx, _ph_contractCurrent
    movl %esp, 24(%ebx)
    movl %ebp, 28(%ebx)
    movl %edi, 56(%ebx)
    movl 12(%ebp), %edx
    movl 16(%ebp), %esi
    movl 20(%ebp), %ecx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl %esp, 0(%ebx)
    call *%edx
    movl _ph_contractCurrent, %ecx
    movl %esp, 4(%ecx)
    movl %eax, 12(%ecx)
    movl %ebx, 40(%ecx)
    movl %esi, 44(%ecx)
    movl %edi, 48(%ecx)
    movl %ebp, 52(%ecx)
    pushfl
    popl 8(%ecx)
    cld
    movl 24(%ecx), %esp
    movl 28(%ecx), %ebp
    movl %ecx, %ebx
    cmpl $0, 36(%ebx)
    je 3f
    fstpl 16(%ebx)
3:  movl 32(%ebx), %eax
    movl %eax, _ph_contractCurrent
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace ph {

namespace {

// What belongs to the process, not to one host: the one service table every host
// hands out, the heaps found damaged, and the rate of the time-stamp counter.
void** guardedTable = nullptr;
std::vector<void*> pristineTable;
double ticksPerMicrosecond = 0;

// Every heap of the process is validated, not only the process heap: a module's C
// runtime allocates from a heap of its own (msvcrt.dll's, or one a runtime linked
// into the module creates). A heap found damaged is reported once and never walked
// again: its damage stays, and walking a damaged heap again can fault inside
// HeapValidate itself. The walk runs while the call's step is still announced, so
// a fault there is blamed on the call that did the damage.
std::vector<HANDLE> damagedHeaps;
std::vector<HANDLE> heapList; // GetProcessHeaps's buffer, kept so a walk does not allocate

// The heaps of the process that fail HeapValidate now, not reported before.
std::vector<HANDLE> newlyDamagedHeaps()
{
    if (heapList.empty())
        heapList.resize(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heapList.size()), heapList.data());
    while (count > heapList.size()) {
        heapList.resize(count + 16); // the module made more heaps than ever seen
        count = GetProcessHeaps(static_cast<DWORD>(heapList.size()), heapList.data());
    }
    if (count == 0)
        return {}; // the list failed: nothing known is forgotten
    // A damaged heap that is gone (a runtime destroys its heap as its module
    // unloads) is forgotten, so a new heap at the same address is walked.
    const auto listed = heapList.begin(), listedEnd = heapList.begin() + count;
    std::erase_if(damagedHeaps, [&](HANDLE heap) { return std::find(listed, listedEnd, heap) == listedEnd; });
    std::vector<HANDLE> damaged;
    for (DWORD i = 0; i < count; ++i) {
        const HANDLE heap = heapList[i];
        if (std::find(damagedHeaps.begin(), damagedHeaps.end(), heap) == damagedHeaps.end() &&
            !HeapValidate(heap, 0, nullptr))
            damaged.push_back(heap);
    }
    damagedHeaps.insert(damagedHeaps.end(), damaged.begin(), damaged.end());
    return damaged;
}

// The heap msvcrt.dll's malloc allocates from (null when that runtime is not loaded
// or does not say): the one most modules' C runtime uses.
HANDLE sharedRuntimeHeap()
{
    HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    if (!runtime)
        return nullptr;
    using GetHeapHandle = std::intptr_t(__cdecl*)();
    const auto getHeapHandle = reinterpret_cast<GetHeapHandle>(
        reinterpret_cast<void (*)()>(GetProcAddress(runtime, "_get_heap_handle")));
    return getHeapHandle ? reinterpret_cast<HANDLE>(getHeapHandle()) : nullptr;
}

// The phrase for a damaged heap, saying which heap it is.
std::string heapDamage(HANDLE heap)
{
    const std::string address = hex(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(heap)));
    if (heap == GetProcessHeap())
        return "left the process heap damaged (HeapValidate fails)";
    if (heap == sharedRuntimeHeap())
        return "left the heap of the C runtime msvcrt.dll damaged (heap " + address + ", HeapValidate fails)";
    return "left a heap of the process damaged (heap " + address + ", not the process heap; HeapValidate fails)";
}

std::uint64_t timestamp()
{
    std::uint32_t low, high;
    asm volatile("rdtsc" : "=a"(low), "=d"(high));
    return static_cast<std::uint64_t>(high) << 32 | low;
}

// Calls are timed with the time-stamp counter, read without a system call (which
// under an emulator costs more than most callbacks); its rate is measured once
// against the performance counter.
double timestampsPerMicrosecond()
{
    if (ticksPerMicrosecond == 0) {
        LARGE_INTEGER frequency, from, to;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&from);
        const std::uint64_t first = timestamp();
        do
            QueryPerformanceCounter(&to);
        while (to.QuadPart - from.QuadPart < frequency.QuadPart / 50);
        const std::uint64_t last = timestamp();
        const double microseconds = static_cast<double>(to.QuadPart - from.QuadPart) * 1e6 / frequency.QuadPart;
        ticksPerMicrosecond = static_cast<double>(last - first) / microseconds;
        if (!(ticksPerMicrosecond > 0))
            ticksPerMicrosecond = 1;
    }
    return ticksPerMicrosecond;
}

std::uint16_t fpuControl()
{
    std::uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    return control;
}

std::uint32_t sseControl()
{
    std::uint32_t control = 0;
    asm volatile("stmxcsr %0" : "=m"(control));
    return control;
}

std::string hex4(std::uint32_t value)
{
    return hex(value);
}

} // namespace

StepScope::StepScope(CallObserver* observer, const std::string& what, StepKind kind, const std::string& module)
    : observer_(observer)
{
    if (observer_) {
        StepName name;
        name.text = &what;
        observer_->enter(name, kind, module);
    }
}

StepScope::~StepScope()
{
    if (observer_)
        observer_->leave();
}

void guardServiceTable(void** table, std::size_t slots)
{
    guardedTable = table;
    pristineTable.assign(table, table + slots);
}

CallChecker::CallChecker(const ContractOptions& options, CallObserver* observer)
    : options_(options), observer_(observer)
{
}

bool CallChecker::slowCallUnconfirmed() const
{
    return std::any_of(slowStreaks_.begin(), slowStreaks_.end(), [](const auto& s) { return s.second == 1; });
}

CallResult CallChecker::call(std::uint32_t address, std::initializer_list<std::uint32_t> arguments,
                             bool returnsDouble, const StepName& what, StepKind kind)
{
    if (observer_)
        observer_->enter(what, kind, {});
    struct Leave {
        CallObserver* observer;
        ~Leave()
        {
            if (observer)
                observer->leave();
        }
    } leave{observer_};
    ContractFrame frame{};
    frame.wantDouble = returnsDouble ? 1 : 0;
    std::uint32_t words[4] = {};
    std::uint32_t count = 0;
    for (std::uint32_t word : arguments)
        if (count < 4)
            words[count++] = word;
    const std::uint16_t fpu = fpuControl();
    const std::uint32_t sse = sseControl();
    const bool timed = options_.timeCalls && kind == StepKind::callback;
    const double rate = timed ? timestampsPerMicrosecond() : 0;
    const std::uint64_t start = timed ? timestamp() : 0;
    ph_contractThunk(&frame, address, words, count);
    const std::uint64_t end = timed ? timestamp() : 0;

    CallResult result;
    result.eax = frame.eax;
    result.st0 = frame.st0;
    result.microseconds = timed ? static_cast<double>(end - start) / rate : 0;
    if (timed && result.microseconds > slowest_)
        slowest_ = result.microseconds;
    if (timed && options_.budgetMicroseconds > 0) {
        // Judged on two calls in a row of the same code in the same role, so one
        // call that the system happened to preempt is not taken for a slow one;
        // said once, when the second slow call ends.
        std::uint32_t& streak = slowStreaks_[what.key];
        if (result.microseconds <= options_.budgetMicroseconds)
            streak = 0;
        else if (++streak == 2)
            result.broken.push_back("took " + fixed(result.microseconds / 1000, 0, 3) +
                                    " ms, over the budget of " + fixed(options_.budgetMicroseconds / 1000, 0, 3) +
                                    " ms per call (twice in a row)");
    }

    const std::uint16_t fpuAfter = fpuControl();
    if (fpuAfter != fpu) {
        result.broken.push_back("changed the x87 control word from " + hex4(fpu) + " to " + hex4(fpuAfter));
        asm volatile("fnclex\n\tfldcw %0" : : "m"(fpu));
    }
    const std::uint32_t sseAfter = sseControl();
    // The exception flags (bits 0-5) are sticky status, not control.
    if ((sseAfter & ~0x3Fu) != (sse & ~0x3Fu)) {
        result.broken.push_back("changed MXCSR from " + hex4(sse) + " to " + hex4(sseAfter));
        asm volatile("ldmxcsr %0" : : "m"(sse));
    }
    const std::uint32_t popped = frame.espAfter - frame.espBefore;
    if (popped != 4 * count)
        result.broken.push_back("returned with the stack pointer moved by " +
                                std::to_string(static_cast<std::int32_t>(popped)) + " bytes, not " +
                                std::to_string(4 * count) + " (a stdcall routine pops its arguments)");
    if (frame.eflags & 0x400)
        result.broken.push_back("returned with the direction flag set");
    if (frame.ediBefore != frame.ediAfter || frame.ebpAfter != frame.savedEbp ||
        frame.ebxAfter != static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&frame)) ||
        frame.esiAfter != static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(words)))
        result.broken.push_back("did not preserve the registers ebx, esi, edi and ebp");
    if (guardedTable && std::memcmp(guardedTable, pristineTable.data(), pristineTable.size() * sizeof(void*)) != 0) {
        for (std::size_t i = 0; i < pristineTable.size(); ++i)
            if (guardedTable[i] != pristineTable[i]) {
                result.broken.push_back("wrote slot " + std::to_string(i) + " of the host's service table");
                break;
            }
        std::memcpy(guardedTable, pristineTable.data(), pristineTable.size() * sizeof(void*));
    }
    if (options_.validateHeap)
        for (HANDLE heap : newlyDamagedHeaps())
            result.broken.push_back(heapDamage(heap));
    return result;
}

} // namespace ph
