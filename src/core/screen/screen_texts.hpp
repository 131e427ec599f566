#pragma once
// The fixed words the device's screens draw (each one's place on the screen is the drawing
// code's).

namespace tavro {

// The word and study cards: the header, the marks for a missing definition or example, and the
// study card's key hint.
inline constexpr const char* kCardTitle = "LexiconRounds";
inline constexpr const char* kWordCardNoDefinition = "--";
inline constexpr const char* kStudyCardNoDefinition = "(no definition)";
inline constexpr const char* kStudyCardNoExample = "(no example)";
inline constexpr const char* kStudyCardNextKey = "BTN:NEXT";

}  // namespace tavro
