// A crash's evidence in words, after the line that names the fault: the registers
// at the fault and the stack's frames, each frame in the module as module, section
// and offset, named by the nearest function of the module's map file
// (<module>.map beside it, as GNU ld's -Map writes it) or else by the nearest
// export; a frame in another library by its file and offset. Also the reader of
// map files, which are outside input: read strictly, any line it cannot read makes
// it ignore the whole file with one warning naming FILE:LINE.
#pragma once

#include "run/fault.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ph {

struct MapSymbol {
    std::uint32_t address = 0; // absolute, at the image base the map was linked for
    std::string name;          // as the map gives it (ld demangles C++ names), or demangled from an input section's
    std::uint32_t line = 0;    // where the map gives it
};

struct MapFile {
    std::uint32_t textAddress = 0, textSize = 0; // the .text output section
    std::uint32_t textLine = 0;
    std::vector<MapSymbol> symbols;              // in .text, sorted by address
};

// Reads the map file at `path`; throws ph::Error "FILE:LINE: what is wrong".
MapFile readMapFile(const std::string& path);

// "\n    registers: eax=... eflags=...\n    stack:\n    #0 ..." for a fault whose
// facts carry registers and frames (empty otherwise), the module's frames named
// from the module file at `modulePath` (empty: by address alone) and its map
// file, the minidump's path on a line of its own when `minidump` is not empty.
// Each line is indented by four spaces and begins with a newline, so the evidence
// follows the fault's line.
// "kernelbase.dll+0x12866": a place in a library known only by its file, the
// offset from where it was mapped.
std::string libraryPlace(const std::string& file, std::uint32_t offset);
// libraryPlace of `address` in the loaded library that holds it; "" when none does.
std::string loadedLibraryPlace(std::uint32_t address);

std::string crashEvidence(const FaultFacts& facts, const std::string& modulePath, const std::string& minidump = "");

} // namespace ph
