/*
 * Sweeps "cache" and "blobs" below an opened data folder, deleting entries that match the
 * temporary-name pattern, and then clears stale history folders in "cache". A missing folder is
 * skipped, while other failures are collected so that one stuck entry does not keep the rest from
 * being removed.
 */
#include "core/session/transfer_leftovers.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/paths/confined_folder.h"
#include "core/session/history_folders.h"

namespace norvalet::session {
namespace {

// The folder name below data, or none when it is missing.
Result<std::optional<paths::ConfinedFolder>> OpenIfThere(const paths::ConfinedFolder& data,
                                                         std::string_view name) {
  auto folder = data.OpenFolder(name);
  if (!folder) {
    // Only "not found" becomes an empty optional; any other failure, such as a refused link, stays
    // an error.
    if (paths::IsNotFound(folder.error())) return std::optional<paths::ConfinedFolder>();
    return Fail(folder.error());
  }
  return std::optional<paths::ConfinedFolder>(std::move(*folder));
}

// Removes the attachment temporaries of folder, adding what fails to failures.
void RemoveAttachmentTemps(const paths::ConfinedFolder& folder, std::vector<Error>& failures) {
  auto names = folder.List("");
  if (!names) {
    failures.push_back(names.error());
    return;
  }
  for (const std::string& name : *names) {
    if (!IsAttachmentTempName(name)) continue;
    // A folder of that name is none of ours; Remove leaves folders alone.
    if (Status st = folder.Remove(name); !st && !paths::IsNotFound(st.error())) {
      // An entry that vanished after the listing is already gone and is not reported.
      failures.push_back(st.error());
    }
  }
}

}  // namespace

bool IsAttachmentTempName(std::string_view name) {
  if (!name.starts_with(kAttachmentTempPrefix)) return false;
  const std::string_view suffix = name.substr(kAttachmentTempPrefix.size());
  // The length check rejects both a bare prefix and a longer name that merely begins with a valid
  // one.
  if (suffix.size() != 16) return false;
  for (char c : suffix) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Status RemoveTransferLeftovers(const std::filesystem::path& data_dir) {
  auto data = paths::ConfinedFolder::Open(data_dir);
  if (!data) {
    if (paths::IsNotFound(data.error())) return Ok();
    return Fail(data.error());
  }
  std::vector<Error> failures;
  for (std::string_view name : {"cache", "blobs"}) {
    auto folder = OpenIfThere(*data, name);
    if (!folder) {
      failures.push_back(folder.error());
      continue;
    }
    // Two layers: the Result above tells a failure to open, the optional here tells a folder that
    // does not exist.
    if (!*folder) continue;
    RemoveAttachmentTemps(**folder, failures);
    if (name == "cache") {
      if (Status st = RemoveStaleHistoryFolders(**folder); !st) failures.push_back(st.error());
    }
  }
  // Reached after both folders were tried, so an error here does not mean that nothing was
  // removed.
  if (!failures.empty()) return Fail(JoinLines(failures));
  return Ok();
}

}  // namespace norvalet::session
