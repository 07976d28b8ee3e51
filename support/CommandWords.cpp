#include "CommandWords.h"

namespace morvane {

void ScanWords(std::string_view line, std::string_view breaks,
               const std::function<void(std::string&& word)>& onWord,
               const std::function<void(char)>& onBreak) {
    std::string word;
    bool inWord = false;
    bool quoted = false;
    auto endWord = [&] {
        if (inWord)
            onWord(std::move(word));
        word.clear();
        inWord = false;
    };
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true; // "" is an empty word
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            endWord();
        } else if (!quoted && breaks.find(c) != std::string_view::npos) {
            endWord();
            if (onBreak)
                onBreak(c);
        } else {
            word += c;
            inWord = true;
        }
    }
    endWord();
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    ScanWords(line, {}, [&](std::string&& word) { words.push_back(std::move(word)); });
    return words;
}

} // namespace morvane
