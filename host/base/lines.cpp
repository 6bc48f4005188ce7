// How a line is split into words and a text into numbered lines.
#include "base/lines.h"

#include "base/error.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace ph {

std::vector<std::string> splitWords(const std::string& line, const std::string& where, bool elementNumbers)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    // Only space, tab and carriage return separate words, so a line with a "\r\n" ending loses its
    // "\r".
    auto blank = [&](std::size_t at) { return line[at] == ' ' || line[at] == '\t' || line[at] == '\r'; };
    while (i < line.size()) {
        if (blank(i)) {
            ++i;
            continue;
        }
        if (line[i] == '"') {
            // Only a quote at a word's start opens a quoted word, which has no escapes. "" gives
            // an empty word.
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                throw Error(where + "a quoted text has no closing quote");
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && !blank(end))
            ++end;
        std::string word = line.substr(i, end - i);
        const bool element = elementNumbers && word.size() > 1 && word[0] == '#' &&
                             std::all_of(word.begin() + 1, word.end(),
                                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        // The word is never empty here. A lone "#", or "#2x", starts a comment even with
        // elementNumbers.
        if (word[0] == '#' && !element)
            break;
        out.push_back(std::move(word));
        i = end;
    }
    return out;
}

int readLines(const std::string& text, const std::string& name, const std::function<void(const TextLine&)>& read)
{
    std::istringstream lines(text);
    TextLine line;
    // Every line is counted, blank ones too, so the numbers match the file.
    while (std::getline(lines, line.text)) {
        ++line.number;
        line.where = name + ":" + std::to_string(line.number) + ": ";
        line.words = splitWords(line.text, line.where);
        if (!line.words.empty())
            read(line);
    }
    // getline yields no line for "" and none after a final newline, so "a\n" counts as 1.
    return line.number;
}

} // namespace ph
