/*
 * Tells the host's threads apart from threads started later so that the later ones can be waited
 * for. noteHostThreads runs its body once: it starts the trap watchdog and records the id of every
 * thread the process has at that moment. waitForModuleThreads then snapshots the process's threads
 * again and again, treats each unrecorded thread that still runs as a module thread, and waits
 * until none are left or the bound has passed. Threads still running at the bound are returned
 * with their start addresses and added to the known set, so later calls do not report them again.
 */
#include "run/threads.h"

#include "run/trap.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <set>

namespace ph {

namespace {

std::set<DWORD>& knownThreads()
{
    static std::set<DWORD> known;
    return known;
}
bool noted = false;

std::vector<DWORD> threadsOfThisProcess()
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    // The snapshot lists the threads of every process, so entries are kept only when this process
    // owns them.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self)
            ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

// The address the thread was started at, as the system recorded it.
std::uint32_t startAddress(HANDLE thread)
{
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    // The function is looked up in ntdll once; when it is missing or the query fails, the start
    // address reads 0.
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    constexpr int win32StartAddress = 9;
    void* start = nullptr;
    if (!query || query(thread, win32StartAddress, &start, sizeof start, nullptr) != 0)
        return 0;
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(start));
}

struct Running {
    DWORD id;
    HANDLE handle;
};

// The threads that are not the host's and still run, opened for waiting.
std::vector<Running> moduleThreads()
{
    std::vector<Running> running;
    for (DWORD id : threadsOfThisProcess()) {
        if (knownThreads().count(id))
            continue;
        HANDLE handle = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, id);
        if (!handle)
            continue; // gone since the snapshot
        // A zero-timeout wait that is already signalled means the thread has ended between the
        // snapshot and now.
        if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
            CloseHandle(handle);
            continue;
        }
        running.push_back({id, handle});
    }
    return running;
}

} // namespace

void noteHostThreads()
{
    if (noted)
        return;
    noted = true;
    startTrapWatchdog();
    for (DWORD id : threadsOfThisProcess())
        knownThreads().insert(id);
}

std::vector<ModuleThread> waitForModuleThreads(std::uint32_t boundMs)
{
    // Any thread running at the first call counts as the host's, so module threads that already
    // exist before that call are never waited for.
    noteHostThreads();
    const DWORD begun = GetTickCount();
    for (;;) {
        std::vector<Running> running = moduleThreads();
        // Unsigned subtraction keeps the elapsed time right even across a GetTickCount wrap.
        const DWORD elapsed = GetTickCount() - begun;
        if (running.empty() || elapsed >= boundMs) {
            std::vector<ModuleThread> left;
            for (const Running& r : running) {
                left.push_back({r.id, startAddress(r.handle)});
                knownThreads().insert(r.id);
                CloseHandle(r.handle);
            }
            return left;
        }
        // Until one of them ends (then look again: it may have started another),
        // and at most 100 ms, so threads started meanwhile are seen too.
        std::vector<HANDLE> handles;
        // WaitForMultipleObjects takes at most MAXIMUM_WAIT_OBJECTS handles; threads past that
        // limit are still checked again on the next pass.
        for (const Running& r : running)
            if (handles.size() < MAXIMUM_WAIT_OBJECTS)
                handles.push_back(r.handle);
        // elapsed is below boundMs here, so the timeout is positive: with a 250 ms bound and 200
        // ms gone, the wait lasts 50 ms.
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                               std::min<DWORD>(100, boundMs - elapsed));
        // All handles are closed after each round; moduleThreads opens fresh ones on the next
        // pass.
        for (const Running& r : running)
            CloseHandle(r.handle);
    }
}

std::string threadStillRuns(const std::string& where)
{
    return "a thread started at " + where + " still runs " + std::to_string(moduleThreadWaitMs) +
           " ms after the host freed the module";
}

} // namespace ph
