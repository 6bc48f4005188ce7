// The table of checks: every stage file's rows gathered in the order a run makes
// them, each knowing its stage, and the lookups the engine (check.cpp) makes in it.
// A new check is one row in its stage file; the table and everything users see of
// it (the list, the choice by pattern) follow.
#pragma once

#include "judge/check_stages.h"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace ph {

// The stages of a run, in order: a row's stage is the kind of its function.
enum Stage : std::size_t { recordsStage, callsStage, sweepStage, releaseStage };

struct CheckRow {
    const char* id;
    const char* description;
    std::variant<RecordsRow::Judge, CallsRow::Judge, SweepRow::Judge, ReleaseRow::Judge> judge;
    bool setup = false; // see SetupRow
    Stage stage() const { return static_cast<Stage>(judge.index()); }
};

// Every check, in the order a run makes them.
const std::vector<CheckRow>& checkTable();

constexpr std::size_t noRow = static_cast<std::size_t>(-1);
// The row of the check `id`, or noRow.
std::size_t rowOf(const std::string& id);
// The first row of `stage`, or noRow.
std::size_t firstRowOf(Stage stage);

} // namespace ph
