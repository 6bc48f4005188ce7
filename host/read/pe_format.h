// The records of a module file as the PE format stores them, each declared once:
// little-endian, no padding, every size and field offset pinned below its type, so
// a layout slip fails the build. The reader copies each whole out of the file
// through its checked accessor (ByteWindow::get) and never names a field by number.
// Also the values of PE fields the host tests against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ph::pe {

// ---------------------------------------------------------------- values

inline constexpr std::uint16_t dosMagic = 0x5A4D; // "MZ"
inline constexpr char signature[4] = {'P', 'E', 0, 0}; // at the DOS header's newHeader
inline constexpr std::uint16_t machineI386 = 0x14C;
inline constexpr std::uint16_t magicPe32 = 0x10B;
// File header characteristics.
inline constexpr std::uint16_t fileExecutableImage = 0x0002;
inline constexpr std::uint16_t fileDll = 0x2000;
// Section characteristics.
inline constexpr std::uint32_t sectionCode = 0x00000020;
inline constexpr std::uint32_t sectionExecute = 0x20000000;
inline constexpr std::uint32_t sectionRead = 0x40000000;
inline constexpr std::uint32_t sectionWrite = 0x80000000;
// Data directory indices.
inline constexpr std::size_t exportDirectory = 0;
inline constexpr std::size_t importDirectory = 1;
inline constexpr std::size_t resourceDirectory = 2;
inline constexpr std::size_t securityDirectory = 4; // a file offset, not an RVA
inline constexpr std::size_t relocationDirectory = 5;
inline constexpr std::size_t tlsDirectory = 9;
inline constexpr std::size_t delayImportDirectory = 13;
inline constexpr std::size_t directoryCount = 16;
// Resource types.
inline constexpr std::uint32_t resourceBitmap = 2;
inline constexpr std::uint32_t resourceVersion = 16;
// An import lookup entry: an ordinal when the top bit is set (in its low 16 bits),
// else the RVA of an ImportByName.
inline constexpr std::uint32_t importByOrdinal = 0x80000000;
inline constexpr std::uint32_t importOrdinalMask = 0xFFFF;
// A delay-load descriptor's attributes: 1 when its fields are RVAs; 0 in the older
// form, whose fields (and the name table's entries) are addresses, ImageBase + RVA.
inline constexpr std::uint32_t delayAttributeRva = 1;
// A base relocation entry (16 bits): the type in the top four, the offset into
// the block's page in the rest.
inline constexpr unsigned relocationTypeShift = 12;
inline constexpr std::uint32_t relocationOffsetMask = 0xFFF;
inline constexpr std::uint32_t relocationAbsolute = 0; // padding
inline constexpr std::uint32_t relocationHighLow = 3;  // a 32-bit address
// A resource directory entry's name and target: with the top bit set, the offset
// (from the start of the resource directory) of a counted UTF-16 name or of a
// subdirectory; without it, a numeric id or a data entry.
inline constexpr std::uint32_t resourceFlag = 0x80000000;
inline constexpr std::uint32_t resourceLevels = 3; // type, name, language
// Version blocks.
inline constexpr std::uint16_t versionTextType = 1; // the value is UTF-16 text
inline constexpr std::uint32_t versionAlignment = 4;
inline constexpr std::uint32_t fixedFileInfoSignature = 0xFEEF04BD;
// Bitmap compression.
inline constexpr std::uint32_t bitmapUncompressed = 0;
inline constexpr std::uint32_t bitmapBitFields = 3; // three colour masks follow a 40-byte header

#pragma pack(push, 1)

// ---------------------------------------------------------------- headers

// The MS-DOS header at file offset 0; only its signature and the offset of the PE
// header matter to a 32-bit loader.
struct DosHeader {
    std::uint16_t magic = 0;        // "MZ"
    std::uint8_t dosFields[58] = {}; // the real-mode program's header, ignored
    std::uint32_t newHeader = 0;    // e_lfanew: file offset of the PE signature
};
static_assert(sizeof(DosHeader) == 64);
static_assert(offsetof(DosHeader, magic) == 0);
static_assert(offsetof(DosHeader, newHeader) == 0x3C);

