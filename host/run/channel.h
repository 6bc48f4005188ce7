// What a panelhost parent and its worker process share: the framed messages on
// their two anonymous pipes, and the board, a page of shared memory the worker
// writes as it goes (what module code it is running, since when, and how it died)
// and the parent reads, even after the worker is gone.
//
// A message is a 4-byte little-endian length, then that many bytes of CBOR (binary JSON).
// The parent sends requests ({"op": "command" | "check" | "fuzz" | "exit", ...});
// the worker answers each with zero or more progress messages and one closing
// message (see run/worker.cpp).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace ph {

struct WorkerBoard {
    // The step now running in module code (depth > 0), or the last one (depth 0).
    volatile std::int32_t depth;
    volatile std::uint32_t stepKind;    // StepKind
    // Counts the steps begun or resumed: the parent times a step from the moment it
    // first sees its count (reading a clock in the worker costs a system call per
    // call into module code, more than most callbacks under an emulator).
    volatile std::uint32_t stepSequence;
    char step[192];
    char module[260];                   // the path of the module the step belongs to
    // Written by the worker's last-chance handlers before it ends itself.
    volatile std::int32_t unhandled;    // 1: an exception nobody handled
    volatile std::uint32_t code, address, threadId, mainThreadId;
    // The module the faulting address lies in (its file, UTF-8, and where it was
    // mapped), so the parent can name the place; empty when it lies in none.
    char faultModule[260];
    volatile std::uint32_t faultBase;
    volatile std::int32_t aborted;      // 1: the C runtime's abort
    // Fuzz progress: the target whose input is running and each target's count of
    // inputs begun (the input running is counts[target] - 1).
    volatile std::int32_t fuzzTarget;
    volatile std::uint64_t fuzzCounts[64];
    volatile std::uint64_t fuzzFailed[64]; // each target's failed inputs in this worker
    volatile std::uint32_t fuzzSizes;      // background sizes this worker went through
};

// Writes one framed message; false when the pipe is gone.
bool writeMessage(void* pipe, const nlohmann::json& message);
// Reads one framed message, blocking; nothing when the pipe is gone or the text
// is not JSON.
std::optional<nlohmann::json> readMessage(void* pipe);

} // namespace ph
