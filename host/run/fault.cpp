/*
 * Explains a fault from inside the process that took it. examineFault reads the exception record
 * and context, asks VirtualQuery about memory before reading any of it, and decodes the x86
 * instruction at eip just far enough to find a privileged or invalid opcode, a divisor, or a
 * memory operand and whether it is read or written. The fault is sorted into a FaultKind with its
 * target, its access and, for a transfer to a bad address, the call site recovered from the return
 * address on the stack. faultWords turns those facts into one sentence, formatting addresses
 * through the caller's place function. decodeInstruction, callSite and anyCallSite work only on
 * bytes and registers they are given.
 */
#include "run/fault.h"

#include "base/text.h"
#include "run/trap.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace ph {

namespace {

const void* pointerTo(std::uint32_t address)
{
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
}

// Masks of page protections. A region is usable for a purpose when its protection shares any bit
// with the mask.
constexpr DWORD readableProtection = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                     PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD writableProtection = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD executableProtection = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// The state of the memory at `address`; State is 0 when the system knows none.
MEMORY_BASIC_INFORMATION memoryAt(std::uint32_t address)
{
    // A failed query leaves State 0, which is never MEM_COMMIT, so usable refuses it.
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQuery(pointerTo(address), &region, sizeof region))
        region.State = 0;
    return region;
}

bool usable(const MEMORY_BASIC_INFORMATION& region, DWORD protection)
{
    // The region must be committed, and must be neither a guard page nor no-access, because
    // touching either raises an exception of its own.
    return region.State == MEM_COMMIT && !(region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) &&
           (region.Protect & protection);
}

// Whether the `count` bytes at `address` may all be read without a fault.
bool readable(std::uint32_t address, std::uint32_t count)
{
    // The end is computed in 64 bits, so a range reaching 0xFFFFFFFF does not wrap to a small
    // number.
    if (count == 0)
        return true;
    const std::uint64_t end = std::uint64_t{address} + count;
    std::uint64_t at = address;
    while (at < end) {
        const MEMORY_BASIC_INFORMATION region = memoryAt(static_cast<std::uint32_t>(at));
        if (!usable(region, readableProtection))
            return false;
        // Each step jumps to the end of the region holding at. An end that is not past at stops
        // the walk as unreadable, instead of looping forever.
        const std::uint64_t regionEnd = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + std::uint64_t{region.RegionSize};
        if (regionEnd <= at)
            return false;
        at = regionEnd;
    }
    return true;
}

// Copies up to `count` bytes from `address`, as many as may be read from its
// start; returns how many.
std::size_t readMemory(std::uint32_t address, unsigned char* to, std::size_t count)
{
    // Shrinks count one byte at a time until the whole range is readable, so a read that crosses
    // into an unreadable page keeps its readable start: 16 bytes at 0x00401FF8, with the next page
    // free, gives 8.
    while (count > 0 && !readable(address, static_cast<std::uint32_t>(count)))
        --count;
    if (count > 0)
        std::memcpy(to, pointerTo(address), count);
    return count;
}

bool oneByteHasModrm(unsigned op)
{
    // The first 0x40 opcodes form rows of eight. In each row, low bits 0 to 3 are the r/m forms
    // (01 is add r/m32, r32); 4 and 5 take an immediate with the accumulator; 6 and 7 are push,
    // pop or prefixes.
    if (op < 0x40)
        return (op & 7u) < 4u;
    return op == 0x62 || op == 0x63 || op == 0x69 || op == 0x6B || (op >= 0x80 && op <= 0x8F) || op == 0xC0 ||
           op == 0xC1 || (op >= 0xC4 && op <= 0xC7) || (op >= 0xD0 && op <= 0xD3) || (op >= 0xD8 && op <= 0xDF) ||
           op == 0xF6 || op == 0xF7 || op == 0xFE || op == 0xFF;
}

