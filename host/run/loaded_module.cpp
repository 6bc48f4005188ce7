#include "run/loaded_module.h"

#include "run/contract.h"

#include "base/error.h"
#include "base/text.h"

#include <windows.h>

#include <tuple>
#include <utility>

namespace ph {

namespace {

// The addresses of ImportTable (ordinal 1) and Linkage (ordinal 2) at `base`;
// throws ph::Error naming the one that is missing.
std::pair<std::uint32_t, std::uint32_t> findGaugeExports(const ModuleFile& file, std::uint32_t base,
                                                         const std::string& path)
{
    const ExportEntry* importTable = file.exports().byOrdinal(1);
    const ExportEntry* linkage = file.exports().byOrdinal(2);
    if (!importTable || importTable->name != "ImportTable" || !importTable->forwarder.empty())
        throw Error(path + ": not a gauge module: no export ImportTable at ordinal 1");
    if (!linkage || linkage->name != "Linkage" || !linkage->forwarder.empty())
        throw Error(path + ": not a gauge module: no export Linkage at ordinal 2");
    return {base + importTable->rva, base + linkage->rva};
}

// `path` made absolute, as the loader knows a module it loaded by that path;
// empty when it cannot be made so.
std::wstring absolutePath(const std::string& path)
{
    const std::wstring wide = wideText(path);
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
    if (length == 0 || length >= MAX_PATH * 4)
        return {};
    return std::wstring(full, length);
}

} // namespace

bool loadedInProcess(const std::string& path)
{
    const std::wstring full = absolutePath(path);
    return !full.empty() && GetModuleHandleW(full.c_str()) != nullptr;
}

std::string systemErrorText(std::uint32_t code)
{
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    const std::string raw = text ? text : "";
    if (text)
        LocalFree(text);
    std::string message;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '%' && i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '9') {
            std::size_t end = i + 1;
            while (end < raw.size() && raw[end] >= '0' && raw[end] <= '9')
                ++end;
            if (raw.compare(i, end - i, "%1") == 0)
                message += "the module";
            i = end - 1;
        } else if (c == '\r' || c == '\n' || c == '\t') {
            if (!message.empty() && message.back() != ' ')
                message.push_back(' ');
        } else {
            message.push_back(c);
        }
    }
    while (!message.empty() && (message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    message = printable(message, 200);
    return message.empty() ? "error " + std::to_string(code) : message + " (error " + std::to_string(code) + ")";
}

Module::Module(const std::string& path, From from, CallObserver* observer)
    : Module(std::make_shared<const ModuleFile>(checkModuleFile(path)), from, observer)
{
}

Module::Module(std::shared_ptr<const ModuleFile> file, From from, CallObserver* observer)
    : path_(file->name()), observer_(observer), file_(std::move(file))
{
    const std::string& path = path_;
    // Both exports are checked in the file, before the loader runs any of its code.
    findGaugeExports(*file_, 0, path);
    if (from == From::file) {
        image_ = ImageView::stored(*file_);
        std::tie(importTable_, linkage_) = findGaugeExports(*file_, image_.base(), path);
        return;
    }
    const std::wstring full = absolutePath(path);
    if (full.empty())
        throw Error(path + ": cannot make the path absolute");
    // A library the process already holds for its own reasons (a system DLL pulled
    // in by another module, a gauge that pinned itself) cannot be loaded afresh as
    // a gauge.
    if (GetModuleHandleW(full.c_str()))
        throw Error(path + ": this module is already loaded in this process");
    // An absolute path and the altered search order: the loader takes this file and
    // looks for its own imports next to it, never a same-named library elsewhere.
    {
        StepScope step(observer_, "DllMain (loading the module)", StepKind::load, path);
        handle_ = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (!handle_) {
        const DWORD error = GetLastError();
        if (error == ERROR_DLL_INIT_FAILED)
            throw ModuleFault(path + ": the module's entry point (DllMain) refused to load: it returned FALSE");
        if (error >= 0xC0000000u)
            throw ModuleFault(path + ": the module's entry point (DllMain) raised exception " + hex(error) +
                              " while loading (the system loader caught it)");
        throw Error(path + ": the loader refused the module: " + systemErrorText(error));
    }
    try {
        const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle_));
        image_ = ImageView::loaded(*file_, base);
        std::tie(importTable_, linkage_) = findGaugeExports(*file_, base, path);
    } catch (...) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        throw;
    }
}

Module::~Module()
{
    StepScope step(observer_, "DllMain (unloading the module)", StepKind::load, path_);
    if (handle_)
        FreeLibrary(static_cast<HMODULE>(handle_));
}

const std::map<std::int32_t, Bitmap>& Module::bitmaps() const
{
    if (bitmaps_)
        return *bitmaps_;
    auto all = std::make_unique<std::map<std::int32_t, Bitmap>>();
    for (Bitmap& bitmap : file_->bitmaps()) {
        // Elements name bitmaps by number; the first language of each is the one
        // the host draws.
        if (bitmap.name.named || bitmap.name.id > 0xFFFF)
            continue;
        all->try_emplace(static_cast<std::int32_t>(bitmap.name.id), std::move(bitmap));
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

} // namespace ph
