// The map file read line by line after its "Linker script and memory map" heading:
// within the .text output section, the symbol lines ("  0x674C1230   name") and
// the input sections of one function each ("  .text$_ZL6needlev" with its address,
// on the same line or the next), which name the functions that have no symbol of
// their own (static ones). Everything else in the section (fill, patterns,
// assignments, whole-file .text sections) is passed over; a number that is not
// one, a symbol outside the section or a heading without its address is an error.
#include "run/crash_evidence.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "read/image.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cxxabi.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

namespace ph {

namespace {

// The caps on a map file: 64 MiB for the whole file, checked before any line is read, and 64 KiB
// for one line, checked as each line is read.
constexpr std::uintmax_t largestMap = 64u << 20;
constexpr std::size_t longestLine = 64 * 1024;

// Splits at runs of spaces and tabs and drops the empty pieces: "  0x674C1230   name" gives
// {"0x674C1230", "name"}, and a line of blanks gives an empty vector.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// "0x674c1230": at most eight hex digits after 0x.
std::optional<std::uint32_t> mapNumber(const std::string& text)
{
    // A length from 3 to 10 allows one to eight digits, so the value always fits in 32 bits. "0x"
    // alone and "0x123456789" are refused. Upper and lower case digits may be mixed.
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || text[1] != 'x')
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        // Each digit shifts in four more bits: "0x1F3" goes 0x1, 0x1F, 0x1F3, which is 499.
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// A function's name as a person reads it: a C++ name demangled, a stdcall
// suffix ("@4") dropped.
std::string readableName(std::string name)
{
    // The suffix is dropped only when everything after the last '@' is digits and the '@' is
    // neither first nor last: "_f@8" becomes "_f", while "@8" and "f@" stay as they are.
    const std::size_t at = name.rfind('@');
    if (at != std::string::npos && at + 1 < name.size() && at > 0 &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at) + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        name.resize(at);
    // Only names starting "_Z" are demangled. When __cxa_demangle fails (status not 0), the name
    // is returned as it stands. The unique_ptr frees the buffer the demangler allocated, with
    // free.
    if (name.rfind("_Z", 0) == 0) {
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                          &std::free);
        if (status == 0 && plain)
            return plain.get();
    }
    return name;
}

// One reader per file. read fills map_ and moves it out, so an instance serves one reading. line_
// counts the lines so that fail can name FILE:LINE. inText_, awaitingAddress_ and pendingSection_
// carry state from one line to the next.
class MapReader {
public:
    explicit MapReader(std::string path) : path_(std::move(path)) {}

    // Every error carries the number of the line being read, which is 0 before the first line.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw Error(path_ + ":" + std::to_string(line_) + ": " + what);
    }