bool twoByteHasModrm(unsigned op)
{
    // The listed 0F opcodes take no ModRM; every other 0F opcode is treated as taking one.
    if ((op >= 0x05 && op <= 0x09) || op == 0x0B || op == 0x0E || (op >= 0x30 && op <= 0x37) || op == 0x77 ||
        (op >= 0x80 && op <= 0x8F) || op == 0xA0 || op == 0xA1 || op == 0xA2 || op == 0xA8 || op == 0xA9 ||
        op == 0xAA || (op >= 0xC8 && op <= 0xCF))
        return false;
    return true;
}

// One-byte opcodes that fault in user mode, named for the report.
const char* privilegedOneByte(unsigned op)
{
    switch (op) {
    case 0xF4: return "hlt";
    case 0xFA: return "cli";
    case 0xFB: return "sti";
    case 0xE4: case 0xE5: case 0xEC: case 0xED: return "in";
    case 0xE6: case 0xE7: case 0xEE: case 0xEF: return "out";
    case 0x6C: case 0x6D: return "ins";
    case 0x6E: case 0x6F: return "outs";
    default: return nullptr;
    }
}

// Two-byte opcodes (after 0F) that fault in user mode.
const char* privilegedTwoByte(unsigned op)
{
    switch (op) {
    case 0x06: return "clts";
    case 0x08: return "invd";
    case 0x09: return "wbinvd";
    case 0x20: case 0x22: return "mov cr";
    case 0x21: case 0x23: return "mov dr";
    case 0x30: return "wrmsr";
    case 0x32: return "rdmsr";
    default: return nullptr;
    }
}

// 0F 0B, 0F B9 and 0F FF, the opcodes defined to raise an invalid-opcode fault.
const char* invalidTwoByte(unsigned op)
{
    switch (op) {
    case 0x0B: return "ud2";
    case 0xB9: return "ud1";
    case 0xFF: return "ud0";
    default: return nullptr;
    }
}

// Whether an instruction with a memory operand reads or writes it, for the
// common loads and stores; unknown for the rest.
FaultAccess memoryAccess(bool twoByte, unsigned op, unsigned reg)
{
    // For 0F opcodes, the first list (such as setcc 90 to 9F, bts, cmpxchg, xadd) writes its r/m
    // operand, and the second (cmovcc 40 to 4F, movzx, movsx) reads it. Any other 0F opcode counts
    // as unknown.
    if (twoByte) {
        if (op == 0x11 || op == 0x13 || op == 0x17 || op == 0x29 || op == 0x2B || op == 0x7F || op == 0xD6 ||
            op == 0xE7 || (op >= 0x90 && op <= 0x9F) || op == 0xAB || op == 0xB3 || op == 0xBB || op == 0xB0 ||
            op == 0xB1 || op == 0xC0 || op == 0xC1)
            return FaultAccess::write;
        if (op == 0x10 || op == 0x12 || op == 0x16 || op == 0x28 || op == 0x2A || (op >= 0x2C && op <= 0x2F) ||
            (op >= 0x40 && op <= 0x4F) || (op >= 0x51 && op <= 0x6F) || op == 0xAF || op == 0xB6 || op == 0xB7 ||
            op == 0xBE || op == 0xBF)
            return FaultAccess::read;
        return FaultAccess::unknown;
    }
    if (op < 0x40) // the arithmetic rows: r/m first writes it, except cmp
        return (op & 7u) < 2u && (op & 0x38u) != 0x38u ? FaultAccess::write : FaultAccess::read;
    switch (op) {
    case 0x86: case 0x87: case 0x88: case 0x89: case 0x8C: case 0x8F: case 0xC6: case 0xC7:
    case 0xC0: case 0xC1: case 0xD0: case 0xD1: case 0xD2: case 0xD3:
        return FaultAccess::write;
    case 0x84: case 0x85: case 0x8A: case 0x8B: case 0x62: case 0x63: case 0x69: case 0x6B:
    case 0xD8: case 0xDA: case 0xDC: case 0xDE:
        return FaultAccess::read;
    // In group 80 to 83, reg 7 is cmp, which only reads.
    case 0x80: case 0x81: case 0x82: case 0x83: return reg == 7 ? FaultAccess::read : FaultAccess::write;
    // inc and dec (reg 0 and 1) write; call, jmp and push (2 to 6) read their operand; reg 7 is
    // unknown.
    case 0xFE: case 0xFF: return reg < 2 ? FaultAccess::write : reg < 7 ? FaultAccess::read : FaultAccess::unknown;
    // not and neg (reg 2 and 3) write; test, mul, imul, div and idiv read.
    case 0xF6: case 0xF7: return reg == 2 || reg == 3 ? FaultAccess::write : FaultAccess::read;
    // The x87 rows: loads such as fld read, stores such as fst, fstp and fnstcw write, and the
    // other reg values are unknown.
    case 0xD9: return reg == 0 ? FaultAccess::read : reg == 2 || reg == 3 || reg == 7 ? FaultAccess::write : FaultAccess::unknown;
    case 0xDD: return reg == 0 ? FaultAccess::read : reg >= 1 && reg <= 3 ? FaultAccess::write : FaultAccess::unknown;
    case 0xDB: case 0xDF:
        return reg == 0 || reg == 5 ? FaultAccess::read : reg == 2 || reg == 3 || reg == 7 ? FaultAccess::write
                                                                                          : FaultAccess::unknown;
    default: return FaultAccess::unknown;
    }
}

