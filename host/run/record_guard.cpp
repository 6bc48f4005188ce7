// The record guard: its layout of the guarded bytes, the copies of open calls, the
// judgement after each call and the places its lines name.
#include "run/record_guard.h"

#include "base/text.h"
#include "read/layout.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace ph {

namespace L = layout;

namespace {

// What a text buffer's guards hold while intact.
struct GuardBytes {
    // guardSize bytes of guardByte; checkTextGuards compares both guards of a buffer to these.
    std::uint8_t bytes[TextBuffer::guardSize];
    GuardBytes() { std::memset(bytes, TextBuffer::guardByte, sizeof bytes); }
};
const GuardBytes intactGuard;

// The x86 page size used to round record addresses down to their pages.
constexpr std::uint32_t pageSize = 0x1000;

// Whether a write into the memory `memory` describes would succeed: committed,
// with a protection that allows writing, and no guard page.
bool writableNow(const MEMORY_BASIC_INFORMATION& memory)
{
    // A guard page is excluded because the first write into it raises an exception even when the
    // protection allows writing.
    constexpr DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return memory.State == MEM_COMMIT && (memory.Protect & writable) != 0 && (memory.Protect & PAGE_GUARD) == 0;
}

const std::uint8_t* at(std::uint32_t address)
{
    return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

std::uint32_t addressOf(const void* pointer)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

} // namespace

std::string CallSite::describe() const
{
    switch (kind) {
    case routine: return std::string(name) + " routine";
    case valueCallback:
        return std::string(name) + " callback of element #" + std::to_string(element->index) + " (" +
               kindName(element->kind) + ")";
    case stringCallback: return "string callback of element #" + std::to_string(element->index);
    // `region` counts from 0; lines number mouse region records from 1.
    case handler: return "handler of mouse region record " + std::to_string(region + 1);
    }
    // A kind outside the switch falls back to the bare name.
    return name;
}

RecordGuard::RecordGuard(const ImageView& image, const std::vector<Element>& elements, GuardedRecords records)
    : image_(image), elements_(elements), records_(records)
{
    // Every string element's buffer, laid out once: guard, maximum characters + 1
    // usable bytes (NUL-filled), guard.
    std::size_t textBytes = 0;
    for (const Element& e : elements_)
        if (e.kind == L::kind::string)
            textBytes += TextBuffer::guardSize * 2 + static_cast<std::size_t>(e.maximumCharacters) + 1;
    // At least one byte, so the store exists even without string elements.
    textStore_ = std::make_unique<char[]>(textBytes ? textBytes : 1);
    // Indexed by element index, so every e.index must be below elements_.size(); buffers of
    // non-string elements keep a null start.
    textBuffers_.resize(elements_.size());
    char* next = textStore_.get();
    for (const Element& e : elements_) {
        if (e.kind != L::kind::string)
            continue;
        TextBuffer& buffer = textBuffers_[e.index];
        buffer.start = next;
        buffer.usable = static_cast<std::size_t>(e.maximumCharacters) + 1;
        // The whole buffer gets guard bytes first, then its usable part is zeroed: with
        // maximumCharacters 10 that is a guard, 11 NULs and a guard.
        std::memset(buffer.start, TextBuffer::guardByte, buffer.size());
        std::memset(buffer.text(), 0, buffer.usable);
        next += buffer.size();
    }
    refreshed_.reserve(16);
    // Laying out here means the records are already guarded before the first call opens.
    layOut();
}

void RecordGuard::guardRegions(const RegionList& regions)
{
    // Replaces any earlier region list, then rebuilds every range.
    regions_ = regions;
    layOut();
}

void RecordGuard::guardRecord(std::uint32_t address)
{
    // An address already inside a module record range adds nothing; any other address becomes a
    // standalone record, and the layout is rebuilt.
    for (const Range& r : guarded_)
        if (r.textOf < 0 && address >= r.address && address + L::variable::size <= r.address + r.size)
            return;
    standaloneRecords_.push_back(address);
    layOut();
}

void RecordGuard::layOut()
{
    struct Span {
        std::uint32_t address, end;
    };
    std::vector<Span> spans;
    // Spans of size 0, or not wholly inside the image, are left out.
    auto add = [&](std::uint32_t address, std::uint32_t size) {
        if (size && image_.contains(address, size))
            spans.push_back({address, address + size});
    };
    add(records_.importTable, L::importTable::size);
    add(records_.linkage, L::linkage::size);
    add(records_.header, L::header::size);
    for (const Element& e : elements_)
        add(e.address, e.size());
    if (!regions_.records.empty())
        add(regions_.address, static_cast<std::uint32_t>(regions_.records.size()) * L::region::size);
    for (std::uint32_t record : standaloneRecords_)
        add(record, L::variable::size);
    // Sorted by start so overlapping or touching spans can merge in one pass.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.address < b.address; });

    std::vector<Range> ranges;
    std::uint32_t offset = 0;
    for (const Span& span : spans) {
        // A span starting at or before the last range's end extends it, and the snapshot offset
        // grows only by the new bytes: a range at 0x1000 of 0x20 bytes meeting a span
        // 0x1010–0x1040 becomes 0x40 bytes, and the offset grows by 0x20.
        if (!ranges.empty() && span.address <= ranges.back().address + ranges.back().size) {
            Range& last = ranges.back();
            const std::uint32_t end = std::max(last.address + last.size, span.end);
            offset += end - (last.address + last.size);
            last.size = end - last.address;
            continue;
        }
        // textOf -1 marks a range of the module's records.
        ranges.push_back({span.address, span.end - span.address, offset, -1});
        offset += span.end - span.address;
    }
    // Text buffers follow the records in the snapshot, each as its own range carrying its
    // element's index.
    for (const Element& e : elements_) {
        const TextBuffer& buffer = textBuffers_[e.index];
        if (!buffer.start)
            continue;
        const auto size = static_cast<std::uint32_t>(buffer.size());
        ranges.push_back({addressOf(buffer.start), size, offset, static_cast<std::int32_t>(e.index)});
        offset += size;
    }

    // Calls in progress keep what they copied of the bytes guarded before; bytes
    // guarded from now on are taken as they are.
    const std::size_t open = std::min(depth_, maximumFrames);
    for (std::size_t d = 0; d < open; ++d) {
        Frame& frame = frames_[d];
        // Each open frame's snapshot is rebuilt for the new layout from the current bytes, then
        // overlaid with its old bytes wherever an old range overlaps a new one.
        std::vector<std::uint8_t> shot(offset);
        for (const Range& r : ranges)
            std::memcpy(shot.data() + r.offset, at(r.address), r.size);
        for (const Range& old : guarded_)
            for (const Range& r : ranges) {
                const std::uint32_t from = std::max(old.address, r.address);
                const std::uint32_t to = std::min(old.address + old.size, r.address + r.size);
                if (from < to)
                    std::memcpy(shot.data() + r.offset + (from - r.address),
                                frame.shot.data() + old.offset + (from - old.address), to - from);
            }
        frame.shot = std::move(shot);
    }
    guarded_ = std::move(ranges);
    // The size every frame's snapshot has under this layout.
    guardedBytes_ = offset;

    // Each page of the module's records is asked about once, when first guarded:
    // one read-only from the start is not the module's doing.
    for (const Range& r : guarded_) {
        if (r.textOf >= 0)
            continue;
        // Every page from the one holding the range's first byte through the one holding its last;
        // text buffers are skipped.
        for (std::uint32_t page = r.address & ~(pageSize - 1); page < r.address + r.size; page += pageSize) {
            if (std::find(seenPages_.begin(), seenPages_.end(), page) != seenPages_.end())
                continue;
            // A page writable when first seen is listed with the first guarded address inside it,
            // which a later report names.
            seenPages_.push_back(page);
            MEMORY_BASIC_INFORMATION memory{};
            if (VirtualQuery(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(page)), &memory, sizeof memory) ==
                    sizeof memory &&
                writableNow(memory))
                writablePages_.push_back({page, std::max(page, r.address)});
        }
    }
    // Kept sorted so checkProtection can take each run of pages one query answers for.
    std::sort(writablePages_.begin(), writablePages_.end(),
              [](const Page& a, const Page& b) { return a.address < b.address; });
}

