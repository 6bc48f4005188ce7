// Small gauges that each misbehave in one way, to prove that a host survives any
// module. Every variant is the same valid gauge (a background, a needle, a text
// element, a region list with an event child and a handler child) with one fault,
// chosen by a compile definition (see CMakeLists.txt beside this file). Unless a
// variant says otherwise, the fault fires in the needle's value callback, at every
// call, so a single update triggers it. The module's name is MISBEHAVING_NAME.
//
// Faults of the process:
//   exitprocess     ExitProcess(7) from the callback
//   installexit     ExitProcess(7) from the gauge's install routine
//   abort           abort() from the callback
//   stackoverflow   unbounded recursion that is not a loop
//   raise           RaiseException(0xE0474155) from the callback
//   exitthread      ExitThread(0) from the callback
//   nanexit         ExitProcess(7) from the callback, only when its value is not a
//                   number: an update with every variable 0 passes, a sweep or a
//                   fuzz run meets it at some inputs and not at others
//   hang            the callback never returns (a loop on a volatile counter)
//   slow            the callback busy-waits about 1.5 s at every call
//   fpuunmask       the callback unmasks x87 exceptions and returns normally
//   mxcsr           the callback sets MXCSR to round toward zero and returns normally
//   stackimbalance  a stdcall callback that returns with a plain `ret` (pops 0 bytes, not 4)
//   directionflag   the callback returns with the direction flag set
//   servicetable    the callback writes slot 0 of the host's service table
//   heapdamage      the callback corrupts the header of a process-heap block it owns
//   crtheapdamage   the callback (once) mallocs a block and writes a few hundred bytes
//                   past its end, over the headers of the blocks it allocated next
//   ownheapdamage   the callback (once) creates a heap of its own, as a runtime linked
//                   into a module does, and corrupts the header of a block in it
//   chatter         install and callbacks print to stdout and stderr (printf, fputs,
//                   WriteFile on the standard handles); otherwise a correct gauge
//   threadcrash     the callback starts a thread that writes through null ~200 ms later
//   threadstays     the callback starts (once per load) a thread that waits forever
//   pinself         the callback pins the module in the process (it stays loaded
//                   after the host frees it); otherwise a correct gauge
//   leak            the callback commits a page of memory (and writes to it) and
//                   opens an event, at every call, and frees neither
//   dllmainfalse    the entry point returns FALSE on process attach
//   dllmaincrash    the entry point crashes on process attach
//   dllmainhang     the entry point never returns on process attach
// Faults the processor or the loader catches, each to be named in words:
//   nullcall        the callback calls through a null function pointer
//   selfunload      the callback frees its own module until it is unmapped, and
//                   returns into the freed code
//   divzero         the callback divides an integer by zero (idiv)
//   privileged      the callback runs `hlt`, an instruction only the kernel may run
//   protectrecord   the callback makes the page of its needle record read-only
//                   (VirtualProtect), so the host's next write into it faults
// Delay-load imports, judged like imports before any module code runs:
//   delayimport     takes USER32.dll!GetDesktopWindow as a delay-load import (and
//                   never calls it); otherwise a correct gauge
//   delaymissing    the same with GetDesktopWindox, which USER32.dll does not export
// Correct gauges:
//   calm            no fault: the skeleton every variant shares
//   crtformat       the text callback formats with the statically linked runtime's
//                   snprintf("%.1f"), whose number conversion keeps its own state in
//                   the module's writable data; a correct gauge all the same
// Faults of the records, for a validator (see CMakeLists.txt for the two version ones):
//   regionnoflags   a clickable region child (it posts an event) with mouse flags 0
//   badcursor       region children with cursor kinds 99 and -5
//   needleoutside   a needle table point far outside the background
//   needleflat      two needle table rows in a row with the same value
//   textnone        a string whose maximum is 0 characters (its callback writes
//                   an empty text)
//   handlernoflags  a region child with a handler (no event) and mouse flags 0
//   versionsubtype  the version resource has file subtype 7
//   versiondate     the version resource has a non-zero file date
#include "gauge.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

extern "C" ImportTableRecord ImportTable;

