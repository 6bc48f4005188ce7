// The module file reader: the checked accessor at the edges of its window; every
// built module parses into the view the host needs and agrees with what the system
// loader makes of it; a table of damaged headers, each with the words of the one
// line it must give; the bitmap and version decoders on hand-made resources; and a
// sweep of truncations and byte changes that must parse or give an error, never
// crash.
#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "run/loaded_module.h"
#include "read/image.h"
#include "read/imports.h"
#include "read/module_file.h"
#include "pe_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using ph::ModuleFile;

namespace off = checks::peOffset;
using checks::PeFile;

// Reads the whole file in binary mode; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The error `parse` gives, or "" when it parses.
std::string parseError(std::vector<std::uint8_t> bytes, const std::string& name = "m.gau")
{
    // Takes the bytes by value and moves them into parse, so the caller keeps its own copy. The
    // default name "m.gau" is the prefix every refusal row checks for.
    try {
        ModuleFile::parse(std::move(bytes), name);
        return "";
    } catch (const ph::Error& e) {
        return e.what();
    }
}

// A message fit for a terminal: one line of printable ASCII.
bool oneLine(const std::string& message)
{
    // Each byte must be printable ASCII, 0x20 to 0x7E, so a newline, a tab or any byte of a UTF-8
    // sequence fails the test.
    for (const char c : message)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    // An empty message also fails, since a refusal must say something.
    return !message.empty();
}

// The file offset of the resource data entry that points at `entry`'s bytes.
std::uint32_t resourceDataEntry(const PeFile& p, const ph::ResourceEntry& entry)
{
    // Scans the resource directory in 4-byte steps for two words equal to the entry's data RVA and
    // size, the first two fields of a data entry. The row that damages the first resource writes
    // at the offset found here.
    const std::uint32_t start = p.directoryData(ph::pe::resourceDirectory);
    const std::uint32_t end = start + p.directorySize(ph::pe::resourceDirectory);
    // at + 8 <= end keeps both words of the pair inside the directory.
    for (std::uint32_t at = start; at + 8 <= end; at += 4)
        if (p.u32(at) == entry.dataRva && p.u32(at + 4) == entry.size)
            return at;
    // A std::runtime_error is not a ph::Error, so it is not taken for a parse refusal; it leaves
    // the test body, and gtest reports it as a failure.
    throw std::runtime_error("no resource data entry");
}

// A minimal hand-built dynamic library: headers and one code section.
std::vector<std::uint8_t> minimalDll()
{
    // Lays out 0x400 bytes: the headers fill the first 0x200, which is the FileAlignment, and the
    // .text raw data fills the second 0x200.
    PeFile p;
    p.bytes.assign(0x400, 0);
    p.put(0, "MZ");
    // e_lfanew 0x40 puts the PE signature at 0x40, the file header at 0x44 and the optional header
    // at 0x58. The damaged-header rows quote these offsets.
    p.put32(off::newHeader, 0x40);
    p.put(0x40, std::string_view("PE\0\0", 4));
    p.put16(0x40 + off::machine, 0x14C);
    p.put16(0x40 + off::sectionCount, 1);
    // 0xE0 bytes is a PE32 optional header with all 16 directories: 0x60 bytes of fixed fields
    // plus 16 × 8.
    p.put16(0x40 + off::optionalSize, 0xE0);
    // These characteristics include the executable-image flag that the row writing 0x2100 takes
    // away.
    p.put16(0x40 + off::characteristics, 0x2102);
    const std::uint32_t o = p.optional();
    p.put16(o + off::magic, 0x10B);
    p.put32(o + off::entryPoint, 0x1000);
    p.put32(o + off::imageBase, 0x10000000);
    p.put32(o + off::sectionAlignment, 0x1000);
    p.put32(o + off::fileAlignment, 0x200);
    // SizeOfImage 0x2000 covers the header page at RVA 0 and the single section page at RVA
    // 0x1000.
    p.put32(o + off::sizeOfImage, 0x2000);
    p.put32(o + off::sizeOfHeaders, 0x200);
    p.put32(o + off::directoryCount, 16);
    // The section table starts right after the optional header, at 0x58 + 0xE0 = 0x138.
    const std::uint32_t s = o + 0xE0;
    p.put(s, ".text");
    // VirtualSize 8 covers only the code written below, while the raw data is 0x200 bytes. The
    // mapped section past byte 8 must therefore read as zeros.
    p.put32(s + off::virtualSize, 8);
    p.put32(s + off::virtualAddress, 0x1000);
    p.put32(s + off::rawSize, 0x200);
    p.put32(s + off::rawOffset, 0x200);
    p.put32(s + off::sectionFlags, 0x60000020);
    const std::uint8_t entry[] = {0xB8, 1, 0, 0, 0, 0xC2, 0x0C, 0}; // mov eax, 1; ret 12
    std::memcpy(&p.bytes[0x200], entry, sizeof entry);
    return p.bytes;
}

// ---------------------------------------------------------------------------
// The checked accessor

// A read refused or not, and for a refusal the words of its message; `start` is
// where position `first` of the window's space lies in memory.
void expectRead(const ph::ByteWindow& window, std::uint64_t position, std::uint64_t length, const std::string& refusal,
                const std::uint8_t* start, std::uint64_t first)
{
    // contains and bytes must agree: both accept the same read, or both refuse it.
    EXPECT_EQ(window.contains(position, length), refusal.empty());
    try {
        const std::uint8_t* found = window.bytes(position, length, "word");
        EXPECT_TRUE(refusal.empty()) << "read without an error";
        // A successful read points into the shared buffer at position minus the window's first
        // position. For example, 0xFFFFFFFC in top is buffer offset 0xFC.
        EXPECT_EQ(found, start + (position - first));
    } catch (const ph::Error& e) {
        EXPECT_FALSE(refusal.empty()) << e.what();
        EXPECT_NE(std::string(e.what()).find(refusal), std::string::npos) << "expected: " << refusal;
        // Every refusal must also fit on one printable line.
        EXPECT_TRUE(oneLine(e.what())) << e.what();
    }
}

