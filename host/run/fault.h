// A fault in module code named in words: what the faulting thread shows (the
// address it ran at, the instruction there, the memory it touched and that
// memory's state) tells a call through a null pointer, a module that freed itself,
// a division by zero and the rest apart, whatever code the exception came under
// (an emulated processor reports several of them under another code).
//
// examineFault runs in the faulting process, in its exception handler: it reads
// memory only where VirtualQuery says it may, takes no lock and allocates nothing.
// faultWords runs anywhere (a worker's parent reads the facts off the board).
#pragma once

#include "run/stack_walk.h"

#include <cstdint>
#include <functional>
#include <string>

struct _EXCEPTION_POINTERS;

namespace ph {

enum class FaultKind : std::uint32_t {
    unknown = 0,       // nothing more to say than the exception code
    callNull,          // ran at address 0: a call through a null function pointer
    callUnmapped,      // ran at an address with no memory behind it
    callData,          // ran at memory that is mapped but not code
    unloaded,          // ran in the module's own range after the module was unmapped
    readNull,          // read or wrote (see `access`) within the first 64 KiB
    readUnmapped,      // read or wrote memory that is not mapped
    writeProtected,    // wrote memory that is mapped read-only
    divideByZero,      // div or idiv by a zero divisor
    divideOverflow,    // idiv whose quotient does not fit
    privileged,        // an instruction only the kernel may run (`instruction` names it)
    invalid,           // an instruction the processor refuses outright (ud2)
};

enum class FaultAccess : std::uint32_t { unknown = 0, read, write, execute };

// Plain data, so it can lie on the board a worker shares with its parent.
struct FaultFacts {
    std::uint32_t kind = 0;       // FaultKind
    std::uint32_t code = 0;       // the exception code
    std::uint32_t address = 0;    // where the thread was (EIP)
    std::uint32_t target = 0;     // the address called, or the memory touched
    std::uint32_t from = 0;       // the call instruction that called `target` (0: not known)
    std::uint32_t access = 0;     // FaultAccess, for the memory kinds
    std::uint32_t moduleBase = 0; // the module the host runs, where it is (or was) mapped
    std::uint32_t moduleSize = 0;
    char instruction[8] = {};     // "hlt", "ud2", ...: the mnemonic of an instruction kind
    FaultRegisters registers;     // the thread's registers at the fault
    StackFrames stack;            // its stack, innermost first (run/stack_walk.h)

    FaultKind what() const { return static_cast<FaultKind>(kind); }
    bool inModule(std::uint32_t a) const { return a >= moduleBase && a - moduleBase < moduleSize; }
};

// What the faulting thread shows, its registers and stack included. `moduleBase`/`moduleSize` give the module the
// host runs (0/0 when none).
FaultFacts examineFault(const _EXCEPTION_POINTERS& info, std::uint32_t moduleBase, std::uint32_t moduleSize);

// "called address 0x0 (a null function pointer) from .text+0x1F3 (reported as
// illegal instruction, 0xC000001D)", each address named by `place`; empty when
// the facts say no more than the code.
std::string faultWords(const FaultFacts& facts, const std::function<std::string(std::uint32_t)>& place);

// The instruction at the start of `bytes` as far as a fault needs it: what kind of
// fault it explains and the memory or divisor it uses, with `registers` in the
// order eax, ecx, edx, ebx, esp, ebp, esi, edi. Exposed for tests.
struct DecodedInstruction {
    bool known = false;        // the bytes were understood
    bool divides = false;      // div or idiv
    bool hasMemory = false;    // one memory operand, at `memory`
    std::uint32_t memory = 0;
    FaultAccess access = FaultAccess::unknown; // what it does there, when the opcode says
    std::uint32_t operandSize = 4; // of the divisor, in bytes
    bool divisorInRegister = false;
    std::uint32_t divisor = 0;     // when divisorInRegister
    const char* privileged = nullptr; // the mnemonic of a kernel-only instruction
    const char* invalid = nullptr;    // the mnemonic of an always-invalid instruction
};
DecodedInstruction decodeInstruction(const unsigned char* bytes, std::size_t size, const std::uint32_t registers[8]);

// The return address of a call found at `returnAddress` (the word at the stack
// pointer when a call's target faults): the address of the call instruction that
// pushed it, from the bytes before it (`before`, the `count` bytes that end at
// the return address), and 0 when they are no call. A direct call must name
// `target`.
std::uint32_t callSite(std::uint32_t returnAddress, const unsigned char* before, std::size_t count,
                       std::uint32_t target);
// The same for a direct call to any target.
std::uint32_t anyCallSite(std::uint32_t returnAddress, const unsigned char* before, std::size_t count);

// Whether the `count` bytes at `address` may all be read without a fault, as
// VirtualQuery says.
bool readableMemory(std::uint32_t address, std::uint32_t count);

} // namespace ph