std::uint32_t word(const unsigned char* bytes)
{
    // Reads four unaligned bytes through memcpy, in x86's little-endian order.
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The bytes of a ModRM operand (ModRM, SIB, displacement) that starts with `modrm`
// and, when it has one, `sib`.
std::size_t modrmLength(unsigned modrm, unsigned sib)
{
    // Examples: 0x44 (mod 1, rm 4) is ModRM, SIB and disp8, 3 bytes; 0x05 (mod 0, rm 5) is ModRM
    // and disp32, 5 bytes; 0x04 with a SIB whose base is 5 is 6 bytes; any mod 3 is 1 byte.
    const unsigned mod = modrm >> 6, rm = modrm & 7u;
    std::size_t length = 1;
    if (mod == 3)
        return length;
    if (rm == 4) {
        ++length;
        if (mod == 0 && (sib & 7u) == 5)
            length += 4;
    }
    if (mod == 0 && rm == 5)
        length += 4;
    if (mod == 1)
        length += 1;
    if (mod == 2)
        length += 4;
    return length;
}

std::string codeNote(std::uint32_t code)
{
    char text[64];
    // exceptionName gives "exception" for codes it has no name for. The note is then " (reported
    // as exception 0x...)"; otherwise it is " (reported as NAME, 0x...)", where the buffer holds
    // only ", 0x...)".
    const std::string name = exceptionName(code);
    if (name == "exception")
        std::snprintf(text, sizeof text, " (reported as exception 0x%08X)", static_cast<unsigned>(code));
    else
        std::snprintf(text, sizeof text, ", 0x%08X)", static_cast<unsigned>(code));
    return name == "exception" ? std::string(text) : " (reported as " + name + text;
}

} // namespace