TEST(ModuleFileAccessor, ReadsAtTheEdgesOfAWindowAreCheckedWithoutOverflow)
{
    // 0x100 bytes of 0xAB, so any word read from them has a value that can be recognised.
    const std::vector<std::uint8_t> bytes(0x100, 0xAB);
    using Space = ph::ByteWindow::Space;
    const ph::ByteWindow file(bytes.data(), bytes.size(), "m.gau", "the file");
    // A module whose image ends exactly at 4 GiB.
    const ph::ByteWindow top(bytes.data(), bytes.size(), "m.gau", "the module", Space::module, 0xFFFFFF00);
    // A file's image by address, and a structure inside it.
    const ph::ByteWindow image(bytes.data(), bytes.size(), "m.gau", "the image", Space::address, 0x10000000);
    // part spans 0x10000040 to 0x10000060 inside image. It refuses reads past its own bounds even
    // though image's buffer goes on.
    const ph::ByteWindow part = image.window(0x10000040, 0x20, "export directory");
    // max64 drives the rows where position + length would wrap a 64-bit sum; the check must refuse
    // these reads, not wrap round to a small end.
    constexpr std::uint64_t max64 = ~std::uint64_t{0};
    const struct {
        const char* edge;
        const ph::ByteWindow& window;
        std::uint64_t position, length;
        std::string refusal; // empty: the read succeeds
    } rows[] = {
        {"file: the last four bytes", file, 0xFC, 4, ""},
        {"file: nothing, at the end", file, 0x100, 0, ""},
        {"file: one byte past the end", file, 0xFD, 4,
         "m.gau: word at file offset 0xFD (0x4 bytes) runs past the end of the file (0x100 bytes)"},
        {"file: nothing, one past the end", file, 0x101, 0, "word at file offset 0x101 (0x0 bytes) runs past"},
        {"file: position + length past 2^32", file, 0xFFFFFFFF, 2, "word at file offset 0xFFFFFFFF (0x2 bytes) runs past"},
        {"file: position + length past 2^64", file, max64, 2, "at file offset 0xFFFFFFFFFFFFFFFF (0x2 bytes) runs past"},
        {"file: length past 2^64", file, 8, max64, "at file offset 0x8 (0xFFFFFFFFFFFFFFFF bytes) runs past"},
        {"module at 4 GiB: the last four bytes", top, 0xFFFFFFFC, 4, ""},
        {"module at 4 GiB: the whole image", top, 0xFFFFFF00, 0x100, ""},
        {"module at 4 GiB: one past the end", top, 0xFFFFFFFD, 4, "m.gau: word at 0xFFFFFFFD lies outside the module"},
        {"module at 4 GiB: one below the base", top, 0xFFFFFEFF, 1, "m.gau: word at 0xFFFFFEFF lies outside the module"},
        {"image: one below the base", image, 0x0FFFFFFF, 1,
         "word at 0xFFFFFFF lies below the image (0x10000000 to 0x10000100)"},
        {"structure: its last byte", part, 0x1000005F, 1, ""},
        {"structure: one past its end", part, 0x1000005F, 2,
         "word at 0x1000005F (0x2 bytes) lies outside the export directory (0x10000040 to 0x10000060)"},
        {"structure: one below its start", part, 0x1000003F, 1, "word at 0x1000003F lies below the export directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.edge);
        // The windows on the image share its buffer.
        const std::uint64_t first = &row.window == &part ? image.origin() : row.window.origin();
        expectRead(row.window, row.position, row.length, row.refusal, bytes.data(), first);
    }
    // A record is copied whole, or not at all.
    EXPECT_EQ(file.get<ph::pe::DataDirectory>(0xF8, "directory").size, 0xABABABABu);
    EXPECT_THROW(file.get<ph::pe::DataDirectory>(0xF9, "directory"), ph::Error);
}

TEST(ModuleFileAccessor, TextEndsWithinItsLimitAndItsWindow)
{
    // 15 letters, then a NUL as byte 15; open has no NUL at all.
    std::vector<std::uint8_t> terminated(16, 'a');
    terminated[15] = 0;
    const std::vector<std::uint8_t> open(16, 'a');
    using Space = ph::ByteWindow::Space;
    const ph::ByteWindow file(terminated.data(), terminated.size(), "m.gau", "the file");
    const ph::ByteWindow top(terminated.data(), terminated.size(), "m.gau", "the module", Space::module, 0xFFFFFFF0);
    const ph::ByteWindow openFile(open.data(), open.size(), "m.gau", "the file");
    const ph::ByteWindow openTop(open.data(), open.size(), "m.gau", "the module", Space::module, 0xFFFFFFF0);
    // The limit counts the characters before the NUL: 15 letters within a limit of 15 pass, while
    // the row with limit 14 fails.
    EXPECT_EQ(file.cstring(0, 15, "name"), std::string(15, 'a')); // the NUL in the last byte
    // In the window that ends at 4 GiB, 0xFFFFFFFE is buffer byte 14, an 'a', and byte 15 is the
    // NUL at the window's very end.
    EXPECT_EQ(top.cstring(0xFFFFFFFE, 1, "name"), "a");
    const struct {
        const char* edge;
        const ph::ByteWindow& window;
        std::uint64_t position;
        std::uint32_t limit;
        std::string refusal;
    } rows[] = {
        {"one byte over the limit", file, 0, 14, "name at file offset 0x0 is not terminated within 14 bytes"},
        {"one byte over the limit in a module", top, 0xFFFFFFF0, 14,
         "name at 0xFFFFFFF0 is not terminated within 14 characters"},
        {"starting past the end", file, 16, 100, "name at file offset 0x10 (0x1 bytes) runs past the end of the file"},
        {"running into the end of the file", openFile, 8, 100,
         "name at file offset 0x8 is not terminated before the end of the file"},
        {"running into the end of a module at 4 GiB", openTop, 0xFFFFFFF8, 100,
         "name at 0x100000000 lies outside the module"},
    };
    // Every row must throw; find rather than a prefix test, since each message begins with the
    // file name.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.edge);
        try {
            row.window.cstring(row.position, row.limit, "name");
            ADD_FAILURE() << "read without an error";
        } catch (const ph::Error& e) {
            EXPECT_NE(std::string(e.what()).find(row.refusal), std::string::npos) << e.what();
        }
    }
}

// ---------------------------------------------------------------------------
// Built modules

TEST(ModuleFileRead, EveryBuiltModuleParsesIntoTheViewTheHostNeeds)
{
    // The broken gauges misbehave when run, but their files are sound.
    std::vector<std::string> paths{fixturePath(), testModulePath("broken"), testModulePath("brokenregions"),
                                   testModulePath("brokenmisaligned")};
    // The shipped gauges join the fixture and the broken test modules, so every module the project
    // builds goes through the checks below.
    for (const std::string& gauge : shippedGauges())
        paths.push_back(modulePath(gauge));
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const ModuleFile m = ModuleFile::read(path);
        EXPECT_NO_THROW(m.requireDll());
        EXPECT_NO_THROW(ph::requireImportsResolve(m));
        // The export directory's own name must equal the file name after the path's last '/'.
        const std::string file = path.substr(path.find_last_of('/') + 1);
        EXPECT_EQ(m.exports().name, file);
        ASSERT_EQ(m.exports().entries.size(), 2u);
        EXPECT_EQ(m.exports().byOrdinal(1)->name, "ImportTable");
        EXPECT_EQ(m.exports().byOrdinal(2)->name, "Linkage");
        for (const ph::ExportEntry& e : m.exports().entries) {
            // Both exports are records in writable sections, not functions.
            EXPECT_FALSE(e.code) << e.name << " is a record, not code";
            EXPECT_TRUE(m.sectionAt(e.rva)->writable()) << e.name;
        }
        bool kernel = false;
        for (const ph::ImportModule& im : m.imports()) {
            kernel |= im.name == "KERNEL32.dll";
            EXPECT_FALSE(im.functions.empty()) << im.name;
        }
        EXPECT_TRUE(kernel);
        EXPECT_TRUE(m.hasRelocations());
        EXPECT_FALSE(m.relocations().empty());
        // TLS callbacks are absolute addresses, so ImageBase is subtracted to get the RVA
        // sectionAt takes; the entry point below is already an RVA.
        for (const std::uint32_t callback : m.tls().callbacks)
            EXPECT_TRUE(m.sectionAt(callback - m.optionalHeader().imageBase)->executable());
        EXPECT_TRUE(m.sectionAt(m.optionalHeader().entryPoint)->executable());
        // Every built module carries bitmaps and a version resource with fixed information and at
        // least one string table.
        EXPECT_FALSE(m.bitmaps().empty());
        const auto version = m.version();
        ASSERT_TRUE(version.has_value());
        ASSERT_TRUE(version->fixed.has_value());
        EXPECT_FALSE(version->stringTables.empty());
    }
}

// The reader and the system loader agree: the exports, the stored records and the
// bytes of every resource read the same both ways, and the host's bitmaps by id
// are the reader's.
TEST(ModuleFileRead, AgreesWithTheSystemLoader)
{
    std::vector<std::string> paths{fixturePath()};
    for (const std::string& gauge : shippedGauges())
        paths.push_back(modulePath(gauge));
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const ModuleFile file = ModuleFile::read(path);
        // ph::Module goes through the system loader, which may put the image at a base other than
        // ImageBase. So the check below compares offsets from each base, not addresses.
        const ph::Module loaded(path);
        const std::uint32_t loadedBase = loaded.image().base();
        const ph::ByteWindow& image = file.image();
        const auto base = static_cast<std::uint32_t>(image.origin());
        const std::uint32_t linkage = base + file.exports().byOrdinal(2)->rva;
        EXPECT_EQ(loaded.linkage() - loadedBase, linkage - base);
        // The linkage id is stored data: the same in the file as in memory.
        EXPECT_EQ(image.get<std::uint32_t>(linkage, "Linkage"), loaded.image().u32(loaded.linkage(), "Linkage"));
        // Resources are mapped as stored and nothing writes them.
        const auto* mapped = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(loadedBase));
        for (const ph::ResourceEntry& r : file.resources())
            EXPECT_EQ(0, std::memcmp(file.resourceBytes(r).bytes(0, r.size, "resource"), mapped + r.dataRva, r.size))
                << r.text();

        const auto bitmaps = file.bitmaps();
        // The loader must hold as many bitmaps as the reader. Each reader bitmap, looked up there
        // by its numeric id, must match in size, depth, language, palette and pixel indices.
        ASSERT_EQ(bitmaps.size(), loaded.bitmaps().size());
        for (const ph::Bitmap& b : bitmaps) {
            const ph::Bitmap* other = loaded.bitmap(static_cast<std::int32_t>(b.name.id));
            ASSERT_NE(other, nullptr) << b.name.text();
            EXPECT_EQ(b.width, other->width);
            EXPECT_EQ(b.height, other->height);
            EXPECT_EQ(b.bitsPerPixel, other->bitsPerPixel);
            EXPECT_EQ(b.language, other->language);
            EXPECT_EQ(b.palette, other->palette);
            EXPECT_EQ(b.indices, other->indices);
        }
    }
}

