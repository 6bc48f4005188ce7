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

namespace ph {

class CallObserver;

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
    // The same from a file already read and checked (checkModuleFile), kept for as
    // long as the module is.
    explicit Module(std::shared_ptr<const ModuleFile> file, From from = From::loader,
                    CallObserver* observer = nullptr);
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

    // Every bitmap resource with a numeric id, by id (the first language of each);
    // throws ph::Error for one that cannot be decoded. The version resource is the
    // file's (file().version()).
    const std::map<std::int32_t, Bitmap>& bitmaps() const;
    // The bitmap with `id`, or nullptr.
    const Bitmap* bitmap(std::int32_t id) const;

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
