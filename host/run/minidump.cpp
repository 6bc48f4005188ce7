// The folder, the loaded MiniDumpWriteDump and the addresses dumped so far live in
// fixed storage, set before any module code runs, so the handler only formats a
// name into a buffer, opens a new file and calls dbghelp.
#include "run/minidump.h"

#include "base/error.h"
#include "base/text.h"

#include <windows.h>
#include <dbghelp.h>
#include <psapi.h>

#include <cwchar>

namespace ph {

namespace {

using WriteDump = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// Everything writeMinidump reads lives in this one object, filled by prepareMinidumps before any
// module code runs, so the handler only reads fixed storage and never builds a path or loads a
// library itself.
struct DumpState {
    wchar_t folder[MAX_PATH] = {};
    wchar_t separator = L'/';          // the one the folder's path is written with
    WriteDump write = nullptr;
    // When not null, set to 1 just before the dbghelp call and back to 0 after it; a null pointer
    // leaves the flag alone.
    volatile std::int32_t* busy = nullptr;
    // Raised with InterlockedIncrement, one per dump begun; it keeps counting past mostDumps, so
    // every reader caps it before indexing `dumped`.
    volatile LONG taken = 0;           // dumps begun by this process
    std::uint32_t dumped[mostDumps] = {}; // their faulting addresses
};

DumpState dumps;

// The file name of the image mapped at `base` without its extension, or "panelhost".
void moduleStem(std::uint32_t base, wchar_t* stem, std::size_t size)
{
    wchar_t file[MAX_PATH];
    const DWORD length =
        base ? GetMappedFileNameW(GetCurrentProcess(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(base)), file, MAX_PATH)
             : 0;
    // `start` ends one past the last slash or backslash and `end` at the last dot after it; with
    // no dot `end` stays at the length, so the whole name is kept. For
    // "\Device\HarddiskVolume2\x\gauge.dll", start is at "g" and end at the final ".", giving
    // "gauge".
    DWORD start = 0, end = length;
    for (DWORD i = 0; i < length; ++i)
        if (file[i] == L'\\' || file[i] == L'/')
            start = i + 1;
    for (DWORD i = start; i < length; ++i)
        if (file[i] == L'.')
            end = i;
    // A zero base, a failed lookup (length 0), or a name like ".dll" whose only dot opens it all
    // leave end <= start, so the fixed name is used.
    if (end <= start) {
        std::swprintf(stem, size, L"panelhost");
        return;
    }
    // "%.*ls" copies exactly end - start characters from the middle of `file`, which has no
    // terminator there.
    std::swprintf(stem, size, L"%.*ls", static_cast<int>(end - start), file + start);
}

} // namespace

void prepareMinidumps(const std::string& folder, volatile std::int32_t* busy)
{
    // Cleared first, so an empty folder or a throw below leaves minidumps off rather than keeping
    // an earlier folder.
    dumps.write = nullptr;
    dumps.folder[0] = L'\0';
    dumps.busy = busy;
    if (folder.empty())
        return;
    const std::wstring wide = wideText(folder);
    // Leaves 40 characters of MAX_PATH for the separator and the file name that writeMinidump
    // appends to the folder.
    if (wide.size() + 1 > MAX_PATH - 40)
        throw Error("--minidump " + folder + ": the folder's path is too long");
    // Loaded here, outside any handler; the handle is not kept, so nothing here frees the library
    // and the function pointer stays usable.
    HMODULE library = LoadLibraryW(L"dbghelp.dll");
    FARPROC write = library ? GetProcAddress(library, "MiniDumpWriteDump") : nullptr;
    if (!write)
        throw Error("--minidump " + folder + ": the system's dbghelp.dll (MiniDumpWriteDump) cannot be loaded");
    dumps.write = reinterpret_cast<WriteDump>(reinterpret_cast<void*>(write));
    std::wcsncpy(dumps.folder, wide.c_str(), MAX_PATH - 1);
    // The separator follows the folder's own style: one backslash anywhere picks the backslash.
    dumps.separator = wide.find(L'\\') != std::wstring::npos ? L'\\' : L'/';
}

void writeMinidump(EXCEPTION_POINTERS* info, std::uint32_t moduleBase, char* path, std::size_t pathSize)
{
    // Emptied first, so every early return below leaves `path` empty.
    if (pathSize)
        path[0] = '\0';
    if (!dumps.write || !dumps.folder[0])
        return;
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress));
    // The count is read once; the scan stops at mostDumps because `taken` can run past the array.
    const LONG taken = dumps.taken;
    for (LONG i = 0; i < taken && i < static_cast<LONG>(mostDumps); ++i)
        if (dumps.dumped[i] == address)
            return;
    // The atomic increment gives each faulting thread its own slot; once the slots are used up,
    // later faults write nothing.
    const LONG slot = InterlockedIncrement(&dumps.taken) - 1;
    if (slot >= static_cast<LONG>(mostDumps))
        return;
    dumps.dumped[slot] = address;
    wchar_t stem[64];
    moduleStem(moduleBase, stem, sizeof stem / sizeof stem[0]);
    wchar_t file[MAX_PATH];
    HANDLE out = INVALID_HANDLE_VALUE;
    // CREATE_NEW fails with ERROR_FILE_EXISTS on a taken name, so `n` climbs to the first free
    // one, up to 1000: with gauge-1.dmp and gauge-2.dmp present the dump becomes gauge-3.dmp.
    for (unsigned n = 1; n <= 1000 && out == INVALID_HANDLE_VALUE; ++n) {
        std::swprintf(file, MAX_PATH, L"%ls%lc%ls-%u.dmp", dumps.folder, dumps.separator, stem, n);
        out = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return; // no such folder, or no right to write there
    }
    if (out == INVALID_HANDLE_VALUE)
        return;
    if (dumps.busy)
        *dumps.busy = 1;
    // FALSE: the exception pointers live in this same process's memory.
    MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(), info, FALSE};
    const BOOL written = dumps.write(GetCurrentProcess(), GetCurrentProcessId(), out, MiniDumpNormal, &exception,
                                     nullptr, nullptr);
    CloseHandle(out);
    if (dumps.busy)
        *dumps.busy = 0;
    // A failed dump's partial file is deleted, and `path` stays empty.
    if (!written) {
        DeleteFileW(file);
        return;
    }
    // Converted with its terminator (-1); when `path` is too small the conversion fails and `path`
    // is emptied.
    const int length = WideCharToMultiByte(CP_UTF8, 0, file, -1, path, static_cast<int>(pathSize), nullptr, nullptr);
    if (length <= 0 && pathSize)
        path[0] = '\0';
}

} // namespace ph