#ifdef MISBEHAVE_DELAY_LOAD
// Bound on its first call by the delay-load helper; DELAYED_FUNCTION names it
// (CMakeLists.txt). Its address is kept, so the linker keeps the import.
extern "C" __declspec(dllimport) HWND WINAPI DELAYED_FUNCTION(void);
[[gnu::used]] void* const delayedFunction = reinterpret_cast<void*>(&DELAYED_FUNCTION);
#endif

namespace {

extern StaticImageElement background;
extern NeedleElement needle;
extern StringElement text;

// ---------------------------------------------------------------- the faults

#ifdef MISBEHAVE_STACK_OVERFLOW
// Each level keeps a volatile frame alive across a call through a pointer the
// compiler cannot see through, so the recursion is neither a loop nor a tail call.
double descend(std::uint32_t depth);
double (*volatile descendPointer)(std::uint32_t) = descend;

__attribute__((noinline)) double descend(std::uint32_t depth)
{
    volatile std::uint32_t frame[64];
    frame[depth % 64u] = depth;
    const double below = descendPointer(depth + 1u);
    return below + frame[depth % 64u];
}
#endif

#ifdef MISBEHAVE_THREAD_CRASH
DWORD WINAPI crashLater(LPVOID)
{
    Sleep(200);
    volatile std::uintptr_t wild = 0;
    *reinterpret_cast<volatile int*>(wild) = 1;
    return 0;
}
#endif

#ifdef MISBEHAVE_THREAD_STAYS
DWORD WINAPI waitForever(LPVOID started)
{
    SetEvent(static_cast<HANDLE>(started));
    Sleep(INFINITE);
    return 0;
}
bool waiterStarted = false;
#endif

#ifdef MISBEHAVE_CRT_HEAP_DAMAGE
// A block from the runtime's malloc, overrun by the blocks that lie right behind it:
// its neighbours are blocks this code allocated just after it and keeps for ever,
// so the overrun damages the runtime's heap (their headers) but no memory anyone
// else uses. When the allocator did not place the neighbours back to back, the
// run is kept and another tried.
constexpr std::size_t overrunBlockSize = 56;
constexpr int overrunNeighbours = 5;
bool overrunDone = false;

void overrunMallocBlock()
{
    for (int attempt = 0; attempt < 16 && !overrunDone; ++attempt) {
        unsigned char* blocks[1 + overrunNeighbours];
        bool allocated = true;
        for (unsigned char*& block : blocks) {
            block = static_cast<unsigned char*>(std::malloc(overrunBlockSize));
            allocated = allocated && block;
        }
        if (!allocated)
            return;
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(blocks[0]);
        const std::uintptr_t stride = reinterpret_cast<std::uintptr_t>(blocks[1]) - first;
        bool backToBack = stride > overrunBlockSize && stride <= 2 * overrunBlockSize;
        for (int i = 1; i <= overrunNeighbours; ++i)
            backToBack = backToBack && reinterpret_cast<std::uintptr_t>(blocks[i]) == first + i * stride;
        if (!backToBack)
            continue;
        unsigned char* end = blocks[overrunNeighbours] + overrunBlockSize;
        for (unsigned char* at = blocks[0] + overrunBlockSize; at < end; ++at)
            *at = 0xA5;
        overrunDone = true;
    }
}
#endif

#ifdef MISBEHAVE_CHATTER
void chatter(const char* where)
{
    std::printf("chatter: printf from %s\n", where);
    std::fputs("chatter: fputs to stderr\n", stderr);
    static const char line[] = "chatter: WriteFile to a standard handle\n";
    const DWORD handles[] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD which : handles) {
        DWORD written = 0;
        WriteFile(GetStdHandle(which), line, sizeof line - 1, &written, nullptr);
    }
}
#endif

