// Minidumps of a worker at a fault in module code (--minidump DIR): written by
// the faulting process itself, from its exception handler, with the exception
// record and the faulting thread's context, through the system's dbghelp
// library (loaded when the folder is chosen, never inside a handler).
//
// A process writes at most `mostDumps` of them, one for each faulting address, so
// a fuzz run of a module that crashes at every input leaves a few files, not one
// for every input.
#pragma once

#include <cstdint>
#include <string>

struct _EXCEPTION_POINTERS;

namespace ph {

constexpr unsigned mostDumps = 8;

// Chooses the folder minidumps go to (empty: none), and loads dbghelp. `busy`,
// when given, is set to 1 while a dump is written (the parent does not time a
// step then) and to 0 after. Throws ph::Error when dbghelp cannot be loaded.
void prepareMinidumps(const std::string& folder, volatile std::int32_t* busy = nullptr);

// In an exception handler: writes "<folder>/<module>-<n>.dmp" (the first n that
// names no file yet; <module> the file name, without extension, of the image
// mapped at `moduleBase`, or "panelhost") and puts its path, UTF-8, in `path`;
// `path` is left empty when no folder is chosen, the address was dumped already,
// the process wrote its most, or the write failed. Allocates nothing.
void writeMinidump(_EXCEPTION_POINTERS* info, std::uint32_t moduleBase, char* path, std::size_t pathSize);

} // namespace ph