    MapFile read()
    {
        std::ifstream in(path_, std::ios::binary);
        if (!in)
            throw Error(path_ + ": cannot be read");
        // The size is measured by seeking to the end. A failed tellg gives -1, which is refused
        // along with the oversized files.
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size < 0 || static_cast<std::uintmax_t>(size) > largestMap)
            throw Error(path_ + ": larger than " + std::to_string(largestMap >> 20) + " MiB: not a map file");
        in.seekg(0);
        std::string text;
        bool begun = false, seenText = false;
        // getline splits at '\n' only, so a CRLF file leaves a '\r' at the end of each line. That
        // '\r' is removed below, after the length check.
        while (std::getline(in, text)) {
            ++line_;
            if (text.size() > longestLine)
                fail("a line longer than " + std::to_string(longestLine) + " characters");
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            // Tabs are the only control characters allowed, so a binary file given as a map stops
            // at its first such byte.
            for (const char c : text)
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                    fail("a control character: not a map file");
            // Lines up to and including the heading are skipped; the memory map starts after it.
            if (!begun) {
                begun = text == "Linker script and memory map";
                continue;
            }
            if (text.empty())
                continue;
            // The first word always exists here, since the line is not empty and its first
            // character is not a blank. Any heading other than .text clears inText_, so the
            // indented lines of later sections are passed over.
            if (text[0] != ' ' && text[0] != '\t') {
                // An output section's heading, or the linker's own lines.
                const std::vector<std::string> w = words(text);
                inText_ = w[0] == ".text";
                if (inText_) {
                    if (seenText)
                        fail("a second .text output section");
                    seenText = true;
                    // ".text 0x674C1000 0x2000" is the only accepted form of the heading; a
                    // heading with another word count fails.
                    const auto address = w.size() == 3 ? mapNumber(w[1]) : std::nullopt;
                    const auto size = w.size() == 3 ? mapNumber(w[2]) : std::nullopt;
                    if (!address || !size)
                        fail("the .text section's heading is not \".text ADDRESS SIZE\"");
                    map_.textAddress = *address;
                    map_.textSize = *size;
                    map_.textLine = line_;
                }
                continue;
            }
            if (inText_)
                textLine(text);
        }
        if (!begun)
            fail("no \"Linker script and memory map\" heading: not a GNU ld map file");
        if (!seenText)
            fail("no .text output section");
        // A function's input section names it where no symbol does (a static one).
        std::sort(map_.symbols.begin(), map_.symbols.end(),
                  [](const MapSymbol& a, const MapSymbol& b) { return a.address < b.address; });
        // The symbols are sorted first so that each section name can be placed by binary search. A
        // section name is inserted only where no entry has its address yet, so a symbol, or an
        // earlier section name, at the same address wins, and the vector stays sorted. With
        // symbols at 0x1000 and 0x1040, a section name at 0x1020 goes between them.
        for (MapSymbol& s : sectionNames_) {
            const auto at = std::lower_bound(map_.symbols.begin(), map_.symbols.end(), s.address,
                                             [](const MapSymbol& a, std::uint32_t address) { return a.address < address; });
            if (at == map_.symbols.end() || at->address != s.address)
                map_.symbols.insert(at, std::move(s));
        }
        // Moving map_ out leaves the reader empty, so read is called once per instance.
        return std::move(map_);
    }

