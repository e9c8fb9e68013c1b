/*
 * Creates the temporary folders of a history transfer and removes them again, one by path or all
 * by name prefix. Both removals open the folder above and delete the target as an entry of that
 * handle. A folder that is already gone counts as removed, so cleaning up twice succeeds.
 */
#include "core/session/history_folders.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core/paths/confined_folder.h"
#include "core/paths/paths.h"
#include "core/session/system_error.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;

bool IsHistoryFolderName(std::string_view name) {
  return name.starts_with(kLinkHistoryFolderPrefix) ||
         name.starts_with(kHistoryDownloadFolderPrefix);
}

}  // namespace

Result<fs::path> MakeHistoryFolder(const fs::path& cache_dir, std::string_view prefix) {
  RETURN_IF_ERROR(paths::CreatePrivateDirs(cache_dir));
  // mkdtemp overwrites the six X in this buffer with its suffix, so the pattern must be a writable
  // string, and the finished path is read back from it.
  std::string pattern = (cache_dir / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes the folder 0700 under a name no other folder has.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Fail(SystemError("创建历史临时目录", errno));
  }
  return fs::path(pattern);
}

Status RemoveHistoryFolder(const fs::path& dir) {
  if (dir.empty()) return Ok();
  auto parent = paths::ConfinedFolder::Open(dir.parent_path());
  if (!parent) {
    if (paths::IsNotFound(parent.error())) return Ok();
    return Fail(parent.error());
  }
  Status removed = parent->RemoveTree(dir.filename().string());
  if (!removed && paths::IsNotFound(removed.error())) return Ok();
  return removed;
}

Status RemoveStaleHistoryFolders(const fs::path& cache_dir) {
  auto cache = paths::ConfinedFolder::Open(cache_dir);
  if (!cache) {
    if (paths::IsNotFound(cache.error())) return Ok();
    return Fail(cache.error());
  }
  return RemoveStaleHistoryFolders(*cache);
}

Status RemoveStaleHistoryFolders(const paths::ConfinedFolder& cache) {
  ASSIGN_OR_RETURN(std::vector<std::string> names, cache.List(""));
  std::vector<Error> failures;
  for (const std::string& name : names) {
    if (!IsHistoryFolderName(name)) continue;
    // An entry that vanished after the listing is no failure. A real failure is only collected, so
    // one stuck folder does not keep the later ones from being removed.
    if (Status st = cache.RemoveTree(name); !st && !paths::IsNotFound(st.error())) {
      failures.push_back(st.error());
    }
  }
  if (!failures.empty()) return Fail(JoinLines(failures));
  return Ok();
}

}  // namespace norvalet::session
