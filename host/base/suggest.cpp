/*
 * Finds the known word nearest to a mistyped one. Both words are lowered, and editDistance scores
 * each candidate. closestMatch keeps the first candidate with the smallest distance within a limit
 * set by the word's length, and didYouMean wraps that candidate in the message fragment.
 */
#include "base/suggest.h"

#include <algorithm>
#include <cctype>

namespace ph {

namespace {

std::string lowered(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Optimal string alignment distance: Levenshtein's, with a swap of two
// neighbouring characters counted as one edit ("chekc" is one from "check").
std::size_t editDistance(const std::string& a, const std::string& b)
{
    const std::size_t n = a.size(), m = b.size();
    // d[i][j] is the distance between the first i characters of a and the first j of b. Row and
    // column zero count pure deletions or insertions.
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = 0; i <= n; ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // For "ab" against "ba", the swap gives min(2, d[0][0] + 1) = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

} // namespace

std::optional<std::string> closestMatch(const std::string& word, const std::vector<std::string>& candidates)
{
    const std::string key = lowered(word);
    // Leading dashes are how an option is written, not what it is called.
    const std::size_t letters = key.size() - std::min(key.find_first_not_of('-'), key.size());
    const std::size_t allowed = letters <= 4 ? 1 : letters <= 8 ? 2 : 3;
    std::optional<std::string> best;
    // The bar starts one past the limit, and only a strictly smaller distance replaces the best.
    // So a candidate over the limit is never kept, and among equals the first stays.
    std::size_t bestDistance = allowed + 1;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = editDistance(key, lowered(candidate));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return best;
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates)
{
    const std::optional<std::string> match = closestMatch(word, candidates);
    return match ? "; did you mean " + *match + "?" : std::string();
}

} // namespace ph