void RecordGuard::checkProtection(const CallSite& site)
{
    // One query answers for every page of a run with the same protection, so a
    // call costs one query while the records' pages stay as they were.
    for (std::size_t i = 0; i < writablePages_.size();) {
        MEMORY_BASIC_INFORMATION memory{};
        const std::uint32_t page = writablePages_[i].address;
        if (VirtualQuery(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(page)), &memory, sizeof memory) !=
            sizeof memory) {
            // A failed query skips only that page.
            ++i;
            continue;
        }
        // The region's end: every listed page below it shares the protection this query returned.
        const std::uint64_t end = reinterpret_cast<std::uintptr_t>(memory.BaseAddress) + std::uint64_t{memory.RegionSize};
        std::size_t next = i;
        while (next < writablePages_.size() && writablePages_[next].address < end)
            ++next;
        // Memory no longer committed is a module that unloaded itself: named by
        // the fault it leads to, not here.
        if (memory.State != MEM_COMMIT || writableNow(memory)) {
            i = next;
            continue;
        }
        // Every page in the run is reported, each named by the first guarded address in it.
        for (std::size_t k = i; k < next; ++k) {
            const std::uint32_t first = writablePages_[k].first;
            report(site.describe() + " made the page of its record at " + image_.place(first) + " (" + locate(first) +
                   ") read-only (protection " + hex(memory.Protect) + "): the host's next write into it would fault");
        }
        // Said once: the page is asked about no more.
        writablePages_.erase(writablePages_.begin() + static_cast<std::ptrdiff_t>(i),
                             writablePages_.begin() + static_cast<std::ptrdiff_t>(next));
    }
}

