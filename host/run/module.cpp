/*
 * Loads a gauge module through the system loader by its absolute path, finds its ImportTable and
 * Linkage exports in the loaded image, and decodes its bitmap and version resources from that
 * image with the Win32 resource functions. The constructor checks the file before the loader sees
 * it, refuses a file the process already maps, wraps the load in a StepScope so DllMain's run is
 * observed, and frees the library again when an export is missing. bitmaps() decodes every numeric
 * bitmap once and caches the map that bitmap() searches, while version() walks the version
 * resource's block tree afresh on each call.
 */
#include "run/module.h"

#include "run/contract.h"

#include "base/error.h"
#include "base/text.h"

#include <windows.h>

#include <cstring>
#include <tuple>
#include <utility>

namespace ph {

namespace {

std::wstring widen(const std::string& text)
{
    // The first call asks for the length including the terminator; on invalid UTF-8 it returns 0,
    // the second call then writes nothing, and the result is empty.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    // Cut at the first NUL, so the string carries no terminator of its own.
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

std::string lastError()
{
    char* text = nullptr;
    // Read before anything else can overwrite the thread's last error.
    const DWORD code = GetLastError();
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = text ? text : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    // Trailing line breaks and the final full stop are stripped, so the message fits after a colon
    // inside a longer line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

std::uint32_t rd32(const std::uint8_t* p)
{
    // memcpy allows an unaligned read from resource or header bytes; the value is taken in the
    // host's little-endian order.
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint16_t rd16(const std::uint8_t* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

BOOL CALLBACK collectBitmapId(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context)
{
    // Only numeric ids are kept; bitmaps with string names are skipped. Returning TRUE lets the
    // enumeration go on.
    if (IS_INTRESOURCE(name))
        reinterpret_cast<std::vector<std::int32_t>*>(context)->push_back(
            static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(name)));
    return TRUE;
}

BOOL CALLBACK collectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR context)
{
    // Every language in enumeration order; bitmaps() uses the first.
    reinterpret_cast<std::vector<WORD>*>(context)->push_back(language);
    return TRUE;
}

// SizeOfImage from a loaded module's headers.
std::uint32_t imageSize(const void* module)
{
    const auto* dos = static_cast<const std::uint8_t*>(module);
    // PE layout: the NT headers' offset is at 0x3C; past the 4-byte signature and the 20-byte file
    // header (24 bytes) comes the optional header, whose SizeOfImage sits at offset 56.
    return rd32(dos + rd32(dos + 0x3C) + 24 + 56);
}

// The addresses of ImportTable (ordinal 1) and Linkage (ordinal 2); throws
// ph::Error naming the one that is missing.
std::pair<std::uint32_t, std::uint32_t> findGaugeExports(const ImageView& image, const std::string& path)
{
    // Zero means not found; an entry counts only when ordinal and name both match, so ImportTable
    // exported at another ordinal is not accepted.
    std::uint32_t importTable = 0, linkage = 0;
    for (const Export& entry : image.exports()) {
        if (entry.ordinal == 1 && entry.name == "ImportTable")
            importTable = entry.address;
        if (entry.ordinal == 2 && entry.name == "Linkage")
            linkage = entry.address;
    }
    // ImportTable is checked first, so a module missing both is named for ImportTable.
    if (!importTable)
        throw Error(path + ": not a gauge module: no export ImportTable at ordinal 1");
    if (!linkage)
        throw Error(path + ": not a gauge module: no export Linkage at ordinal 2");
    return {importTable, linkage};
}

} // namespace

Module::Module(const std::string& path)
{
    // Throws ph::Error for a defective file before the loader ever maps it.
    checkModuleFile(path);
    const std::wstring wide = widen(path);
    wchar_t full[MAX_PATH * 4];
    // GetFullPathNameW returns the size it needs (at least the buffer's) when the buffer is too
    // small; that and 0 are both refused.
    const DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
    if (length == 0 || length >= MAX_PATH * 4)
        throw Error(path + ": cannot make the path absolute");
    path_ = path;
    if (HMODULE loaded = GetModuleHandleW(full)) {
        // A library the process already holds for its own reasons (a system DLL
        // pulled in by another module) is first of all not a gauge module.
        const ImageView view(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(loaded)), imageSize(loaded),
                             path);
        findGaugeExports(view, path);
        // Reached only when the held library has both exports.
        throw Error(path + ": this module is already loaded in this process");
    }
    // An absolute path and the altered search order: the loader takes this file and
    // looks for its own imports next to it, never a same-named library elsewhere.
    {
        // The scope covers only the load call, so the step it names is DllMain's run while
        // loading.
        StepScope step("DllMain (loading the module)", StepKind::load, path);
        handle_ = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (!handle_) {
        const DWORD error = GetLastError();
        // ERROR_DLL_INIT_FAILED is the loader's answer when DllMain returned FALSE; such failures
        // are thrown as ModuleFault, blaming the module, not as a plain Error.
        if (error == ERROR_DLL_INIT_FAILED)
            throw ModuleFault(path + ": the module's entry point (DllMain) refused to load: it returned FALSE");
        // Values with both top bits set are NTSTATUS error codes, here the exception DllMain
        // raised, passed on as the last error.
        if (error >= 0xC0000000u)
            throw ModuleFault(path + ": the module's entry point (DllMain) raised exception " + hex(error) +
                              " while loading (the system loader caught it)");
        throw Error(path + ": the loader refused the module: " + lastError());
    }
    // A constructor that throws runs no destructor, so a failed export lookup frees the library
    // here before rethrowing.
    try {
        const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle_));
        image_ = ImageView(base, imageSize(handle_), path);
        std::tie(importTable_, linkage_) = findGaugeExports(image_, path);
    } catch (...) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        throw;
    }
}