// The COFF file header, right after the four-byte signature "PE\0\0".
struct FileHeader {
    std::uint16_t machine = 0;
    std::uint16_t sectionCount = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint32_t symbolTable = 0;        // file offset of COFF symbols; 0 in an image
    std::uint32_t symbolCount = 0;
    std::uint16_t optionalHeaderSize = 0; // the optional header and its data directories
    std::uint16_t characteristics = 0;

    bool isDll() const { return characteristics & fileDll; }
};
static_assert(sizeof(FileHeader) == 20);
static_assert(offsetof(FileHeader, machine) == 0);
static_assert(offsetof(FileHeader, sectionCount) == 2);
static_assert(offsetof(FileHeader, timeDateStamp) == 4);
static_assert(offsetof(FileHeader, symbolTable) == 8);
static_assert(offsetof(FileHeader, symbolCount) == 12);
static_assert(offsetof(FileHeader, optionalHeaderSize) == 16);
static_assert(offsetof(FileHeader, characteristics) == 18);

// One entry of the optional header's data directory table.
struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;

    bool present() const { return rva != 0; }
};
static_assert(sizeof(DataDirectory) == 8);
static_assert(offsetof(DataDirectory, rva) == 0);
static_assert(offsetof(DataDirectory, size) == 4);

// The fixed part of the PE32 optional header; NumberOfRvaAndSizes data directories
// follow it, within SizeOfOptionalHeader.
struct OptionalHeader {
    std::uint16_t magic = 0;
    std::uint8_t linkerMajor = 0, linkerMinor = 0;
    std::uint32_t codeSize = 0;
    std::uint32_t initializedDataSize = 0;
    std::uint32_t uninitializedDataSize = 0;
    std::uint32_t entryPoint = 0;       // RVA; 0 for none
    std::uint32_t codeBase = 0;
    std::uint32_t dataBase = 0;
    std::uint32_t imageBase = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::uint16_t osMajor = 0, osMinor = 0;
    std::uint16_t imageMajor = 0, imageMinor = 0;
    std::uint16_t subsystemMajor = 0, subsystemMinor = 0;
    std::uint32_t win32Version = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t checksum = 0;
    std::uint16_t subsystem = 0;
    std::uint16_t dllCharacteristics = 0;
    std::uint32_t stackReserve = 0, stackCommit = 0;
    std::uint32_t heapReserve = 0, heapCommit = 0;
    std::uint32_t loaderFlags = 0;
    std::uint32_t directoryCount = 0;   // NumberOfRvaAndSizes
};
static_assert(sizeof(OptionalHeader) == 96);
static_assert(offsetof(OptionalHeader, magic) == 0);
static_assert(offsetof(OptionalHeader, linkerMajor) == 2);
static_assert(offsetof(OptionalHeader, codeSize) == 4);
static_assert(offsetof(OptionalHeader, entryPoint) == 16);
static_assert(offsetof(OptionalHeader, codeBase) == 20);
static_assert(offsetof(OptionalHeader, dataBase) == 24);
static_assert(offsetof(OptionalHeader, imageBase) == 28);
static_assert(offsetof(OptionalHeader, sectionAlignment) == 32);
static_assert(offsetof(OptionalHeader, fileAlignment) == 36);
static_assert(offsetof(OptionalHeader, osMajor) == 40);
static_assert(offsetof(OptionalHeader, subsystemMajor) == 48);
static_assert(offsetof(OptionalHeader, win32Version) == 52);
static_assert(offsetof(OptionalHeader, sizeOfImage) == 56);
static_assert(offsetof(OptionalHeader, sizeOfHeaders) == 60);
static_assert(offsetof(OptionalHeader, checksum) == 64);
static_assert(offsetof(OptionalHeader, subsystem) == 68);
static_assert(offsetof(OptionalHeader, dllCharacteristics) == 70);
static_assert(offsetof(OptionalHeader, stackReserve) == 72);
static_assert(offsetof(OptionalHeader, heapReserve) == 80);
static_assert(offsetof(OptionalHeader, loaderFlags) == 88);
static_assert(offsetof(OptionalHeader, directoryCount) == 92);

