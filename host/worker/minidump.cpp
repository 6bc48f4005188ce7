// The request lies on the board: the worker writes its thread, the address of its
// exception pointers (in its own memory) and sets dumpAsked to 1; the parent
// writes the file, puts its path on the board and sets dumpAsked to 2.
#include "worker/minidump.h"

#include "base/files.h"
#include "base/text.h"
#include "run/trap.h"

#include <windows.h>
#include <dbghelp.h>

#include <cstring>

namespace ph {

namespace {

using WriteDump = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// The worker's: the board, the count asked for and their faulting addresses.
WorkerBoard* dumpBoard = nullptr;
// Counts every request ever claimed, including those past mostDumps; each request takes slot =
// count - 1 from InterlockedIncrement.
volatile LONG asked = 0;
// Faulting addresses already sent for dumping, cut to 32 bits, indexed by slot.
std::uint32_t dumped[mostDumps] = {};

WriteDump dumpWriter()
{
    // Resolved once, on first use; stays null when the library or its export is missing, and
    // serveMinidump then deletes the empty file.
    static WriteDump write = [] {
        HMODULE library = LoadLibraryW(L"dbghelp.dll");
        FARPROC found = library ? GetProcAddress(library, "MiniDumpWriteDump") : nullptr;
        return reinterpret_cast<WriteDump>(reinterpret_cast<void*>(found));
    }();
    return write;
}

} // namespace

void prepareMinidumps(WorkerBoard* board)
{
    // Forces a terminator so that the emptiness test and the parent's strnlen stay inside the
    // array.
    board->minidumpFolder[sizeof board->minidumpFolder - 1] = '\0';
    // An empty folder leaves dumpBoard null, so requestMinidump returns at once with an empty
    // path.
    dumpBoard = board->minidumpFolder[0] ? board : nullptr;
    setCrashHook(requestMinidump);
}

void requestMinidump(EXCEPTION_POINTERS* info, char* path, std::size_t pathSize)
{
    // Cleared first so that every early return leaves an empty path.
    if (pathSize)
        path[0] = '\0';
    WorkerBoard* board = dumpBoard;
    if (!board)
        return;
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress));
    const LONG before = asked;
    // Scans only the slots claimed before this call, at most mostDumps of them.
    for (LONG i = 0; i < before && i < static_cast<LONG>(mostDumps); ++i)
        if (dumped[i] == address)
            return;
    // With mostDumps 8, the ninth distinct fault gets slot 8 and returns without asking.
    const LONG slot = InterlockedIncrement(&asked) - 1;
    if (slot >= static_cast<LONG>(mostDumps))
        return;
    dumped[slot] = address;
    // Cleared before asking, so an answer of 2 with no file reads as empty.
    board->minidump[0] = '\0';
    board->dumpThread = GetCurrentThreadId();
    // An address in the worker's own memory; the parent passes TRUE as ClientPointers so dbghelp
    // reads it from the worker.
    board->dumpException = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info));
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&board->dumpAsked), 1);
    // 6000 waits of 10 ms bound the wait at one minute.
    for (int waited = 0; waited < 6000 && board->dumpAsked == 1; ++waited)
        Sleep(10);
    if (board->dumpAsked == 2 && pathSize) {
        const std::size_t n = strnlen(board->minidump, sizeof board->minidump);
        // Truncates to fit: pathSize 10 and a path of 20 chars keeps 9 and the terminator.
        const std::size_t kept = n < pathSize ? n : pathSize - 1;
        std::memcpy(path, board->minidump, kept);
        path[kept] = '\0';
    }
    // Back to 0 so that a later fault can ask again.
    board->dumpAsked = 0;
}

void serveMinidump(WorkerBoard& board, void* process)
{
    if (board.dumpAsked != 1)
        return;
    board.minidump[0] = '\0';
    const std::string folder(board.minidumpFolder, strnlen(board.minidumpFolder, sizeof board.minidumpFolder));
    std::string stem = gaugeNameOf(std::string(board.module, strnlen(board.module, sizeof board.module)));
    if (stem.empty())
        stem = "panelhost";
    // The separator follows the one the folder already uses.
    const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
    HANDLE out = INVALID_HANDLE_VALUE;
    std::string file;
    // CREATE_NEW fails on an existing name, so n rises until a free name or 1000; any other error
    // stops the search.
    for (unsigned n = 1; n <= 1000 && out == INVALID_HANDLE_VALUE; ++n) {
        file = folder + separator + stem + "-" + std::to_string(n) + ".dmp";
        out = CreateFileW(wideText(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break; // no such folder, or no right to write there
    }
    const WriteDump write = dumpWriter();
    if (out != INVALID_HANDLE_VALUE) {
        MINIDUMP_EXCEPTION_INFORMATION exception{
            board.dumpThread, reinterpret_cast<PEXCEPTION_POINTERS>(static_cast<std::uintptr_t>(board.dumpException)),
            TRUE};
        const BOOL written = write && write(process, GetProcessId(process), out, MiniDumpNormal, &exception, nullptr,
                                            nullptr);
        CloseHandle(out);
        // The path is copied only with its terminator fitting; otherwise the file is deleted so
        // that no unreported dump remains.
        if (written && file.size() < sizeof board.minidump)
            std::memcpy(board.minidump, file.c_str(), file.size() + 1);
        else
            DeleteFileW(wideText(file).c_str());
    }
    // Answers 2 even when nothing was written; the worker then finds minidump empty.
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&board.dumpAsked), 2);
}

} // namespace ph
