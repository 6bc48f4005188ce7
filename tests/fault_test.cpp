// Faults named in words: the instruction decoder and the call-site finder on
// hand-made bytes, the examination of a faulting thread on hand-made exception
// records over real memory (code that is gone, a page made read-only), and real
// faults caught by the trap, whatever code the processor (or its emulator)
// reports them under; and the map files that name a crash's frames.
#include "base/error.h"
#include "base/text.h"
#include "run/crash_evidence.h"
#include "run/fault.h"
#include "run/trap.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Indexes into the register file in the order x86 numbers the general registers in ModRM and SIB
// bytes, so `registers[ecx]` is the value the decoder reads for register field 1.
enum Register { eax, ecx, edx, ebx, esp, ebp, esi, edi };

// Each case's bytes are decoded against one fixed register file, and every field of the result is
// compared, including those the case expects to be empty or false.
TEST(FaultDecoder, NamesTheDivisorTheMemoryOperandAndKernelOnlyInstructions)
{
    // Registers start at zero and get distinct values, so each computed address shows which
    // registers went into it. For example, [ebp-8] gives 0x0022F100 - 8 = 0x0022F0F8, and
    // [ecx*4+0x10] gives 0x10000 * 4 + 0x10 = 0x40010.
    std::uint32_t registers[8] = {};
    registers[eax] = 0x1000;
    registers[ecx] = 0x10000; // cx and cl are 0
    registers[ebx] = 0x1200;  // bl 0, bh 0x12
    registers[esp] = 0x0022F000;
    registers[ebp] = 0x0022F100;
    registers[edi] = 0x00500000;
    // One decoding expectation. `memory` is checked only as the loop below allows, and `divisor`
    // only when `divisorInRegister` is set. `access` defaults to unknown, so cases that touch no
    // memory leave it out.
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool known, divides, hasMemory;
        std::uint32_t memory;
        bool divisorInRegister;
        std::uint32_t divisor;
        const char* privileged;
        const char* invalid;
        ph::FaultAccess access = ph::FaultAccess::unknown;
    };
    using A = ph::FaultAccess;
    // In "idiv dword [ecx*4+0x10]", ModRM 0x3C has mod 0 and rm 4, so a SIB byte follows. SIB 0x8D
    // scales ecx by 4 and has base 5, which with mod 0 means a bare disp32 of 0x10. "rep stosd"
    // names edi as the written address.
    const Case cases[] = {
        {"idiv ecx", {0xF7, 0xF9}, true, true, false, 0, true, 0x10000, nullptr, nullptr},
        {"div cx", {0x66, 0xF7, 0xF1}, true, true, false, 0, true, 0, nullptr, nullptr},
        {"div bl", {0xF6, 0xF3}, true, true, false, 0, true, 0, nullptr, nullptr},
        {"div bh", {0xF6, 0xF7}, true, true, false, 0, true, 0x12, nullptr, nullptr},
        {"idiv dword [ebp-8]", {0xF7, 0x7D, 0xF8}, true, true, true, 0x0022F0F8, false, 0, nullptr, nullptr, A::read},
        {"idiv dword [ecx*4+0x10]", {0xF7, 0x3C, 0x8D, 0x10, 0, 0, 0}, true, true, true, 0x40010, false, 0, nullptr,
         nullptr, A::read},
        {"neg eax (F7 /3 divides nothing)", {0xF7, 0xD8}, true, false, false, 0, false, 0, nullptr, nullptr},
        {"mov dword [eax], 1", {0xC7, 0x00, 1, 0, 0, 0}, true, false, true, 0x1000, false, 0, nullptr, nullptr, A::write},
        {"mov dword [0x10], 1", {0xC7, 0x05, 0x10, 0, 0, 0, 1, 0, 0, 0}, true, false, true, 0x10, false, 0, nullptr,
         nullptr, A::write},
        {"mov [esp+8], eax", {0x89, 0x44, 0x24, 0x08}, true, false, true, 0x0022F008, false, 0, nullptr, nullptr, A::write},
        {"fstp qword [eax+0xC]", {0xDD, 0x58, 0x0C}, true, false, true, 0x100C, false, 0, nullptr, nullptr, A::write},
        {"movsd [eax+0x100], xmm0", {0xF2, 0x0F, 0x11, 0x80, 0, 1, 0, 0}, true, false, true, 0x1100, false, 0, nullptr,
         nullptr, A::write},
        {"mov [0x2000], eax", {0xA3, 0, 0x20, 0, 0}, true, false, true, 0x2000, false, 0, nullptr, nullptr, A::write},
        {"mov eax, [0x2000]", {0xA1, 0, 0x20, 0, 0}, true, false, true, 0x2000, false, 0, nullptr, nullptr, A::read},
        {"mov eax, [ebx+0x10]", {0x8B, 0x43, 0x10}, true, false, true, 0x1210, false, 0, nullptr, nullptr, A::read},
        {"add [ebx], eax", {0x01, 0x03}, true, false, true, 0x1200, false, 0, nullptr, nullptr, A::write},
        {"cmp [ebx], eax", {0x39, 0x03}, true, false, true, 0x1200, false, 0, nullptr, nullptr, A::read},
        {"inc dword [ebx]", {0xFF, 0x03}, true, false, true, 0x1200, false, 0, nullptr, nullptr, A::write},
        {"call [ebx]", {0xFF, 0x13}, true, false, true, 0x1200, false, 0, nullptr, nullptr, A::read},
        {"rep stosd", {0xF3, 0xAB}, true, false, true, 0x00500000, false, 0, nullptr, nullptr, A::write},
        {"lea touches no memory", {0x8D, 0x44, 0x24, 0x08}, true, false, false, 0x0022F008, false, 0, nullptr, nullptr},
        {"ret", {0xC3}, true, false, false, 0, false, 0, nullptr, nullptr},
        {"hlt", {0xF4}, true, false, false, 0, false, 0, "hlt", nullptr},
        {"cli", {0xFA}, true, false, false, 0, false, 0, "cli", nullptr},
        {"in al, 0x60", {0xE4, 0x60}, true, false, false, 0, false, 0, "in", nullptr},
        {"out dx, al", {0xEE}, true, false, false, 0, false, 0, "out", nullptr},
        {"mov cr3, eax", {0x0F, 0x22, 0xD8}, true, false, false, 0, false, 0, "mov cr", nullptr},
        {"lgdt [eax]", {0x0F, 0x01, 0x10}, true, false, false, 0, false, 0, "lgdt", nullptr},
        {"wrmsr", {0x0F, 0x30}, true, false, false, 0, false, 0, "wrmsr", nullptr},
        {"ud2", {0x0F, 0x0B}, true, false, false, 0, false, 0, nullptr, "ud2"},
        // What the decoder cannot place: an address relative to fs, 16-bit
        // addressing, bytes cut short.
        {"mov eax, fs:[0x18]", {0x64, 0xA1, 0x18, 0, 0, 0}, false, false, false, 0, false, 0, nullptr, nullptr},
        {"addr16 mov [bx], eax", {0x67, 0x89, 0x07}, false, false, false, 0, false, 0, nullptr, nullptr},
        {"idiv with no ModRM byte", {0xF7}, false, false, false, 0, false, 0, nullptr, nullptr},
        {"mov [esp+disp32] cut short", {0x89, 0x84, 0x24, 0x08}, false, false, false, 0, false, 0, nullptr, nullptr},
        {"nothing", {}, false, false, false, 0, false, 0, nullptr, nullptr},
    };
    // SCOPED_TRACE tags every failure inside the loop with the case's text, since the expectations
    // alone cannot tell which instruction failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The decoder is given the byte count, so the cut-short cases show it refuses rather than
        // reading past the end. The empty vector's data() may be null with size 0.
        const ph::DecodedInstruction d = ph::decodeInstruction(c.bytes.data(), c.bytes.size(), registers);
        EXPECT_EQ(d.known, c.known);
        EXPECT_EQ(d.divides, c.divides);
        EXPECT_EQ(d.hasMemory, c.hasMemory);
        // Memory is compared when an operand is expected or when a nonzero address is. This is how
        // the lea case checks that the address 0x0022F008 is still computed even though hasMemory
        // is false. Otherwise d.memory is left unchecked.
        if (c.hasMemory || c.memory)
            EXPECT_EQ(d.memory, c.memory) << ph::hex(d.memory);
        EXPECT_EQ(d.divisorInRegister, c.divisorInRegister);
        // The divisor is only meaningful when it came from a register. For memory divisors, the
        // case records the operand's address instead.
        if (c.divisorInRegister)
            EXPECT_EQ(d.divisor, c.divisor);
        // A null name is turned into "" on both sides, so "no privileged instruction" compares
        // equal, and EXPECT_STREQ never gets a null.
        EXPECT_STREQ(d.privileged ? d.privileged : "", c.privileged ? c.privileged : "");
        EXPECT_STREQ(d.invalid ? d.invalid : "", c.invalid ? c.invalid : "");
        EXPECT_EQ(d.access, c.access);
    }
}

