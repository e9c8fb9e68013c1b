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

// Nothing below a history folder is nested this deep; a deeper tree was not made by the core.
constexpr int kMaxDepth = 16;

// Removes the entry name of parent: a file or link at once, a folder after its content. Every
// step goes through a confined handle, so a link is removed itself and never entered.
Status RemoveEntry(const paths::ConfinedFolder& parent, const std::string& name, int depth) {
  ASSIGN_OR_RETURN(paths::FileInfo info, parent.Stat(name));
  if (info.kind != paths::EntryKind::kFolder) return parent.Remove(name);
  if (depth >= kMaxDepth) return Fail(Error(fmt::format("删除历史临时目录: {} 层级过深", name)));
  {
    ASSIGN_OR_RETURN(paths::ConfinedFolder folder, parent.OpenFolder(name));
    ASSIGN_OR_RETURN(std::vector<std::string> names, folder.List(""));
    for (const std::string& child : names) RETURN_IF_ERROR(RemoveEntry(folder, child, depth + 1));
  }
  if (::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return Fail(SystemError(fmt::format("删除历史临时目录 {}", name), errno));
  }
  return Ok();
}

bool IsHistoryFolderName(std::string_view name) {
  return name.starts_with(kLinkHistoryFolderPrefix) ||
         name.starts_with(kHistoryDownloadFolderPrefix);
}

}  // namespace

Result<fs::path> MakeHistoryFolder(const fs::path& cache_dir, std::string_view prefix) {
  RETURN_IF_ERROR(paths::CreatePrivateDirs(cache_dir));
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
  Status removed = RemoveEntry(*parent, dir.filename().string(), 0);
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
    if (Status st = RemoveEntry(cache, name, 0); !st && !paths::IsNotFound(st.error())) {
      failures.push_back(st.error());
    }
  }
  if (!failures.empty()) return Fail(JoinLines(failures));
  return Ok();
}

}  // namespace norvalet::session