Module::~Module()
{
    // Built even when nothing was loaded; it covers FreeLibrary so DllMain's unloading run is
    // observed.
    StepScope step("DllMain (unloading the module)", StepKind::load, path_);
    if (handle_)
        FreeLibrary(static_cast<HMODULE>(handle_));
}

Bitmap decodeBitmap(const std::uint8_t* data, std::uint32_t size, const std::string& where)
{
    Bitmap bitmap;
    // 40 bytes is a BITMAPINFOHEADER; larger headers (later versions) are accepted, and the colour
    // table starts after `headerSize` bytes.
    if (size < 40 || rd32(data) < 40)
        throw Error(where + ": bitmap header is too short");
    const std::uint32_t headerSize = rd32(data);
    bitmap.width = static_cast<std::int32_t>(rd32(data + 4));
    const auto rawHeight = static_cast<std::int32_t>(rd32(data + 8));
    bitmap.bitsPerPixel = rd16(data + 14);
    bitmap.compression = rd32(data + 16);
    bitmap.paletteSize = rd32(data + 32);
    // Width must lie in 1..16384 and height be nonzero within ±16384; a negative height marks rows
    // stored top-down.
    if (bitmap.width <= 0 || rawHeight == 0 || bitmap.width > 16384 || rawHeight > 16384 || rawHeight < -16384)
        throw Error(where + ": bitmap size " + std::to_string(bitmap.width) + "x" + std::to_string(rawHeight) +
                    " is not drawable");
    bitmap.height = rawHeight < 0 ? -rawHeight : rawHeight;
    if (bitmap.bitsPerPixel != 8) // only 8-bit pixels are decoded; the size is still known
        return bitmap;
    // A paletteSize of 0 means a full 256-colour table. With paletteSize 16, 16 entries of 4 bytes
    // are read and the palette is padded to 256 with black.
    const std::uint32_t colours = bitmap.paletteSize ? bitmap.paletteSize : 256;
    if (colours > 256 || headerSize + 4ull * colours > size)
        throw Error(where + ": colour table does not fit the resource");
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::uint8_t* entry = data + headerSize + 4 * i;
        // Entries are stored blue, green, red, reserved, and rebuilt here as 0x00RRGGBB.
        bitmap.palette.push_back(static_cast<std::uint32_t>(entry[2]) << 16 | entry[1] << 8 | entry[0]);
    }
    // With 256 entries, pixel() can look up any 8-bit index without going out of range.
    bitmap.palette.resize(256, 0);
    // Any compression other than 0 (uncompressed) keeps the palette but yields no indices.
    if (bitmap.compression != 0)
        return bitmap;
    // Rows are padded to 4 bytes: width 10 gives stride 12.
    const std::uint32_t stride = (static_cast<std::uint32_t>(bitmap.width) + 3) & ~3u;
    const std::uint64_t pixelsStart = headerSize + 4ull * colours;
    // Summed in 64 bits so stride times height cannot wrap past `size`.
    if (pixelsStart + static_cast<std::uint64_t>(stride) * bitmap.height > size)
        throw Error(where + ": pixel rows do not fit the resource");
    bitmap.indices.resize(static_cast<std::size_t>(bitmap.width) * bitmap.height);
    for (int row = 0; row < bitmap.height; ++row) {
        // With a positive height the file's last row is the top one: output row 0 copies source
        // row height - 1.
        const int sourceRow = rawHeight > 0 ? bitmap.height - 1 - row : row; // bottom-up unless negative
        std::memcpy(&bitmap.indices[static_cast<std::size_t>(row) * bitmap.width],
                    data + pixelsStart + static_cast<std::uint64_t>(stride) * sourceRow,
                    static_cast<std::size_t>(bitmap.width));
    }
    return bitmap;
}

