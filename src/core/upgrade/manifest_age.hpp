#pragma once
// How old a manifest is: its "expires" time, and the date in its "updated" label.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/upgrade/manifest.hpp"

namespace tavro {

// A manifest without "expires" whose "updated" date is older than this is shown with a warning:
// a server that stopped publishing can keep sending the last signed manifest for ever.
inline constexpr std::int64_t kStaleManifestDays = 30;

// Seconds since 1970-01-01T00:00:00Z of exactly "YYYY-MM-DDTHH:MM:SSZ"; absent for anything else.
std::optional<std::int64_t> utc_seconds(std::string_view text);

// The date an "updated" label starts with ("2026.12.15", "2026-12-15", "20261215" and what
// follows them), as days since 1970-01-01; absent when it names no valid date.
std::optional<std::int64_t> updated_days(std::string_view updated);

// Fails with kManifestExpired once `now` is past its "expires".
Result<void> check_not_expired(const ServerManifest& manifest, std::int64_t now_seconds);

// The warning for a manifest without "expires" whose "updated" date is more than
// kStaleManifestDays before `now`; empty otherwise.
std::string stale_manifest_warning(const ServerManifest& manifest, std::int64_t now_seconds);

// The system clock, in seconds since 1970-01-01T00:00:00Z.
std::int64_t utc_now_seconds();

}  // namespace tavro
