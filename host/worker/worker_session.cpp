// The worker's session: the board's observer, the last-chance handlers and the
// pipes to the parent.
#include "worker/worker_session.h"

#include "run/contract.h"
#include "run/host.h"
#include "worker/minidump.h"
#include "run/services.h"
#include "run/threads.h"

#include <windows.h>
#include <psapi.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace ph {

namespace {

WorkerSession* session = nullptr;
WorkerBoard* board = nullptr;

template <std::size_t size>
void copyText(char (&to)[size], const std::string& text)
{
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// Keeps the board's step current: the innermost call into module code runs, and
// its clock restarts when an inner call returns to it.
class BoardObserver : public CallObserver {
public:
    // Called around every call into module code: the steps' texts are kept in
    // slots that are reused, so no call allocates.
    void enter(const StepName& what, StepKind kind, const std::string& module) override
    {
        if (depth_ == steps_.size())
            steps_.emplace_back();
        Step& step = steps_[depth_++];
        if (what.key == 0 || what.key != step.key)
            step.what = what.str();
        step.key = what.key;
        step.kind = kind;
        const Host* host = module.empty() ? ActiveHost::current() : nullptr;
        if (!module.empty())
            step.module.assign(module);
        else if (host && host != step.host)
            step.module.assign(host->module().path());
        else if (!host)
            step.module.clear();
        step.host = host;
        show();
    }
    void leave() override
    {
        if (depth_ == 0)
            return;
        --depth_;
        if (depth_ > 0)
            show();
        board->depth = static_cast<std::int32_t>(depth_);
    }

private:
    void show()
    {
        const Step& step = steps_[depth_ - 1];
        board->depth = 0; // while the text changes, no step is timed
        if (step.key == 0 || step.key != shownKey_ || depth_ != shownDepth_) {
            copyText(board->step, step.what);
            shownKey_ = step.key;
            shownDepth_ = depth_;
        }
        if (step.module != shownModule_) {
            copyText(board->module, step.module);
            shownModule_ = step.module;
        }
        board->stepKind = static_cast<std::uint32_t>(step.kind);
        board->stepSequence = board->stepSequence + 1;
        board->depth = static_cast<std::int32_t>(depth_);
    }
    struct Step {
        std::string what;
        std::uint64_t key = 0;
        StepKind kind = StepKind::callback;
        std::string module;
        const Host* host = nullptr;
    };
    std::uint64_t shownKey_ = 0;
    std::size_t shownDepth_ = 0;
    std::vector<Step> steps_;
    std::size_t depth_ = 0;
    std::string shownModule_;
};

BoardObserver boardObserver;

// Last chance: an exception nobody handled. Say what and where on the board, then
// end at once (no debugger, no dialog, nothing that could hang).
LONG WINAPI lastChance(EXCEPTION_POINTERS* info)
{
    board->code = info->ExceptionRecord->ExceptionCode;
    board->address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress));
    board->threadId = GetCurrentThreadId();
    // The mapped file the fault lies in, for the parent to name the place: asked of
    // the memory manager, not the loader, whose lock another thread may hold.
    MEMORY_BASIC_INFORMATION region{};
    wchar_t file[MAX_PATH];
    DWORD length = 0;
    if (VirtualQuery(info->ExceptionRecord->ExceptionAddress, &region, sizeof region) && region.Type == MEM_IMAGE)
        length = GetMappedFileNameW(GetCurrentProcess(), region.AllocationBase, file, MAX_PATH);
    const int written = length ? WideCharToMultiByte(CP_UTF8, 0, file, static_cast<int>(length), board->faultModule,
                                                     sizeof board->faultModule - 1, nullptr, nullptr)
                               : 0;
    board->faultModule[written > 0 ? written : 0] = '\0';
    board->faultBase = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(region.AllocationBase));
    // The module the host was running, so a fault in its range after it is gone
    // reads as the module unloading itself.
    const Host* host = ActiveHost::current();
    const ImageView* image = host ? &host->module().image() : nullptr;
    board->fault = examineFault(*info, image ? image->base() : 0, image ? image->size() : 0);
    char dump[sizeof board->minidump];
    requestMinidump(info, dump, sizeof dump);
    board->unhandled = 1;
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

void onAbort(int)
{
    board->aborted = 1;
    TerminateProcess(GetCurrentProcess(), 3);
}

DWORD WINAPI idleThread(void*)
{
    Sleep(INFINITE);
    return 0;
}

HANDLE handleFrom(const std::string& text)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    return *end == '\0' ? reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)) : nullptr;
}

} // namespace

bool inWorker()
{
    return session != nullptr;
}

CallObserver* workerObserver()
{
    return session ? &boardObserver : nullptr;
}

WorkerSession::WorkerSession(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 4)
        return;
    parentProtocol_ = static_cast<std::uint32_t>(std::strtoul(arguments[3].c_str(), nullptr, 10));
    in_ = handleFrom(arguments[0]);
    out_ = handleFrom(arguments[1]);
    reader_ = FrameReader(in_);
    writer_ = FrameWriter(out_);
    HANDLE mapping = handleFrom(arguments[2]);
    board_ = static_cast<WorkerBoard*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(WorkerBoard)));
    if (!in_ || !out_ || !board_)
        return;
    replied_ = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(board_->replyEvent));
    ph::board = board_;
    session = this;
    ph::board->mainThreadId = GetCurrentThreadId();
    prepareMinidumps(board_);
    // No dialog and no debugger for a fault; the handlers below end the process.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(lastChance);
    ULONG guarantee = 32 * 1024;
    SetThreadStackGuarantee(&guarantee);
    std::signal(SIGABRT, onAbort);
    // A thread that only waits keeps the process alive when a module ends the
    // main thread (ExitThread), so the parent sees that thread end and says so.
    if (HANDLE idle = CreateThread(nullptr, 16 * 1024, idleThread, nullptr, 0, nullptr))
        CloseHandle(idle);
    // Every thread from here on that is not the host's was started by module code.
    noteHostThreads();
}

WorkerSession::~WorkerSession()
{
    session = nullptr;
}

bool WorkerSession::flush()
{
    if (!writer_.holds())
        return true;
    const bool written = writer_.flush();
    if (replied_)
        SetEvent(replied_);
    return written;
}

bool WorkerSession::ready() const
{
    return session == this;
}

std::optional<Message> WorkerSession::read()
{
    if (!reader_.whole())
        flush();
    return reader_.read();
}

} // namespace ph
