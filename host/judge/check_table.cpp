// The table gathered from the stage files' rows, in the order a run makes them,
// and what users see of it: the registered checks, the choice of them by
// identifier or pattern, and the list.
#include "judge/check_table.h"

#include "base/error.h"
#include "base/text.h"

#include <algorithm>

namespace ph {

namespace {

// Copies each row of one stage file into the table; the judge lands in the variant alternative of
// its own function type, so CheckRow::stage() reads the stage back from the variant's index.
template <class Context>
void gather(std::vector<CheckRow>& table, std::span<const Row<Context>> rows)
{
    for (const Row<Context>& row : rows)
        table.push_back({row.id, row.description, row.judge, row.setup});
}

} // namespace

const std::vector<CheckRow>& checkTable()
{
    // Built once, on first call, and shared by every lookup; the order of the gather calls is the
    // order of the table, grouped by stage, so firstRowOf finds where each stage starts.
    static const std::vector<CheckRow> table = [] {
        std::vector<CheckRow> rows;
        // The records as a host first meets them, the module loaded.
        gather(rows, recordRows());
        gather(rows, declaredRecordRows());
        gather(rows, resourceRows());
        // The call sequences: a host installs the gauge and calls every routine.
        gather(rows, installRows());
        gather(rows, declaredRegionRows());
        gather(rows, routineRows());
        // The sweep through the guards.
        gather(rows, sweepRows());
        gather(rows, declaredSweepRows());
        // After each stage, once the host freed the module.
        gather(rows, releaseRows());
        return rows;
    }();
    return table;
}

std::size_t rowOf(const std::string& id)
{
    const std::vector<CheckRow>& rows = checkTable();
    // A linear search by exact identifier; if two rows share one, the first wins.
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (id == rows[r].id)
            return r;
    return noRow;
}

std::size_t firstRowOf(Stage stage)
{
    const std::vector<CheckRow>& rows = checkTable();
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].stage() == stage)
            return r;
    return noRow;
}

const std::vector<CheckInfo>& registeredChecks()
{
    // The group is the identifier up to its first dot, so "load.module" is in group "load"; with
    // no dot, find gives npos and substr takes the whole identifier.
    static const std::vector<CheckInfo> checks = [] {
        std::vector<CheckInfo> list;
        for (const CheckRow& row : checkTable()) {
            const std::string id = row.id;
            list.push_back({id, id.substr(0, id.find('.')), row.description});
        }
        return list;
    }();
    return checks;
}

// One flag per table row, all set: by default every check runs.
CheckSelection::CheckSelection() : chosen_(checkTable().size(), true) {}

CheckSelection CheckSelection::fromPatterns(const std::vector<std::string>& only, const std::vector<std::string>& skip)
{
    CheckSelection selection;
    const std::vector<CheckRow>& rows = checkTable();
    auto apply = [&](const std::vector<std::string>& patterns, const char* option, bool chosen) {
        for (const std::string& pattern : patterns) {
            bool matched = false;
            for (std::size_t r = 0; r < rows.size(); ++r)
                if (globMatches(pattern, rows[r].id)) {
                    selection.chosen_[r] = chosen;
                    matched = true;
                }
            if (!matched)
                throw Error(std::string(option) + " " + pattern +
                            ": no check matches it (panelhost check --list lists them)");
        }
    };
    // With --only, the selection starts empty and only matching rows are set; --skip comes after,
    // so a row both match is skipped. A pattern that matches no row throws.
    if (!only.empty())
        selection.chosen_.assign(rows.size(), false);
    apply(only, "--only", true);
    apply(skip, "--skip", false);
    // Each --only pattern set at least one row, so only --skip can empty the selection.
    if (std::none_of(selection.chosen_.begin(), selection.chosen_.end(), [](bool b) { return b; }))
        throw Error("--skip leaves no check to run");
    return selection;
}

CheckSelection CheckSelection::of(const std::vector<std::string>& ids)
{
    CheckSelection selection;
    // Exact identifiers, not patterns; an empty list gives a selection with nothing chosen.
    selection.chosen_.assign(checkTable().size(), false);
    for (const std::string& id : ids) {
        const std::size_t r = rowOf(id);
        if (r == noRow)
            throw Error("no check \"" + id + "\" is registered");
        selection.chosen_[r] = true;
    }
    return selection;
}

bool CheckSelection::has(const std::string& id) const
{
    return hasRow(rowOf(id));
}

std::vector<std::string> CheckSelection::ids() const
{
    std::vector<std::string> ids;
    // Identifiers come out in table order, not in the order they were chosen.
    for (std::size_t r = 0; r < chosen_.size(); ++r)
        if (chosen_[r])
            ids.push_back(checkTable()[r].id);
    return ids;
}

std::string checkListText(const CheckSelection& selection)
{
    // Widths span every registered check, not just the selected ones, so columns sit alike
    // whatever is chosen: an 11-letter id beside a widest of 14 gets 5 spaces.
    std::size_t idWidth = 0, groupWidth = 0;
    for (const CheckInfo& check : registeredChecks()) {
        idWidth = std::max(idWidth, check.id.size());
        groupWidth = std::max(groupWidth, check.group.size());
    }
    std::string text;
    for (const CheckInfo& check : registeredChecks())
        if (selection.has(check.id))
            text += check.id + std::string(idWidth + 2 - check.id.size(), ' ') + check.group +
                    std::string(groupWidth + 2 - check.group.size(), ' ') + check.description + "\n";
    return text;
}

nlohmann::json checkListJson(const CheckSelection& selection)
{
    nlohmann::json list = nlohmann::json::array();
    for (const CheckInfo& check : registeredChecks())
        if (selection.has(check.id))
            list.push_back({{"id", check.id}, {"group", check.group}, {"description", check.description}});
    return list;
}

} // namespace ph
