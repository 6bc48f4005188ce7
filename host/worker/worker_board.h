// The board: a page of shared memory a worker process writes as it goes and its
// parent reads, even after the worker is gone: what module code it is running and
// since when, how it died (from its last-chance handlers), and the progress of a
// long job (the fuzzer's counts of inputs begun and failed per target), which the
// parent needs at the moment the worker dies and which would cost a message per
// input to send.
#pragma once

#include "run/fault.h"

#include <cstdint>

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
    FaultFacts fault;                   // what the faulting thread showed, for naming it in words
    volatile std::int32_t aborted;      // 1: the C runtime's abort
    // A job's progress by item (a fuzz target): the item whose work is running
    // (-1: none) and each item's count of units begun (the unit running is
    // begun[item] - 1) and failed in this worker.
    static constexpr std::size_t jobItems = 64;
    volatile std::int32_t jobItem;
    volatile std::uint64_t jobBegun[jobItems];
    volatile std::uint64_t jobFailed[jobItems];
    volatile std::uint32_t jobRounds;   // rounds this worker went through (fuzz: background sizes)
    // An event the worker sets after each message it writes, so the parent wakes
    // the moment a reply is there instead of polling the pipe (the handle value,
    // inherited; 0: none).
    volatile std::uint32_t replyEvent;
    // --minidump (worker/minidump.h): the folder (the parent writes it before the
    // worker starts; empty: none); a request, the faulting thread and the address
    // of its exception pointers, with dumpAsked 1 (the worker's) or 2 (answered);
    // and the path of the minidump the parent wrote for the last one.
    char minidumpFolder[260];
    volatile std::uint32_t dumpThread, dumpException;
    volatile std::int32_t dumpAsked;
    char minidump[260];
};

} // namespace ph