const std::map<std::int32_t, Bitmap>& Module::bitmaps() const
{
    // Decoded once; a throw below leaves the cache unset, so the next call starts over.
    if (bitmaps_)
        return *bitmaps_;
    auto all = std::make_unique<std::map<std::int32_t, Bitmap>>();
    auto module = static_cast<HMODULE>(handle_);
    std::vector<std::int32_t> ids;
    EnumResourceNamesW(module, MAKEINTRESOURCEW(2) /* RT_BITMAP */, collectBitmapId,
                       reinterpret_cast<LONG_PTR>(&ids));
    for (std::int32_t id : ids) {
        std::vector<WORD> languages;
        EnumResourceLanguagesW(module, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(id), collectLanguage,
                               reinterpret_cast<LONG_PTR>(&languages));
        // The first language the enumeration gives, or 0 when there is none.
        const WORD language = languages.empty() ? 0 : languages.front();
        HRSRC info = FindResourceExW(module, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(id), language);
        HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
        const void* data = loaded ? LockResource(loaded) : nullptr;
        if (!data)
            throw Error(path_ + ": bitmap " + hex(static_cast<std::uint32_t>(id)) + " cannot be loaded");
        Bitmap bitmap = decodeBitmap(static_cast<const std::uint8_t*>(data), SizeofResource(module, info),
                                     path_ + ": bitmap " + hex(static_cast<std::uint32_t>(id)));
        bitmap.id = id;
        bitmap.language = language;
        (*all)[id] = std::move(bitmap);
    }
    bitmaps_ = std::move(all);
    return *bitmaps_;
}

const Bitmap* Module::bitmap(std::int32_t id) const
{
    const auto& all = bitmaps();
    const auto found = all.find(id);
    return found == all.end() ? nullptr : &found->second;
}

