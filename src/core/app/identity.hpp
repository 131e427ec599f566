#pragma once

namespace tavro {

inline constexpr const char* kAppId = "com.velmora.tavro.simulator";
inline constexpr const char* kProductName = "Tavro Simulator";
inline constexpr const char* kVersion = "1.2.1";

}  // namespace tavro