private:
    void add(std::uint32_t address, const std::string& name, std::vector<MapSymbol>& to)
    {
        // Accepts addresses from textAddress through textAddress + textSize inclusive: with .text
        // at 0x674C1000 of 0x2000 bytes, 0x674C3000 passes and 0x674C3001 fails. The subtraction
        // cannot wrap, because the first test has already excluded addresses below textAddress.
        if (address < map_.textAddress || address - map_.textAddress > map_.textSize)
            fail("a function at " + hex(address) + " outside the .text section (" + hex(map_.textAddress) + ", " +
                 hex(map_.textSize) + " bytes)");
        for (const char c : name)
            if (static_cast<unsigned char>(c) < 0x20)
                fail("a function name with a control character");
        // The name is made readable here, so symbols and section names are stored alike. line_
        // records the line the entry came from.
        to.push_back({address, readableName(name), line_});
    }

    void textLine(const std::string& text)
    {
        const std::vector<std::string> w = words(text);
        if (w.empty())
            return;
        // Input sections stand one blank in from the margin and symbols further in, so text[1]
        // tells them apart. text has at least two characters, since it starts with a blank and
        // holds a word.
        if (text[1] != ' ' && text[1] != '\t' && w[0][0] == '.') {
            // " .text$name ADDRESS SIZE FILE", or the name alone and the rest on the next line.
            pendingSection_.clear();
            const std::string& name = w[0];
            // ".text$" is six characters, so substr(6) is the function's name. A plain ".text" (a
            // whole file's code) is not one function and leaves the pending name empty.
            const bool function = name.rfind(".text$", 0) == 0 && name.size() > 6;
            if (w.size() == 1) {
                pendingSection_ = function ? name.substr(6) : std::string();
                awaitingAddress_ = true;
                return;
            }
            awaitingAddress_ = false;
            const auto address = mapNumber(w[1]);
            if (!address || w.size() < 3 || !mapNumber(w[2]))
                fail("the input section " + name + " lacks its address and size");
            // Input sections of size 0 name nothing, since no code lies at their address.
            if (function && *mapNumber(w[2]) > 0)
                add(*address, name.substr(6), sectionNames_);
            return;
        }
        // A line whose first word is not a number ends any wait for an address. A lone section
        // name followed by such a line is forgotten, not joined to a later address.
        if (w[0].rfind("0x", 0) != 0) {
            awaitingAddress_ = false;
            return; // patterns, fill, PROVIDE
        }
        const auto address = mapNumber(w[0]);
        if (!address)
            fail("\"" + w[0] + "\" is not an address");
        // This is the line after a lone section name, holding that section's address, size and
        // file.
        if (awaitingAddress_) {
            awaitingAddress_ = false;
            if (w.size() < 3 || !mapNumber(w[1]))
                fail("the input section's address is not followed by its size");
            if (!pendingSection_.empty() && *mapNumber(w[1]) > 0)
                add(*address, pendingSection_, sectionNames_);
            return;
        }
        // A second number after the address means this is not a symbol line.
        if (w.size() >= 2 && w[1].rfind("0x", 0) == 0) {
            // A data statement ("LONG 0x0") or a file's part: an address and a size.
            if (!mapNumber(w[1]))
                fail("\"" + w[1] + "\" is not a size");
            return;
        }
        // Lines like "0x674C1230 __end = ." are skipped, and so is an address with nothing after
        // it.
        if (w.size() < 2 || text.find(" = ") != std::string::npos)
            return; // an assignment
        // The name is the rest of the line: a demangled one has spaces.
        const std::size_t start = text.find(w[1], text.find(w[0]) + w[0].size());
        // The name is cut from w[1]'s first place after the address and runs to the end, keeping
        // inner spaces: "0x674C1230   ns::f(int, char)" gives "ns::f(int, char)".
        add(*address, text.substr(start), map_.symbols);
    }

    std::string path_;
    std::uint32_t line_ = 0;
    bool inText_ = false;
    // True between a lone input-section name and the line holding its address.
    bool awaitingAddress_ = false;
    // The function name of that lone section; empty when it is not a ".text$" section.
    std::string pendingSection_;
    MapFile map_;
    // Names taken from input sections, merged into map_.symbols only after every line is read.
    std::vector<MapSymbol> sectionNames_;
};

} // namespace

MapFile readMapFile(const std::string& path)
{
    return MapReader(path).read();
}

namespace {

// "<folder>/<name>.map" for "<folder>/<name>.gau".
std::string mapPathOf(const std::string& modulePath)
{
    // Only a dot after the last slash or backslash starts the extension: "C:\runs\divzero.gau"
    // gives "C:\runs\divzero.map", and "C:\a.b\mod" gives "C:\a.b\mod.map".
    const std::size_t slash = modulePath.find_last_of("/\\");
    const std::size_t dot = modulePath.rfind('.');
    const std::size_t stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : modulePath.size();
    return modulePath.substr(0, stem) + ".map";
}

// The last-write time and size of a file, to know a cached reading is still its.
std::optional<std::pair<std::uint64_t, std::uint64_t>> fileStamp(const std::string& path)
{
    // The two 32-bit halves of the write time and of the size are each joined into 64 bits. A file
    // that cannot be queried gives no stamp, and two empty stamps compare equal, so a missing map
    // stays cached as missing.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wideText(path).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return std::pair{std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 | data.ftLastWriteTime.dwLowDateTime,
                     std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow};
}

// What names a module's frames: its file (sections, exports) and its map file
// (functions), or the warning that the map file was ignored. Kept for the last
// module asked for: a fuzz run names the frames of many crashes of one module.
struct ModuleNames {
    std::string path;
    // Taken before the files are read, and compared on the next call to decide whether this
    // reading still holds.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> moduleStamp, mapStamp;
    std::optional<ModuleFile> file;
    std::optional<MapFile> map;
    std::string warning;
};

