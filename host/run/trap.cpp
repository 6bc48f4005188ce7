#include "run/trap.h"

#include "base/error.h"
#include "base/text.h"
#include "run/crash_evidence.h"

#include <windows.h>

#include <cstdio>
#include <exception>

namespace ph {

namespace {
// Set once as a worker starts, before any module code runs.
CrashHook crashHook = nullptr;
} // namespace

void setCrashHook(CrashHook hook)
{
    crashHook = hook;
}

namespace {

struct TrapState {
    void* jump[5] = {};                   // __builtin_setjmp's buffer
    volatile LONG active = 0;             // a trapped call is running
    volatile LONG sequence = 0;           // counts trapped calls, so the watchdog acts on the right one
    volatile LONG kind = TrapResult::returned;
    volatile DWORD code = 0;
    volatile DWORD address = 0;
    FaultFacts fault;
    char minidump[MAX_PATH] = {};
    std::string error;
    DWORD threadId = 0;
    HANDLE thread = nullptr;              // the caller's thread, for the watchdog
    volatile DWORD started = 0;           // GetTickCount at the call's start
    TrapLimits limits;
    unsigned short fpuControl = 0;
    unsigned int sseControl = 0;
};

TrapState state;

// The landing routine runs on a stack of its own: the caught thread's stack may be
// exhausted (a stack overflow) or uncommitted below the faulting frame.
alignas(16) unsigned char landingStack[4096];

bool fatal(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_BREAKPOINT:
    case EXCEPTION_SINGLE_STEP:
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
    case EXCEPTION_INVALID_DISPOSITION:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
        return true;
    default:
        return false;
    }
}

} // namespace

const char* exceptionName(std::uint32_t code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    case EXCEPTION_SINGLE_STEP: return "single step";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "floating-point denormal operand";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "floating-point division by zero";
    case EXCEPTION_FLT_INEXACT_RESULT: return "floating-point inexact result";
    case EXCEPTION_FLT_INVALID_OPERATION: return "floating-point invalid operation";
    case EXCEPTION_FLT_OVERFLOW: return "floating-point overflow";
    case EXCEPTION_FLT_STACK_CHECK: return "floating-point stack check";
    case EXCEPTION_FLT_UNDERFLOW: return "floating-point underflow";
    default: return "exception";
    }
}

namespace {

// Where the caught thread resumes, on its own small stack, to jump straight back
// into trappedCall's frame (the frames in between are dead). Entered by a context
// change, not a call, so it realigns its own stack.
[[noreturn]] __attribute__((force_align_arg_pointer, noinline)) void __cdecl landing()
{
    __builtin_longjmp(state.jump, 1);
}

void redirect(CONTEXT* context)
{
    // As if called: a return address slot below a 16-byte aligned top.
    context->Esp = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(landingStack + sizeof landingStack)) - 4;
    context->Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&landing));
}

LONG CALLBACK onException(EXCEPTION_POINTERS* info)
{
    if (!state.active || GetCurrentThreadId() != state.threadId)
        return EXCEPTION_CONTINUE_SEARCH;
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (!fatal(code))
        return EXCEPTION_CONTINUE_SEARCH;
    if (InterlockedCompareExchange(&state.kind, TrapResult::crashed, TrapResult::returned) != TrapResult::returned)
        return EXCEPTION_CONTINUE_SEARCH; // a fault on the way out of a trap: let it be fatal
    state.code = code;
    state.address = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress));
    state.fault = examineFault(*info, state.limits.moduleBase, state.limits.moduleSize);
    if (CrashHook hook = crashHook)
        hook(info, state.minidump, sizeof state.minidump);
    redirect(info->ContextRecord);
    return EXCEPTION_CONTINUE_EXECUTION;
}

bool insideModule(DWORD address)
{
    return address >= state.limits.moduleBase && address - state.limits.moduleBase < state.limits.moduleSize;
}

// Checks the running call every few milliseconds. A call past its time is stopped
// only while the thread is in module code; one that stays outside module code ten
// times longer (blocked in the system, or looping in the host) cannot be stopped
// safely, and the program ends with a message.
DWORD WINAPI watchdog(void* ready)
{
    // By now every loaded library has seen this thread attach (their runtimes
    // write their own data then); the caller waits for this before any trapped
    // call, so that no such write lands inside a call the host is guarding.
    SetEvent(static_cast<HANDLE>(ready));
    for (;;) {
        Sleep(20);
        if (!state.active)
            continue;
        const LONG sequence = state.sequence;
        const DWORD elapsed = GetTickCount() - state.started;
        if (elapsed < state.limits.timeoutMs)
            continue;
        if (SuspendThread(state.thread) == static_cast<DWORD>(-1))
            continue;
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
        if (state.active && state.sequence == sequence && state.kind == TrapResult::returned &&
            GetThreadContext(state.thread, &context)) {
            if (insideModule(context.Eip)) {
                state.kind = TrapResult::hung;
                state.address = context.Eip;
                redirect(&context);
                SetThreadContext(state.thread, &context);
            } else if (elapsed > 10 * state.limits.timeoutMs + 10000) {
                std::fprintf(stderr, "panelhost: a call into the module has run for %lu ms and is at 0x%lX, outside "
                                     "the module's code, where it cannot be stopped safely\n",
                             static_cast<unsigned long>(elapsed), static_cast<unsigned long>(context.Eip));
                std::fflush(stderr);
                ExitProcess(3);
            }
        }
        ResumeThread(state.thread);
    }
}