// The fault of the variant, run by the needle's callback (the two bare-code
// variants carry theirs in the callback itself).
[[maybe_unused]] void misbehave()
{
#if defined(MISBEHAVE_EXIT_PROCESS)
    ExitProcess(7);
#elif defined(MISBEHAVE_ABORT)
    std::abort();
#elif defined(MISBEHAVE_STACK_OVERFLOW)
    descendPointer(0);
#elif defined(MISBEHAVE_RAISE)
    RaiseException(0xE0474155u, 0, 0, nullptr);
#elif defined(MISBEHAVE_EXIT_THREAD)
    ExitThread(0);
#elif defined(MISBEHAVE_HANG)
    volatile std::uint32_t spin = 0;
    for (;;)
        spin = spin + 1u;
#elif defined(MISBEHAVE_SLOW)
    // Wall-clock time, so the call takes as long however fast the code runs.
    const DWORD start = GetTickCount();
    volatile std::uint32_t spin = 0;
    while (GetTickCount() - start < 1500u)
        spin = spin + 1u;
#elif defined(MISBEHAVE_FPU_UNMASK)
    // Clears pending x87 exceptions, then unmasks invalid, divide-by-zero and
    // overflow: the next x87 operation that meets one of them traps.
    std::uint16_t control = 0;
    asm volatile("fnclex\n\tfnstcw %0" : "=m"(control));
    control = static_cast<std::uint16_t>(control & ~0x000Du);
    asm volatile("fldcw %0" : : "m"(control));
#elif defined(MISBEHAVE_MXCSR)
    std::uint32_t mxcsr = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    mxcsr = (mxcsr & ~0x6000u) | 0x6000u; // round toward zero
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
#elif defined(MISBEHAVE_SERVICE_TABLE)
    ImportTable.services->slot[0] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x0BADF00Du));
#elif defined(MISBEHAVE_HEAP_DAMAGE)
    // A block of the process heap that is never freed, whose header (the 8 bytes
    // before it) gets its last 4 bytes inverted: the heap stays usable, but a walk
    // over it finds the damage.
    unsigned char* block = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), 0, 24));
    if (block)
        for (int i = 1; i <= 4; ++i)
            block[-i] = static_cast<unsigned char>(~block[-i]);
#elif defined(MISBEHAVE_CRT_HEAP_DAMAGE)
    overrunMallocBlock();
#elif defined(MISBEHAVE_OWN_HEAP_DAMAGE)
    // As heapdamage, in a heap that is neither the process heap nor msvcrt.dll's.
    static bool damaged = false;
    if (!damaged) {
        damaged = true;
        HANDLE heap = HeapCreate(0, 0, 0);
        unsigned char* block = heap ? static_cast<unsigned char*>(HeapAlloc(heap, 0, 24)) : nullptr;
        if (block)
            for (int i = 1; i <= 4; ++i)
                block[-i] = static_cast<unsigned char>(~block[-i]);
    }
#elif defined(MISBEHAVE_THREAD_CRASH)
    // Pinned, so the thread still finds its code if the host unloads the module
    // in the meantime: the fault is the null write, not a jump into freed memory.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&crashLater), &self);
    HANDLE thread = CreateThread(nullptr, 0, crashLater, nullptr, 0, nullptr);
    if (thread)
        CloseHandle(thread);
#elif defined(MISBEHAVE_THREAD_STAYS)
    // The callback returns once the thread waits inside the system, so the fault
    // is only that it stays: freeing the module cannot pull code from under it.
    if (!waiterStarted) {
        waiterStarted = true;
        HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (HANDLE thread = CreateThread(nullptr, 0, waitForever, started, 0, nullptr)) {
            WaitForSingleObject(started, INFINITE);
            CloseHandle(thread);
        }
        if (started)
            CloseHandle(started);
    }
#elif defined(MISBEHAVE_PIN_SELF)
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&misbehave), &self);
#elif defined(MISBEHAVE_CHATTER)
    chatter("the needle callback");
#elif defined(MISBEHAVE_NULL_CALL)
    void (*volatile nowhere)() = nullptr;
    nowhere();
#elif defined(MISBEHAVE_SELF_UNLOAD)
    // Each FreeLibrary drops one reference; the one that drops the last unmaps
    // this code while it runs, and its return lands in freed memory.
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&misbehave), &self))
        while (FreeLibrary(self)) {
        }
