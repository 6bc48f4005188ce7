#include "worker/worker_process.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "read/image.h"
#include "run/contract.h"
#include "run/crash_evidence.h"
#include "run/interrupt.h"
#include "worker/minidump.h"
#include "run/trap.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ph {

namespace {

std::string handleText(HANDLE handle)
{
    char text[20];
    std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(handle)));
    return text;
}

// The same file name, whichever form each path is in (the memory manager names a
// file in its own form, not as the user gave it).
bool sameFileName(const std::string& a, const std::string& b)
{
    return CompareStringOrdinal(wideText(fileNameOf(a)).c_str(), -1, wideText(fileNameOf(b)).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The module whose file a fault lay in: the one the board names, or else one of
// those the worker holds; empty when it lay in none of them.
std::string faultModuleOf(const WorkerBoard& b, const std::vector<std::string>& known)
{
    const std::string owner = const_cast<const char*>(b.faultModule);
    const std::string module = const_cast<const char*>(b.module);
    if (owner.empty())
        return {};
    if (!module.empty() && sameFileName(module, owner))
        return module;
    for (const std::string& k : known)
        if (sameFileName(k, owner))
            return k;
    return {};
}

// Where a fault was, as a person finds it: ".text+0x3DF" in a module the worker
// holds (read from its file), "kernelbase.dll+0x12866" in another library,
// "0x6A3413DF (in no loaded module)" outside any (a module freed under its thread).
std::string faultPlace(const WorkerBoard& b, const std::vector<std::string>& known)
{
    const std::string owner = const_cast<const char*>(b.faultModule);
    if (owner.empty() || b.address < b.faultBase)
        return hex(b.address) + " (in no loaded module)";
    const std::string module = faultModuleOf(b, known);
    if (!module.empty()) {
        try {
            const ModuleFile file = checkModuleFile(module);
            const ImageView image = ImageView::stored(file);
            return image.place(b.address - b.faultBase + image.base());
        } catch (const Error&) {
            // the file changed since: fall back to the library's name
        }
    }
    return libraryPlace(owner, b.address - b.faultBase);
}

// Where an address the fault names lies: in the module the host ran (by its
// section, from the module's file, also once the module is unmapped), at the fault
// itself as faultPlace names it, or else as a bare address.
std::string placeOf(const WorkerBoard& b, const std::vector<std::string>& known, std::uint32_t address)
{
    const std::string module = const_cast<const char*>(b.module);
    if (b.fault.inModule(address) && !module.empty()) {
        try {
            const ModuleFile file = checkModuleFile(module);
            const ImageView image = ImageView::stored(file);
            return image.place(address - b.fault.moduleBase + image.base());
        } catch (const Error&) {
            // the file changed since: name the address alone
        }
    }
    if (address == b.address)
        return faultPlace(b, known);
    return hex(address) + " (in no loaded module)";
}

std::string exceptionText(std::uint32_t code, const std::string& where)
{
    if (code == 0xC00000FD)
        return "overflowed its stack (0xC00000FD)";
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(code));
    const std::string name = exceptionName(code);
    if (name == "exception")
        return "raised exception " + std::string(number) + " at " + where;
    return "crashed: " + name + " (" + number + ") at " + where;
}

} // namespace

