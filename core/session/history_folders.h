// The temporary folders of a history transfer under the data folder's cache: "link-history-*"
// on the authorizing device (the plain and the sealed archive) and "history-download-*" on the
// new one (the sealed download and the opened archive). They hold the plain history while the
// database is encrypted at rest, so each is removed as soon as its transfer ends, and whatever a
// crash left behind is removed at the next start.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.h"
#include "core/paths/confined_folder.h"

namespace norvalet::session {

inline constexpr std::string_view kLinkHistoryFolderPrefix = "link-history-";
inline constexpr std::string_view kHistoryDownloadFolderPrefix = "history-download-";

// A fresh folder (0700) named prefix and a random suffix in cache_dir, which is created (0700)
// when missing. Errors of either creation are returned.
Result<std::filesystem::path> MakeHistoryFolder(const std::filesystem::path& cache_dir,
                                                std::string_view prefix);

// Removes dir and everything in it without following a symbolic link anywhere below it (a link
// is removed, never what it points at). A missing folder is no failure.
Status RemoveHistoryFolder(const std::filesystem::path& dir);

// Removes every "link-history-*" and "history-download-*" entry of cache_dir. For start-up,
// before any request runs: none can be in use then. A missing cache_dir is no failure; the
// failures of single entries are answered joined after every entry was tried.
Status RemoveStaleHistoryFolders(const std::filesystem::path& cache_dir);
// The same through a handle of the cache folder.
Status RemoveStaleHistoryFolders(const paths::ConfinedFolder& cache);

}  // namespace norvalet::session
