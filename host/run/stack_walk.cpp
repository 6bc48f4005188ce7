// The walk: the frame-pointer chain where it holds, a scan of the stack for return
// addresses into module code where it does not, every word read only after
// VirtualQuery said it may be.
#include "run/stack_walk.h"

#include "run/fault.h"

#include <windows.h>
#include <psapi.h>

#include <cstring>

namespace ph {

namespace {

constexpr std::uint32_t scanBytes = 64 * 1024;

constexpr DWORD executableProtection = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// What VirtualQuery said of a span of memory, kept for the next words that fall
// in it: a stack holds many pointers into the same few regions.
struct Region {
    std::uint32_t base = 0, end = 0;
    std::uint32_t allocation = 0; // where its image was mapped, for code of an image
    bool code = false;            // committed, executable code of a mapped image
};

class Regions {
public:
    const Region& at(std::uint32_t address)
    {
        for (const Region& r : regions_)
            if (address >= r.base && address < r.end)
                return r;
        Region& r = regions_[next_++ % (sizeof regions_ / sizeof regions_[0])];
        r = Region{};
        MEMORY_BASIC_INFORMATION info{};
        if (!VirtualQuery(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), &info, sizeof info)) {
            r.base = address;
            r.end = address + 1;
            return r;
        }
        r.base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info.BaseAddress));
        const std::uint64_t end = std::uint64_t{r.base} + info.RegionSize;
        r.end = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(end);
        if (r.end <= address) // a region the system reports oddly: this address alone
            r = Region{address, address + 1};
        r.code = info.State == MEM_COMMIT && info.Type == MEM_IMAGE && !(info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) &&
                 (info.Protect & executableProtection);
        if (info.Type == MEM_IMAGE)
            r.allocation = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info.AllocationBase));
        return r;
    }

private:
    Region regions_[8];
    unsigned next_ = 0;
};

class Walk {
public:
    Walk(std::uint32_t moduleBase, std::uint32_t moduleSize, StackFrames& out)
        : moduleBase_(moduleBase), moduleSize_(moduleSize), out_(out)
    {
        out_.count = 0;
    }

    bool full() const { return out_.count >= StackFrames::most; }
    bool inModule(std::uint32_t a) const { return moduleSize_ && a >= moduleBase_ && a - moduleBase_ < moduleSize_; }

    // Whether `a` is a return address: in an image's code, right after a call.
    bool returnsTo(std::uint32_t a)
    {
        if (a < 0x10000 || !regions_.at(a).code)
            return false;
        unsigned char before[7];
        if (!readableMemory(a - sizeof before, sizeof before))
            return false;
        std::memcpy(before, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(a - sizeof before)), sizeof before);
        return anyCallSite(a, before, sizeof before) != 0;
    }

    void add(std::uint32_t address, bool guessed)
    {
        // The same return address again: a copy of the last link's, further up.
        if (full() || (guessed && out_.count > 0 && out_.frames[out_.count - 1].address == address))
            return;
        StackFrame& f = out_.frames[out_.count++];
        f = StackFrame{};
        f.address = address;
        f.guessed = guessed ? 1 : 0;
        const Region& region = regions_.at(address);
        f.libraryBase = region.allocation;
        if (f.libraryBase)
            nameLibrary(f);
    }

private:
    // The file name of the image at f.libraryBase, as the memory manager knows it
    // (the loader's lock may be held by the thread that faulted).
    void nameLibrary(StackFrame& f)
    {
        for (std::uint32_t i = 0; i + 1 < out_.count; ++i)
            if (out_.frames[i].libraryBase == f.libraryBase) {
                std::memcpy(f.library, out_.frames[i].library, sizeof f.library);
                return;
            }
        wchar_t file[MAX_PATH];
        const DWORD length = GetMappedFileNameW(GetCurrentProcess(),
                                                reinterpret_cast<void*>(static_cast<std::uintptr_t>(f.libraryBase)),
                                                file, MAX_PATH);
        DWORD start = 0;
        for (DWORD i = 0; i < length; ++i)
            if (file[i] == L'\\' || file[i] == L'/')
                start = i + 1;
        const int written = length > start ? WideCharToMultiByte(CP_UTF8, 0, file + start, static_cast<int>(length - start),
                                                                 f.library, sizeof f.library - 1, nullptr, nullptr)
                                           : 0;
        f.library[written > 0 ? written : 0] = '\0';
    }

    std::uint32_t moduleBase_, moduleSize_;
    StackFrames& out_;
    Regions regions_;
};

std::uint32_t wordAt(std::uint32_t address)
{
    std::uint32_t value;
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), sizeof value);
    return value;
}

// The end of the readable stack from `esp` up: the thread's stack base when esp
// lies in its stack, at most scanBytes up, and no further than memory may be read.
std::uint32_t stackEnd(std::uint32_t esp)
{
    const NT_TIB* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
    const auto top = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(tib->StackBase));
    const auto bottom = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(tib->StackLimit));
    std::uint64_t end = std::uint64_t{esp} + scanBytes;
    if (esp >= bottom && esp < top && top < end)
        end = top;
    std::uint64_t at = esp;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (!VirtualQuery(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(at)), &info, sizeof info) ||
            info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)))
            break;
        const std::uint64_t regionEnd = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + std::uint64_t{info.RegionSize};
        if (regionEnd <= at)
            break;
        at = regionEnd;
    }
    return static_cast<std::uint32_t>((at < end ? at : end) & ~std::uint64_t{3});
}

} // namespace

FaultRegisters faultRegisters(const CONTEXT& c)
{
    FaultRegisters r;
    r.eax = c.Eax, r.ebx = c.Ebx, r.ecx = c.Ecx, r.edx = c.Edx, r.esi = c.Esi, r.edi = c.Edi;
    r.esp = c.Esp, r.ebp = c.Ebp, r.eip = c.Eip, r.eflags = c.EFlags;
    r.known = 1;
    return r;
}

void walkStack(const CONTEXT& context, std::uint32_t moduleBase, std::uint32_t moduleSize, StackFrames& out)
{
    Walk walk(moduleBase, moduleSize, out);
    const std::uint32_t eip = context.Eip;
    walk.add(eip, false);
    bool seenModule = walk.inModule(eip);
    const std::uint32_t esp = context.Esp & ~3u;
    const std::uint32_t end = stackEnd(esp);
    std::uint32_t at = esp, frame = context.Ebp;
    while (!walk.full() && at < end) {
        // A link of the chain: [frame] the caller's frame, [frame + 4] the return.
        const bool link = frame % 4 == 0 && frame >= at && frame < end && end - frame >= 8 &&
                          walk.returnsTo(wordAt(frame + 4));
        // The stack below the link (all of it without one) may hold frames of
        // module code that keeps no frame pointer.
        const std::uint32_t stop = link ? frame : end;
        for (std::uint32_t q = at; q < stop && !walk.full(); q += 4) {
            const std::uint32_t word = wordAt(q);
            if (walk.inModule(word) && walk.returnsTo(word)) {
                walk.add(word, true);
                seenModule = true;
            } else if (seenModule && !walk.inModule(word) && walk.returnsTo(word)) {
                walk.add(word, true); // the host's call into the module
                return;
            }
        }
        if (!link)
            return;
        const std::uint32_t returnAddress = wordAt(frame + 4);
        walk.add(returnAddress, false);
        if (seenModule && !walk.inModule(returnAddress))
            return;
        seenModule = seenModule || walk.inModule(returnAddress);
        const std::uint32_t next = wordAt(frame);
        at = frame + 8;
        frame = next > frame ? next : 0;
    }
}

} // namespace ph
