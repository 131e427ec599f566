#pragma once
// What the platform layer says to a user in its own words (everything else it passes on is the
// system's text). Texts with values are fmt format strings.

namespace tavro {

// Reading a file: not a regular one, or over the reader's limit.
inline constexpr const char* kNotRegularFile = "不是普通文件";
inline constexpr const char* kFileTooLarge = "文件过大";

// Sockets: a name that resolved to no address at all; a Windows without Winsock 2.
inline constexpr const char* kNoAddress = "no address";
inline constexpr const char* kWinsockMissing = "Winsock 2 is not available";

// Windows: an error code with no system text {code}; a URL no program opens {url} ({code}); no
// temporary folder name left to try.
inline constexpr const char* kSystemErrorNumber = "system error {}";
inline constexpr const char* kNoProgramOpensUrl = "no program opens {} ({})";
inline constexpr const char* kNoTemporaryFolderName = "no free name for a temporary folder";

}  // namespace tavro