void startOnce()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    AddVectoredExceptionHandler(1, onException);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 64 * 1024, watchdog, ready, 0, nullptr);
    if (thread) {
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(ready);
}

void prepareThread()
{
    const DWORD id = GetCurrentThreadId();
    if (state.thread && state.threadId == id)
        return;
    if (state.thread)
        CloseHandle(state.thread);
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                    0);
    state.thread = self;
    state.threadId = id;
}

// After a stack overflow the stack has lost its guard page; put one back on the
// lowest committed page so that the next overflow is caught too.
void restoreStackGuard()
{
    MEMORY_BASIC_INFORMATION here{};
    if (!VirtualQuery(&here, &here, sizeof here))
        return;
    auto* p = static_cast<char*>(here.AllocationBase);
    MEMORY_BASIC_INFORMATION region{};
    while (p < reinterpret_cast<char*>(&here) && VirtualQuery(p, &region, sizeof region)) {
        if (region.State == MEM_COMMIT) {
            if (!(region.Protect & PAGE_GUARD)) {
                SYSTEM_INFO system;
                GetSystemInfo(&system);
                DWORD old;
                VirtualProtect(p, system.dwPageSize, PAGE_READWRITE | PAGE_GUARD, &old);
            }
            return;
        }
        p = static_cast<char*>(region.BaseAddress) + region.RegionSize;
    }
}

__attribute__((noinline)) void runBody(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        state.kind = TrapResult::threw;
        state.error = error.what();
    } catch (...) {
        state.kind = TrapResult::threw;
        state.error = "an exception that is not a std::exception";
    }
}

} // namespace

std::string TrapResult::describe() const
{
    return describe([](std::uint32_t a) { return hex(a); });
}

std::string TrapResult::describe(const ImageView& image) const
{
    return describe([&image](std::uint32_t a) { return image.place(a); });
}

std::string TrapResult::describe(const std::function<std::string(std::uint32_t)>& place) const
{
    char text[40];
    switch (kind) {
    case returned: return "returned";
    case crashed: {
        const std::string words = faultWords(fault, place);
        if (!words.empty())
            return "the module " + words;
        std::snprintf(text, sizeof text, " (0x%08X) at ", static_cast<unsigned>(code));
        return exceptionName(code) + std::string(text) + place(address);
    }
    case hung: return "stopped after the time limit at " + place(address);
    case threw: return error;
    }
    return "?";
}

std::string TrapResult::evidence(const std::string& modulePath) const
{
    return kind == crashed ? crashEvidence(fault, modulePath, minidump) : std::string();
}

void startTrapWatchdog()
{
    startOnce();
}

TrapResult trappedCall(const std::function<void()>& body, const TrapLimits& limits)
{
    startOnce();
    if (state.active)
        throw Error("trappedCall: a trapped call is already running");
    prepareThread();
    state.limits = limits;
    state.kind = TrapResult::returned;
    state.code = 0;
    state.address = 0;
    state.fault = FaultFacts{};
    state.minidump[0] = '\0';
    state.error.clear();
    __asm__ volatile("fnstcw %0" : "=m"(state.fpuControl));
    __asm__ volatile("stmxcsr %0" : "=m"(state.sseControl));
    state.started = GetTickCount();
    InterlockedIncrement(&state.sequence);
    InterlockedExchange(&state.active, 1);
    if (__builtin_setjmp(state.jump) == 0) {
        runBody(body);
    } else {
        // Back from the landing: the interrupted code may have left the x87 stack
        // and the control words in any state.
        __asm__ volatile("fninit\n\tfldcw %0" : : "m"(state.fpuControl));
        __asm__ volatile("ldmxcsr %0" : : "m"(state.sseControl));
    }
    InterlockedExchange(&state.active, 0);
    if (state.kind == TrapResult::crashed && state.code == EXCEPTION_STACK_OVERFLOW)
        restoreStackGuard();
    TrapResult result;
    result.kind = static_cast<TrapResult::Kind>(state.kind);
    result.code = state.code;
    result.address = state.address;
    result.error = state.error;
    result.fault = state.fault;
    if (state.minidump[0])
        result.minidump = state.minidump;
    return result;
}

} // namespace ph
