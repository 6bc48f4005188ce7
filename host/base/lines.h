// Line-based text files (scenarios, simulator models): each line numbered from 1
// and split into words, blank lines and comments skipped, and every error about a
// line starting with "NAME:LINE: ".
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ph {

// A line split into words: double quotes keep spaces inside a word, and a word
// that starts with '#' outside quotes starts a comment, except, with
// `elementNumbers`, a word of '#' and digits ("#2", an element number). Throws
// ph::Error `where` + "a quoted text has no closing quote".
std::vector<std::string> splitWords(const std::string& line, const std::string& where, bool elementNumbers = false);

// One line of a file that holds words.
struct TextLine {
    std::string text;               // as written
    std::vector<std::string> words; // split by splitWords
    int number = 0;                 // from 1
    std::string where;              // "NAME:LINE: "
};

// Calls `read` for each line of `text` that holds words, in order; returns the
// number of lines (0 for an empty text). `name` names the file in `where`.
int readLines(const std::string& text, const std::string& name, const std::function<void(const TextLine&)>& read);

} // namespace ph
