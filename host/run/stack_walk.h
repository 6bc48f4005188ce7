// The registers of a faulting thread and a walk of its stack, taken in the
// faulting process's exception handler: plain data, so they lie on the board a
// worker shares with its parent and travel in a trap's result. crash_evidence.h
// names them in words.
//
// walkStack reads memory only where VirtualQuery says it may, takes no lock and
// allocates nothing; it runs on the faulting thread (the stack it walks is that
// thread's, bounded by its thread block).
#pragma once

#include <cstdint>

struct _CONTEXT;

namespace ph {

struct FaultRegisters {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
    std::uint32_t esp = 0, ebp = 0, eip = 0, eflags = 0;
    std::uint32_t known = 0; // 1 once taken from a thread's context
};

struct StackFrame {
    std::uint32_t address = 0;     // the fault's instruction (frame 0), else a return address
    std::uint32_t guessed = 0;     // 1: found by scanning the stack, not through the frame-pointer chain
    std::uint32_t libraryBase = 0; // where the image holding `address` was mapped (0: in none)
    char library[40] = {};         // that image's file name, UTF-8, cut to fit
};

struct StackFrames {
    static constexpr std::uint32_t most = 24;
    std::uint32_t count = 0;
    StackFrame frames[most];
};

// The registers of `context`.
FaultRegisters faultRegisters(const _CONTEXT& context);

// The frames of the faulting thread, innermost first: the fault's address, then
// each caller. The frame-pointer chain (ebp) is followed while every link lies
// higher on the stack than the last and holds a return address that follows a
// call instruction; where it breaks, or where it skips stack the module's code
// (moduleBase, moduleSize) used without frame pointers, the stack is scanned for
// such return addresses into module code, and those frames are marked guessed.
// The walk ends at the first frame outside the module after module frames (the
// host's call into it), after `StackFrames::most` frames, or 64 KiB up the stack.
void walkStack(const _CONTEXT& context, std::uint32_t moduleBase, std::uint32_t moduleSize, StackFrames& out);

} // namespace ph
