#include "read/imports.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"

#include <windows.h>

#include <map>
#include <mutex>

namespace ph {

namespace {

std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The loader adds ".dll" to a library name without an extension.
std::string withExtension(const std::string& library)
{
    return fileNameOf(library).find('.') == std::string::npos ? library + ".dll" : library;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The libraries read so far, by full path in lower case: a panel of many gauges
// reads each system library once.
struct ExportCache {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const LibraryExports>> byPath;
};

ExportCache& exportCache()
{
    static ExportCache cache;
    return cache;
}

} // namespace

std::string findLibrary(const std::string& library, const std::string& moduleFolder)
{
    const std::string name = withExtension(library);
    if (name.empty() || name.find('\0') != std::string::npos)
        return {};
    // A library this process holds already is the one the loader binds to.
    if (HMODULE held = GetModuleHandleA(name.c_str())) {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(held, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH)
            return std::string(path, length);
    }
    // Modules are loaded with the altered search order: their own folder first.
    const std::string beside = moduleFolder + "\\" + name;
    if (isFile(beside))
        return fullPath(beside);
    char found[MAX_PATH];
    const DWORD length = SearchPathA(nullptr, name.c_str(), nullptr, MAX_PATH, found, nullptr);
    if (length > 0 && length < MAX_PATH && isFile(found))
        return std::string(found, length);
    return {};
}

std::shared_ptr<const LibraryExports> libraryExports(const std::string& path)
{
    const std::string key = lowerCase(fullPath(path));
    ExportCache& cache = exportCache();
    {
        const std::lock_guard<std::mutex> hold(cache.lock);
        if (auto found = cache.byPath.find(key); found != cache.byPath.end())
            return found->second;
    }
    // Read outside the lock: another thread reading the same library at once only
    // repeats the work.
    const ModuleFile file = ModuleFile::read(path);
    auto exports = std::make_shared<LibraryExports>();
    exports->path = path;
    for (const ExportEntry& entry : file.exports().entries) {
        exports->ordinals.insert(entry.ordinal);
        if (!entry.name.empty())
            exports->names.insert(entry.name);
    }
    const std::lock_guard<std::mutex> hold(cache.lock);
    return cache.byPath.emplace(key, std::move(exports)).first->second;
}

namespace {

// Each library of `modules` found, read, and exporting every function the module
// takes from it; `kind` follows the library or function a refusal names: "" for an
// import, " (a delay-load import)" for one the module's delay-load helper binds on
// first call, which fails then where the loader would have refused the module.
void requireResolve(const ModuleFile& file, const std::vector<ImportModule>& modules, const std::string& kind)
{
    const std::string folder = folderOf(file.name());
    for (const ImportModule& module : modules) {
        const std::string library = printable(module.name);
        const std::string path = findLibrary(module.name, folder);
        if (path.empty())
            throw Error(file.name() + ": imports " + library + kind + ", which cannot be found");
        std::shared_ptr<const LibraryExports> exports;
        try {
            exports = libraryExports(path);
        } catch (const Error& error) {
            throw Error(file.name() + ": imports " + library + kind + ", which cannot be read: " + error.what());
        }
        for (const ImportFunction& function : module.functions) {
            if (function.byOrdinal ? exports->ordinals.count(function.ordinal) != 0
                                   : exports->names.count(function.name) != 0)
                continue;
            const std::string what =
                function.byOrdinal ? "ordinal " + std::to_string(function.ordinal) : printable(function.name);
            throw Error(file.name() + ": imports " + library + "!" + what + kind + ", which " + library +
                        " does not export");
        }
    }
}

} // namespace

void requireImportsResolve(const ModuleFile& file)
{
    requireResolve(file, file.imports(), "");
    requireResolve(file, file.delayImports(), " (a delay-load import)");
}

} // namespace ph