WorkerProcess::WorkerProcess(const WorkerOptions& options, bool wait) : limits_(options.limits)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE requestRead = nullptr, requestWrite = nullptr, replyRead = nullptr, replyWrite = nullptr;
    // Answers are read without waiting: a read of a pipe that holds nothing says
    // so at once (one call into the system, where asking how much it holds first
    // would be two).
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (!CreatePipe(&requestRead, &requestWrite, &inherit, workerPipeBytes) ||
        !CreatePipe(&replyRead, &replyWrite, &inherit, workerPipeBytes) ||
        !SetNamedPipeHandleState(replyRead, &mode, nullptr, nullptr))
        throw Error("cannot create the pipes to a worker process");
    SetHandleInformation(requestWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(replyRead, HANDLE_FLAG_INHERIT, 0);
    toWorker_ = requestWrite;
    fromWorker_ = replyRead;
    reader_ = FrameReader(replyRead);
    writer_ = FrameWriter(requestWrite);
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(WorkerBoard), nullptr);
    if (mapping_)
        board_ = static_cast<WorkerBoard*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(WorkerBoard)));
    if (!board_)
        throw Error("cannot create the board shared with a worker process");
    replied_ = CreateEventW(&inherit, FALSE, FALSE, nullptr);
    if (!replied_)
        throw Error("cannot create the event a worker process wakes its parent with");
    board_->replyEvent = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(replied_));
    if (options.minidumpFolder.size() >= sizeof board_->minidumpFolder)
        throw Error("--minidump " + options.minidumpFolder + ": the folder's path is too long");
    std::memcpy(board_->minidumpFolder, options.minidumpFolder.c_str(), options.minidumpFolder.size() + 1);
    // A module's prints go to NUL, or to this program's standard error on request:
    // never into the standard output a script reads.
    HANDLE output = nullptr;
    if (options.showModuleOutput)
        DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &output, 0, TRUE,
                        DUPLICATE_SAME_ACCESS);
    if (!output)
        output = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    // The worker inherits exactly its own pipe ends, board and output: workers
    // are started side by side, and one that inherited another's pipe end would
    // keep that pipe open after the other died.
    HANDLE inherited[] = {requestRead, replyWrite, mapping_, replied_, output};
    const std::size_t inheritedCount = output && output != INVALID_HANDLE_VALUE ? 5 : 4;
    // It is created inside the job that ends every child with this process, so
    // it ends with this process however that ends, even in the middle of its own
    // creation (a second Ctrl-C as workers start): under Wine a process whose
    // creator dies before the creation returns waits for ever, and one put in the
    // job only once created would be out of reach. Not started suspended either,
    // for the same reason.
    HANDLE job = childProcessJob();
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 2, 0, &listSize);
    std::vector<unsigned char> listBytes(listSize);
    auto* const attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    const bool initialized = InitializeProcThreadAttributeList(attributes, 2, 0, &listSize);
    const bool listed = initialized &&
                        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  inheritedCount * sizeof(HANDLE), nullptr, nullptr);
    const bool inJob = listed && job &&
                       UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof job,
                                                 nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = output;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.lpAttributeList = attributes;
    const std::wstring program = panelhostProgram();
    std::wstring line = L"\"" + program + L"\" worker " + wideText(handleText(requestRead)) + L" " +
                        wideText(handleText(replyWrite)) + L" " + wideText(handleText(mapping_)) + L" " +
                        std::to_wstring(protocol::version);
    PROCESS_INFORMATION info{};
    // Its own process group and no console: Ctrl-C reaches the parent only. The
    // process does not end while the creation is under way (and once its end has
    // begun, nothing is created).
    const bool mayCreate = listed && beginChildCreation();
    const BOOL created =
        mayCreate && CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                    CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                                    nullptr, nullptr, &startup.StartupInfo, &info);
    const DWORD error = GetLastError();
    // A system that cannot create a process inside a job: it joins once created.
    if (created && !inJob)
        adoptChildProcess(info.hProcess);
    if (mayCreate)
        endChildCreation();
    if (initialized)
        DeleteProcThreadAttributeList(attributes);
    CloseHandle(requestRead);
    CloseHandle(replyWrite);
    if (output && output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    if (listed && !mayCreate)
        throw Error("the worker process was not started: the program is ending");
    if (!created)
        throw Error("cannot start the worker process (error " + std::to_string(error) + ")");
    process_ = info.hProcess;
    thread_ = info.hThread;
    if (wait)
        awaitReady();
}

void WorkerProcess::awaitReady()
{
    if (started_)
        return;
    const std::optional<protocol::Ready> hello = receiveAs<protocol::Ready>();
    if (hello && hello->protocol != protocol::version)
        breakProtocol(ProtocolError("the worker speaks protocol version " + std::to_string(hello->protocol) +
                                    ", this panelhost " + std::to_string(protocol::version)));
    if (!hello || ended())
        throw Error("the worker process did not start: " + failure_);
    started_ = true;
}

