// The record guard: the records a host reads (ImportTable, Linkage, the gauge
// header, the elements, the region list, the variable records readVariable met,
// the text buffers) are copied before every call into module code and compared
// after it. Each run of bytes the call changed outside what it may write (the
// hide bits, a string callback's own colours, a record refreshed during the call)
// becomes a violation line naming the call and the place (".data+0x544 (element
// #1 (needle) offset 8)"); so does a text buffer's broken guard. The module's
// other data (its own statics, its runtime's state) is its own business.
//
// After each call it also asks the system whether the pages of the module's
// records that were writable still are: a module that made one read-only (with
// VirtualProtect) would fault the host's next write into it.
//
// The guard also keeps the violation lines every other part of the host reports.
#pragma once

#include "read/image.h"
#include "read/regions.h"
#include "read/tree.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ph {

// One call into module code, as the guards see it.
struct CallSite {
    enum Kind : std::uint8_t { routine, valueCallback, stringCallback, handler };
    Kind kind = routine;
    const char* name = "";          // routine: "gaugeUpdate"; callback: its role ("value", "x", "y", "string")
    std::uint32_t address = 0;      // the code called
    const Element* element = nullptr; // callbacks: their element
    std::size_t region = 0;         // handlers: their region record, from 0
    // "value callback of element #3 (icon)", "handler of mouse region record 2",
    // "gaugeUpdate routine": built only when something is reported.
    std::string describe() const;
};

// A string element's text buffer as the host lays it out: guard bytes, the usable
// bytes (maximum characters + 1, NUL-filled at first), guard bytes.
struct TextBuffer {
    static constexpr std::size_t guardSize = 32;
    static constexpr std::uint8_t guardByte = 0xFD;
    char* start = nullptr;   // the first guard byte; null for an element without text
    std::size_t usable = 0;
    char* text() const { return start + guardSize; }
    std::size_t size() const { return guardSize * 2 + usable; }
};

// The module's own records a guard covers besides the elements, by address (0: none).
struct GuardedRecords {
    std::uint32_t importTable = 0, linkage = 0, header = 0;
};

class RecordGuard {
public:
    // Guards `records` and every element of `elements` (records read from
    // `image`, which names places in violation lines), and lays out a text
    // buffer for each string element. Both must outlive the guard.
    RecordGuard(const ImageView& image, const std::vector<Element>& elements, GuardedRecords records = {});
    RecordGuard(const RecordGuard&) = delete;
    RecordGuard& operator=(const RecordGuard&) = delete;

    // Whether each call's close asks if the records' pages are still writable (on
    // by default).
    void watchProtection(bool on) { watchProtection_ = on; }

    // A string element's text buffer (for other elements, one with no bytes).
    const TextBuffer& textBuffer(std::size_t element) const { return textBuffers_.at(element); }

    // Guards the installed region list from now on (none when it holds no record).
    void guardRegions(const RegionList& regions);
    // Guards the variable record at `address` from now on, unless a guarded record
    // already holds it (readVariable's records outside the elements).
    void guardRecord(std::uint32_t address);

    // One guarded call: open() copies the guarded bytes before it, close() judges
    // what it changed after it returned, leave() ends it (also when it threw).
    // Calls nest (a gauge routine around its walk's callbacks); calls nested deeper
    // than eight are not judged.
    void open(const CallSite& site);
    void close();
    void leave(const CallSite* outer)
    {
        current_ = outer;
        if (depth_ > 0)
            --depth_;
    }
    // Guarded calls in progress, and the innermost of them (null: none).
    std::size_t depth() const { return depth_; }
    const CallSite* current() const { return current_; }

    // The host's own write into memory the guard may cover: made in every open
    // call's copy too, so that no call is blamed for it.
    void hostWrite(std::uint32_t address, const void* bytes, std::uint32_t size);
    // readVariable refreshed the record at `address`: the calls open now may
    // write its value.
    void noteRefreshed(std::uint32_t address)
    {
        if (depth_ > 0)
            refreshed_.push_back(address);
    }

    // After a string callback's call: reports a broken guard around its
    // element's text buffer and mends it.
    void checkTextGuards(const CallSite& site);

    // Every guard a call broke, and every violation the host's other parts
    // reported, one line each.
    const std::vector<std::string>& violations() const { return violations_; }
    void report(std::string line) { violations_.push_back(std::move(line)); }
    void clearViolations() { violations_.clear(); }

private:
    // A run of bytes the guard copies before a call and compares after it.
    struct Range {
        std::uint32_t address = 0;
        std::uint32_t size = 0;
        std::uint32_t offset = 0;   // in a frame's copy
        std::int32_t textOf = -1;   // the element whose text buffer this is, or -1
    };
    // One guarded call in progress: its copy of the guarded bytes.
    struct Frame {
        const CallSite* site = nullptr;
        std::vector<std::uint8_t> shot;
        std::size_t refreshedFrom = 0; // its part of refreshed_
    };
    static constexpr std::size_t maximumFrames = 8;

    void layOut();
    void copyGuarded(std::uint8_t* shot) const
    {
        for (const Range& r : guarded_)
            std::memcpy(shot + r.offset, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(r.address)), r.size);
    }
    void judge(const Frame& frame);
    // Reports each page of guarded module records, writable when first guarded,
    // that the call left without write access.
    void checkProtection(const CallSite& site);
    bool mayWrite(const Frame& frame, std::uint32_t address) const;
    const std::uint8_t* before(const Frame& frame, std::uint32_t address) const;
    std::string locate(std::uint32_t address) const;

    const ImageView& image_;
    const std::vector<Element>& elements_;
    GuardedRecords records_;
    RegionList regions_;
    std::vector<std::uint32_t> standaloneRecords_; // variable records outside elements, as readVariable met them
    std::unique_ptr<char[]> textStore_;            // every text buffer
    std::vector<TextBuffer> textBuffers_;          // by element index
    std::vector<Range> guarded_;
    std::uint32_t guardedBytes_ = 0;
    // A page holding guarded module records, and the first guarded byte on it.
    struct Page {
        std::uint32_t address = 0;
        std::uint32_t first = 0;
    };
    std::vector<Page> writablePages_;       // writable when first guarded, by address; still writable so far
    std::vector<std::uint32_t> seenPages_;  // every page asked about once, by address
    bool watchProtection_ = true;
    // The guarded range the host last wrote inside: a callback refreshes the same
    // record call after call, so the next write most often lands there again.
    std::size_t lastWriteRange_ = 0;
    std::vector<std::uint32_t> refreshed_; // records refreshed by readVariable in the open calls
    std::array<Frame, maximumFrames> frames_;
    std::size_t depth_ = 0;
    const CallSite* current_ = nullptr;
    std::vector<std::string> violations_;
};

// Called around every call into module code: inline, as the call itself is short.
inline void RecordGuard::open(const CallSite& site)
{
    if (depth_ < maximumFrames) {
        Frame& frame = frames_[depth_];
        frame.site = &site;
        frame.shot.resize(guardedBytes_);
        copyGuarded(frame.shot.data());
        frame.refreshedFrom = refreshed_.size();
    }
    ++depth_;
    current_ = &site;
}

} // namespace ph
