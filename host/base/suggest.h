// "Did you mean ...?": the known word nearest to one a user mistyped (a command,
// an option, a module's name), for the one line that refuses it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ph {

// The candidate nearest to `word` by edit distance (an inserted, deleted or
// changed character, or two neighbours swapped, each count one; case ignored),
// when it is near enough to be the word meant: at most one edit for words of up
// to four characters, two up to eight, three beyond. The first of equals wins.
std::optional<std::string> closestMatch(const std::string& word, const std::vector<std::string>& candidates);

// "; did you mean X?" for the nearest candidate, or "" when none is near.
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates);

} // namespace ph