// One entry of the section table, which follows the optional header.
struct SectionHeader {
    char storedName[8] = {};            // NUL-padded; "/4" for a long name
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;   // RVA
    std::uint32_t rawSize = 0;          // SizeOfRawData
    std::uint32_t rawOffset = 0;        // PointerToRawData
    std::uint32_t relocationsOffset = 0;
    std::uint32_t lineNumbersOffset = 0;
    std::uint16_t relocationCount = 0;
    std::uint16_t lineNumberCount = 0;
    std::uint32_t characteristics = 0;
};
static_assert(sizeof(SectionHeader) == 40);
static_assert(offsetof(SectionHeader, storedName) == 0);
static_assert(offsetof(SectionHeader, virtualSize) == 8);
static_assert(offsetof(SectionHeader, virtualAddress) == 12);
static_assert(offsetof(SectionHeader, rawSize) == 16);
static_assert(offsetof(SectionHeader, rawOffset) == 20);
static_assert(offsetof(SectionHeader, relocationsOffset) == 24);
static_assert(offsetof(SectionHeader, lineNumbersOffset) == 28);
static_assert(offsetof(SectionHeader, relocationCount) == 32);
static_assert(offsetof(SectionHeader, lineNumberCount) == 34);
static_assert(offsetof(SectionHeader, characteristics) == 36);

// ---------------------------------------------------------------- directories

struct ExportDirectory {
    std::uint32_t characteristics = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint16_t majorVersion = 0, minorVersion = 0;
    std::uint32_t name = 0;             // RVA of the module's own name
    std::uint32_t ordinalBase = 0;
    std::uint32_t functionCount = 0;
    std::uint32_t nameCount = 0;
    std::uint32_t functions = 0;        // RVA of the address table (4 bytes a slot)
    std::uint32_t names = 0;            // RVA of the name pointer table (4 bytes each)
    std::uint32_t nameOrdinals = 0;     // RVA of the name ordinal table (2 bytes each)
};
static_assert(sizeof(ExportDirectory) == 40);
static_assert(offsetof(ExportDirectory, majorVersion) == 8);
static_assert(offsetof(ExportDirectory, name) == 12);
static_assert(offsetof(ExportDirectory, ordinalBase) == 16);
static_assert(offsetof(ExportDirectory, functionCount) == 20);
static_assert(offsetof(ExportDirectory, nameCount) == 24);
static_assert(offsetof(ExportDirectory, functions) == 28);
static_assert(offsetof(ExportDirectory, names) == 32);
static_assert(offsetof(ExportDirectory, nameOrdinals) == 36);

// One imported module; the list ends with an entry without name or address table.
struct ImportDescriptor {
    std::uint32_t lookupTable = 0;      // RVA of the lookup table (OriginalFirstThunk); 0: use the address table
    std::uint32_t timeDateStamp = 0;
    std::uint32_t forwarderChain = 0;
    std::uint32_t name = 0;             // RVA of the module's name
    std::uint32_t addressTable = 0;     // RVA of the address table the loader fills (FirstThunk)
};
static_assert(sizeof(ImportDescriptor) == 20);
static_assert(offsetof(ImportDescriptor, lookupTable) == 0);
static_assert(offsetof(ImportDescriptor, forwarderChain) == 8);
static_assert(offsetof(ImportDescriptor, name) == 12);
static_assert(offsetof(ImportDescriptor, addressTable) == 16);

