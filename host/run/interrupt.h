// Ctrl-C (and Ctrl-Break, closing the console), from the program's first moments
// to its last. installInterruptHandler() runs first thing in main. Until a command
// says it stops itself (watchInterrupt()), Ctrl-C ends the process at once: the
// worker processes end with it, an output file being written is removed, exit 130.
// Once a command watches, the first Ctrl-C turns interrupted() true: the command
// stops its workers, reports what it has and exits 130; a second Ctrl-C, or the
// command still running some seconds after the first, ends the process at once as
// above. Whichever way an interrupted run ends, it says so on one line (naming a
// picture it wrote whole before the key came) and exits 130. Workers run in a
// process group of their own, so only the parent sees the key, and in a job object
// that ends them whenever the parent ends, however it ends (killed from outside
// included); the process never ends while a worker is being created.
#pragma once

#include <exception>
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

// Thrown by stopIfInterrupted(): the command line catches it, prints
// interruptedLine() and exits 130. Not a ph::Error, so that no command takes it
// for a fault of its own.
struct Interrupted : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};
// Throws Interrupted after a Ctrl-C: a command calls it where what follows would
// print or judge results the interrupt cut short (warnings of a half-loaded panel).
void stopIfInterrupted();
// "panelhost: interrupted", or "panelhost: interrupted (x.png was written whole)"
// once a picture was (without the line end).
std::string interruptedLine();
// A file written whole (renamed into place): an interrupted run names it.
void noteWrittenFile(const std::string& shown);

// The job that ends every child with this process (made on first use), for a
// child to be created in (PROC_THREAD_ATTRIBUTE_JOB_LIST); null when the system
// refused to make it.
void* childProcessJob();
// Puts a child process this program started in that job. False when the system
// refused.
bool adoptChildProcess(void* process);
// Brackets the creation of a child process. A process that ends while one is
// created would leave that child half made, outside anyone's reach (under Wine it
// waits, holding this program's standard error open): so the end waits for every
// creation under way, and none begins once the end has (beginChildCreation() is
// then false and the caller creates nothing).
bool beginChildCreation();
void endChildCreation();

// Ends the program with this exit code, once its output is flushed: every other
// thread stops where it is and no teardown runs (TerminateProcess). A Ctrl-C may
// start a thread at any moment, the last ones included (the console's handler
// thread, which Wine starts from its SIGINT handler); the teardown of a normal exit
// (DLL detach, then under Wine the C library's exit() of the Unix side, after the
// link to the Wine server is closed) would run alongside that thread, and the two
// collide in the Unix side's heap and locks: a glibc heap error, or a deadlock as
// the program ends. What every command leaves is written by then (files are closed,
// workers told to end), so nothing of the teardown is needed. The workers still
// there are ended first, and awaited for a few seconds. A Ctrl-C that came after
// the command ended unawares still makes it exit 130, with the line.
[[noreturn]] void endProcess(int code);

// While an output file is written under a temporary name, that name: a Ctrl-C that
// ends the process at once removes it.
void noteUnfinishedFile(const std::wstring& path);
void forgetUnfinishedFile();

} // namespace ph