void RecordGuard::close()
{
    // depth_ counts open calls, this one included; a call deeper than maximumFrames has no frame
    // and is not judged.
    const std::size_t d = depth_ - 1;
    if (d >= maximumFrames)
        return;
    Frame& frame = frames_[d];
    judge(frame);
    if (watchProtection_)
        checkProtection(*frame.site);
    // Records refreshed since this call opened are dropped, so they no longer let the calls around
    // it write their values.
    refreshed_.resize(std::min(refreshed_.size(), frame.refreshedFrom));
    // The calls around this one (a gauge routine around its walk's callbacks) are
    // not blamed for what this call did: it has been judged.
    for (std::size_t outer = 0; outer < d; ++outer)
        copyGuarded(frames_[outer].shot.data());
}

void RecordGuard::hostWrite(std::uint32_t address, const void* bytes, std::uint32_t size)
{
    // The host's own writes go into memory and then into each open snapshot, so judge never blames
    // a call for them.
    std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), bytes, size);
    const std::size_t open = std::min(depth_, maximumFrames);
    if (open == 0)
        return;
    // Fast path: the write lies wholly inside the range the last one did.
    if (lastWriteRange_ < guarded_.size()) {
        const Range& r = guarded_[lastWriteRange_];
        // The offset is subtracted before comparing, so address + size is never formed and cannot
        // wrap.
        if (address >= r.address && address - r.address <= r.size && size <= r.size - (address - r.address)) {
            for (std::size_t d = 0; d < open; ++d)
                std::memcpy(frames_[d].shot.data() + r.offset + (address - r.address), bytes, size);
            return;
        }
    }
    // Each range gets the part of the write that overlaps it, and the last range holding the whole
    // write becomes the cached one for the next fast path.
    for (std::size_t i = 0; i < guarded_.size(); ++i) {
        const Range& r = guarded_[i];
        if (address >= r.address && address - r.address <= r.size && size <= r.size - (address - r.address))
            lastWriteRange_ = i;
        const std::uint32_t from = std::max(address, r.address);
        const std::uint32_t to = std::min(address + size, r.address + r.size);
        if (from >= to)
            continue;
        for (std::size_t d = 0; d < open; ++d)
            std::memcpy(frames_[d].shot.data() + r.offset + (from - r.address),
                        static_cast<const std::uint8_t*>(bytes) + (from - address), to - from);
    }
}

void RecordGuard::checkTextGuards(const CallSite& site)
{
    const Element& e = *site.element;
    const TextBuffer& buffer = textBuffers_.at(e.index);
    if (!buffer.start)
        return;
    // The trailing guard starts right after the usable bytes.
    char* after = buffer.text() + buffer.usable;
    if (std::memcmp(buffer.start, intactGuard.bytes, TextBuffer::guardSize) == 0 &&
        std::memcmp(after, intactGuard.bytes, TextBuffer::guardSize) == 0)
        return;
    report(site.describe() + " wrote outside its text buffer of " + std::to_string(buffer.usable) +
           " bytes (maximum " + std::to_string(e.maximumCharacters) + " characters)");
    // The guards are restored, so a later call is reported only for its own stray writes.
    std::memset(buffer.start, TextBuffer::guardByte, TextBuffer::guardSize);
    std::memset(after, TextBuffer::guardByte, TextBuffer::guardSize);
}

const std::uint8_t* RecordGuard::before(const Frame& frame, std::uint32_t address) const
{
    // Only module record ranges count; an address in a text buffer, or not guarded, gives nullptr.
    for (const Range& r : guarded_)
        if (r.textOf < 0 && address >= r.address && address - r.address < r.size)
            return frame.shot.data() + r.offset + (address - r.address);
    return nullptr;
}

bool RecordGuard::mayWrite(const Frame& frame, std::uint32_t address) const
{
    auto within = [address](std::uint32_t from, std::uint32_t size) {
        return address >= from && address - from < size;
    };
    // Each element's image flags word passes here byte by byte; judge then checks that only the
    // hide bit changed.
    for (const Element& e : elements_)
        if (within(e.imageFlagsAddress(), 4))
            return true; // judged bit by bit
    const CallSite& site = *frame.site;
    // A string callback may also write its own element's text colour and third colour words.
    if (site.kind == CallSite::stringCallback && site.element) {
        const std::uint32_t own = site.element->address;
        if (within(own + L::string::textColour, 4) || within(own + L::string::thirdColour, 4))
            return true;
    }
    // The 8-byte value of each record refreshed since this call opened may change.
    for (std::size_t i = frame.refreshedFrom; i < refreshed_.size(); ++i)
        if (within(refreshed_[i] + L::variable::value, 8))
            return true;
    return false;
}