// The return address is fixed. Each case lays out the seven bytes before it and expects the
// address of the call that would have pushed it, or 0 when no call ends there.
TEST(FaultDecoder, FindsTheCallThatPushedAReturnAddress)
{
    const std::uint32_t back = 0x10001000; // the return address
    struct Case {
        const char* what;
        std::vector<unsigned char> before; // the seven bytes that end at `back`
        // The address the pushed call is expected to have reached. It matters for the rel32 form,
        // which encodes its destination.
        std::uint32_t target;
        // The expected call instruction's address, `back` minus the instruction's length, or 0.
        std::uint32_t site;
    };
    // The rel32 0xEFFFF000 plus back 0x10001000 wraps in 32 bits to 0, the target, so that call is
    // found at back - 5. A rel32 of 0x10 lands at 0x10001010 and is refused. The indirect forms
    // are found with target 0 at lengths 2, 3, 4 and 6. FF E0 has reg field 4, a jmp, and is not a
    // call.
    const Case cases[] = {
        {"call rel32 to the target", {0x90, 0x90, 0xE8, 0x00, 0xF0, 0xFF, 0xEF}, 0x00000000, back - 5},
        {"call rel32 elsewhere", {0x90, 0x90, 0xE8, 0x10, 0x00, 0x00, 0x00}, 0x00000000, 0},
        {"call eax", {0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xD0}, 0, back - 2},
        {"call [ebp+8]", {0x90, 0x90, 0x90, 0x90, 0xFF, 0x55, 0x08}, 0, back - 3},
        {"call [esp+4]", {0x90, 0x90, 0x90, 0xFF, 0x54, 0x24, 0x04}, 0, back - 4},
        {"call [0x10003000]", {0x90, 0xFF, 0x15, 0x00, 0x30, 0x00, 0x10}, 0, back - 6},
        {"call [eax+0x100]", {0x90, 0xFF, 0x90, 0x00, 0x01, 0x00, 0x00}, 0, back - 6},
        {"jmp eax is no call", {0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xE0}, 0, 0},
        {"no call at all", {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ph::callSite(back, c.before.data(), c.before.size(), c.target), c.site);
    }
}

// Wraps a place in angle brackets. The expected texts can then tell a place formatted through this
// callback, such as "<0x10001234>", from an address faultWords prints itself in plain hex, such as
// "address 0x5000000".
std::string placeText(std::uint32_t address)
{
    return "<" + ph::hex(address) + ">";
}

TEST(FaultWords, EachKindIsNamedInWordsWithThePlaceAndTheCodeAfter)
{
    // Builds facts for a module at 0x10000000 of size 0x8000. Targets from 0x10000000 to
    // 0x10007FFF therefore fall inside the module, which decides the "of the module" and "its
    // record" wordings below. The instruction name is copied with at most sizeof - 1 bytes.
    auto facts = [](ph::FaultKind kind, std::uint32_t code, std::uint32_t address, std::uint32_t target,
                    std::uint32_t from, ph::FaultAccess access, const char* instruction = "") {
        ph::FaultFacts f;
        // Kind and access are stored as raw 32-bit numbers in FaultFacts, so the enums are cast in
        // and compared through `what()` elsewhere.
        f.kind = static_cast<std::uint32_t>(kind);
        f.code = code;
        f.address = address;
        f.target = target;
        f.from = from;
        f.access = static_cast<std::uint32_t>(access);
        f.moduleBase = 0x10000000;
        f.moduleSize = 0x8000;
        std::strncpy(f.instruction, instruction, sizeof f.instruction - 1);
        return f;
    };
    using K = ph::FaultKind;
    using A = ph::FaultAccess;
    struct Case {
        ph::FaultFacts facts;
        std::string words;
    };
    // An unknown kind yields an empty string. Each named case ends with the reporting code, by
    // name when faultWords knows one, and otherwise as "exception 0x..." as with 0xC00000AA. The
    // kind decides the sentence even when the code disagrees, as a divide by zero reported as
    // 0xC0000090 shows.
    const Case cases[] = {
        {facts(K::unknown, 0xC0000005, 0x10001000, 0, 0, A::unknown), ""},
        {facts(K::callNull, 0xC000001D, 0, 0, 0x10001234, A::unknown),
         "called address 0x0 (a null function pointer) from <0x10001234> (reported as illegal instruction, 0xC000001D)"},
        {facts(K::callNull, 0xC0000005, 0, 0, 0, A::execute),
         "jumped to address 0x0 (a null function pointer) (reported as access violation, 0xC0000005)"},
        {facts(K::callUnmapped, 0xC0000005, 0x5000000, 0x5000000, 0x10001234, A::unknown),
         "called address 0x5000000 (unmapped memory) from <0x10001234> (reported as access violation, 0xC0000005)"},
        {facts(K::unloaded, 0xC000001D, 0x10001400, 0, 0, A::unknown),
         "unloaded itself while its code ran, and ran on in the freed code at <0x10001400> (reported as illegal "
         "instruction, 0xC000001D)"},
        {facts(K::readNull, 0xC0000005, 0x10001000, 0x10, 0, A::write),
         "wrote to address 0x10 (a null pointer) at <0x10001000> (reported as access violation, 0xC0000005)"},
        {facts(K::readUnmapped, 0xC000001D, 0x10001000, 0x7000000, 0, A::unknown),
         "touched address 0x7000000 (unmapped memory) at <0x10001000> (reported as illegal instruction, 0xC000001D)"},
        // Memory of the module's own range, gone: the module was unloaded.
        {facts(K::readUnmapped, 0xC000001D, 0x7B055380, 0x10003014, 0, A::read),
         "read from address 0x10003014 (<0x10003014> of the module, which was unloaded by then) at <0x7B055380> "
         "(reported as illegal instruction, 0xC000001D)"},
        // The host's own code wrote into a record of the module.
        {facts(K::writeProtected, 0xC0000005, 0x00401000, 0x10004010, 0, A::write),
         "made its record at <0x10004010> read-only, and the host's write into it faulted at <0x401000> (reported as "
         "access violation, 0xC0000005)"},
        {facts(K::writeProtected, 0xC0000005, 0x10001000, 0x10003000, 0, A::write),
         "wrote to read-only memory at <0x10003000>, at <0x10001000> (reported as access violation, 0xC0000005)"},
        // A code without a name is shown bare.
        {facts(K::divideByZero, 0xC0000090, 0x10001000, 0, 0, A::unknown),
         "divided an integer by zero at <0x10001000> (reported as floating-point invalid operation, 0xC0000090)"},
        {facts(K::divideByZero, 0xC00000AA, 0x10001000, 0, 0, A::unknown),
         "divided an integer by zero at <0x10001000> (reported as exception 0xC00000AA)"},
        {facts(K::divideOverflow, 0xC0000095, 0x10001000, 0, 0, A::unknown),
         "divided an integer into a quotient too large for its register at <0x10001000> (reported as integer "
         "overflow, 0xC0000095)"},
        {facts(K::privileged, 0xC0000096, 0x10001000, 0, 0, A::unknown, "hlt"),
         "ran the privileged instruction hlt at <0x10001000> (reported as privileged instruction, 0xC0000096)"},
        {facts(K::invalid, 0xC000001D, 0x10001000, 0, 0, A::unknown, "ud2"),
         "ran the invalid instruction ud2 at <0x10001000> (reported as illegal instruction, 0xC000001D)"},
    };
    // placeText stands in for whatever turns an address into a place, so the brackets in each
    // expected string mark exactly which addresses went through it.
    for (const Case& c : cases)
        EXPECT_EQ(ph::faultWords(c.facts, placeText), c.words);
}

// A hand-made exception at `eip` with the stack at `esp`: what the trap's handler
// receives, over memory this test lays out.
ph::FaultFacts examine(std::uint32_t code, std::uint32_t eip, std::uint32_t esp, std::uint32_t moduleBase,
                       std::uint32_t moduleSize, std::vector<ULONG_PTR> information = {}, std::uint32_t ecx = 0)
{
    // Built as the system would present it. For an access violation, ExceptionInformation[0] is 0
    // for a read, 1 for a write and 8 for an execute fault, and [1] is the address touched.
    // Callers here pass at most two entries.
    EXCEPTION_RECORD record{};
    record.ExceptionCode = code;
    record.ExceptionAddress = reinterpret_cast<void*>(static_cast<std::uintptr_t>(eip));
    record.NumberParameters = static_cast<DWORD>(information.size());
    for (std::size_t i = 0; i < information.size(); ++i)
        record.ExceptionInformation[i] = information[i];
    // Only Eip, Esp and Ecx are set and every other register is zero. The decoded instructions at
    // the faulting address therefore see ecx as the divisor or the store's address.
    CONTEXT context{};
    context.Eip = eip;
    context.Esp = esp;
    context.Ecx = ecx;
    // The pointers refer to this function's locals, so examineFault must finish with them before
    // returning; its result comes back by value.
    EXCEPTION_POINTERS pointers{&record, &context};
    return ph::examineFault(pointers, moduleBase, moduleSize);
}

// Truncates a pointer to 32 bits, which holds on the 32-bit x86 target this test builds for, as
// the Eip and Esp fields show.
std::uint32_t addressOf(const void* p)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// The faults are hand-made, but the memory is real: each case's kind depends on what the examiner
// finds mapped, writable or gone at the addresses involved.
TEST(FaultExamination, TellsTheKindFromTheMemoryTheThreadTouched)
{
    // Allocations are whole pages, so the protection change on the record page and the release of
    // `gone` each cover exactly one page.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const DWORD page = system.dwPageSize;
    // Code: "call eax", "idiv ecx" and "mov [ecx], eax", on a page of its own.
    auto* code = static_cast<unsigned char*>(VirtualAlloc(nullptr, page, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(code, nullptr);
    // Five nops, then "call eax" at offset 5, "idiv ecx" at offset 7 and "mov [ecx], eax" at
    // offset 9.
    const unsigned char bytes[] = {0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xD0, 0xF7, 0xF9, 0x89, 0x01};
    const std::uint32_t store = addressOf(code + 9);
    std::memcpy(code, bytes, sizeof bytes);
    // Offset 7 is both the return address "call eax" pushes and the address of the idiv, so the
    // divide cases fault at afterCall.
    const std::uint32_t afterCall = addressOf(code + 7);
    // The top of the stack holds afterCall, as if "call eax" had just pushed it. A fault at eip 0
    // then backs up the 2-byte call to code + 5, the expected `from`.
    std::uint32_t stack[4] = {afterCall, 0, 0, 0};
    // A record page the "module" made read-only.
    auto* record = static_cast<unsigned char*>(VirtualAlloc(nullptr, page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(record, nullptr);
    DWORD old = 0;
    // The page stays mapped and readable. Only writes fault, which separates the write case from
    // the read case below.
    ASSERT_TRUE(VirtualProtect(record, page, PAGE_READONLY, &old));
    // A range a module occupied and no longer does.
    void* gone = VirtualAlloc(nullptr, page, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READ);
    ASSERT_NE(gone, nullptr);
    // Reserved and then released, so the address is certainly unmapped for every case that uses
    // it.
    ASSERT_TRUE(VirtualFree(gone, 0, MEM_RELEASE));

    // hostCode - 2 is code + 5. The access-violation cases fault there, and the address they
    // touched comes from the exception information rather than from decoding.
    const std::uint32_t hostCode = addressOf(code + 7);
    struct Case {
        const char* what;
        ph::FaultFacts facts;
        ph::FaultKind kind;
        std::uint32_t target, from;
    };
    // In the emulated cases no exception information is passed, so ecx supplies the address the
    // decoded "mov [ecx], eax" writes. At record + 0x10 that is read-only memory. At 0x10 it is
    // near null. At the stack it is writable, and nothing is explained.
    const Case cases[] = {
        // Native: an access violation executing address 0; emulated: any code.
        {"null call, native", examine(EXCEPTION_ACCESS_VIOLATION, 0, addressOf(stack), 0, 0, {8, 0}),
         ph::FaultKind::callNull, 0, addressOf(code + 5)},
        {"null call, emulated", examine(EXCEPTION_ILLEGAL_INSTRUCTION, 0, addressOf(stack), 0, 0),
         ph::FaultKind::callNull, 0, addressOf(code + 5)},
        {"a call to freed memory outside the module", examine(EXCEPTION_ILLEGAL_INSTRUCTION, addressOf(gone), addressOf(stack), 0, 0),
         ph::FaultKind::callUnmapped, addressOf(gone), addressOf(code + 5)},
        {"freed memory inside the module's range",
         examine(EXCEPTION_ILLEGAL_INSTRUCTION, addressOf(gone) + 0x10, addressOf(stack), addressOf(gone), page),
         ph::FaultKind::unloaded, 0, 0},
        {"idiv by a zero ecx, native", examine(EXCEPTION_INT_DIVIDE_BY_ZERO, afterCall, addressOf(stack), 0, 0, {}, 0),
         ph::FaultKind::divideByZero, 0, 0},
        {"idiv by a zero ecx, emulated", examine(0xC0000090, afterCall, addressOf(stack), 0, 0, {}, 0),
         ph::FaultKind::divideByZero, 0, 0},
        {"idiv whose quotient overflows", examine(EXCEPTION_INT_OVERFLOW, afterCall, addressOf(stack), 0, 0, {}, 0xFFFFFFFF),
         ph::FaultKind::divideOverflow, 0, 0},
        {"the host writes a record made read-only",
         examine(EXCEPTION_ACCESS_VIOLATION, hostCode - 2, addressOf(stack), addressOf(record), page, {1, addressOf(record) + 0x10}),
         ph::FaultKind::writeProtected, addressOf(record) + 0x10, 0},
        // Under emulation the same write may come as another code: the instruction
        // names the memory and that it writes.
        {"the host writes a record made read-only, emulated",
         examine(EXCEPTION_ILLEGAL_INSTRUCTION, store, addressOf(stack), addressOf(record), page, {}, addressOf(record) + 0x10),
         ph::FaultKind::writeProtected, addressOf(record) + 0x10, 0},
        {"a write near null, emulated", examine(EXCEPTION_ILLEGAL_INSTRUCTION, store, addressOf(stack), 0, 0, {}, 0x10),
         ph::FaultKind::readNull, 0x10, 0},
        {"a write into writable memory explains nothing", examine(EXCEPTION_ILLEGAL_INSTRUCTION, store, addressOf(stack), 0, 0, {}, addressOf(stack)),
         ph::FaultKind::unknown, addressOf(stack), 0},
        {"a read of a readable page is no protection fault",
         examine(EXCEPTION_ACCESS_VIOLATION, hostCode - 2, addressOf(stack), addressOf(record), page, {0, addressOf(record) + 0x10}),
         ph::FaultKind::unknown, addressOf(record) + 0x10, 0},
        {"a write near null", examine(EXCEPTION_ACCESS_VIOLATION, hostCode - 2, addressOf(stack), 0, 0, {1, 0x10}),
         ph::FaultKind::readNull, 0x10, 0},
        {"a write to freed memory", examine(EXCEPTION_ACCESS_VIOLATION, hostCode - 2, addressOf(stack), 0, 0, {1, addressOf(gone)}),
         ph::FaultKind::readUnmapped, addressOf(gone), 0},
        // The stack overflow keeps its own text.
        {"stack overflow", examine(EXCEPTION_STACK_OVERFLOW, 0, addressOf(stack), 0, 0), ph::FaultKind::unknown, 0, 0},
    };
    // The kind is shown in words on failure, and target and from in hex, so a wrong case reads
    // directly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.facts.what(), c.kind) << ph::faultWords(c.facts, placeText);
        EXPECT_EQ(c.facts.target, c.target) << ph::hex(c.facts.target);
        EXPECT_EQ(c.facts.from, c.from) << ph::hex(c.facts.from);
    }
    // `gone` was already released above. Only the two pages still held are freed.
    VirtualFree(code, 0, MEM_RELEASE);
    VirtualFree(record, 0, MEM_RELEASE);
}

// Real faults, caught by the trap in this process: named in words whichever code
// the processor (or an emulator) raised them under, the code still shown.
TEST(FaultExamination, TheTrapNamesRealFaultsInWords)
{
    // Each body really faults inside trappedCall. The expected words end at "0x" because the
    // fault's address varies from build to build.
    struct Case {
        const char* what;
        void (*body)();
        std::string words;
    };
    const Case cases[] = {
        {"null call",
         [] {
             // The volatile pointer forces a real load and an indirect call through null, instead
             // of letting the compiler treat the call as undefined and drop it.
             void (*volatile nowhere)() = nullptr;
             nowhere();
         },
         "the module called address 0x0 (a null function pointer) from 0x"},
        {"idiv by zero",
         [] {
             // ecx is zeroed, eax is 7, and cltd sign-extends eax into edx, so the idiv divides 7
             // by zero. All three registers are declared clobbered.
             asm volatile("xorl %%ecx, %%ecx\n\tmovl $7, %%eax\n\tcltd\n\tidivl %%ecx" : : : "eax", "ecx", "edx");
         },
         "the module divided an integer by zero at 0x"},
        {"hlt", [] { asm volatile("hlt"); }, "the module ran the privileged instruction hlt at 0x"},
        {"ud2", [] { asm volatile("ud2"); }, "the module ran the invalid instruction ud2 at 0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs the body under the trap with default limits. It must come back as a crash, not as a
        // normal return.
        const ph::TrapResult result = ph::trappedCall(c.body, ph::TrapLimits{});
        ASSERT_EQ(result.kind, ph::TrapResult::crashed);
        const std::string text = result.describe();
        // An rfind at position 0 succeeds only when the text starts with the expected words.
        EXPECT_EQ(text.rfind(c.words, 0), 0u) << text;
        EXPECT_NE(text.find(" (reported as "), std::string::npos) << text;
        // Drops the first two characters of the hex text, its "0x", so the code's digits are found
        // wherever the description places them.
        EXPECT_NE(text.find(ph::hex(result.code).substr(2)), std::string::npos) << text;
    }
}

// A map file as GNU ld writes it, cut to what the reader looks at.
const std::string mapHead = "Archive member included\n\nLinker script and memory map\n\n";
const std::vector<std::string> mapLines = {
    ".text           0x10001000      0x200",                         // line 5
    " *(.text)",                                                      // 6
    " .text          0x10001000       0x10 crt.o",                   // 7
    "                0x10001000                _start",              // 8
    " .text$_ZL5inneri",                                              // 9
    "                0x10001010       0x10 a.o",                     // 10
    " .text$entry    0x10001020       0x10 a.o",                     // 11
    "                0x10001020                ns::outer(int)@4",    // 12
    "                0x10001030        0x4 LONG 0x0",                // 13
    "                0x10001034                __CTOR_LIST__ = .",   // 14
    "                [!provide]                        PROVIDE (etext = .)",
    ".data           0x10002000      0x200",
    "                0x10002000                someData",
};

std::string mapText(std::size_t line = 0, const std::string& replacement = "")
{
    std::string text = mapHead;
    for (std::size_t i = 0; i < mapLines.size(); ++i)
        text += (i + 5 == line ? replacement : mapLines[i]) + "\n";
    return text;
}

// Exactly three symbols are expected. The LONG fill, the __CTOR_LIST__ assignment, the PROVIDE
// line and the .data symbol add none.
TEST(MapFile, NamesTheFunctionsOfTheTextSectionStaticOnesByTheirSection)
{
    const std::string path = writeTestFile("map_good.map", mapText());
    const ph::MapFile map = ph::readMapFile(path);
    EXPECT_EQ(map.textAddress, 0x10001000u);
    EXPECT_EQ(map.textSize, 0x200u);
    // Asserted rather than expected, so the indexing below never runs past a shorter vector.
    ASSERT_EQ(map.symbols.size(), 3u);
    EXPECT_EQ(map.symbols[0].name, "_start");
    EXPECT_EQ(map.symbols[1].address, 0x10001010u);
    // The input section has no symbol line of its own, so its name comes from the section's suffix
    // after "$".
    EXPECT_EQ(map.symbols[1].name, "inner(int)");        // from the input section, demangled
    EXPECT_EQ(map.symbols[2].name, "ns::outer(int)");    // the symbol, not the section's "entry"
}

// Each case damages one line. The error must begin with "path:line: " and contain the case's
// words.
TEST(MapFile, RefusesADamagedFileNamingTheLine)
{
    struct Case {
        std::size_t line;
        std::string replacement;
        std::string words;
    };
    const Case cases[] = {
        {5, ".text           0x1000100G      0x200", "the .text section's heading"},
        {8, "                0x1000100Z                _start", "\"0x1000100Z\" is not an address"},
        {8, "                0x200010000                _start", "is not an address"},
        {12, "                0x20001020                ns::outer(int)@4", "outside the .text section"},
        {11, " .text$entry    0x10001020", "lacks its address and size"},
        {13, "                0x10001030        0xQ LONG 0x0", "is not a size"},
        {12, "                0x10001020                ns::\x01outer", "control character"},
        {16, ".text           0x10003000      0x200", "a second .text output section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replacement);
        const std::string path = writeTestFile("map_damaged.map", mapText(c.line, c.replacement));
        try {
            ph::readMapFile(path);
            // Reached only when readMapFile returns, which means the damage went unnoticed.
            ADD_FAILURE() << "read without an error";
        } catch (const ph::Error& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.rfind(path + ":" + std::to_string(c.line) + ": ", 0), 0u) << text;
            EXPECT_NE(text.find(c.words), std::string::npos) << text;
        }
    }
    // Not a map at all.
    const std::string path = writeTestFile("map_none.map", "just some text\n");
    // A file with no map heading at all is refused too. Here only the exception type is checked.
    EXPECT_THROW(ph::readMapFile(path), ph::Error);
}

// A real module's map, as the build writes it beside the module: the function
// that faults in the fixture is in it.
TEST(MapFile, TheBuildWritesTheFixturesMapBesideIt)
{
    // Replaces the module path's last four characters, its extension with the dot, by ".map",
    // where the build writes the map.
    std::string path = testModulePath("divzero");
    path.replace(path.size() - 4, 4, ".map");
    const ph::MapFile map = ph::readMapFile(path);
    EXPECT_TRUE(std::any_of(map.symbols.begin(), map.symbols.end(), [](const ph::MapSymbol& s) {
        // Compared demangled, with the anonymous namespace spelled out as the demangler writes it.
        return s.name == "(anonymous namespace)::needleValue(VariableRecord*)";
    }));
}

} // namespace