DecodedInstruction decodeInstruction(const unsigned char* bytes, std::size_t size, const std::uint32_t registers[8])
{
    // Every early return that leaves known unset tells the caller the instruction was not decoded.
    DecodedInstruction d;
    std::size_t i = 0;
    bool operand16 = false, segmented = false;
    // 66 selects 16-bit operands. 67 (16-bit addressing) stops the decoding. fs and gs mark the
    // base as unknown. lock, rep and the cs, ss, ds and es overrides are skipped as not moving the
    // address, those segments being flat on 32-bit Windows. If the bytes run out while skipping
    // prefixes, nothing is decoded.
    for (; i < size; ++i) {
        const unsigned b = bytes[i];
        if (b == 0x66)
            operand16 = true;
        else if (b == 0x67)
            return d; // 16-bit addressing: not decoded
        else if (b == 0x64 || b == 0x65)
            segmented = true; // fs or gs: a base this decoder does not know
        else if (b != 0xF0 && b != 0xF2 && b != 0xF3 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0x26)
            break;
    }
    if (i >= size)
        return d;
    const unsigned op = bytes[i++];
    const bool twoByte = op == 0x0F;
    unsigned op2 = 0;
    if (twoByte) {
        if (i >= size)
            return d;
        op2 = bytes[i++];
        // 0F 38 and 0F 3A take a third opcode byte, which is skipped; op2 stays 38 or 3A and
        // counts as taking a ModRM.
        if (op2 == 0x38 || op2 == 0x3A) {
            if (i >= size)
                return d;
            ++i;
        }
    }
    // Privileged and invalid opcodes are recognised from the opcode alone, before any operand is
    // read.
    if (const char* name = twoByte ? privilegedTwoByte(op2) : privilegedOneByte(op)) {
        d.known = true;
        d.privileged = name;
        return d;
    }
    if (const char* name = twoByte ? invalidTwoByte(op2) : nullptr) {
        d.known = true;
        d.invalid = name;
        return d;
    }
    if (!twoByte && (op == 0xA4 || op == 0xA5 || op == 0xAA || op == 0xAB)) {
        // movs and stos write at edi
        d.known = d.hasMemory = true;
        // registers is indexed by ModRM register number (0 eax, 1 ecx, 2 edx, 3 ebx, 4 esp, 5 ebp,
        // 6 esi, 7 edi), so 7 is edi.
        d.memory = registers[7];
        d.access = FaultAccess::write;
        return d;
    }
    if (!twoByte && op >= 0xA0 && op <= 0xA3) {
        // mov between eax and the word at a 32-bit address
        if (i + 4 > size || segmented)
            return d;
        d.known = d.hasMemory = true;
        d.memory = word(bytes + i);
        d.access = op >= 0xA2 ? FaultAccess::write : FaultAccess::read;
        return d;
    }
    // An opcode without a ModRM has no memory operand to report; it is known, with hasMemory left
    // unset.
    if (!(twoByte ? twoByteHasModrm(op2) : oneByteHasModrm(op))) {
        d.known = true;
        return d;
    }
    if (i >= size)
        return d;
    const unsigned modrm = bytes[i++];
    const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7u, rm = modrm & 7u;
    // 0F 00 /2 and /3 are lldt and ltr in any form. 0F 01 /2, /3, /6 and /7 (lgdt, lidt, lmsw,
    // invlpg) count only with a memory operand, since its mod 3 forms encode other instructions.
    if (twoByte && ((op2 == 0x00 && (reg == 2 || reg == 3)) || (op2 == 0x01 && mod != 3 && (reg == 2 || reg == 3 || reg == 6 || reg == 7)))) {
        static const char* const names[8] = {nullptr, nullptr, "lgdt", "lidt", nullptr, nullptr, "lmsw", "invlpg"};
        static const char* const tables[8] = {nullptr, nullptr, "lldt", "ltr", nullptr, nullptr, nullptr, nullptr};
        d.known = true;
        d.privileged = op2 == 0x00 ? tables[reg] : names[reg];
        return d;
    }
    // F6 and F7 with reg 6 or 7 are div and idiv. The operand is one byte for F6, two bytes after
    // a 66 prefix, and four bytes otherwise.
    d.divides = !twoByte && (op == 0xF6 || op == 0xF7) && reg >= 6;
    d.operandSize = op == 0xF6 ? 1 : operand16 ? 2 : 4;
    if (mod == 3) {
        if (d.divides) {
            d.divisorInRegister = true;
            // For byte registers, rm 0 to 3 are the low bytes of eax to ebx, and rm 4 to 7 are the
            // second bytes of registers[rm - 4]: rm 5 is ch, (ecx >> 8) & 0xFF.
            d.divisor = d.operandSize == 1 ? (rm < 4 ? registers[rm] & 0xFFu : (registers[rm - 4] >> 8) & 0xFFu)
                        : d.operandSize == 2 ? registers[rm] & 0xFFFFu
                                             : registers[rm];
        }
        d.known = true;
        return d;
    }
    std::uint32_t address = 0;
    // SIB index 4 means no index, and base 5 with mod 0 means a disp32 with no base. ModRM 0x44
    // with SIB 0x98 and disp8 0xF8 gives eax + ebx * 4 - 8. The sums wrap modulo 2^32, as the
    // processor's do.
    if (rm == 4) {
        if (i >= size)
            return d;
        const unsigned sib = bytes[i++];
        const unsigned scale = sib >> 6, index = (sib >> 3) & 7u, base = sib & 7u;
        if (index != 4)
            address += registers[index] << scale;
        if (base == 5 && mod == 0) {
            if (i + 4 > size)
                return d;
            address += word(bytes + i);
            i += 4;
        } else {
            address += registers[base];
        }
    } else if (rm == 5 && mod == 0) {
        if (i + 4 > size)
            return d;
        address = word(bytes + i);
        i += 4;
    } else {
        address = registers[rm];
    }
    if (mod == 1) {
        if (i >= size)
            return d;
        // disp8 is sign-extended: 0xF8 adds 0xFFFFFFF8, which is -8.
        address += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(bytes[i])));
    } else if (mod == 2) {
        if (i + 4 > size)
            return d;
        address += word(bytes + i);
    }
    // With fs or gs, the sum lacks the segment's base, so the operand is left unknown.
    if (segmented)
        return d;
    d.known = true;
    // lea and the hinting nops name memory without touching it.
    d.hasMemory = !(!twoByte && op == 0x8D) && !(twoByte && op2 >= 0x18 && op2 <= 0x1F);
    d.memory = address;
    if (d.hasMemory)
        d.access = memoryAccess(twoByte, twoByte ? op2 : op, reg);
    return d;
}