// namesLock guards lastNames. The reference that namesOf returns points into lastNames and stays
// valid only until the next call, so callers hold the lock for as long as they use it.
std::mutex namesLock;
std::unique_ptr<ModuleNames> lastNames;

const ModuleNames& namesOf(const std::string& modulePath)
{
    const std::string mapPath = mapPathOf(modulePath);
    const auto moduleStamp = fileStamp(modulePath), mapStamp = fileStamp(mapPath);
    // The cached entry is reused only when the path and both stamps match; rebuilding the module
    // or its map changes a stamp and forces a fresh reading.
    if (lastNames && lastNames->path == modulePath && lastNames->moduleStamp == moduleStamp &&
        lastNames->mapStamp == mapStamp)
        return *lastNames;
    auto names = std::make_unique<ModuleNames>();
    names->path = modulePath;
    names->moduleStamp = moduleStamp;
    names->mapStamp = mapStamp;
    try {
        // When the module file cannot be read, file stays empty and frames are named by offset
        // alone.
        names->file.emplace(checkModuleFile(modulePath));
    } catch (const Error&) {
        // the file changed since, or is gone: frames are named by address alone
    }
    // The map is read only when it exists and the module file was read, because it is checked
    // against the module's sections.
    if (mapStamp && names->file) {
        try {
            MapFile map = readMapFile(mapPath);
            const ImageView image = ImageView::stored(*names->file);
            const Section* text = image.sectionAt(map.textAddress);
            // The map is accepted only when its .text address is exactly the start of an
            // executable section of the module. A map linked at other addresses fails this check
            // and is kept as the warning instead.
            if (!text || text->address != map.textAddress || !text->executable)
                names->warning = mapPath + ":" + std::to_string(map.textLine) + ": its .text section at " +
                                 hex(map.textAddress) + " is not the module's: the map belongs to another build";
            else
                names->map = std::move(map);
        } catch (const Error& error) {
            // Any error from the map, with its FILE:LINE, becomes the warning; exports still name
            // the frames.
            names->warning = error.what();
        }
    }
    // Replacing lastNames frees the previous entry, so at most one module's names are held.
    lastNames = std::move(names);
    return *lastNames;
}

// "divzero.gau .text+0x1F3 (misbehave()+0x13)": a frame in the module.
std::string moduleFrame(const ModuleNames& names, const FaultFacts& facts, std::uint32_t address)
{
    const std::string file = fileNameOf(names.path);
    // Without the module file, a frame is its offset from the loaded base, as in
    // "divzero.gau+0x11F3".
    if (!names.file)
        return file + "+" + hex(address - facts.moduleBase);
    const ImageView image = ImageView::stored(*names.file);
    // Turns the run-time address into the address the image was linked for, where map symbols and
    // exports lie: loaded at 0x10000000 and linked at 0x674C0000, 0x100011F3 becomes 0x674C11F3.
    const std::uint32_t stored = address - facts.moduleBase + image.base();
    std::string text = file + " " + image.place(stored);
    const Section* section = image.sectionAt(stored);
    if (names.map && section && section->executable) {
        const std::vector<MapSymbol>& symbols = names.map->symbols;
        // upper_bound finds the first symbol past the address, so the one before it is the nearest
        // at or below. That symbol must also lie in the frame's section. With symbols at
        // 0x674C1100 and 0x674C1200 and stored 0x674C11F3, the frame reads "(first+0xF3)".
        auto after = std::upper_bound(symbols.begin(), symbols.end(), stored,
                                      [](std::uint32_t a, const MapSymbol& s) { return a < s.address; });
        if (after != symbols.begin() && section->address <= std::prev(after)->address) {
            const MapSymbol& s = *std::prev(after);
            return text + " (" + s.name + "+" + hex(stored - s.address) + ")";
        }
        // With a map in use, a frame that no symbol precedes stays unnamed; exports are not
        // searched.
        return text;
    }
    // No map: the nearest export before it in the same section.
    const Export* nearest = nullptr;
    // The highest export at or below the address in the same section wins. An export with an empty
    // name is shown by its ordinal.
    for (const Export& e : image.exports())
        if (e.address <= stored && section && image.sectionAt(e.address) == section &&
            (!nearest || e.address > nearest->address))
            nearest = &e;
    if (nearest)
        text += " (" + (nearest->name.empty() ? "ordinal " + std::to_string(nearest->ordinal) : nearest->name) + "+" +
                hex(stored - nearest->address) + ")";
    return text;
}