#elif defined(MISBEHAVE_DIVIDE_BY_ZERO)
    volatile std::int32_t numerator = 7, zero = 0;
    numerator = numerator / zero;
#elif defined(MISBEHAVE_PRIVILEGED)
    asm volatile("hlt");
#elif defined(MISBEHAVE_PROTECT_RECORD)
    // The needle record starts a page of its own (see below).
    DWORD old = 0;
    VirtualProtect(&needle, sizeof needle, PAGE_READONLY, &old);
#elif defined(MISBEHAVE_LEAK)
    // Written to, so the page is backed and not only promised.
    if (auto* page = static_cast<volatile char*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)))
        page[0] = 1;
    CreateEventW(nullptr, TRUE, FALSE, nullptr);
#endif
}

// ---------------------------------------------------------------- callbacks

#if defined(MISBEHAVE_STACK_IMBALANCE) || defined(MISBEHAVE_DIRECTION_FLAG)
// The needle's callback as bare code: the value of the record, returned in st(0).
// A stdcall callback of one argument must return with `ret $4` and the direction
// flag clear.
__attribute__((naked)) double __stdcall rawNeedleValue(VariableRecord*)
{
#ifdef MISBEHAVE_STACK_IMBALANCE
    asm("movl 4(%esp), %eax\n\t"
        "fldl 12(%eax)\n\t"
        "ret");
#else
    asm("movl 4(%esp), %eax\n\t"
        "fldl 12(%eax)\n\t"
        "std\n\t"
        "ret $4");
#endif
}
constexpr ValueCallback needleCallback = rawNeedleValue;
#else
double __stdcall needleValue(VariableRecord* variable)
{
#if defined(MISBEHAVE_NAN_EXIT)
    if (__builtin_isnan(variable->value))
        ExitProcess(7);
#endif
    misbehave();
    return variable->value;
}
constexpr ValueCallback needleCallback = needleValue;
#endif

// Text: the value's integer part as up to four digits, or with the runtime's
// formatting to one decimal.
constexpr std::int32_t textLength = 6;

double __stdcall formatValue(double value)
{
#if defined(MISBEHAVE_CRT_FORMAT)
    std::snprintf(text.text, textLength + 1, "%.1f", value);
#elif defined(MISBEHAVE_TEXT_NONE)
    text.text[0] = 0; // room for no character: the text stays empty
#else
#if defined(MISBEHAVE_CHATTER)
    chatter("the text callback");
#endif
    const std::uint32_t whole = gauge::truncateToUint32(value < 0.0 ? -value : value) % 10000u;
    char* out = text.text;
    int length = 0;
    for (std::uint32_t divisor = 1000; divisor > 1u && whole < divisor; divisor /= 10u)
        out[length++] = ' ';
    char digits[4];
    int count = 0;
    std::uint32_t rest = whole;
    do {
        digits[count++] = static_cast<char>('0' + rest % 10u);
        rest /= 10u;
    } while (rest);
    while (count)
        out[length++] = digits[--count];
    out[length] = 0;
#endif
    return value;
}

std::int32_t __stdcall click(MousePosition*, std::uint32_t)
{
    host::sendEvent(0x9002, 0);
    return 0;
}

// ---------------------------------------------------------------- records

#ifdef MISBEHAVE_NEEDLE_OUTSIDE
constexpr std::int32_t farX = 5000, farY = -3000;
#else
constexpr std::int32_t farX = 38, farY = 15;
#endif

#ifdef MISBEHAVE_NEEDLE_FLAT
constexpr double middleValue = 0.0; // the same as the row before it
#else
constexpr double middleValue = 90.0;
#endif

NonlinearityPoint needleTable[] = {
    {.x = 20, .y = 2, .value = 0.0},
    {.x = farX, .y = farY, .value = middleValue},
    {.x = 20, .y = 28, .value = 180.0},
};

ElementList backgroundChildren[] = {&needle.header, &text.header, nullptr};

StaticImageElement background = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x1000, .position = {0, 0},
               .gauge = &gaugeHeader, .children = backgroundChildren, .imageFlags = 0x1},
};

