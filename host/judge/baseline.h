// A baseline: the failures of an earlier run (its `check --json` output, or a
// report file whose modules carry the same fields), so that a run fails only on
// failures that are new and names those that are gone. A failure is known by its
// module's file name, its check identifier and its subject's line; the detail
// (counts, addresses, the first input that failed) is left out, since it moves
// with inputs and builds while the fault stays the same.
#pragma once

#include "judge/check.h"

#include <string>
#include <vector>

namespace ph {

struct KnownFailure {
    std::string module; // the file name, "broken.gau"
    std::string id;     // "sequences.draw"
    std::string name;   // the subject's line, "draw: plotElements(root)"
    bool operator==(const KnownFailure&) const = default;
};

// The failures of a report (status "fail", or "waived" or "known": accepted
// then, failures all the same). Fields a reader does not know are passed over.
// Throws ph::Error with one line naming the file and what is wrong with it.
std::vector<KnownFailure> parseBaseline(const std::string& text, const std::string& name);
std::vector<KnownFailure> readBaseline(const std::string& path);

// Marks each failure of `reports` the baseline holds as known (passed: it fails
// the run no longer). Returns the baseline's failures that are gone: of a module
// checked now, by a check this run made (chosen in `selection`), and no failure now.
std::vector<KnownFailure> applyBaseline(const std::vector<KnownFailure>& baseline, std::vector<CheckReport>& reports,
                                        const CheckSelection& selection);

// "broken.gau [sequences.draw] draw: plotElements(root)".
std::string knownFailureText(const KnownFailure& failure);

} // namespace ph
