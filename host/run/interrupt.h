// Ctrl-C (and Ctrl-Break, closing the console), from the program's first moments
// to its last. installInterruptHandler() runs first thing in main. Until a command
// says it stops itself (watchInterrupt()), Ctrl-C ends the process at once: the
// worker processes end with it, an output file being written is removed, exit 130.
// Once a command watches, the first Ctrl-C turns interrupted() true: the command
// stops its workers, reports what it has and exits 130; a second Ctrl-C, or the
// command still running some seconds after the first, ends the process at once as
// above. Workers run in a process group of their own, so only the parent sees the
// key, and in a job object that ends them whenever the parent ends, however it
// ends (killed from outside included).
#pragma once

#include <string>

namespace ph {

void installInterruptHandler();
// The running command polls interrupted() and ends on its own after a Ctrl-C.
void watchInterrupt();
bool interrupted();
// What the first Ctrl-C does to a command that watches, for a caller that stops a
// command as the user would (the tests); clearInterrupt() makes the next command
// start afresh.
void interruptNow();
void clearInterrupt();
constexpr int interruptedExitCode = 130;

// The job that ends every child with this process (made on first use), for a
// child to be created in (PROC_THREAD_ATTRIBUTE_JOB_LIST); null when the system
// refused to make it.
void* childProcessJob();
// Puts a child process this program started in that job. False when the system
// refused.
bool adoptChildProcess(void* process);

// Ends the program with this exit code, once its output is flushed: every other
// thread stops where it is and no teardown runs (TerminateProcess). A Ctrl-C may
// start a thread at any moment, the last ones included (the console's handler
// thread, which Wine starts from its SIGINT handler); the teardown of a normal exit
// (DLL detach, then under Wine the C library's exit() of the Unix side, after the
// link to the Wine server is closed) would run alongside that thread, and the two
// collide in the Unix side's heap and locks: a glibc heap error, or a deadlock as
// the program ends. What every command leaves is written by then (files are closed,
// workers told to end), so nothing of the teardown is needed.
[[noreturn]] void endProcess(int code);

// While an output file is written under a temporary name, that name: a Ctrl-C that
// ends the process at once removes it.
void noteUnfinishedFile(const std::wstring& path);
void forgetUnfinishedFile();

} // namespace ph
