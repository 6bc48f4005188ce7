// Running module code so that a crash or a hang in it ends only that call: the
// host reports what happened and goes on (what `check` and `fuzz` need).
//
// mingw's gcc has no __try. A fault is caught by a vectored exception handler that
// points the faulting thread at a landing routine and lets it continue; the landing
// routine jumps back (__builtin_longjmp) to where trappedCall started. A hang is
// caught by a watchdog thread that suspends the caller once the call has run too
// long, and redirects it to the same landing routine, but only while it executes
// inside the module's image (never inside the host's own code, which may hold a
// lock of the runtime). Frames skipped by the jump are not unwound: their
// destructors do not run, which leaks a little memory per trapped fault; the
// exception model here (DWARF tables, no registered frames) makes the jump itself
// safe. After a trap the caller should treat the module's data as suspect and load
// it afresh.
#pragma once

#include "read/image.h"
#include "run/fault.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct _EXCEPTION_POINTERS;

namespace ph {

// What a trapped crash does in its exception handler before the call is left: a
// worker sets it to ask its parent for a minidump (worker/minidump.h), which
// writes the dump's path (UTF-8) into `path` or leaves it empty. Runs in the
// handler of a fault, so it allocates nothing. None by default.
using CrashHook = void (*)(_EXCEPTION_POINTERS* info, char* path, std::size_t pathSize);
void setCrashHook(CrashHook hook);

struct TrapResult {
    enum Kind { returned, crashed, hung, threw } kind = returned;
    std::uint32_t code = 0;     // the exception code of a crash
    std::uint32_t address = 0;  // where the crash or hang was (absolute)
    std::string error;          // the message of a C++ exception the call threw
    FaultFacts fault;           // what the crashing thread showed
    std::string minidump;       // the minidump written of the crash (--minidump), or empty

    bool ok() const { return kind == returned; }
    // A crash in words with its code after ("the module divided an integer by
    // zero at 0x674C1234 (reported as integer division by zero, 0xC0000094)"),
    // or in its code alone when the thread showed nothing more ("access violation
    // (0xC0000005) at 0x674C1234"); "stopped after the time limit at ...", or the
    // exception's message.
    std::string describe() const;
    // The same with each address named as a place of `image` (".text+0x234"), or
    // "0x7B012866 (outside the module)".
    std::string describe(const ImageView& image) const;
    // The same with each address named by `place`.
    std::string describe(const std::function<std::string(std::uint32_t)>& place) const;
    // For a crash, the lines that follow its description: registers, the stack's
    // frames named from the module at `modulePath` (run/crash_evidence.h) and the
    // minidump; empty for anything else.
    std::string evidence(const std::string& modulePath) const;
};

struct TrapLimits {
    std::uint32_t moduleBase = 0;  // the image whose code a hang may be stopped in
    std::uint32_t moduleSize = 0;
    std::uint32_t timeoutMs = 2000; // a call running longer counts as hung
};

// Runs `body` on this thread. Not reentrant: a body must not call trappedCall.
TrapResult trappedCall(const std::function<void()>& body, const TrapLimits& limits);

// "access violation", "integer division by zero", ...: the name of an exception
// code, or "exception" for a code without one.
const char* exceptionName(std::uint32_t code);

// Starts the watchdog thread now (trappedCall starts it otherwise, on first use):
// for a host that counts its own threads before any module code runs.
void startTrapWatchdog();

} // namespace ph
