#include "run/interrupt.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace ph {

namespace {

volatile LONG interruptFlag = 0;
volatile LONG controlEvents = 0;
volatile LONG watching = 0;
// The job every child joins; null until the first child.
HANDLE volatile childJobHandle = nullptr;

SRWLOCK unfinishedLock = SRWLOCK_INIT;
wchar_t unfinishedFile[MAX_PATH * 4] = {};
// The last picture written whole, as the user named it (under unfinishedLock).
char writtenFile[MAX_PATH * 4] = {};

// Child processes being created, and whether the end has begun (none is created
// then).
volatile LONG creating = 0;
volatile LONG closing = 0;

// How long a command that watches may take to stop after the first Ctrl-C
// (ending its workers, printing what it has) before the process is ended at once;
// with the waits below, the process is gone within 10 s of the key.
constexpr DWORD stopGraceMs = 6000;
// The most the end waits for a child's creation under way, and for the children to
// be gone once ended (a process start or end takes a second or two under an
// emulator on a loaded machine).
constexpr DWORD creationWaitMs = 2000;
constexpr DWORD childrenWaitMs = 1500;

// Set by the thread that ends the process.
volatile LONG ending = 0;

// Makes this thread the one that ends the process. When another one does already,
// this one waits for the end: two threads ending the process together (the
// command's own end and a second Ctrl-C) crashed its Unix side under Wine.
void claimEnd()
{
    if (InterlockedExchange(&ending, 1) != 0)
        for (;;)
            Sleep(INFINITE);
}

// The interrupted line written straight to standard error, with no heap and no C
// runtime lock (any thread may be stopped holding one). The caller holds
// unfinishedLock.
void writeInterruptedLine()
{
    char line[sizeof writtenFile + 64] = "panelhost: interrupted";
    if (writtenFile[0]) {
        lstrcatA(line, " (");
        lstrcatA(line, writtenFile);
        lstrcatA(line, " was written whole)");
    }
    lstrcatA(line, "\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(lstrlenA(line)), &written, nullptr);
}

// Ends every child: first the creations under way are let finish (a child whose
// creator ends halfway is out of the job's reach), then the job ends them all, and
// the end waits a moment for them to be gone, so that no worker outlives this
// process holding its output open.
void endChildren(UINT code)
{
    InterlockedExchange(&closing, 1);
    for (DWORD waited = 0; InterlockedCompareExchange(&creating, 0, 0) > 0 && waited < creationWaitMs; waited += 10)
        Sleep(10);
    const HANDLE job = childJobHandle;
    if (!job)
        return;
    TerminateJobObject(job, code);
    for (DWORD waited = 0; waited < childrenWaitMs; waited += 20) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                       nullptr) ||
            accounting.ActiveProcesses == 0)
            return;
        Sleep(20);
    }
}

// Ends the process now, from any thread: no destructor, no C runtime exit code,
// no lock another thread may hold. The children end first.
[[noreturn]] void stopNow()
{
    claimEnd();
    AcquireSRWLockExclusive(&unfinishedLock);
    writeInterruptedLine();
    if (unfinishedFile[0])
        DeleteFileW(unfinishedFile);
    endChildren(interruptedExitCode);
    TerminateProcess(GetCurrentProcess(), interruptedExitCode);
    for (;;)
        Sleep(INFINITE);
}

DWORD WINAPI stopAfterGrace(void*)
{
    Sleep(stopGraceMs);
    stopNow();
}

// Tells the ./panelhost wrapper that this process has the Ctrl-C and stops on its
// own: it creates the file the wrapper names (otherwise the wrapper passes the
// signal on, since it cannot tell whether it reached this process).
void acknowledge()
{
    wchar_t note[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableW(L"PANELHOST_INTERRUPT_NOTE", note, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2)
        return;
    const HANDLE file = CreateFileW(note, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

BOOL WINAPI onControl(DWORD event)
{
    const bool key = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    if (key)
        acknowledge();
    // The first key in a command that stops itself asks it to stop; it gets a
    // while to do so. Anything else ends the process here: the handler runs on a
    // thread of its own and must return soon, or the next event waits behind it.
    if (key && InterlockedIncrement(&controlEvents) == 1 && watching) {
        interruptNow();
        if (HANDLE thread = CreateThread(nullptr, 0, stopAfterGrace, nullptr, 0, nullptr))
            CloseHandle(thread);
        return TRUE;
    }
    stopNow();
}

HANDLE childJob()
{
    static const HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (!created)
            return created;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(created);
            return HANDLE{};
        }
        childJobHandle = created;
        return created;
    }();
    return job;
}

} // namespace

void installInterruptHandler()
{
    SetConsoleCtrlHandler(onControl, TRUE);
}

void watchInterrupt()
{
    InterlockedExchange(&watching, 1);
}

bool interrupted()
{
    return interruptFlag != 0;
}

void interruptNow()
{
    InterlockedExchange(&interruptFlag, 1);
}

void clearInterrupt()
{
    InterlockedExchange(&interruptFlag, 0);
    InterlockedExchange(&controlEvents, 0);
}

void stopIfInterrupted()
{
    if (interrupted())
        throw Interrupted();
}

std::string interruptedLine()
{
    AcquireSRWLockExclusive(&unfinishedLock);
    const std::string written = writtenFile;
    ReleaseSRWLockExclusive(&unfinishedLock);
    return "panelhost: interrupted" + (written.empty() ? std::string() : " (" + written + " was written whole)");
}

void noteWrittenFile(const std::string& shown)
{
    AcquireSRWLockExclusive(&unfinishedLock);
    // A name too long to hold is not named.
    const std::size_t n = shown.size() < std::size(writtenFile) ? shown.size() : 0;
    std::memcpy(writtenFile, shown.data(), n);
    writtenFile[n] = '\0';
    ReleaseSRWLockExclusive(&unfinishedLock);
}

bool beginChildCreation()
{
    InterlockedIncrement(&creating);
    if (InterlockedCompareExchange(&closing, 0, 0) == 0)
        return true;
    InterlockedDecrement(&creating);
    return false;
}

void endChildCreation()
{
    InterlockedDecrement(&creating);
}

void* childProcessJob()
{
    return childJob();
}

bool adoptChildProcess(void* process)
{
    const HANDLE job = childJob();
    return job && AssignProcessToJobObject(job, process);
}

void endProcess(int code)
{
    std::fflush(nullptr);
    claimEnd();
    if (code != interruptedExitCode && (interruptFlag != 0 || controlEvents != 0)) {
        // The key came as the command ended: its results are out, but the run
        // was interrupted all the same.
        AcquireSRWLockExclusive(&unfinishedLock);
        writeInterruptedLine();
        ReleaseSRWLockExclusive(&unfinishedLock);
        code = interruptedExitCode;
    }
    endChildren(static_cast<UINT>(code));
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    for (;;)
        Sleep(INFINITE);
}

void noteUnfinishedFile(const std::wstring& path)
{
    AcquireSRWLockExclusive(&unfinishedLock);
    // A name too long to hold is not noted: a cut one could name another file.
    const std::size_t n = path.size() < std::size(unfinishedFile) ? path.size() : 0;
    std::memcpy(unfinishedFile, path.data(), n * sizeof(wchar_t));
    unfinishedFile[n] = L'\0';
    ReleaseSRWLockExclusive(&unfinishedLock);
}

void forgetUnfinishedFile()
{
    AcquireSRWLockExclusive(&unfinishedLock);
    unfinishedFile[0] = L'\0';
    ReleaseSRWLockExclusive(&unfinishedLock);
}

} // namespace ph
