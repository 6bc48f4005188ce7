// The program's Ctrl-C handler, pressed as the console presses it: which Ctrl-C
// ends the process at once (exit 130, the file being written under a temporary
// name removed, one line naming a picture written whole) and which one only asks
// the command to stop; a command that ends unawares of it still exits 130. Each case runs in a
// child process of its own (a death test), since the handler ends the process.
#include "base/text.h"
#include "run/interrupt.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Delivers a Ctrl-C to this process as the console does (the system's control
// routine, which Wine starts on SIGINT, runs the handlers on a thread of its own)
// and waits for the handlers to be done: when they are, the process was not ended.
void pressCtrlC()
{
    const FARPROC routine = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine");
    if (!routine) {
        std::fputs("kernel32.dll has no CtrlRoutine\n", stderr);
        ExitProcess(4);
    }
    const HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
                                       reinterpret_cast<void*>(static_cast<ULONG_PTR>(CTRL_C_EVENT)), 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

struct Case {
    const char* what;
    bool watching; // the command stops itself on the first Ctrl-C
    int presses;
    int code;      // 130: ended by the handler; 0: the command goes on, told to stop
    bool removed;  // the temporary file is gone
    const char* written = nullptr; // a picture written whole before the presses
    bool ends = false;             // the command then ends unawares (endProcess(0))
    const char* line = "panelhost: interrupted\n"; // on its stderr, when the code is 130
};

// In the child: a command's moment while it writes its output under a temporary
// name, then the presses. Exits 0 when the command is left running and told to
// stop, 3 when it is left running and not told.
[[noreturn]] void pressWhileWriting(const Case& c, const std::string& part)
{
    std::ofstream(part, std::ios::binary) << "half a picture";
    ph::installInterruptHandler();
    if (c.watching)
        ph::watchInterrupt();
    if (c.written)
        ph::noteWrittenFile(c.written);
    ph::noteUnfinishedFile(ph::wideText(part));
    for (int i = 0; i < c.presses; ++i)
        pressCtrlC();
    if (c.ends)
        ph::endProcess(0);
    std::fflush(nullptr);
    ExitProcess(ph::interrupted() ? 0 : 3);
}

TEST(InterruptHandler, ACtrlCThatEndsTheProcessExits130AndRemovesTheFileBeingWritten)
{
    const std::vector<Case> cases = {
        {"before the command watches", false, 1, ph::interruptedExitCode, true},
        {"the first, once the command watches", true, 1, 0, false},
        {"the second, while the command stops", true, 2, ph::interruptedExitCode, true},
        {"after a picture was written whole", false, 1, ph::interruptedExitCode, true, "out/x.png", false,
         "panelhost: interrupted \\(out/x\\.png was written whole\\)\n"},
        {"the first, as the command ends unawares", true, 1, ph::interruptedExitCode, false, nullptr, true},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const std::string part = std::string(PANEL_TEST_DIR) + "/interrupt_handler_" + std::to_string(n) + ".png.part";
        DeleteFileA(part.c_str());
        EXPECT_EXIT(pressWhileWriting(c, part), testing::ExitedWithCode(c.code),
                    c.code == ph::interruptedExitCode ? c.line : "")
            << c.what;
        EXPECT_EQ(GetFileAttributesA(part.c_str()) == INVALID_FILE_ATTRIBUTES, c.removed) << c.what;
        DeleteFileA(part.c_str());
    }
}

} // namespace