VersionInfo Module::version(bool& present) const
{
    VersionInfo info;
    auto module = static_cast<HMODULE>(handle_);
    // Resource name 1 of type RT_VERSION, in whatever language FindResourceW picks.
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /* RT_VERSION */);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const auto* data = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    // Lets the caller tell a missing resource from one whose fields are all zero.
    present = data != nullptr;
    if (!data)
        return info;
    const std::uint32_t size = SizeofResource(module, found);
    const std::string where = path_ + ": version resource";

    // A version block: length, value length, type, UTF-16 key, padding to 4, value,
    // padding to 4, children.
    struct Block {
        std::uint32_t start, length, valueLength, type, value, children;
        std::string key;
    };
    // Checks that the 6-byte head and the block's stated length fit inside `limit`; key characters
    // are kept to 7 bits.
    auto readBlock = [&](std::uint32_t at, std::uint32_t limit) {
        if (at + 6 > limit)
            throw Error(where + ": block at " + std::to_string(at) + " runs past its parent");
        Block block{at, rd16(data + at), rd16(data + at + 2), rd16(data + at + 4), 0, 0, {}};
        if (block.length < 6 || at + block.length > limit)
            throw Error(where + ": block at " + std::to_string(at) + " has a bad length");
        std::uint32_t p = at + 6;
        while (p + 2 <= at + block.length && rd16(data + p) != 0) {
            block.key.push_back(static_cast<char>(rd16(data + p) & 0x7F));
            p += 2;
        }
        // Steps over the key's NUL, then rounds up to 4. For "VS_VERSION_INFO" (15 characters) at
        // 0 the key ends at 36, the NUL at 38, and the value starts at 40.
        p = (p + 2 + 3) & ~3u;
        block.value = p;
        // Type 1 (text) counts its value in UTF-16 characters, any other type in bytes.
        const std::uint32_t valueBytes = block.type == 1 ? block.valueLength * 2 : block.valueLength;
        block.children = (p + valueBytes + 3) & ~3u;
        return block;
    };
    const Block root = readBlock(0, size);
    // 52 bytes is a VS_FIXEDFILEINFO; reading from offset 8 skips its signature and structure
    // version.
    if (root.valueLength >= 52) {
        const std::uint8_t* fixed = data + root.value;
        info.fileVersionMs = rd32(fixed + 8);
        info.fileVersionLs = rd32(fixed + 12);
        info.productVersionMs = rd32(fixed + 16);
        info.productVersionLs = rd32(fixed + 20);
        info.fileFlags = rd32(fixed + 28);
        info.fileOs = rd32(fixed + 32);
        info.fileType = rd32(fixed + 36);
        info.fileSubtype = rd32(fixed + 40);
        info.fileDateMs = rd32(fixed + 44);
        info.fileDateLs = rd32(fixed + 48);
    }
    // Children are walked by each block's length rounded up to 4, until fewer than 6 bytes remain
    // in the parent.
    for (std::uint32_t at = root.children; at + 6 <= root.start + root.length;) {
        const Block section = readBlock(at, root.start + root.length);
        if (section.key == "StringFileInfo") {
            for (std::uint32_t t = section.children; t + 6 <= section.start + section.length;) {
                const Block table = readBlock(t, section.start + section.length);
                // Each table's key replaces the one before, so only the last table's key is kept,
                // while the strings of every table merge into one map with later keys winning.
                info.stringTable = table.key;
                for (std::uint32_t s = table.children; s + 6 <= table.start + table.length;) {
                    const Block entry = readBlock(s, table.start + table.length);
                    std::string value;
                    // valueLength counts characters here; the copy stops at the first NUL.
                    for (std::uint32_t c = 0; c < entry.valueLength; ++c) {
                        const std::uint16_t ch = rd16(data + entry.value + 2 * c);
                        if (ch == 0)
                            break;
                        value.push_back(static_cast<char>(ch & 0x7F));
                    }
                    info.strings[entry.key] = value;
                    s = (s + entry.length + 3) & ~3u;
                }
                t = (t + table.length + 3) & ~3u;
            }
        } else if (section.key == "VarFileInfo") {
            for (std::uint32_t v = section.children; v + 6 <= section.start + section.length;) {
                const Block var = readBlock(v, section.start + section.length);
                // Each 4-byte value is one language and code page pair.
                for (std::uint32_t i = 0; i + 4 <= var.valueLength; i += 4)
                    info.translations.push_back(rd32(data + var.value + i));
                v = (v + var.length + 3) & ~3u;
            }
        }
        at = (at + section.length + 3) & ~3u;
    }
    return info;
}

} // namespace ph