TEST(ModuleFileRead, ImageIsLaidOutAtItsBaseWithEachSectionAtItsRva)
{
    // The raw file bytes and the parsed module, both from the same path, so sections can be
    // checked against their file offsets.
    const std::vector<std::uint8_t> bytes = fileBytes(fixturePath());
    const ModuleFile m = ModuleFile::read(fixturePath());
    const ph::ByteWindow& image = m.image();
    const auto base = static_cast<std::uint32_t>(image.origin());
    // The image window starts at ImageBase and spans SizeOfImage.
    EXPECT_EQ(base, m.optionalHeader().imageBase);
    EXPECT_EQ(image.size(), m.optionalHeader().sizeOfImage);
    for (const ph::SectionHeader& s : m.sections()) {
        SCOPED_TRACE(s.name);
        // Only min(rawSize, virtualSize) bytes come from the file. Raw data past VirtualSize is
        // not mapped, and any part of VirtualSize past the raw data is zero fill.
        const std::uint32_t copied = std::min<std::uint32_t>(s.rawSize, s.virtualSize);
        EXPECT_EQ(0, std::memcmp(image.bytes(base + s.virtualAddress, copied, "section"), &bytes[s.rawOffset], copied));
        // Past the raw data, up to the end of the section, the loader gives zeros.
        for (std::uint32_t at = copied; at < s.virtualSize; ++at)
            ASSERT_EQ(image.get<std::uint8_t>(base + s.virtualAddress + at, "zero fill"), 0) << at;
    }
    const ph::SectionHeader& data = *m.sectionAt(m.exports().byOrdinal(2)->rva);
    // place() gives the address in hex followed by the section and the offset into it, here the
    // section holding Linkage plus 0x1C.
    EXPECT_EQ(image.place(base + data.virtualAddress + 0x1C),
              ph::hex(base + data.virtualAddress + 0x1C) + " (" + data.name + "+0x1C)");
    // An RVA below the first section is described as lying in the headers.
    EXPECT_EQ(m.describeRva(0x10), "RVA 0x10 (headers)");
}

TEST(ModuleFileRead, ImageReadsOutsideTheImageAreRefusedWithThePlace)
{
    const ModuleFile m = ModuleFile::read(fixturePath());
    const ph::ByteWindow& image = m.image();
    const auto base = static_cast<std::uint32_t>(image.origin());
    const auto end = static_cast<std::uint32_t>(base + image.size());
    // base - 4 lies wholly below the image; end - 2, 4 bytes long, runs 2 past its end;
    // 0xFFFFFFFE, 4 bytes long, would run past 2^32.
    const struct {
        std::uint32_t address;
        std::string expected;
    } rows[] = {
        {base - 4, "record at " + ph::hex(base - 4) + " lies below the image"},
        {end - 2, "(0x4 bytes) lies outside the image (" + ph::hex(base) + " to " + ph::hex(end) + ")"},
        {0xFFFFFFFE, "record at 0xFFFFFFFE (0x4 bytes) lies outside the image"},
    };
    for (const auto& row : rows) {
        try {
            image.get<std::uint32_t>(row.address, "record");
            ADD_FAILURE() << "read at " << ph::hex(row.address) << " gave no error";
        } catch (const ph::Error& e) {
            EXPECT_NE(std::string(e.what()).find(row.expected), std::string::npos) << e.what();
        }
    }
    // The last four bytes fit exactly, and starting one byte later runs one past the end.
    EXPECT_FALSE(image.contains(end - 3, 4));
    EXPECT_TRUE(image.contains(end - 4, 4));
}

TEST(ModuleFileRead, AnExecutableParsesAndIsRefusedAsNotADll)
{
    // This test program itself.
    const ModuleFile m = ModuleFile::read(std::string(PANEL_TEST_DIR) + "/panel_tests.exe");
    // An executable still parses and lists its imports; only requireDll refuses it, with the DLL
    // message rather than a parse error.
    EXPECT_FALSE(m.imports().empty());
    try {
        m.requireDll();
        ADD_FAILURE() << "an executable passed as a DLL";
    } catch (const ph::Error& e) {
        EXPECT_NE(std::string(e.what()).find("an executable (EXE), not a dynamic library"), std::string::npos)
            << e.what();
    }
}

TEST(ModuleFileRead, MinimalHandBuiltDllParses)
{
    // The minimal DLL fills in no directories, so it has no exports, imports or relocations.
    const ModuleFile m = ModuleFile::parse(minimalDll(), "minimal.gau");
    ASSERT_EQ(m.sections().size(), 1u);
    EXPECT_FALSE(m.exports().present);
    EXPECT_TRUE(m.imports().empty());
    EXPECT_FALSE(m.hasRelocations());
    // 0x10001000 is ImageBase plus the section's RVA 0x1000, where the first code byte lies.
    EXPECT_EQ(m.image().get<std::uint8_t>(0x10001000, "code"), 0xB8);
    EXPECT_EQ(m.image().get<std::uint8_t>(0x10001008, "zero fill"), 0); // past VirtualSize
    // The headers are mapped too: the image's first byte is the 'M' of the MZ signature.
    EXPECT_EQ(m.image().get<std::uint8_t>(0x10000000, "headers"), 'M');
}

// The reader's records against the offsets this test writes out from the format:
// each field put where the format puts it is the field the reader hands on.
TEST(ModuleFileRead, HeaderFieldsAreReadWhereTheFormatPutsThem)
{
    // Starting from the minimal DLL, some fields get marker values, so a field read from the wrong
    // offset shows up as a wrong value.
    PeFile p(minimalDll());
    const std::uint32_t o = p.optional();
    p.put32(p.pe() + off::timeDateStamp, 0x5EED0001);
    p.put32(o + off::checksum, 0x5EED0002);
    p.put16(o + off::subsystem, 2);
    p.put16(o + off::dllCharacteristics, 0x0140);
    p.put32(p.directory(3), 0x1000); // the exception directory, which nothing checks
    p.put32(p.directory(3) + 4, 8);
    p.put32(o + off::directoryCount, 4); // the rest are absent, whatever they hold
    // Directory 4 holds a value even though the count is now 4, so the reader must stop at
    // NumberOfRvaAndSizes and report it absent.
    p.put32(p.directory(4), 0x5EED0003);
    const ModuleFile m = ModuleFile::parse(p.bytes, "minimal.gau");

    const ph::pe::FileHeader& f = m.fileHeader();
    EXPECT_EQ(f.machine, 0x14C);
    EXPECT_EQ(f.sectionCount, 1);
    EXPECT_EQ(f.timeDateStamp, 0x5EED0001u);
    EXPECT_EQ(f.optionalHeaderSize, 0xE0);
    EXPECT_EQ(f.characteristics, 0x2102);
    const ph::OptionalHeader& h = m.optionalHeader();
    EXPECT_EQ(h.magic, 0x10B);
    EXPECT_EQ(h.entryPoint, 0x1000u);
    EXPECT_EQ(h.imageBase, 0x10000000u);
    EXPECT_EQ(h.sectionAlignment, 0x1000u);
    EXPECT_EQ(h.fileAlignment, 0x200u);
    EXPECT_EQ(h.sizeOfImage, 0x2000u);
    EXPECT_EQ(h.sizeOfHeaders, 0x200u);
    EXPECT_EQ(h.checksum, 0x5EED0002u);
    EXPECT_EQ(h.subsystem, 2);
    EXPECT_EQ(h.dllCharacteristics, 0x140);
    EXPECT_EQ(h.directoryCount, 4u);
    EXPECT_EQ(h.directories[3].rva, 0x1000u);
    EXPECT_EQ(h.directories[3].size, 8u);
    EXPECT_FALSE(h.directories[4].present()) << "past NumberOfRvaAndSizes";
    const ph::SectionHeader& s = m.sections().at(0);
    EXPECT_EQ(s.name, ".text");
    EXPECT_EQ(s.virtualSize, 8u);
    EXPECT_EQ(s.virtualAddress, 0x1000u);
    EXPECT_EQ(s.rawSize, 0x200u);
    EXPECT_EQ(s.rawOffset, 0x200u);
    EXPECT_EQ(s.characteristics, 0x60000020u);
    // loadedSize is VirtualSize rounded up to SectionAlignment: 8 becomes 0x1000.
    EXPECT_EQ(s.loadedSize, 0x1000u);
}

// ---------------------------------------------------------------------------
// Damaged files: each row one defect and the words its error must hold.

struct Defect {
    const char* defect;
    bool handBuilt;                       // the minimal DLL, else the fixture
    // Patches the copy in place; expected is a part the whole message must contain.
    std::function<void(PeFile&)> apply;
    std::string expected;
};