std::string RecordGuard::locate(std::uint32_t address) const
{
    // Elements are tried first, then regions, header, Linkage, ImportTable and standalone records;
    // the first match names the address.
    for (const Element& e : elements_)
        if (address >= e.address && address < e.address + e.size())
            return "element #" + std::to_string(e.index) + " (" + kindName(e.kind) + ") offset " +
                   std::to_string(address - e.address);
    for (const Region& r : regions_.records)
        if (address >= r.address && address < r.address + L::region::size)
            return "mouse region record " + std::to_string(r.index + 1) + " offset " +
                   std::to_string(address - r.address);
    if (address >= records_.header && address < records_.header + L::header::size)
        return "gauge header offset " + std::to_string(address - records_.header);
    if (address >= records_.linkage && address < records_.linkage + L::linkage::size)
        return "Linkage offset " + std::to_string(address - records_.linkage);
    if (address >= records_.importTable && address < records_.importTable + L::importTable::size)
        return "ImportTable offset " + std::to_string(address - records_.importTable);
    for (std::uint32_t record : standaloneRecords_)
        if (address >= record && address < record + L::variable::size)
            return "variable record offset " + std::to_string(address - record);
    return "a record";
}

void RecordGuard::judge(const Frame& frame)
{
    const CallSite& site = *frame.site;
    // The string callback's own buffer index, or -1, which matches no buffer.
    const std::int32_t ownText =
        site.kind == CallSite::stringCallback && site.element ? static_cast<std::int32_t>(site.element->index) : -1;
    bool changed = false;
    for (const Range& r : guarded_) {
        if (r.textOf >= 0 && r.textOf == ownText)
            continue; // its own buffer: its guard bytes are judged after the call
        const std::uint8_t* old = frame.shot.data() + r.offset;
        const std::uint8_t* now = at(r.address);
        // An unchanged range is passed over with one comparison.
        if (std::memcmp(old, now, r.size) == 0)
            continue;
        changed = true;
        // A run of changed, unpermitted bytes becomes one line: bytes 4 to 7 changed at once give
        // "changed 4 byte(s)", and the scan resumes at 8.
        for (std::uint32_t i = 0; i < r.size; ++i) {
            if (old[i] == now[i] || (r.textOf < 0 && mayWrite(frame, r.address + i)))
                continue;
            std::uint32_t end = i + 1;
            // In a text buffer every change counts; in a record a permitted byte ends the run.
            while (end < r.size && old[end] != now[end] && (r.textOf >= 0 || !mayWrite(frame, r.address + end)))
                ++end;
            std::string where;
            if (r.textOf >= 0) {
                // Offsets are counted from the text's start; a negative one falls in the leading
                // guard and is shown as that guard's own byte number.
                const auto from = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(TextBuffer::guardSize);
                where = "in the text buffer of element #" + std::to_string(r.textOf) + " (" +
                        (from < 0 ? "guard before the text, byte " + std::to_string(from + TextBuffer::guardSize)
                                  : "byte " + std::to_string(from)) +
                        ")";
            } else {
                where = "at " + image_.place(r.address + i) + " (" + locate(r.address + i) + ")";
            }
            report(site.describe() + " changed " + std::to_string(end - i) + " byte(s) " + where +
                   ", which callbacks may not write");
            i = end - 1;
        }
    }
    // Image flags are checked only when some guarded byte changed.
    if (!changed)
        return;
    // Image flags: only the hide bit may change.
    for (const Element& e : elements_) {
        const std::uint8_t* old = before(frame, e.imageFlagsAddress());
        // No snapshot bytes: this element's flags word is not guarded.
        if (!old)
            continue;
        std::uint32_t oldFlags, newFlags;
        std::memcpy(&oldFlags, old, 4);
        std::memcpy(&newFlags, at(e.imageFlagsAddress()), 4);
        // The XOR leaves the changed bits; any outside hideBit is reported, so a change from 0x10
        // to 0x10 | hideBit passes.
        if ((oldFlags ^ newFlags) & ~L::element::hideBit)
            report(site.describe() + " changed image flags of element #" + std::to_string(e.index) + " from " +
                   hex(oldFlags) + " to " + hex(newFlags) + ": only the hide bit may change");
    }
}

} // namespace ph
