// A gauge module: its file read and checked once (ModuleFile), then loaded by its
// full path; its two exports, and its resources (bitmaps and the version resource)
// decoded from the file, never through the loaded image.
#pragma once

#include "read/image.h"
#include "read/module_file.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ph {

class CallObserver;

// An 8-bit (or other) Windows bitmap resource, decoded to top-down rows.
struct Bitmap {
    std::int32_t id = 0;                  // numeric resource name
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint32_t paletteSize = 0;        // colours in the colour table
    std::uint16_t language = 0;
    std::vector<std::uint32_t> palette;   // 0x00RRGGBB
    std::vector<std::uint8_t> indices;    // width * height, top row first (8-bit bitmaps)

    // Colour of a pixel as 0x00RRGGBB (8-bit bitmaps).
    std::uint32_t pixel(int x, int y) const { return palette.at(indices.at(static_cast<std::size_t>(y) * width + x)); }
};

struct VersionInfo {
    std::uint32_t fileVersionMs = 0, fileVersionLs = 0;
    std::uint32_t productVersionMs = 0, productVersionLs = 0;
    std::uint32_t fileFlags = 0, fileOs = 0, fileType = 0, fileSubtype = 0;
    std::uint32_t fileDateMs = 0, fileDateLs = 0;
    std::map<std::string, std::string> strings; // of the "040904b0" table
    std::string stringTable;                     // its key
    std::vector<std::uint32_t> translations;     // language in the low word, code page in the high
};

class Module {
public:
    // Where the image comes from: the system loader (the module's code can run and
    // the host writes its words into the image), or the file's own laid-out image
    // (the records as stored; nothing runs, nothing is written).
    enum class From { loader, file };

    // Reads and checks the file at `path` (a 32-bit x86 PE dynamic library that
    // exports ImportTable at ordinal 1 and Linkage at ordinal 2), then, from the
    // loader, loads it by its absolute path (no search-path lookup). A defect in
    // the file is one ph::Error line, and the loader never sees such a file.
    // `observer` is told when the module's DllMain runs (loading and unloading).
    explicit Module(const std::string& path, From from = From::loader, CallObserver* observer = nullptr);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& path() const { return path_; }
    const ImageView& image() const { return image_; }
    // The file as read and checked.
    const ModuleFile& file() const { return *file_; }
    bool loaded() const { return handle_ != nullptr; }
    std::uint32_t importTable() const { return importTable_; }
    std::uint32_t linkage() const { return linkage_; }

    // Every bitmap resource, by id; throws ph::Error for one that cannot be decoded.
    const std::map<std::int32_t, Bitmap>& bitmaps() const;
    // The bitmap with `id`, or nullptr.
    const Bitmap* bitmap(std::int32_t id) const;
    // The version resource; `present` false when there is none.
    VersionInfo version(bool& present) const;

private:
    std::string path_;
    CallObserver* observer_ = nullptr;
    std::shared_ptr<const ModuleFile> file_;
    void* handle_ = nullptr;
    ImageView image_;
    std::uint32_t importTable_ = 0;
    std::uint32_t linkage_ = 0;
    mutable std::unique_ptr<std::map<std::int32_t, Bitmap>> bitmaps_;
};

// Whether the file at `path` is mapped in this process: after the host freed a
// module, the sign that it pinned itself (or loaded itself again).
bool loadedInProcess(const std::string& path);

// The system's text for an error code, on one line and escaped. Inserts are left
// unexpanded (the system would read arguments nobody passed): "%1", the one the
// loader's messages use, becomes "the module" (the line it goes into already names
// the file), and any other insert is dropped.
std::string systemErrorText(std::uint32_t code);

} // namespace ph
