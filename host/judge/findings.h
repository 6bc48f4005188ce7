// Fuzz findings as files: the folder a failure's kind goes to, the place that
// tells one fault from another, the file a finding is kept in (one for each
// target, kind and place, with a count), and the file read back, strictly, to be
// replayed.
#pragma once

#include "judge/fuzz.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace ph {

// The folder a failure's kind goes to: "crash" (a crash, a host error in the
// call, a worker the module exited, aborted or broke), "hang" (a hang, a call
// over its budget), "guard" (a guard broken), "contract" (an event or a result
// the host's contract forbids, an event value outside its range).
std::string findingFolder(const std::string& failureKind);

// Where the failure is: the first "section+0x..." place its line names (the
// faulting instruction, or the byte a guard saw changed), else the contract's
// check, the line with its decimal numbers taken out ("posted event 0x9002 with
// value #, outside its documented range # to #").
std::string findingPlace(const Failure& failure);

// How many inputs of a target failed with one kind at one place.
struct FindingCount {
    std::string target, kind, place;
    std::uint64_t count = 0;
};

// A finding kept as a file: the one it was first made from, how many inputs
// failed the same way, and what it was made with.
struct FindingFile {
    std::string panelhost;       // the version that made it
    std::string module;          // the module's file name
    std::string moduleSha256;
    std::string target;
    Failure failure;             // the first input's
    std::string place;           // findingPlace(failure)
    std::uint64_t seed = 0;
    std::uint64_t input = 0;
    Input values;
    bool handler = false;
    bool inputKnown = true;      // false: the worker died during it, the values are not known
    std::string background;      // "WxH", the size the host reported
    std::uint32_t timeoutMs = 2000;
    double callBudgetMicroseconds = 0;
    std::uint64_t count = 1;
    std::string reproduce;       // the fuzz command that makes it again from the seed
};

// The file's name inside its kind's folder: target, failure kind and place made
// into a file name ("element-1-icon-callback.crash.text-0x15a4.json"; a contract's
// check, which is long, as an 8-digit hash of it).
std::string findingFileName(const FindingFile& finding);
// "crash/element-1-icon-callback.crash.text-0x15a4.json".
std::string findingRelativePath(const FindingFile& finding);

nlohmann::json findingFileJson(const FindingFile& finding);
// Reads a finding file strictly; throws ph::Error "FILE: what is wrong".
FindingFile readFindingFile(const std::string& path);
// Writes `finding` into `folder` (its kind's folder made when missing), merged
// with the file already there for the same module: the counts added, the first
// input kept. Returns the path written; `total`, when given, is set to the count
// the file now holds. Throws ph::Error naming the file when it cannot be written.
std::string writeFindingFile(const std::string& folder, const FindingFile& finding, std::uint64_t* total = nullptr);
// Makes `folder` when it does not exist; throws ph::Error "FOLDER: cannot make
// the folder (reason)" when it cannot.
void makeFolder(const std::string& folder);
// Writes `text` to `path` whole or not at all: through a file beside it, renamed
// over it.
void writeFileAtomically(const std::string& path, const std::string& text);

} // namespace ph
