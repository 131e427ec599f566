#pragma once
// The built-in word list the word and study screens show, whatever the firmware holds.
#include <array>
#include <cstddef>

namespace tavro {

struct WordEntry {
    const char* word;
    const char* gloss;  // "" when the word has no definition
};

inline constexpr std::size_t kWordCount = 60;

extern const std::array<WordEntry, kWordCount> kWordList;

}  // namespace tavro
