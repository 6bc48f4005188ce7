// Minidumps of a worker at a fault in module code (--minidump DIR). The faulting
// worker asks, from its exception handler, through the board, and waits; its
// parent writes the minidump with the system's dbghelp library (loaded when
// first needed), from outside the worker: dbghelp suspends the process's other
// threads, and one of them may hold a lock it needs, which only a writer in
// another process never waits for. The minidump holds the exception record and
// the faulting thread's context.
//
// A worker asks for at most `mostDumps`, one for each faulting address, so a fuzz
// run of a module that crashes at every input leaves a few files, not one for
// every input.
#pragma once

#include "worker/worker_board.h"

#include <cstdint>
#include <string>

struct _EXCEPTION_POINTERS;

namespace ph {

constexpr unsigned mostDumps = 8;

// The worker's side. Set once as the worker starts: the board whose folder says
// where minidumps go (none when it is empty).
void prepareMinidumps(WorkerBoard* board);
// In an exception handler: asks the parent for a minidump and waits for it (a
// minute at most); its path, UTF-8, in `path`, left empty when none was written
// (no folder chosen, the address dumped already, the most asked, or the write
// failed). Allocates nothing.
void requestMinidump(_EXCEPTION_POINTERS* info, char* path, std::size_t pathSize);

// The parent's side: when the worker `process` asks on `board`, writes
// "<folder>/<module>-<n>.dmp" (the first n that names no file yet; <module> the
// file name of the module the board names, without extension) and answers with
// its path. Does nothing when nothing is asked.
void serveMinidump(WorkerBoard& board, void* process);

} // namespace ph
