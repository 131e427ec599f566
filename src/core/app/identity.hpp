/*
 * Holds the application's identifier and display name as shared constants.
 */
#pragma once
#include "core/common/version.hpp"

namespace tavro {

inline constexpr const char* kAppId = "com.velmora.tavro.simulator";
inline constexpr const char* kProductName = "Tavro Simulator";

}  // namespace tavro