WorkerProcess::~WorkerProcess()
{
    if (process_) {
        if (started_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            if (!exitRequested_)
                send(protocol::Exit{});
            if (WaitForSingleObject(process_, 1000) != WAIT_OBJECT_0)
                kill();
        } else if (!started_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            // Never greeted (a load cut short as the workers started): ended now,
            // not left to start up for nothing until this process ends.
            kill();
        }
        CloseHandle(process_);
        CloseHandle(thread_);
    }
    if (toWorker_)
        CloseHandle(toWorker_);
    if (fromWorker_)
        CloseHandle(fromWorker_);
    if (board_)
        UnmapViewOfFile(board_);
    if (mapping_)
        CloseHandle(mapping_);
    if (replied_)
        CloseHandle(replied_);
}

void WorkerProcess::requestExit()
{
    if (started_ && !exitRequested_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
        send(protocol::Exit{});
    exitRequested_ = true;
}

void WorkerProcess::kill()
{
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
}

void WorkerProcess::endAs(WorkerEnd end, std::string failure)
{
    end_ = end;
    failure_ = std::move(failure);
}

void WorkerProcess::breakProtocol(const ProtocolError& error)
{
    if (ended())
        return;
    kill();
    endAs(WorkerEnd::protocol, std::string("protocol error: ") + error.what());
}

void WorkerProcess::throwFailed(const protocol::Failed& failed, const std::string& where)
{
    if (failed.fault)
        throw ModuleFault(where + failed.message);
    throw Error(where + failed.message);
}

std::optional<Message> WorkerProcess::receive(std::uint32_t idleMs)
{
    if (ended())
        return std::nullopt;
    const DWORD begun = GetTickCount();
    DWORD pause = 1;
    std::uint32_t sequence = board_->stepSequence - 1;
    DWORD seenAt = begun;
    // Time seen outside module code, for the idle bound.
    DWORD idle = 0, lastLook = begun;
    flush();
    for (;;) {
        if (board_->dumpAsked == 1) {
            // The worker waits at its fault for its minidump; the step's clock
            // starts again after it.
            serveMinidump(*board_, process_);
            seenAt = GetTickCount();
        }
        try {
            // The messages read already first, then what the pipe holds.
            if (std::optional<Message> message = reader_.buffered()) {
                if (!message->is<protocol::BrokenRequest>())
                    return message;
                throw ProtocolError("the worker could not read its request: " +
                                    message->as<protocol::BrokenRequest>().message);
            }
        } catch (const ProtocolError& error) {
            breakProtocol(error);
            return std::nullopt;
        }
        const FrameReader::Filled filled = reader_.fill(workerPipeBytes);
        if (filled == FrameReader::Filled::read)
            continue;
        const bool open = filled == FrameReader::Filled::empty;
        if (interrupted()) {
            kill();
            endAs(WorkerEnd::interrupted, "interrupted");
            return std::nullopt;
        }
        const bool ended = WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
        if (ended || !open) {
            // Gone: a broken pipe means the process is ending; give it a moment
            // to finish doing so.
            if (!ended && WaitForSingleObject(process_, 2000) != WAIT_OBJECT_0)
                kill();
            describeDeath(false, 0);
            return std::nullopt;
        }
        if (WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0 && WaitForSingleObject(process_, 500) != WAIT_OBJECT_0) {
            // The main thread ended and the process lives on: ExitThread, or an
            // exception the system ended the thread for (a second stack overflow).
            DWORD code = 0;
            GetExitCodeThread(thread_, &code);
            kill();
            const std::string step = const_cast<const char*>(board_->step);
            const std::string in = step.empty() ? std::string() : " in " + step;
            if (code == 0xC00000FD)
                endAs(WorkerEnd::crashed, "the module overflowed its stack (0xC00000FD)" + in);
            else if (code >= 0xC0000000u)
                endAs(WorkerEnd::crashed, "the module ended the host's thread with exception " + hex(code) + in);
            else
                endAs(WorkerEnd::exited, "the module ended the host's thread (ExitThread)" + in);
            return std::nullopt;
        }
        if (!started_ && GetTickCount() - begun > limits_.startMs) {
            kill();
            endAs(WorkerEnd::notStarted,
                  "the worker process did not answer within " + std::to_string(limits_.startMs) + " ms");
            return std::nullopt;
        }
        if (idleMs > 0) {
            const DWORD now = GetTickCount();
            if (board_->depth == 0)
                idle += now - lastLook;
            lastLook = now;
            if (idle > idleMs) {
                kill();
                endAs(WorkerEnd::hung,
                      "the module kept the host waiting " + std::to_string(idle) + " ms after it was freed (stopped)");
                return std::nullopt;
            }
        }
        if (board_->depth > 0) {
            if (board_->stepSequence != sequence) {
                sequence = board_->stepSequence;
                seenAt = GetTickCount();
            }
            const std::uint32_t elapsed = GetTickCount() - seenAt;
            std::uint32_t bound = limits_.callMs;
            switch (static_cast<StepKind>(board_->stepKind)) {
            case StepKind::load: bound = limits_.loadMs; break;
            case StepKind::install: bound = limits_.installMs; break;
            case StepKind::routine: bound = limits_.routineMs; break;
            case StepKind::callback: bound = limits_.callMs; break;
            }
            if (elapsed > bound && board_->depth > 0) {
                kill();
                describeDeath(true, elapsed);
                return std::nullopt;
            }
        }
        // Woken by the worker's next message or its end; the bounds above are
        // looked at again at least every 20 ms.
        HANDLE wake[] = {replied_, process_};
        WaitForMultipleObjects(2, wake, FALSE, pause);
        pause = pause < 20 ? pause * 2 : 20;
    }
}

void WorkerProcess::noteModule(const std::string& path)
{
    if (std::find(modules_.begin(), modules_.end(), path) == modules_.end())
        modules_.push_back(path);
}

std::string WorkerProcess::faultModulePath() const
{
    return ended() && board_->unhandled ? faultModuleOf(*board_, modules_) : std::string();
}

bool WorkerProcess::diedInModuleThread() const
{
    return ended() && board_->unhandled && board_->threadId != board_->mainThreadId;
}

void WorkerProcess::describeDeath(bool hung, std::uint32_t elapsedMs)
{
    const WorkerBoard& b = *board_;
    const std::string step = const_cast<const char*>(b.step);
    const bool inStep = b.depth > 0;
    const std::string where = step.empty() ? std::string() : (inStep ? " in " : " after ") + step;
    if (hung)
        return endAs(WorkerEnd::hung, "the module hung in " + step + " for " + std::to_string(elapsedMs) + " ms (stopped)");
    if (b.aborted)
        return endAs(WorkerEnd::aborted, "the module aborted (abort)" + where);
    if (b.unhandled) {
        // In words when the faulting thread showed what happened, else by its code.
        const std::string words =
            faultWords(b.fault, [&](std::uint32_t address) { return placeOf(b, modules_, address); });
        const std::string what = words.empty() ? exceptionText(b.code, faultPlace(b, modules_)) : words;
        // The registers and the stack follow, the frames named from the module the
        // host ran.
        const std::string evidence =
            crashEvidence(b.fault, const_cast<const char*>(b.module), const_cast<const char*>(b.minidump));
        if (b.threadId != b.mainThreadId)
            return endAs(WorkerEnd::crashed, "the module crashed in a thread it started" +
                                                 (words.empty() ? ": " + what : ", which " + words) +
                                                 (inStep ? " (while the host ran " + step + ")" : "") + evidence);
        return endAs(WorkerEnd::crashed, "the module " + what + where + evidence);
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    if (code == 0xC00000FD)
        return endAs(WorkerEnd::crashed, "the module overflowed its stack (0xC00000FD)" + where);
    if (code >= 0xC0000000u)
        return endAs(WorkerEnd::crashed, "the module ended the process with exception " + hex(code) + where);
    endAs(WorkerEnd::exited, "the module exited the process with code " + std::to_string(code) + where);
}

} // namespace ph
