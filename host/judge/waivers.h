// Waivers: a checked-in file of failures a team accepts, each with its reason and
// an optional last day, read strictly before any module is checked, and applied
// to a run's results: a failure a live waiver matches is reported as waived and
// does not fail the run; one an expired waiver matches fails, saying so.
#pragma once

#include "judge/check.h"

#include <string>
#include <vector>

namespace ph {

// The file `check` reads beside the first module when no --waivers is given.
inline constexpr const char* waiversFileName = "panelhost-waivers.txt";

// One line: `waive CHECKS in MODULES [until YYYY-MM-DD] because REASON`.
struct Waiver {
    std::string checks;  // a check identifier or a glob over them: "sweep.*"
    std::string modules; // a glob over module file names: "needle*.gau"
    std::string until;   // the last day it holds, "2027-03-31"; empty: no end
    std::string reason;
    std::string where;   // "FILE:LINE", for the messages about it
};

// The entries of a waivers text. Throws ph::Error with one line "NAME:LINE: ..."
// for a line that does not follow the grammar, a check pattern that matches no
// registered check, a missing reason or a date that is not a day of the calendar.
std::vector<Waiver> parseWaivers(const std::string& text, const std::string& name);
std::vector<Waiver> readWaivers(const std::string& path);

// True for "YYYY-MM-DD" naming a day of the calendar.
bool isDate(const std::string& text);
// Today by the system clock, "YYYY-MM-DD", in local time.
std::string today();

// Marks each failure of `reports` a waiver matches (its check identifier and the
// module's file name) as waived, with the waiver's reason; the first waiver that
// matches decides. A waiver whose last day is before `today` accepts nothing: its
// failures stay failed, their detail saying which waiver expired and when. Returns
// one line for each waiver that matched no failure, for the reader to be warned.
std::vector<std::string> applyWaivers(const std::vector<Waiver>& waivers, std::vector<CheckReport>& reports,
                                      const std::string& today);
// The same for one report, as soon as its check is done; `used` (a flag a waiver,
// kept over the run) says which matched a failure.
void applyWaivers(const std::vector<Waiver>& waivers, CheckReport& report, const std::string& today,
                  std::vector<bool>& used);
// "FILE:LINE: the waiver of ... matches no failure" for each waiver `used` does not mark.
std::vector<std::string> unusedWaivers(const std::vector<Waiver>& waivers, const std::vector<bool>& used);

} // namespace ph