// One library imported on first call: the delay-load helper the module links
// loads it then and fills the address table. The list ends with a descriptor
// without a name, or at the end of the directory.
struct DelayImportDescriptor {
    std::uint32_t attributes = 0;       // delayAttributeRva, or 0 for the older form with addresses
    std::uint32_t name = 0;             // the library's name
    std::uint32_t moduleHandle = 0;     // where the helper keeps the library's handle
    std::uint32_t addressTable = 0;     // the address table the helper fills
    std::uint32_t nameTable = 0;        // the import name table: entries as an import lookup table's
    std::uint32_t boundTable = 0;       // optional copy of the address table as bound
    std::uint32_t unloadTable = 0;      // optional copy of the address table for unloading
    std::uint32_t timeDateStamp = 0;
};
static_assert(sizeof(DelayImportDescriptor) == 32);
static_assert(offsetof(DelayImportDescriptor, name) == 4);
static_assert(offsetof(DelayImportDescriptor, moduleHandle) == 8);
static_assert(offsetof(DelayImportDescriptor, addressTable) == 12);
static_assert(offsetof(DelayImportDescriptor, nameTable) == 16);
static_assert(offsetof(DelayImportDescriptor, timeDateStamp) == 28);

// An import by name: the hint, then the NUL-terminated name.
struct ImportByName {
    std::uint16_t hint = 0;
};
static_assert(sizeof(ImportByName) == 2);
inline constexpr std::uint32_t importNameOffset = sizeof(ImportByName);

// One block of the base relocation directory: a page, then 16-bit entries up to
// the block's size.
struct RelocationBlock {
    std::uint32_t page = 0;             // RVA
    std::uint32_t blockSize = 0;        // this header included
};
static_assert(sizeof(RelocationBlock) == 8);
static_assert(offsetof(RelocationBlock, page) == 0);
static_assert(offsetof(RelocationBlock, blockSize) == 4);

// The thread-local storage directory: absolute addresses, as stored (relative to ImageBase).
struct TlsDirectory {
    std::uint32_t rawDataStart = 0, rawDataEnd = 0; // the template each thread's block starts as
    std::uint32_t indexAddress = 0;     // where the loader writes the thread-storage index
    std::uint32_t callbackTable = 0;    // a zero-terminated list of callback addresses
    std::uint32_t zeroFillSize = 0;
    std::uint32_t characteristics = 0;
};
static_assert(sizeof(TlsDirectory) == 24);
static_assert(offsetof(TlsDirectory, rawDataStart) == 0);
static_assert(offsetof(TlsDirectory, rawDataEnd) == 4);
static_assert(offsetof(TlsDirectory, indexAddress) == 8);
static_assert(offsetof(TlsDirectory, callbackTable) == 12);
static_assert(offsetof(TlsDirectory, zeroFillSize) == 16);
static_assert(offsetof(TlsDirectory, characteristics) == 20);

// ---------------------------------------------------------------- resources

// A node of the resource tree; its named entries, then its numbered ones, follow it.
struct ResourceDirectory {
    std::uint32_t characteristics = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint16_t majorVersion = 0, minorVersion = 0;
    std::uint16_t namedCount = 0;
    std::uint16_t idCount = 0;
};
static_assert(sizeof(ResourceDirectory) == 16);
static_assert(offsetof(ResourceDirectory, namedCount) == 12);
static_assert(offsetof(ResourceDirectory, idCount) == 14);

struct ResourceDirectoryEntry {
    std::uint32_t name = 0;             // an id, or resourceFlag | offset of a counted UTF-16 name
    std::uint32_t target = 0;           // resourceFlag | offset of a subdirectory, or offset of a data entry
};
static_assert(sizeof(ResourceDirectoryEntry) == 8);
static_assert(offsetof(ResourceDirectoryEntry, name) == 0);
static_assert(offsetof(ResourceDirectoryEntry, target) == 4);

// A leaf of the resource tree: where one resource's bytes lie.
struct ResourceDataEntry {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    std::uint32_t codePage = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(ResourceDataEntry) == 16);
static_assert(offsetof(ResourceDataEntry, rva) == 0);
static_assert(offsetof(ResourceDataEntry, size) == 4);
static_assert(offsetof(ResourceDataEntry, codePage) == 8);

