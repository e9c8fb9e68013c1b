// Unpacking an update package (a ZIP archive of the whole install folder) into a new staging
// folder. Every entry name is checked to stay inside the folder, only regular files and
// folders are accepted, and the bytes actually decompressed are counted against a limit,
// whatever the archive's headers claim.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace norvalet::update {

inline constexpr int64_t kMaxArchiveEntries = 20000;
inline constexpr int64_t kMaxUnpackedBytes = int64_t{2} << 30;

// The entry name as a relative path with '/' separators (backslashes read as separators, one
// trailing slash dropped), or nullopt when it would not be a local path: absolute, with a ".."
// part, a drive or volume name or a reserved device name. An empty result means "skip".
std::optional<std::string> LocalEntryPath(std::string_view stored_name);

// Unpacks the archive open on fd (read from its start; fd stays the caller's) into dest, which
// is created. Files are 0644, or 0755 when their Unix attributes carry an execute bit or they
// are one of the two programs at the top level.
Status ExtractZip(int fd, const std::filesystem::path& dest, int64_t max_unpacked = 0);

}  // namespace norvalet::update
