#include "core/update/confined.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace norvalet::update {

namespace {

int OpenBeneath(int root, const std::string& rel, uint64_t flags, uint64_t mode) {
  struct open_how how {};
  how.flags = flags | O_CLOEXEC | O_NOFOLLOW;
  how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (fd < 0 && errno == EINTR) continue;
    return static_cast<int>(fd);
  }
}

Error Errno(std::string_view what, std::string_view rel, int err) {
  return Error(std::string(what) + " " + std::string(rel) + ": " + std::strerror(err));
}

}  // namespace

Result<ConfinedRoot> ConfinedRoot::Open(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail(Errno("打开目录失败", dir.string(), errno));
  return ConfinedRoot(fd);
}

ConfinedRoot::~ConfinedRoot() {
  if (fd_ >= 0) ::close(fd_);
}

ConfinedRoot::ConfinedRoot(ConfinedRoot&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

Status ConfinedRoot::MakeDirs(std::string_view rel) {
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t slash = rel.find('/', pos);
    if (slash == std::string_view::npos) slash = rel.size();
    const std::string prefix(rel.substr(0, slash));
    const std::string_view part = rel.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty()) continue;
    // mkdirat resolves the parent the ordinary way, so the parent is first opened beneath the
    // root and the new folder made relative to it.
    const size_t last = prefix.rfind('/');
    int parent = fd_;
    int opened = -1;
    if (last != std::string::npos) {
      opened = OpenBeneath(fd_, prefix.substr(0, last), O_RDONLY | O_DIRECTORY, 0);
      if (opened < 0) return Fail(Errno("创建目录失败", prefix, errno));
      parent = opened;
    }
    const std::string leaf(part);
    const int rc = ::mkdirat(parent, leaf.c_str(), 0755);
    const int err = errno;
    if (opened >= 0) ::close(opened);
    if (rc != 0 && err != EEXIST) return Fail(Errno("创建目录失败", prefix, err));
    if (rc != 0) {
      // What exists must be a real folder, not a file or a link.
      const int check = OpenBeneath(fd_, prefix, O_RDONLY | O_DIRECTORY, 0);
      if (check < 0) return Fail(Errno("创建目录失败", prefix, errno));
      ::close(check);
    }
  }
  return Ok();
}

Result<int> ConfinedRoot::CreateFile(std::string_view rel, unsigned mode) {
  const int fd = OpenBeneath(fd_, std::string(rel), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) return Fail(Error(std::strerror(errno)));
  // The process umask must not take the execute bits of the programs away.
  ::fchmod(fd, mode);
  return fd;
}

}  // namespace norvalet::update