#ifdef MISBEHAVE_PROTECT_RECORD
alignas(4096)
#endif
NeedleElement needle = {
    .header = {.kind = ElementKind::needle, .resourceId = 0x2000, .position = {20, 15}, .offset = {1, 1},
               .gauge = &gaugeHeader, .imageFlags = 0x7},
    .variable = {.token = 0x100},
    .callback = needleCallback,
    .table = needleTable,
    .rowCount = 3,
    .degreeLimit = 360,
};

StringElement text = {
    .header = {.kind = ElementKind::string, .resourceId = -1, .position = {2, 20}, .gauge = &gaugeHeader,
               .imageFlags = 0x6},
    .variable = {.token = 0x101},
    .callback = formatValue,
    .box = {36, 9},
    .textColour = 0x00FFFFFF,
    .backgroundColour = 0x00000000,
    .thirdColour = 0x0000FFFF,
    .fontFace = "Courier New",
    .fontWeight = 400,
    .characterSet = 1,
    .textFlags = 0x25,
#ifdef MISBEHAVE_TEXT_NONE
    .maximumCharacters = 0,
#else
    .maximumCharacters = textLength,
#endif
};

#ifdef MISBEHAVE_REGION_NO_FLAGS
constexpr std::uint32_t eventChildFlags = 0;
#else
constexpr std::uint32_t eventChildFlags = 0x20000000;
#endif
#ifdef MISBEHAVE_HANDLER_NO_FLAGS
constexpr std::uint32_t handlerChildFlags = 0;
#else
constexpr std::uint32_t handlerChildFlags = 0x20000000;
#endif
#ifdef MISBEHAVE_BAD_CURSOR
constexpr std::int32_t eventCursor = 99, handlerCursor = -5;
#else
constexpr std::int32_t eventCursor = 5, handlerCursor = 5;
#endif

MouseRegion mouseRegions[] = {
    {.kind = RegionKind::parent, .box = {0, 0, 0, 0}, .cursor = noCursor, .helpId = 0x51},
    {.kind = RegionKind::child, .box = {0, 0, 20, 30}, .cursor = eventCursor, .mouseFlags = eventChildFlags,
     .eventId = 0x9001},
    {.kind = RegionKind::child, .box = {20, 0, 20, 30}, .cursor = handlerCursor, .mouseFlags = handlerChildFlags,
     .handler = click},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfList, .cursor = noCursor},
};

// ---------------------------------------------------------------- install

#if defined(MISBEHAVE_INSTALL_EXIT) || defined(MISBEHAVE_CHATTER)
// The gauge header's install routine, replaced as the module loads (before the
// host reads anything) by one that misbehaves first.
GaugeWordRoutine frameworkInstall = nullptr;

void __stdcall ownInstall(std::uint32_t word)
{
#ifdef MISBEHAVE_INSTALL_EXIT
    ExitProcess(7);
#else
    chatter("install");
#endif
    frameworkInstall(word);
}

struct InstallHook {
    InstallHook()
    {
        frameworkInstall = gaugeHeader.install;
        gaugeHeader.install = ownInstall;
    }
} installHook;
#endif

} // namespace

// ---------------------------------------------------------------- entry point

#if defined(MISBEHAVE_DLLMAIN_FALSE) || defined(MISBEHAVE_DLLMAIN_CRASH) || defined(MISBEHAVE_DLLMAIN_HANG)
// The module's entry point in place of the runtime's (CMakeLists.txt links these
// variants with --entry): it misbehaves on process attach, before the runtime or
// the framework runs anything, and says yes to every other notification.
extern "C" BOOL WINAPI misbehavingEntry(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
#if defined(MISBEHAVE_DLLMAIN_FALSE)
        return FALSE;
#elif defined(MISBEHAVE_DLLMAIN_CRASH)
        volatile std::uintptr_t wild = 0x10;
        *reinterpret_cast<volatile int*>(wild) = 1;
#else
        volatile std::uint32_t spin = 0;
        for (;;)
            spin = spin + 1u;
#endif
    }
    return TRUE;
}
#endif

GAUGE_MODULE(MISBEHAVING_NAME, background, mouseRegions);