namespace {

std::uint32_t callBefore(std::uint32_t returnAddress, const unsigned char* before, std::size_t count,
                         const std::uint32_t* target)
{
    // before holds the count bytes that end at the return address. A direct call, E8 rel32,
    // targets the return address plus rel32: a return address of 0x00401005 with rel32 0xFFB calls
    // 0x00402000, from 0x00401000. A given target must match.
    if (count >= 5 && before[count - 5] == 0xE8 && (!target || returnAddress + word(before + count - 4) == *target))
        return returnAddress - 5;
    // call through a register or memory: FF /2, two to seven bytes long
    for (std::size_t length = 2; length <= 7 && length <= count; ++length) {
        const unsigned char* call = before + count - length;
        if (call[0] != 0xFF || ((call[1] >> 3) & 7u) != 2)
            continue;
        const unsigned sib = length >= 3 ? call[2] : 0;
        if (1 + modrmLength(call[1], sib) == length)
            return returnAddress - static_cast<std::uint32_t>(length);
    }
    return 0;
}

} // namespace

std::uint32_t callSite(std::uint32_t returnAddress, const unsigned char* before, std::size_t count,
                       std::uint32_t target)
{
    // Accepts a direct call only when it goes to target; indirect calls are accepted as they are.
    return callBefore(returnAddress, before, count, &target);
}

std::uint32_t anyCallSite(std::uint32_t returnAddress, const unsigned char* before, std::size_t count)
{
    // Accepts any call that ends at the return address, whatever its target.
    return callBefore(returnAddress, before, count, nullptr);
}

bool readableMemory(std::uint32_t address, std::uint32_t count)
{
    return readable(address, count);
}

