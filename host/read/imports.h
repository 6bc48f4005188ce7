// Imports checked before any loader sees a module: every library a module imports
// from is found as the system loader would find it, its export table read from its
// file with the module file reader, and every imported name and ordinal looked up
// in it. A module whose import does not resolve is refused here with one line,
// where the loader would otherwise bind the import to a stub that aborts the
// process when it is called.
#pragma once

#include "read/module_file.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

namespace ph {

// What one library exports, by name and by ordinal; forwarded exports included.
struct LibraryExports {
    std::string path;                        // the file it was read from
    std::unordered_set<std::string> names;
    std::set<std::uint32_t> ordinals;
};

// The file the loader would take for `library` imported by a module in
// `moduleFolder`: the one this process already holds by that name, else the first
// of the module's folder and the system's search path that has it; empty when
// there is none.
std::string findLibrary(const std::string& library, const std::string& moduleFolder);

// The exports of the library file at `path`, read once per process and kept.
// Throws ph::Error when the file cannot be read as a PE library.
std::shared_ptr<const LibraryExports> libraryExports(const std::string& path);

// Throws ph::Error naming the module, the library and the function when a library
// `file` imports from cannot be found, or does not export a name or ordinal the
// module imports from it; delay-load imports are judged the same way, and the line
// says that it is one.
void requireImportsResolve(const ModuleFile& file);

} // namespace ph