TEST(ModuleFileRefusal, EachDefectGivesOneLineNamingThePlace)
{
    // The fixture is read once, unharmed, to work out the RVAs, addresses and names the expected
    // messages quote, so the rows follow the fixture's layout.
    const ModuleFile fixture = ModuleFile::read(fixturePath());
    const ph::ResourceEntry& firstResource = fixture.resources().front();
    // The TLS callback table as an RVA: its absolute address minus ImageBase.
    const std::uint32_t tlsTable = fixture.tls().callbackTable - fixture.optionalHeader().imageBase;
    // RVA of the section holding Linkage; rows use it as a place in data that is not code.
    const std::uint32_t dataRva = fixture.sectionAt(fixture.exports().byOrdinal(2)->rva)->virtualAddress;
    // rvaOf gives a section's RVA in hex, or "no such section", which no message contains, so a
    // row naming a missing section fails.
    auto rvaOf = [&](const std::string& section) {
        for (const ph::SectionHeader& s : fixture.sections())
            if (s.name == section)
                return ph::hex(s.virtualAddress);
        return std::string("no such section");
    };
    auto directory = [&](std::size_t index) { return ph::hex(fixture.optionalHeader().directories[index].rva); };
    // The file offset of the PE signature, in hex, taken from the raw bytes.
    const std::string pe = ph::hex(PeFile::read(fixturePath()).pe());
    // The absolute address of the start of .text: ImageBase plus its RVA, read back from rvaOf's
    // hex text.
    const std::uint32_t codeAddress =
        fixture.optionalHeader().imageBase + static_cast<std::uint32_t>(std::stoul(rvaOf(".text"), nullptr, 16));
    // The name of the section holding the start of the TLS template data, found through its
    // absolute address minus ImageBase.
    const std::string tlsSection = fixture.sectionAt(fixture.tls().rawDataStart - fixture.optionalHeader().imageBase)->name;
    using ph::pe::exportDirectory, ph::pe::importDirectory, ph::pe::resourceDirectory, ph::pe::relocationDirectory;

    // In the 96-byte row, 0x60 bytes hold the DOS header, the signature and the file header, which
    // end at 0x58, but not the 0xE0-byte optional header starting there.
    const Defect defects[] = {
        {"empty file", true, [](PeFile& p) { p.bytes.clear(); }, "m.gau: the file is empty"},
        {"96 bytes: MZ and PE signatures, then nothing", true, [](PeFile& p) { p.bytes.resize(96); },
         "m.gau: optional header at file offset 0x58 (0xE0 bytes) runs past the end of the file (0x60 bytes)"},
        {"truncated in the DOS header", true, [](PeFile& p) { p.bytes.resize(0x3E); },
         "DOS header at file offset 0x0 (0x40 bytes) runs past the end of the file (0x3E bytes)"},
        {"truncated in the PE signature", true, [](PeFile& p) { p.bytes.resize(0x42); },
         "PE signature at file offset 0x40 (0x4 bytes) runs past the end of the file"},
        {"truncated in the file header", true, [](PeFile& p) { p.bytes.resize(0x50); },
         "file header at file offset 0x44 (0x14 bytes) runs past the end of the file"},
        {"truncated in the section table", true, [](PeFile& p) { p.bytes.resize(0x140); },
         "section table at file offset 0x138 (0x28 bytes) runs past the end of the file"},
        {"truncated in a section's raw data", true, [](PeFile& p) { p.bytes.resize(0x300); },
         "section .text (#0) raw data at file offset 0x200 (0x200 bytes) runs past the end of the file (0x300 bytes)"},
        {"no MZ", false, [](PeFile& p) { p.bytes[0] = 'Z'; }, "not a PE module: no MZ signature at file offset 0x0"},
        {"e_lfanew out of the file", false, [](PeFile& p) { p.put32(off::newHeader, 0x7FFFFFF0); },
         "e_lfanew 0x7FFFFFF0 points past the end of the file"},
        {"no PE signature", false, [](PeFile& p) { p.bytes[p.pe() + 1] = 'X'; },
         "no PE signature at file offset " + pe + " (found \"PX\\x00\\x00\")"},
        {"machine amd64", false, [](PeFile& p) { p.put16(p.pe() + off::machine, 0x8664); },
         "machine 0x8664 is not i386 (0x14C)"},
        {"object file, not an image", false, [](PeFile& p) { p.put16(p.pe() + off::characteristics, 0x2100); },
         "Characteristics 0x2100 lack the executable-image flag"},
        {"PE32+ magic", false, [](PeFile& p) { p.put16(p.optional() + off::magic, 0x20B); },
         "magic 0x20B is not PE32 (0x10B)"},
        {"optional header too small", false, [](PeFile& p) { p.put16(p.pe() + off::optionalSize, 0x20); },
         "SizeOfOptionalHeader 0x20 is too small for a PE32 optional header"},
        {"directories past the optional header", false,
         [](PeFile& p) {
             // 16 directories need 0x60 + 16 × 8 = 0xE0 bytes, and 0x68 leaves room for just one.
             p.put16(p.pe() + off::optionalSize, 0x68);
         },
         "NumberOfRvaAndSizes 0x10 needs 0xE0 bytes, SizeOfOptionalHeader is 0x68"},
        {"ImageBase 0", false, [](PeFile& p) { p.put32(p.optional() + off::imageBase, 0); },
         "ImageBase 0x0 is not a non-zero multiple of 64 KiB"},
        {"ImageBase not 64 KiB aligned", false, [](PeFile& p) { p.put32(p.optional() + off::imageBase, 0x10001000); },
         "ImageBase 0x10001000 is not a non-zero multiple of 64 KiB"},
        {"image past 4 GiB", false,
         [](PeFile& p) {
             // 0xFFFF0000 + 0x20000 = 0x100010000, which runs 0x10000 past 2^32.
             p.put32(p.optional() + off::imageBase, 0xFFFF0000);
             p.put32(p.optional() + off::sizeOfImage, 0x20000);
         },
         "ImageBase 0xFFFF0000 + SizeOfImage 0x20000 runs past 4 GiB"},
        {"SectionAlignment not a power of two", false,
         [](PeFile& p) { p.put32(p.optional() + off::sectionAlignment, 0x1800); },
         "SectionAlignment 0x1800 is not a power of two"},
        {"FileAlignment 0", false, [](PeFile& p) { p.put32(p.optional() + off::fileAlignment, 0); },
         "FileAlignment 0x0 is not a power of two"},
        {"FileAlignment over SectionAlignment", false,
         [](PeFile& p) { p.put32(p.optional() + off::fileAlignment, 0x2000); },
         "FileAlignment 0x2000 is larger than SectionAlignment 0x1000"},
        {"low alignment with unequal alignments", true,
         [](PeFile& p) { p.put32(p.optional() + off::sectionAlignment, 0x400); },
         "SectionAlignment 0x400 is below the page size, so FileAlignment must equal it, not 0x200"},
        {"SizeOfImage absurd", false, [](PeFile& p) { p.put32(p.optional() + off::sizeOfImage, 0x40000000); },
         "SizeOfImage 0x40000000 is more than the 64 MiB a module may take"},
        {"SizeOfImage short of the sections", false, [](PeFile& p) { p.put32(p.optional() + off::sizeOfImage, 0x3000); },
         "runs past SizeOfImage 0x3000"},
        {"SizeOfHeaders 0", false, [](PeFile& p) { p.put32(p.optional() + off::sizeOfHeaders, 0); },
         "SizeOfHeaders is 0"},
        {"SizeOfHeaders 0x10000", false, [](PeFile& p) { p.put32(p.optional() + off::sizeOfHeaders, 0x10000); },
         "SizeOfHeaders 0x10000 "},
        {"SizeOfHeaders past SizeOfImage", true, [](PeFile& p) { p.put32(p.optional() + off::sizeOfImage, 0x100); },
         "SizeOfHeaders 0x200 is larger than SizeOfImage 0x100"},
        {"SizeOfHeaders short of the section table", false,
         [](PeFile& p) { p.put32(p.optional() + off::sizeOfHeaders, 0x200); }, "past SizeOfHeaders 0x200"},
        {".bss VirtualSize 0xFFFFFFFF", false,
         [](PeFile& p) { p.put32(p.section(".bss") + off::virtualSize, 0xFFFFFFFF); },
         "section .bss (#4): VirtualAddress " + rvaOf(".bss") + " + VirtualSize 0xFFFFFFFF runs past SizeOfImage"},
        {"section raw data past the file", false,
         [](PeFile& p) { p.put32(p.section(".rsrc") + off::rawOffset, 0xFFFFFE00); },
         "section .rsrc (#9) raw data at file offset 0xFFFFFE00"},
        {"section not aligned", false,
         [](PeFile& p) { p.put32(p.section(".data") + off::virtualAddress, 0x3100); },
         "section .data (#1): VirtualAddress 0x3100 is not a multiple of SectionAlignment 0x1000"},
        {"overlapping sections", false, [](PeFile& p) { p.put32(p.section(".data") + off::virtualAddress, 0x1000); },
         "section .data (#1) at RVA 0x1000 overlaps section .text (#0)"},
        {"section over the headers", false, [](PeFile& p) { p.put32(p.section(".text") + off::virtualAddress, 0); },
         "section .text (#0) at RVA 0x0 overlaps the headers"},
        {"section name escaped", false,
         [](PeFile& p) {
             // Two bytes of the .bss name become non-printable. VirtualSize 0xFFFFFFFF then forces
             // an error that names the section, so the message must show the name escaped.
             const std::uint32_t bss = p.section(".bss");
             p.bytes[bss + 1] = 0x07;
             p.bytes[bss + 2] = 0xFF;
             p.put32(bss + off::virtualSize, 0xFFFFFFFF);
         },
         "section .\\x07\\xFFs (#4)"},
        {"export section with its flags cleared", false,
         [](PeFile& p) { p.put32(p.section(".edata") + off::sectionFlags, 0); },
         "export directory at RVA " + directory(exportDirectory) + " (.edata+0x0) lies in section .edata, which is not readable"},
        {"import directory outside the image", false,
         [](PeFile& p) { p.put32(p.directory(importDirectory), 0xFFFFFF00); },
         "import directory at RVA 0xFFFFFF00 (0x"},
        {"resource directory past its section", false,
         [](PeFile& p) { p.put32(p.directory(resourceDirectory) + 4, 0x100000); }, "lies outside the image"},
        {"entry point in data", false,
         [dataRva](PeFile& p) { p.put32(p.optional() + off::entryPoint, dataRva); },
         "AddressOfEntryPoint RVA " + ph::hex(dataRva) + " (.data+0x0) is not in executable code"},
        {"export address table out of range", false,
         [](PeFile& p) { p.put32(p.directoryData(exportDirectory) + off::exportFunctions, 0xFFFFFFF0); },
         "export address table at RVA 0xFFFFFFF0 (0x8 bytes) lies outside the image"},
        {"export count absurd", false,
         [](PeFile& p) { p.put32(p.directoryData(exportDirectory) + off::exportFunctionCount, 0x7FFFFFFF); },
         "NumberOfFunctions 0x7FFFFFFF is more than 0x10000"},
        {"export name naming no function", false,
         [](PeFile& p) {
             // The first export name's ordinal becomes function index 7, past the function table.
             p.put16(p.fileOffset(p.u32(p.directoryData(exportDirectory) + off::exportNameOrdinals)), 7);
         },
         "export name \"ImportTable\" refers to function index 7, which has no address"},
        {"export name naming the function one past the last", false,
         [](PeFile& p) {
             // The count is one past the last index: with two functions, index 2 has no address.
             const std::uint32_t count = p.u32(p.directoryData(exportDirectory) + off::exportFunctionCount);
             p.put16(p.fileOffset(p.u32(p.directoryData(exportDirectory) + off::exportNameOrdinals)),
                     static_cast<std::uint16_t>(count));
         },
         "export name \"ImportTable\" refers to function index 2, which has no address"},
        {"import name RVA 0xFFFFFFFF", false,
         [](PeFile& p) { p.put32(p.directoryData(importDirectory) + off::importName, 0xFFFFFFFF); },
         "import descriptor #0 at RVA " + directory(importDirectory) + " (.idata+0x0): module name at RVA 0xFFFFFFFF lies outside the image"},
        {"import function name outside the image", false,
         [](PeFile& p) {
             // The first lookup entry of the first import descriptor gets an RVA outside the
             // image.
             const std::uint32_t lookup = p.u32(p.directoryData(importDirectory) + off::importLookup);
             p.put32(p.fileOffset(lookup), 0x7FFFFFF0);
         },
         "imports from \"KERNEL32.dll\": function #0 name at RVA 0x7FFFFFF0 lies outside the image"},
        {"relocation block of size 0", false,
         [](PeFile& p) { p.put32(p.directoryData(relocationDirectory) + off::relocationBlockSize, 0); },
         "SizeOfBlock 0x0 is not between 0x8 and"},
        {"TLS callback at address 1", false,
         [tlsTable](PeFile& p) { p.put32(p.fileOffset(tlsTable), 1); },
         "callback #0 at 0x1 lies outside the image"},
        {"TLS callback in data", false,
         [tlsTable, &fixture, dataRva](PeFile& p) { p.put32(p.fileOffset(tlsTable), fixture.optionalHeader().imageBase + dataRva); },
         "callback #0 at " + ph::hex(fixture.optionalHeader().imageBase + dataRva) + " (.data+0x0) is not in executable code"},
        {"TLS zero fill 0xFFFFFFFF", false,
         [](PeFile& p) { p.put32(p.directoryData(ph::pe::tlsDirectory) + off::tlsZeroFill, 0xFFFFFFFF); },
         "SizeOfZeroFill 0xFFFFFFFF make a thread block of more than the 64 MiB"},
        {"TLS index slot in code", false,
         [codeAddress](PeFile& p) { p.put32(p.directoryData(ph::pe::tlsDirectory) + off::tlsIndex, codeAddress); },
         "index slot at " + ph::hex(codeAddress) + " (.text+0x0) is not in writable data"},
        {"TLS template's section with its flags cleared", false,
         [tlsSection](PeFile& p) { p.put32(p.section(tlsSection) + off::sectionFlags, 0); },
         "template data at " + ph::hex(fixture.tls().rawDataStart) + " (" + tlsSection + "+0x0) is not in a readable section"},
        {"resource data entry at 0xFFFFFFF0", false,
         [&firstResource](PeFile& p) { p.put32(resourceDataEntry(p, firstResource), 0xFFFFFFF0); },
         firstResource.text() + ": data at RVA 0xFFFFFFF0"},
        {"resource tree looping", false,
         [](PeFile& p) { p.put32(p.directoryData(resourceDirectory) + off::resourceFirstTarget, 0x80000000); },
         "resource directory at RVA " + directory(resourceDirectory) + " (.rsrc+0x0) contains itself: the tree loops"},
        {"resource directory claiming 65535 entries", false,
         [](PeFile& p) { p.put16(p.directoryData(resourceDirectory) + off::resourceIdCount, 0xFFFF); },
         "resource directory entries at RVA " + ph::hex(fixture.optionalHeader().directories[resourceDirectory].rva + 16) +
             " (.rsrc+0x10) (0x7FFF8 bytes) lies outside the resource directory"},
        {"resource data entry in place of a directory", false,
         [](PeFile& p) { p.put32(p.directoryData(resourceDirectory) + off::resourceFirstTarget, 0x10); },
         "is data where a directory is expected"},
    };
    // Each row patches a fresh copy, so no defect carries into the next row.
    for (const Defect& row : defects) {
        SCOPED_TRACE(row.defect);
        PeFile patch(row.handBuilt ? minimalDll() : fileBytes(fixturePath()));
        row.apply(patch);
        const std::string message = parseError(patch.bytes);
        // A patch that parses fails the row, and the checks on the empty message are skipped.
        if (message.empty()) {
            ADD_FAILURE() << "parsed without an error";
            continue;
        }
        // Every refusal starts with the module name passed to parse.
        EXPECT_EQ(message.rfind("m.gau: ", 0), 0u) << message;
        EXPECT_TRUE(oneLine(message)) << message;
        EXPECT_NE(message.find(row.expected), std::string::npos) << "expected: " << row.expected << "\nfound:    " << message;
    }
}