std::string registerText(const char* name, std::uint32_t value)
{
    // "eflags=" and eight hex digits take 15 of the 24 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "%s=%08X", name, static_cast<unsigned>(value));
    return text;
}

} // namespace

std::string crashEvidence(const FaultFacts& facts, const std::string& modulePath, const std::string& minidump)
{
    std::string text;
    const FaultRegisters& r = facts.registers;
    if (r.known) {
        text += "\n    registers: " + registerText("eax", r.eax) + " " + registerText("ebx", r.ebx) + " " +
                registerText("ecx", r.ecx) + " " + registerText("edx", r.edx) + " " + registerText("esi", r.esi) + " " +
                registerText("edi", r.edi);
        text += "\n               " + registerText("esp", r.esp) + " " + registerText("ebp", r.ebp) + " " +
                registerText("eip", r.eip) + " " + registerText("eflags", r.eflags);
    }
    // The count is clamped to the frame array's capacity, so frames[i] stays in bounds.
    const std::uint32_t count = std::min(facts.stack.count, StackFrames::most);
    if (count > 0) {
        // The lock is held through the whole loop, since names points into the cached entry.
        std::lock_guard<std::mutex> hold(namesLock);
        // An empty modulePath names module frames by nothing; they then fall to the library or
        // address cases below.
        const ModuleNames* names = modulePath.empty() ? nullptr : &namesOf(modulePath);
        if (names && !names->warning.empty())
            text += "\n    warning: " + names->warning + " (map file ignored)";
        text += "\n    stack (innermost first; \"guessed\": found by scanning the stack):";
        for (std::uint32_t i = 0; i < count; ++i) {
            const StackFrame& f = facts.stack.frames[i];
            std::string place;
            // Other frames use the library recorded with the frame. The base check keeps the
            // subtraction from wrapping, and strnlen bounds a name that fills its array without a
            // terminator.
            if (names && facts.inModule(f.address))
                place = moduleFrame(*names, facts, f.address);
            else if (f.library[0] && f.address >= f.libraryBase)
                place = libraryPlace(std::string(f.library, strnlen(f.library, sizeof f.library)), f.address - f.libraryBase);
            else
                place = hex(f.address) + " (in no loaded module)";
            text += "\n    #" + std::to_string(i) + " " + place + (f.guessed ? ", guessed" : "");
        }
    }
    if (!minidump.empty())
        text += "\n    minidump: " + minidump;
    return text;
}

std::string libraryPlace(const std::string& file, std::uint32_t offset)
{
    return fileNameOf(file) + "+" + hex(offset);
}

std::string loadedLibraryPlace(std::uint32_t address)
{
    HMODULE owner = nullptr;
    // The handle is looked up without taking a reference, so no FreeLibrary is needed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(address)), &owner))
        return "";
    wchar_t file[MAX_PATH];
    const DWORD n = GetModuleFileNameW(owner, file, MAX_PATH);
    // Three UTF-8 bytes for each UTF-16 unit is always enough. When the name lookup fails, n is 0,
    // the name stays empty and the result is "".
    std::string name(static_cast<std::size_t>(n) * 3, '\0');
    const int written = n ? WideCharToMultiByte(CP_UTF8, 0, file, static_cast<int>(n), name.data(),
                                                static_cast<int>(name.size()), nullptr, nullptr)
                          : 0;
    name.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    // A module's handle is its load address, so the offset is measured from where it was mapped.
    const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(owner));
    return name.empty() ? "" : libraryPlace(name, address - base);
}

} // namespace ph