// The head of one block of a version resource; a NUL-terminated UTF-16 key
// follows, then padding to 4, the value, padding to 4 and the child blocks.
struct VersionBlockHeader {
    std::uint16_t length = 0;           // the whole block, children included
    std::uint16_t valueLength = 0;      // in UTF-16 units for text values, else bytes
    std::uint16_t type = 0;             // versionTextType for text
};
static_assert(sizeof(VersionBlockHeader) == 6);
static_assert(offsetof(VersionBlockHeader, length) == 0);
static_assert(offsetof(VersionBlockHeader, valueLength) == 2);
static_assert(offsetof(VersionBlockHeader, type) == 4);

// The value of a version resource's root block (VS_FIXEDFILEINFO).
struct FixedFileInfo {
    std::uint32_t signature = 0;        // fixedFileInfoSignature
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMs = 0, fileVersionLs = 0;
    std::uint32_t productVersionMs = 0, productVersionLs = 0;
    std::uint32_t fileFlagsMask = 0, fileFlags = 0;
    std::uint32_t fileOs = 0, fileType = 0, fileSubtype = 0;
    std::uint32_t fileDateMs = 0, fileDateLs = 0;
};
static_assert(sizeof(FixedFileInfo) == 52);
static_assert(offsetof(FixedFileInfo, structVersion) == 4);
static_assert(offsetof(FixedFileInfo, fileVersionMs) == 8);
static_assert(offsetof(FixedFileInfo, fileVersionLs) == 12);
static_assert(offsetof(FixedFileInfo, productVersionMs) == 16);
static_assert(offsetof(FixedFileInfo, productVersionLs) == 20);
static_assert(offsetof(FixedFileInfo, fileFlagsMask) == 24);
static_assert(offsetof(FixedFileInfo, fileFlags) == 28);
static_assert(offsetof(FixedFileInfo, fileOs) == 32);
static_assert(offsetof(FixedFileInfo, fileType) == 36);
static_assert(offsetof(FixedFileInfo, fileSubtype) == 40);
static_assert(offsetof(FixedFileInfo, fileDateMs) == 44);
static_assert(offsetof(FixedFileInfo, fileDateLs) == 48);

// The head of a bitmap resource (BITMAPINFOHEADER); later versions are longer and
// begin the same. The colour table follows the header, then the pixel rows.
struct BitmapInfoHeader {
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;            // negative for rows stored top row first
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
    std::int32_t xPixelsPerMetre = 0, yPixelsPerMetre = 0;
    std::uint32_t coloursUsed = 0;      // 0: all 2^bitCount
    std::uint32_t coloursImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(offsetof(BitmapInfoHeader, width) == 4);
static_assert(offsetof(BitmapInfoHeader, height) == 8);
static_assert(offsetof(BitmapInfoHeader, planes) == 12);
static_assert(offsetof(BitmapInfoHeader, bitCount) == 14);
static_assert(offsetof(BitmapInfoHeader, compression) == 16);
static_assert(offsetof(BitmapInfoHeader, imageSize) == 20);
static_assert(offsetof(BitmapInfoHeader, xPixelsPerMetre) == 24);
static_assert(offsetof(BitmapInfoHeader, coloursUsed) == 32);
static_assert(offsetof(BitmapInfoHeader, coloursImportant) == 36);

// One colour of a bitmap's colour table.
struct PaletteEntry {
    std::uint8_t blue = 0, green = 0, red = 0, reserved = 0;
};
static_assert(sizeof(PaletteEntry) == 4);
static_assert(offsetof(PaletteEntry, red) == 2);
// The three colour masks of a bitfields bitmap with a 40-byte header.
inline constexpr std::uint32_t bitFieldMasksSize = 12;

#pragma pack(pop)

} // namespace ph::pe