// ---------------------------------------------------------------------------
// Imports: each one must resolve in the library the loader would take, or the
// module is refused before the loader sees it.

TEST(ModuleFileImports, AnImportThatDoesNotResolveIsRefusedBeforeAnyModuleCodeRuns)
{
    using ph::pe::importDirectory;
    // The fixture's first imported library and the first function it imports from it.
    auto descriptor = [](const PeFile& p) { return p.directoryData(importDirectory); };
    // File offset of the first import descriptor's library name string.
    auto libraryName = [&](const PeFile& p) { return p.fileOffset(p.u32(descriptor(p) + off::importName)); };
    // File offset of the first descriptor's first lookup entry.
    auto firstLookup = [&](const PeFile& p) { return p.fileOffset(p.u32(descriptor(p) + off::importLookup)); };
    const ModuleFile fixture = ModuleFile::read(fixturePath());
    const ph::ImportModule& first = fixture.imports().front();
    // The damage below edits a name, so the first import must be one taken by name.
    ASSERT_FALSE(first.functions.front().byOrdinal);
    std::string damagedName = first.functions.front().name;
    // Changes the last letter to 'x', or to 'y' when it already is 'x', so the name always
    // differs.
    damagedName.back() = damagedName.back() == 'x' ? 'y' : 'x';
    std::string damagedLibrary = first.name;
    // The expected library name, with 'Q' for its first letter; the second row writes the same
    // byte into the file.
    damagedLibrary.front() = 'Q';

    // The third row writes 0x8000FFFF into the lookup entry: the top bit marks an import by
    // ordinal, and the low 16 bits give ordinal 65535.
    const struct {
        const char* defect;
        std::function<void(PeFile&)> apply;
        std::string expected;
    } rows[] = {
        {"a function name with one letter changed",
         [&](PeFile& p) {
             // A lookup entry holds the RVA of a hint/name entry; +2 skips the 2-byte hint to
             // reach the name.
             const std::uint32_t name = p.fileOffset(p.u32(firstLookup(p))) + 2;
             p.bytes[name + damagedName.size() - 1] = static_cast<char>(damagedName.back());
         },
         "imports " + first.name + "!" + damagedName + ", which " + first.name + " does not export"},
        {"a library nobody has",
         [&](PeFile& p) { p.bytes[libraryName(p)] = 'Q'; }, "imports " + damagedLibrary + ", which cannot be found"},
        {"an ordinal past the library's exports",
         [&](PeFile& p) { p.put32(firstLookup(p), 0x8000FFFF); },
         "imports " + first.name + "!ordinal 65535, which " + first.name + " does not export"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        PeFile patch(fileBytes(fixturePath()));
        row.apply(patch);
        // The check takes a path, so the patched bytes are written to a file first; every row
        // reuses the same path.
        const std::string path = patch.write(std::string(PANEL_TEST_DIR) + "/unresolved-import.gau");
        // The expected message is the exact path followed by the row's words, and it is compared
        // whole.
        const std::string expected = path + ": " + row.expected;
        try {
            ph::checkModuleFile(path);
            ADD_FAILURE() << "accepted";
        } catch (const ph::Error& e) {
            EXPECT_EQ(e.what(), expected);
        }
        // Loading goes through the same check: refused with the same line, and the
        // loader never mapped the file, so none of its code ran.
        try {
            // Constructing a Module runs the same check and must throw the identical line.
            ph::Module module(path);
            ADD_FAILURE() << "loaded";
        } catch (const ph::Error& e) {
            EXPECT_EQ(e.what(), expected);
        }
        // The file must not be mapped in the process after the refusal.
        EXPECT_FALSE(ph::loadedInProcess(path));
    }
}

TEST(ModuleFileImports, LibrariesAreFoundAsTheLoaderFindsThemAndReadOnce)
{
    // One the process holds, one it does not (found on the search path), and none.
    const std::string kernel = ph::findLibrary("kernel32", ".");
    // kernel32 is found without an extension and msacm32.dll is found on the search path, while a
    // name nobody has gives "".
    ASSERT_FALSE(kernel.empty());
    const std::string system = ph::findLibrary("msacm32.dll", ".");
    EXPECT_FALSE(system.empty());
    EXPECT_EQ(ph::findLibrary("NOSUCH.dll", "."), "");
    // The module's own folder comes before the search path.
    const std::string folder = std::string(PANEL_TEST_DIR) + "/imports-beside";
    std::filesystem::create_directories(folder);
    // A copy of the fixture named msacm32.dll in the module's folder must be found before the one
    // on the search path.
    const std::string beside = PeFile(fileBytes(fixturePath())).write(folder + "/msacm32.dll");
    EXPECT_TRUE(ph::sameFile(ph::findLibrary("msacm32.dll", folder), beside));
    EXPECT_FALSE(ph::sameFile(system, beside));

    const auto exports = ph::libraryExports(kernel);
    // A second call must give back the same result as the first.
    EXPECT_EQ(ph::libraryExports(kernel), exports) << "read again";
    EXPECT_EQ(exports->names.count("GetProcAddress"), 1u);
    EXPECT_EQ(exports->names.count("GetProcAddresz"), 0u);
    // Forwarded exports are exports: the loader follows them.
    int forwarded = 0;
    const ModuleFile kernelFile = ModuleFile::read(kernel);
    // Every named forwarded export of kernel32 must also be in names. At least one must exist, so
    // the check is not empty.
    for (const ph::ExportEntry& entry : kernelFile.exports().entries)
        if (!entry.forwarder.empty() && !entry.name.empty()) {
            ++forwarded;
            EXPECT_EQ(exports->names.count(entry.name), 1u) << entry.name;
        }
    EXPECT_GT(forwarded, 0);
    EXPECT_EQ(exports->names.count("GetProcAddresz"), 0u);
}

// Delay-load imports: read through the same checked window as imports, each field
// of a descriptor checked, and judged as imports are, the line saying which kind.
TEST(ModuleFileDelayImports, DescriptorsAreReadInEitherFormAndEachDamageIsRefused)
{
    using ph::pe::delayImportDirectory;
    const std::string path = testModulePath("delayimport");
    const ModuleFile module = ModuleFile::read(path);
    // The delayimport module has exactly one delay-load descriptor, for USER32.dll, with one
    // function.
    ASSERT_EQ(module.delayImports().size(), 1u);
    const ph::ImportModule& user = module.delayImports().front();
    EXPECT_EQ(user.name, "USER32.dll");
    ASSERT_EQ(user.functions.size(), 1u);
    EXPECT_EQ(user.functions.front().name, "GetDesktopWindow");
    // The function's slot, at ImageBase plus slotRva, lies in the image.
    EXPECT_TRUE(module.image().contains(module.optionalHeader().imageBase + user.functions.front().slotRva, 4));
    // USER32.dll must not also be an ordinary import, so it was the delay-load reading that found
    // it.
    for (const ph::ImportModule& imported : module.imports())
        EXPECT_NE(imported.name, "USER32.dll") << "an ordinary import as well";
    EXPECT_TRUE(ModuleFile::read(fixturePath()).delayImports().empty());

    auto descriptor = [](const PeFile& p) { return p.directoryData(delayImportDirectory); };
    auto field = [&](const PeFile& p, std::uint32_t offset) { return descriptor(p) + offset; };
    // File offset of the first entry of the descriptor's name table.
    auto firstName = [&](const PeFile& p) { return p.fileOffset(p.u32(field(p, off::delayNameTable))); };
    // The older form: every field, and each name table entry that names a
    // function, an address.
    auto toAddresses = [&](PeFile& p) {
        // Rewrites the descriptor in the older form: attributes 0, and the name, module handle,
        // address table and name table fields, plus the first name table entry, raised from RVAs
        // to addresses by adding the preferred base.
        const std::uint32_t base = p.preferredBase();
        const std::uint32_t entry = firstName(p);
        p.put32(entry, p.u32(entry) + base);
        p.put32(field(p, off::delayAttributes), 0);
        for (const std::uint32_t f : {off::delayName, off::delayModuleHandle, off::delayAddressTable, off::delayNameTable})
            p.put32(field(p, f), p.u32(field(p, f)) + base);
    };
    {
        PeFile older(fileBytes(path));
        toAddresses(older);
        const ModuleFile read = ModuleFile::parse(older.bytes, "m.gau");
        ASSERT_EQ(read.delayImports().size(), 1u);
        EXPECT_EQ(read.delayImports().front().name, "USER32.dll");
        EXPECT_EQ(read.delayImports().front().functions.front().name, "GetDesktopWindow");
        // Both forms must give the same slot RVA, so the reader takes the addresses back to RVAs.
        EXPECT_EQ(read.delayImports().front().functions.front().slotRva, user.functions.front().slotRva);
    }

    // The prefix of messages that name the descriptor by its directory RVA.
    const std::string at = "delay-load descriptor #0 at RVA " + ph::hex(module.optionalHeader().directories[delayImportDirectory].rva);
    // Several defects come in pairs: one row checks the place, the other the words. Every row in
    // this table patches the delayimport module, whatever handBuilt holds.
    const Defect defects[] = {
        {"attributes neither form", false, [&](PeFile& p) { p.put32(field(p, off::delayAttributes), 2); },
         at + " (.text+0x"},
        {"attributes neither form: the words", false, [&](PeFile& p) { p.put32(field(p, off::delayAttributes), 2); },
         "attributes 0x2 are neither 1 (RVAs) nor 0 (the older form, with addresses)"},
        {"a name outside the image", false, [&](PeFile& p) { p.put32(field(p, off::delayName), 0x7FFFFFF0); },
         "module name at RVA 0x7FFFFFF0 lies outside the image"},
        {"no address table", false, [&](PeFile& p) { p.put32(field(p, off::delayAddressTable), 0); },
         "delay-loads from \"USER32.dll\": the descriptor at RVA "},
        {"no module handle slot", false, [&](PeFile& p) { p.put32(field(p, off::delayModuleHandle), 0); },
         "lacks its module handle slot"},
        {"a module handle slot outside the image", false,
         [&](PeFile& p) { p.put32(field(p, off::delayModuleHandle), 0xFFFFFFFE); },
         "delay-loads from \"USER32.dll\": the module handle slot at RVA 0xFFFFFFFE lies outside the image"},
        {"a name table that runs off the image", false,
         [&](PeFile& p) { p.put32(field(p, off::delayNameTable), 0xFFFFFFFC); },
         "the import name table at RVA 0xFFFFFFFC runs past the end of the image without its terminating entry"},
        {"a function name outside the image", false, [&](PeFile& p) { p.put32(firstName(p), 0x7FFFFFF0); },
         "delay-loads from \"USER32.dll\": function #0 name at RVA 0x7FFFFFF0 lies outside the image"},
        {"an address table outside the image", false,
         [&](PeFile& p) { p.put32(field(p, off::delayAddressTable), 0xFFFFFFF0); },
         "the address table at RVA 0xFFFFFFF0 (1 slots) lies outside the image"},
        {"the older form with RVAs where addresses belong", false,
         [&](PeFile& p) { p.put32(field(p, off::delayAttributes), 0); },
         "is not an address inside the image (attributes 0: the fields are addresses; ImageBase 0x"},
        {"a directory too small for a descriptor", false,
         [&](PeFile& p) { p.put32(p.directory(delayImportDirectory) + 4, 16); },
         "delay-load import directory at RVA "},
        {"a directory too small for a descriptor: the words", false,
         [&](PeFile& p) { p.put32(p.directory(delayImportDirectory) + 4, 16); },
         "(0x10 bytes) is too small for one descriptor (0x20 bytes)"},
        {"a directory outside the image", false,
         [&](PeFile& p) { p.put32(p.directory(delayImportDirectory), 0x7FFFFF00); },
         "delay-load import directory at RVA 0x7FFFFF00 (0x20 bytes) lies outside the image (SizeOfImage 0x"},
    };
    for (const Defect& row : defects) {
        SCOPED_TRACE(row.defect);
        PeFile patch(fileBytes(path));
        row.apply(patch);
        const std::string message = parseError(patch.bytes);
        // An unrefused patch gives "", which fails this prefix check.
        EXPECT_EQ(message.rfind("m.gau: ", 0), 0u) << message;
        EXPECT_TRUE(oneLine(message)) << message;
        EXPECT_NE(message.find(row.expected), std::string::npos) << "expected: " << row.expected << "\nfound:    " << message;
    }

    // Judged as imports: the one that resolves passes, the one that does not is
    // refused in one line, before the loader sees the file.
    EXPECT_NO_THROW(ph::checkModuleFile(path));
    // delaymissing delay-imports GetDesktopWindox, which USER32.dll does not export; the Module
    // below must refuse it with one line and never map it.
    const std::string missing = testModulePath("delaymissing");
    const std::string expected =
        missing + ": imports USER32.dll!GetDesktopWindox (a delay-load import), which USER32.dll does not export";
    try {
        ph::Module refused(missing);
        ADD_FAILURE() << "loaded";
    } catch (const ph::Error& e) {
        EXPECT_EQ(e.what(), expected);
    }
    EXPECT_FALSE(ph::loadedInProcess(missing));
    // A library nobody has, and an ordinal it does not export.
    const struct {
        const char* defect;
        std::function<void(PeFile&)> apply;
        std::string expected;
    } unresolved[] = {
        {"a library nobody has", [&](PeFile& p) { p.bytes[p.fileOffset(p.u32(field(p, off::delayName)))] = 'Q'; },
         "imports QSER32.dll (a delay-load import), which cannot be found"},
        {"an ordinal past the library's exports", [&](PeFile& p) { p.put32(firstName(p), 0x8000FFFF); },
         "imports USER32.dll!ordinal 65535 (a delay-load import), which USER32.dll does not export"},
    };
    for (const auto& row : unresolved) {
        SCOPED_TRACE(row.defect);
        PeFile patch(fileBytes(path));
        row.apply(patch);
        // Each patched copy is written to a path of its own, apart from the ordinary-import test's
        // file.
        const std::string copy = patch.write(std::string(PANEL_TEST_DIR) + "/unresolved-delay-import.gau");
        try {
            ph::checkModuleFile(copy);
            ADD_FAILURE() << "accepted";
        } catch (const ph::Error& e) {
            EXPECT_EQ(e.what(), copy + ": " + row.expected);
        }
    }
}

// ---------------------------------------------------------------------------
// Resource decoders on hand-made resources

std::vector<std::uint8_t> bitmap8(std::int32_t width, std::int32_t height, std::uint32_t colours,
                                  const std::vector<std::uint8_t>& pixels)
{
    // PeFile serves here only as a little-endian buffer. It holds a 40-byte BITMAPINFOHEADER
    // (width, height, one plane, 8 bits per pixel, the colour count at offset 32), then that many
    // 4-byte colours, then the pixel bytes.
    PeFile p; // used as a little-endian buffer
    p.bytes.assign(40 + 4 * colours, 0);
    p.put32(0, 40);
    p.put32(4, static_cast<std::uint32_t>(width));
    p.put32(8, static_cast<std::uint32_t>(height));
    p.put16(12, 1);
    p.put16(14, 8);
    p.put32(32, colours);
    for (std::uint32_t i = 0; i < colours; ++i)
        p.put32(40 + 4 * i, 0x010203u * (i + 1)); // blue, green, red
    p.bytes.insert(p.bytes.end(), pixels.begin(), pixels.end());
    return p.bytes;
}

ph::ByteWindow window(const std::vector<std::uint8_t>& bytes)
{
    // The name makes every decoder message start "m.gau: bitmap 0x1000: ", which the refusal test
    // checks.
    return ph::ByteWindow(bytes.data(), bytes.size(), "m.gau: bitmap 0x1000", "the resource",
                          ph::ByteWindow::Space::resource);
}

TEST(ModuleFileResources, BitmapRowsComeOutTopDownEitherWayTheyAreStored)
{
    // Two rows of three pixels, each row padded to four bytes.
    const std::vector<std::uint8_t> rows{0, 1, 2, 9, 3, 4, 5, 9};
    // A positive height stores the rows bottom-up and a negative one top-down; each 3-pixel row is
    // padded to 4 bytes with a 9.
    const auto bottomUp = bitmap8(3, 2, 6, rows);
    const auto topDown = bitmap8(3, -2, 6, rows);
    const ph::Bitmap up = ph::decodeBitmap(window(bottomUp));
    const ph::Bitmap down = ph::decodeBitmap(window(topDown));
    // Bottom-up, the first stored row is the picture's bottom one, so the output starts 3, 4, 5;
    // the pad bytes are dropped either way.
    EXPECT_EQ(up.indices, (std::vector<std::uint8_t>{3, 4, 5, 0, 1, 2}));
    EXPECT_EQ(down.indices, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(down.topDown);
    EXPECT_EQ(down.height, 2);
    EXPECT_EQ(up.pixel(0, 0), 0x04080Cu); // index 3: stored 0C 08 04 (blue first), as 0x00RRGGBB
    // Only six colours are given, yet the palette comes out with 256 entries.
    EXPECT_EQ(up.palette.size(), 256u);
}

TEST(ModuleFileResources, AbsurdOrShortBitmapsAreRefusedBeforeAnyAllocation)
{
    const struct {
        const char* defect;
        std::vector<std::uint8_t> bytes;
        // 16384 × 16384 pixels at 8 bits need 0x10000000 bytes from 0x2C, after the header and its
        // one colour. Setting b[1] = 1 makes the header size 0x128.
        std::string expected;
    } rows[] = {
        {"too wide", bitmap8(100000, 2, 1, {}), "bitmap size 100000 x 2 is not drawable"},
        {"height INT32_MIN", bitmap8(2, INT32_MIN, 1, {}), "bitmap size 2 x -2147483648 is not drawable"},
        {"height 0", bitmap8(2, 0, 1, {}), "bitmap size 2 x 0 is not drawable"},
        {"more colours than 8 bits index", bitmap8(2, 2, 300, {}), "claims 300 colours"},
        {"pixel rows cut short", bitmap8(16384, 16384, 1, {1, 2, 3}),
         "pixel rows at offset 0x2C (0x10000000 bytes) lies outside the resource"},
        {"colour table cut short", [] { auto b = bitmap8(2, 2, 4, {}); b.resize(44); return b; }(),
         "colour table at offset 0x28 (0x10 bytes) lies outside the resource"},
        {"core header", [] { auto b = bitmap8(2, 2, 1, {}); b[0] = 12; return b; }(),
         "bitmap header size 0xC is not a BITMAPINFOHEADER"},
        {"header longer than the resource", [] { auto b = bitmap8(2, 2, 1, {}); b[1] = 1; return b; }(),
         "bitmap header at offset 0x0 (0x128 bytes) lies outside the resource"},
        {"empty", {}, "bitmap header size at offset 0x0 (0x4 bytes) lies outside the resource"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        try {
            ph::decodeBitmap(window(row.bytes));
            ADD_FAILURE() << "decoded without an error";
        } catch (const ph::Error& e) {
            // Every message starts with the window's name and then holds the row's words.
            EXPECT_EQ(std::string(e.what()).rfind("m.gau: bitmap 0x1000: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(row.expected), std::string::npos) << e.what();
        }
    }
}

// A version resource: a root block holding a string table of one entry.
std::vector<std::uint8_t> versionResource()
{
    // Each block is its length, value length and type, a UTF-16 key with its NUL, padding to 4,
    // the value, then its children.
    std::vector<std::uint8_t> out;
    // &out.at(at + 1) - 1 bounds-checks both bytes before the 2-byte copy.
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&out.at(at + 1) - 1, &v, 2); };
    auto block = [&](const std::string& key, std::uint16_t type, const std::vector<std::uint8_t>& value,
                     std::uint16_t valueLength, auto children) {
        while (out.size() % 4)
            out.push_back(0);
        const std::size_t start = out.size();
        // Length, value length and type take the first 6 bytes; the length is filled in only after
        // the children.
        out.resize(start + 6);
        put16(start + 2, valueLength);
        put16(start + 4, type);
        for (const char c : key) {
            out.push_back(static_cast<std::uint8_t>(c));
            out.push_back(0);
        }
        out.insert(out.end(), {0, 0});
        while (out.size() % 4)
            out.push_back(0);
        out.insert(out.end(), value.begin(), value.end());
        children();
        // Written last, the length covers the block and all its children.
        put16(start, static_cast<std::uint16_t>(out.size() - start));
    };
    std::vector<std::uint8_t> fixed(52, 0);
    // The signature, the structure version, then the file version's most and least significant
    // words; the rest of the 52 bytes stay zero.
    const std::uint32_t words[] = {0xFEEF04BD, 0x10000, 0x00020003, 0x00040005};
    std::memcpy(fixed.data(), words, sizeof words);
    // The root's 6 header bytes plus the 32-byte key end at 38, padded to 40. So the fixed
    // information lies from 40 to 92, where StringFileInfo begins; the damage rows use 40 and 92.
    block("VS_VERSION_INFO", 0, fixed, 52, [&] {
        block("StringFileInfo", 1, {}, 0, [&] {
            block("040904b0", 1, {}, 0, [&] {
                // The value is "gau" and its NUL in UTF-16; value length 4 counts characters for a
                // text block, type 1.
                block("ProductName", 1, {'g', 0, 'a', 0, 'u', 0, 0, 0}, 4, [] {});
            });
        });
        block("VarFileInfo", 1, {}, 0, [&] {
            // The bytes 09 04 B0 04 are read as one little-endian word, 0x04B00409.
            block("Translation", 0, {0x09, 0x04, 0xB0, 0x04}, 4, [] {});
        });
    });
    return out;
}

TEST(ModuleFileResources, VersionResourceFieldsStringsAndTranslations)
{
    const auto bytes = versionResource();
    const ph::VersionInfo v = ph::parseVersion(window(bytes));
    ASSERT_TRUE(v.fixed.has_value());
    EXPECT_EQ(v.fixed->fileVersionMs, 0x00020003u);
    EXPECT_EQ(v.fixed->fileVersionLs, 0x00040005u);
    ASSERT_EQ(v.stringTables.size(), 1u);
    EXPECT_EQ(v.stringTables[0].key, "040904b0");
    EXPECT_EQ(v.stringTables[0].strings.at("ProductName"), "gau");
    EXPECT_EQ(v.translations, (std::vector<std::uint32_t>{0x04B00409}));
}

TEST(ModuleFileResources, DamagedVersionBlocksAreRefusedWithTheOffset)
{
    const auto good = versionResource();
    const struct {
        const char* defect;
        std::function<void(std::vector<std::uint8_t>&)> apply;
        // Cut: 60 bytes with root length 60, while the 0x34-byte value from 40 would end at 92.
        // Zeroing byte 40 makes the signature 0xFEEF0400. The 8-byte block holds only 'V' and a
        // zero byte, no NUL pair.
        std::string expected;
    } rows[] = {
        {"root longer than the resource", [](auto& b) { b[0] = 0xFF; b[1] = 0xFF; },
         "version block at offset 0x0: length 0xFFFF does not fit its parent"},
        {"cut in the fixed information", [](auto& b) { b.resize(60); b[0] = 60; b[1] = 0; },
         "its value of 0x34 bytes runs past the end of the block"},
        {"fixed information signature", [](auto& b) { b[40] = 0; },
         "fixed file information signature 0xFEEF0400 is not 0xFEEF04BD"},
        {"child longer than its parent", [](auto& b) { b[92] = 0xF0; },
         "version block at offset 0x5C: length 0xF0 does not fit its parent"},
        {"key not terminated", [](auto& b) { b.resize(8); b[0] = 8; b[1] = 0; b[6] = 'V'; },
         "version block at offset 0x0: the key is not terminated within the block"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        // Each row damages a copy of its own.
        auto bytes = good;
        row.apply(bytes);
        try {
            ph::parseVersion(window(bytes));
            ADD_FAILURE() << "parsed without an error";
        } catch (const ph::Error& e) {
            EXPECT_NE(std::string(e.what()).find(row.expected), std::string::npos) << e.what();
        }
    }
}

TEST(ModuleFileResources, TextFromTheFileIsEscapedInMessages)
{
    // The backslash itself becomes \x5C, so an escape in a message cannot be confused with the
    // text.
    EXPECT_EQ(ph::printable("ab\\c\x07\xFF"), "ab\\x5Cc\\x07\\xFF");
    // Text longer than 64 characters is cut to 64, with "..." added.
    EXPECT_EQ(ph::printable(std::string(70, 'a')), std::string(64, 'a') + "...");
    EXPECT_EQ(ph::printable(std::string("a\0b", 3)), "a\\x00b");
}

// ---------------------------------------------------------------------------
// The sweep: every truncation of a real module and a few thousand random byte
// changes either parse or give one line of error, never a crash or a hang.

// Whether `bytes` parsed (with their bitmaps and version resource); a refusal
// must be one printable line.
bool parsesOrRefuses(std::vector<std::uint8_t> bytes, const std::string& what)
{
    // Besides parse, the bitmap and version decoders run on the changed bytes, so damage they meet
    // must also give one line.
    try {
        const ModuleFile m = ModuleFile::parse(std::move(bytes), "m.gau");
        m.bitmaps();
        m.version();
        return true;
    } catch (const ph::Error& e) {
        EXPECT_TRUE(oneLine(e.what())) << what << ": " << e.what();
        return false;
    }
}

TEST(ModuleFileSweep, EveryTruncationIsRefused)
{
    // The last section's raw data ends the file, so every shorter file lacks some of it.
    const std::vector<std::uint8_t> original = fileBytes(fixturePath());
    // Every length from 0 up to one byte short of the whole file.
    for (std::size_t length = 0; length < original.size(); ++length) {
        std::vector<std::uint8_t> cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(parsesOrRefuses(std::move(cut), "cut at " + std::to_string(length))) << length;
    }
}

TEST(ModuleFileSweep, RandomByteChangesParseOrRefuse)
{
    const std::vector<std::uint8_t> original = fileBytes(fixturePath());
    const ModuleFile m = ModuleFile::parse(original, "fixture.gau");
    // Changes land half in the headers, half anywhere else in the file.
    std::mt19937 random(20240611);
    // The fixed seed makes every run try the same changes; half of them land inside SizeOfHeaders.
    const std::uint32_t headers = m.optionalHeader().sizeOfHeaders;
    std::size_t parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> changed = original;
        // 1 to 4 bytes are changed in each round.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = random() % 2 ? random() % headers : random() % changed.size();
            changed[at] = static_cast<std::uint8_t>(random());
        }
        // Counts the rounds that parsed; at least 300 of the 3000 must parse.
        parsed += parsesOrRefuses(std::move(changed), "round " + std::to_string(round));
    }
    // Most single changes leave a module the reader still takes: the sweep reaches past the headers.
    EXPECT_GT(parsed, 300u);
}

} // namespace
