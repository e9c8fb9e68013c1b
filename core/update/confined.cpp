#include "core/update/confined.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>

namespace norvalet::update {

Result<ConfinedRoot> ConfinedRoot::Open(const std::filesystem::path& dir) {
  auto folder = paths::ConfinedFolder::Open(dir, paths::ConfinedFolder::RootLink::kRefuse);
  if (!folder) return Fail(Wrap("打开目录失败", folder.error()));
  return ConfinedRoot(std::move(*folder));
}

Status ConfinedRoot::MakeDirs(std::string_view rel) {
  auto made = folder_.OpenFolder(rel, 0755);
  if (!made) return Fail(Wrap("创建目录失败", made.error()));
  return Ok();
}

Result<int> ConfinedRoot::CreateFile(std::string_view rel, unsigned mode) {
  auto fd = folder_.OpenFile(rel, O_WRONLY | O_CREAT | O_EXCL, mode);
  // The caller names the file; the reason alone follows.
  if (!fd) return Fail(Error(std::strerror(paths::ErrnoOf(fd.error()))));
  // The process umask must not take the execute bits of the programs away.
  ::fchmod(fd->get(), mode);
  return fd->Release();
}

}  // namespace norvalet::update