FaultFacts examineFault(const _EXCEPTION_POINTERS& info, std::uint32_t moduleBase, std::uint32_t moduleSize)
{
    const EXCEPTION_RECORD& record = *info.ExceptionRecord;
    const CONTEXT& context = *info.ContextRecord;
    FaultFacts f;
    f.code = record.ExceptionCode;
    f.address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
    f.moduleBase = moduleBase;
    f.moduleSize = moduleSize;
    // Registers and the stack walk come first, so every return below carries them.
    f.registers = faultRegisters(*info.ContextRecord);
    // After a stack overflow the handler runs on the little stack that is left.
    if (info.ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
        walkStack(*info.ContextRecord, moduleBase, moduleSize, f.stack);
    auto set = [&f](FaultKind kind) { f.kind = static_cast<std::uint32_t>(kind); };
    // These codes return with their registers and frames but with no kind set.
    if (f.code == EXCEPTION_STACK_OVERFLOW || f.code == EXCEPTION_BREAKPOINT || f.code == EXCEPTION_SINGLE_STEP)
        return f;
    const std::uint32_t eip = context.Eip;

    // Nothing to run at the instruction pointer: a jump or call to a bad address,
    // or code that was there and is gone.
    const MEMORY_BASIC_INFORMATION code = memoryAt(eip);
    // When eip is not executable, the fault is the transfer to eip. If eip lies in the module's
    // range but is no longer committed image memory, the module was freed while its code ran.
    if (!usable(code, executableProtection)) {
        f.address = eip;
        if (f.inModule(eip) && (code.State != MEM_COMMIT || code.Type != MEM_IMAGE)) {
            set(FaultKind::unloaded);
            return f;
        }
        // eip 0 is a null call; committed, readable memory is data; anything else is unmapped.
        f.target = eip;
        set(eip == 0 ? FaultKind::callNull
            : code.State == MEM_COMMIT && usable(code, readableProtection) ? FaultKind::callData
                                                                             : FaultKind::callUnmapped);
        unsigned char stack[4];
        // After a call, [esp] holds its return address, and the seven bytes before that address
        // must end in a call to eip. Otherwise from stays 0, and the fault reads as a jump. The
        // check against 7 keeps the subtraction from wrapping.
        if (readMemory(context.Esp, stack, sizeof stack) == sizeof stack) {
            const std::uint32_t returnAddress = word(stack);
            unsigned char before[7];
            if (returnAddress >= sizeof before && readMemory(returnAddress - sizeof before, before, sizeof before) == sizeof before)
                f.from = callSite(returnAddress, before, sizeof before, eip);
        }
        return f;
    }

    // 16 bytes cover the longest x86 instruction, which is 15 bytes. A short read near a page's
    // end is still decoded as far as its bytes go.
    unsigned char bytes[16];
    const std::size_t count = readMemory(eip, bytes, sizeof bytes);
    // The order follows the ModRM register numbers that decodeInstruction indexes by.
    const std::uint32_t registers[8] = {static_cast<std::uint32_t>(context.Eax), static_cast<std::uint32_t>(context.Ecx),
                                        static_cast<std::uint32_t>(context.Edx), static_cast<std::uint32_t>(context.Ebx),
                                        static_cast<std::uint32_t>(context.Esp), static_cast<std::uint32_t>(context.Ebp),
                                        static_cast<std::uint32_t>(context.Esi), static_cast<std::uint32_t>(context.Edi)};
    const DecodedInstruction d = decodeInstruction(bytes, count, registers);
    auto name = [&f](const char* mnemonic) {
        // Longer mnemonics are cut so that the terminator always fits.
        std::strncpy(f.instruction, mnemonic, sizeof f.instruction - 1);
        f.instruction[sizeof f.instruction - 1] = '\0';
    };
    if (d.privileged) {
        set(FaultKind::privileged);
        name(d.privileged);
        return f;
    }
    if (d.invalid) {
        set(FaultKind::invalid);
        name(d.invalid);
        return f;
    }
    if (d.divides) {
        // The divisor comes from its register, or is read from memory in little-endian order. Zero
        // means division by zero; any other value means the quotient overflowed, as when idiv
        // divides 0x80000000 by -1. An unreadable divisor falls through to the memory checks.
        std::uint32_t divisor = d.divisor;
        bool known = d.divisorInRegister;
        unsigned char value[4] = {};
        if (!known && d.hasMemory && readMemory(d.memory, value, d.operandSize) == d.operandSize) {
            known = true;
            divisor = d.operandSize == 1 ? value[0] : d.operandSize == 2 ? value[0] | value[1] << 8u : word(value);
        }
        if (known) {
            set(divisor == 0 ? FaultKind::divideByZero : FaultKind::divideOverflow);
            return f;
        }
    }

    // The memory the instruction touched: as the system reports it for an access
    // violation, else the instruction's memory operand.
    std::uint32_t target = 0;
    FaultAccess access = FaultAccess::unknown;
    // ExceptionInformation[0] is 0 for a read and 1 for a write; any other value is taken as
    // execute. [1] is the address. Without that information, or a decoded operand, the fault
    // returns with no kind.
    if (f.code == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        target = static_cast<std::uint32_t>(record.ExceptionInformation[1]);
        access = record.ExceptionInformation[0] == 0 ? FaultAccess::read
                 : record.ExceptionInformation[0] == 1 ? FaultAccess::write
                                                       : FaultAccess::execute;
    } else if (d.hasMemory) {
        target = d.memory;
        access = d.access;
    } else {
        return f;
    }
    f.target = target;
    f.access = static_cast<std::uint32_t>(access);
    const MEMORY_BASIC_INFORMATION memory = memoryAt(target);
    // Below 0x10000 counts as a null pointer plus an offset, whatever the access: a field at
    // offset 12 of a null record faults at 0xC. The verb in faultWords tells a read from a write.
    if (target < 0x10000)
        set(FaultKind::readNull);
    else if (memory.State != MEM_COMMIT)
        set(FaultKind::readUnmapped);
    else if (access != FaultAccess::read && usable(memory, readableProtection) && !usable(memory, writableProtection))
        set(FaultKind::writeProtected);
    return f;
}

std::string faultWords(const FaultFacts& f, const std::function<std::string(std::uint32_t)>& place)
{
    // Builds the sentence for the kind, with place formatting each address, and ends it with the
    // exception's code. It is empty for the unknown kind.
    const std::string note = codeNote(f.code);
    const FaultAccess access = static_cast<FaultAccess>(f.access);
    // Execute and unknown accesses both read as "touched".
    const char* verb = access == FaultAccess::read    ? "read from"
                       : access == FaultAccess::write ? "wrote to"
                                                      : "touched";
    // "from" appears only when a call site was found, which is also what makes the verb "called"
    // rather than "jumped to".
    const std::string from = f.from ? " from " + place(f.from) : std::string();
    const char* reach = f.from ? "called" : "jumped to";
    switch (f.what()) {
    case FaultKind::unknown: return {};
    case FaultKind::callNull:
        return std::string(reach) + " address " + hex(f.target) + " (a null function pointer)" + from + note;
    case FaultKind::callUnmapped:
        return std::string(reach) + " address " + hex(f.target) + " (unmapped memory)" + from + note;
    case FaultKind::callData:
        return std::string(reach) + " address " + hex(f.target) + " (memory that is not code)" + from + note;
    case FaultKind::unloaded:
        return "unloaded itself while its code ran, and ran on in the freed code at " + place(f.address) + note;
    case FaultKind::readNull:
        return std::string(verb) + " address " + hex(f.target) + " (a null pointer) at " + place(f.address) + note;
    case FaultKind::readUnmapped:
        // Within the module's range, the memory is the module's own, freed by then.
        if (f.inModule(f.target))
            return std::string(verb) + " address " + hex(f.target) + " (" + place(f.target) +
                   " of the module, which was unloaded by then) at " + place(f.address) + note;
        return std::string(verb) + " address " + hex(f.target) + " (unmapped memory) at " + place(f.address) + note;
    case FaultKind::writeProtected:
        // A target in the module, with the faulting code outside it, is the host writing into a
        // record the module made read-only.
        if (f.inModule(f.target) && !f.inModule(f.address))
            return "made its record at " + place(f.target) + " read-only, and the host's write into it faulted at " +
                   place(f.address) + note;
        return "wrote to read-only memory at " + place(f.target) + ", at " + place(f.address) + note;
    case FaultKind::divideByZero: return "divided an integer by zero at " + place(f.address) + note;
    case FaultKind::divideOverflow:
        return "divided an integer into a quotient too large for its register at " + place(f.address) + note;
    case FaultKind::privileged:
        return "ran the privileged instruction " + std::string(f.instruction) + " at " + place(f.address) + note;
    case FaultKind::invalid:
        return "ran the invalid instruction " + std::string(f.instruction) + " at " + place(f.address) + note;
    }
    // Reached only when what() gives a value that none of the cases names.
    return {};
}

} // namespace ph
