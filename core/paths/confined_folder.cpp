/*
 * Gives file operations on relative paths that cannot leave one open folder, neither by ".." nor
 * through a symbolic link. SplitRel cleans a path, then Resolve opens it beneath the folder's
 * descriptor, with a single openat2 call where the kernel offers it and component by component
 * otherwise. Operations that act on a name, such as Rename and Remove, use ResolveParent to get
 * the parent's descriptor and a final name. Failures carry their errno in the Error for ErrnoOf,
 * and a test hook can inject such failures before the real calls.
 */
#include "core/paths/confined_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

namespace norvalet::paths {
namespace {

// Shared by the whole process: while set, Resolve skips openat2, so tests can exercise the
// fallback on a kernel that has it.
std::atomic<bool> force_component_walk{false};
// Set once the kernel (or a seccomp filter in front of it) has refused openat2.
std::atomic<bool> no_openat2{false};

// The errno is kept as a generic-category code, which ErrnoOf reads back. An empty path is shown
// as ".".
Error SysError(std::string_view what, std::string_view rel, int err) {
  const std::error_code ec(err, std::generic_category());
  return Error(fmt::format("{} {}: {}", what, rel.empty() ? "." : rel, ec.message()))
      .WithDetail(ec);
}

// The clean components of rel, or the refusal of a path that would leave the folder.
Result<std::vector<std::string>> SplitRel(std::string_view rel) {
  // Empty and "." components are dropped: "a//./b/" gives {a, b}, while "" and "." give an empty
  // list, meaning the folder itself. Any ".." is refused, even in "a/../b", which would stay
  // inside. EXDEV is also what openat2 reports for a path that escapes.
  std::vector<std::string> parts;
  if (!rel.empty() && rel.front() == '/') return Fail(SysError("路径不在受限目录内", rel, EXDEV));
  size_t pos = 0;
  // The bound is inclusive, so a trailing slash yields one last empty part, which is skipped;
  // after the last component pos is size + 1 and the loop ends.
  while (pos <= rel.size()) {
    size_t slash = rel.find('/', pos);
    if (slash == std::string_view::npos) slash = rel.size();
    const std::string_view part = rel.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return Fail(SysError("路径不在受限目录内", rel, EXDEV));
    parts.emplace_back(part);
  }
  return parts;
}

std::string JoinParts(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// A failed lookup counts as not a link.
bool IsLinkAt(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// openat of one component that follows no link; a link where a folder was asked for reports
// ELOOP, as openat2 does.
int OpenComponent(int dir, const std::string& name, int flags, mode_t mode) {
  // O_NOFOLLOW guards only the last component of a path, so name must be a single component; a
  // slash in it would let the kernel follow links on the way.
  for (;;) {
    const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    // With O_DIRECTORY the kernel reports a link as ENOTDIR, the same as a plain file, so the
    // entry is examined to tell them apart.
    if (errno == ENOTDIR && (flags & O_DIRECTORY) != 0 && IsLinkAt(dir, name)) errno = ELOOP;
    return -1;
  }
}

// openat2 beneath dir; -1 with errno ENOSYS when the kernel does not offer it.
int OpenBeneath(int dir, const std::string& rel, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  // openat2 rejects a nonzero mode with EINVAL when nothing is to be created, where openat ignores
  // it.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  // Links are refused in every component, not only the last, which is what the component walk does
  // too.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename raced with the lookup; the kernel asks for another try.
    if (errno == EINTR || (errno == EAGAIN && attempt < 16)) continue;
    // A seccomp filter that does not know the call answers EPERM; both mean "not here".
    if (errno == ENOSYS || errno == EPERM) errno = ENOSYS;
    return -1;
  }
}

// Expects a stat that did not follow links, otherwise kLink could not occur. Types other than
// folder, file and link keep the kind FileInfo starts with.
FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISDIR(st.st_mode)) {
    info.kind = EntryKind::kFolder;
  } else if (S_ISREG(st.st_mode)) {
    info.kind = EntryKind::kFile;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = EntryKind::kLink;
  }
  info.size = st.st_size;
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  info.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return info;
}

// The type is the d_type of the entry, which may be DT_UNKNOWN on file systems that do not report
// it.
struct Listed {
  std::string name;
  unsigned char type;
};

// The entries of an open folder, sorted by name.
Result<std::vector<Listed>> ReadFolder(int dir_fd, std::string_view rel) {
  // A descriptor of its own, so that the read position is not shared with dir_fd.
  const int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return Fail(SysError("读取目录", rel, errno));
  // On success the stream owns copy and closedir closes it; on failure copy is still ours to
  // close.
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int err = errno;
    ::close(copy);
    return Fail(SysError("读取目录", rel, err));
  }
  std::vector<Listed> out;
  for (;;) {
    // readdir returns null both at the end and on failure. Only errno tells them apart, so it is
    // cleared before each call and saved before closedir can change it.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return Fail(SysError("读取目录", rel, err));
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    out.push_back({std::string(name), e->d_type});
  }
  // Directory order is arbitrary; sorting by bytes makes List and Walk repeatable.
  std::sort(out.begin(), out.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

}  // namespace

// Without the self check, a move onto itself would close the descriptor and then lose it.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives the caller the result of close, which the destructor drops. The field is cleared first, so
// the destructor cannot close the number again after it has been reused. A second call returns 0.
int UniqueFd::Close() {
  const int fd = fd_;
  fd_ = -1;
  return fd >= 0 ? ::close(fd) : 0;
}

// Returns 0 when the error carries no code or one of another category.
int ErrnoOf(const Error& err) {
  const std::error_code* ec = err.Detail<std::error_code>();
  return ec != nullptr && ec->category() == std::generic_category() ? ec->value() : 0;
}

bool IsNotFound(const Error& err) { return ErrnoOf(err) == ENOENT; }

// fd is the descriptor to use. It is either the number held by owned or, for a path of one
// component, the folder's own descriptor, so a Leaf must not outlive the folder that made it.
struct ConfinedFolder::Leaf {
  UniqueFd owned;  // the parent when it had to be opened
  int fd = -1;
  std::string name;
};

Result<ConfinedFolder> ConfinedFolder::Open(const std::filesystem::path& dir, RootLink root_link) {
  // O_NOFOLLOW concerns only the last component of dir; links earlier in the path are followed for
  // either choice.
  const int no_follow = root_link == RootLink::kRefuse ? O_NOFOLLOW : 0;
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow));
  if (!fd.ok()) return Fail(SysError("打开目录", dir.string(), errno));
  return ConfinedFolder(std::move(fd), nullptr);
}

// Folders opened from this one later share the hook; those already open keep what they had. An
// empty hook turns injection off.
void ConfinedFolder::SetFaultsForTest(FaultHook hook) {
  faults_ = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
}

void ConfinedFolder::ForceComponentWalkForTest(bool on) { force_component_walk = on; }

// Returns the errno to inject, or 0 to carry on.
int ConfinedFolder::Fault(FsOp op, std::string_view rel) const {
  return faults_ ? (*faults_)(op, rel) : 0;
}

// Expects components from SplitRel; rel serves only for messages. An empty list reopens the folder
// itself, giving a new descriptor with the caller's flags.
Result<UniqueFd> ConfinedFolder::Resolve(const std::vector<std::string>& parts, int flags,
                                         mode_t mode, std::string_view rel) const {
  if (parts.empty()) {
    UniqueFd fd(OpenComponent(fd_.get(), ".", flags, mode));
    if (!fd.ok()) return Fail(SysError("打开", rel, errno));
    return fd;
  }
  if (!force_component_walk && !no_openat2) {
    UniqueFd fd(OpenBeneath(fd_.get(), JoinParts(parts, parts.size()), flags, mode));
    if (fd.ok()) return fd;
    if (errno != ENOSYS) return Fail(SysError("打开", rel, errno));
    // Remembered for the whole process, so later calls go straight to the walk. Any other error is
    // final and is not tried again there.
    no_openat2 = true;
  }
  UniqueFd holder;
  int dir = fd_.get();
  // Every component but the last is entered as a folder: "a/b/c" opens a, then b, and leaves c to
  // the open below with the caller's flags. O_PATH needs no read permission on the folders passed
  // through.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next(OpenComponent(dir, parts[i], O_PATH | O_DIRECTORY, 0));
    if (!next.ok()) return Fail(SysError("打开", rel, errno));
    // Closes the previous folder, which is no longer needed because next was opened from it.
    holder = std::move(next);
    dir = holder.get();
  }
  UniqueFd fd(OpenComponent(dir, parts.back(), flags, mode));
  if (!fd.ok()) return Fail(SysError("打开", rel, errno));
  return fd;
}

// Splits rel into an open parent and a final name for the calls that work on names. The last
// component is not looked up, so it may be missing or a link. A path that means the folder itself
// has no name to act on and gives EINVAL.
Result<ConfinedFolder::Leaf> ConfinedFolder::ResolveParent(std::string_view rel,
                                                           std::string_view what) const {
  ASSIGN_OR_RETURN(std::vector<std::string> parts, SplitRel(rel));
  if (parts.empty()) return Fail(SysError(what, rel, EINVAL));
  Leaf leaf;
  leaf.name = parts.back();
  parts.pop_back();
  if (parts.empty()) {
    leaf.fd = fd_.get();
    return leaf;
  }
  auto parent = Resolve(parts, O_PATH | O_DIRECTORY, 0, rel);
  if (!parent) return Fail(Wrap(what, parent.error()));
  leaf.owned = std::move(*parent);
  // Moving a UniqueFd keeps the descriptor's number, so fd stays right when the Leaf is returned.
  leaf.fd = leaf.owned.get();
  return leaf;
}

Result<ConfinedFolder> ConfinedFolder::OpenFolder(std::string_view rel,
                                                  std::optional<mode_t> create_mode) const {
  if (const int err = Fault(FsOp::kOpen, rel)) return Fail(SysError("打开目录", rel, err));
  ASSIGN_OR_RETURN(std::vector<std::string> parts, SplitRel(rel));
  if (!create_mode) {
    ASSIGN_OR_RETURN(UniqueFd fd, Resolve(parts, O_RDONLY | O_DIRECTORY, 0, rel));
    return ConfinedFolder(std::move(fd), faults_);
  }
  // Made and entered one component at a time: each step names a single entry of a folder that
  // is already confined, so nothing on the way can be a link.
  UniqueFd cur(OpenComponent(fd_.get(), ".", O_RDONLY | O_DIRECTORY, 0));
  if (!cur.ok()) return Fail(SysError("打开目录", rel, errno));
  for (const std::string& part : parts) {
    if (const int err = Fault(FsOp::kMakeFolder, rel)) return Fail(SysError("创建目录", rel, err));
    // An existing entry is accepted with the mode it has. If it is a link or a file, the open
    // below refuses it. Folders made before a failure stay.
    if (::mkdirat(cur.get(), part.c_str(), *create_mode) != 0 && errno != EEXIST) {
      return Fail(SysError("创建目录", rel, errno));
    }
    UniqueFd next(OpenComponent(cur.get(), part, O_RDONLY | O_DIRECTORY, 0));
    if (!next.ok()) return Fail(SysError("打开目录", rel, errno));
    cur = std::move(next);
  }
  return ConfinedFolder(std::move(cur), faults_);
}

Result<UniqueFd> ConfinedFolder::OpenFile(std::string_view rel, int flags, mode_t mode) const {
  if (const int err = Fault(FsOp::kOpen, rel)) return Fail(SysError("打开", rel, err));
  ASSIGN_OR_RETURN(std::vector<std::string> parts, SplitRel(rel));
  // The folder itself is not a file, so "" and "." are refused before anything is opened.
  if (parts.empty()) return Fail(SysError("打开", rel, EISDIR));
  return Resolve(parts, flags, mode, rel);
}

Result<FileInfo> ConfinedFolder::Stat(std::string_view rel) const {
  if (const int err = Fault(FsOp::kStat, rel)) return Fail(SysError("读取文件信息", rel, err));
  ASSIGN_OR_RETURN(std::vector<std::string> parts, SplitRel(rel));
  struct stat st {};
  // ResolveParent refuses an empty path, so the folder itself is examined through its own
  // descriptor.
  if (parts.empty()) {
    if (::fstat(fd_.get(), &st) != 0) return Fail(SysError("读取文件信息", rel, errno));
    return InfoOf(st);
  }
  ASSIGN_OR_RETURN(Leaf leaf, ResolveParent(rel, "读取文件信息"));
  // A link is described itself, not its target.
  if (::fstatat(leaf.fd, leaf.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(SysError("读取文件信息", rel, errno));
  }
  return InfoOf(st);
}

// Both parents are resolved before anything changes. An existing target is replaced in one step
// under the kernel's rename rules. The hook asked is that of the source folder, and errors name
// from.
Status ConfinedFolder::Rename(std::string_view from, const ConfinedFolder& to_folder,
                              std::string_view to) const {
  if (const int err = Fault(FsOp::kRename, from)) return Fail(SysError("移动", from, err));
  ASSIGN_OR_RETURN(Leaf a, ResolveParent(from, "移动"));
  ASSIGN_OR_RETURN(Leaf b, to_folder.ResolveParent(to, "移动"));
  if (::renameat(a.fd, a.name.c_str(), b.fd, b.name.c_str()) != 0) {
    return Fail(SysError("移动", from, errno));
  }
  return Ok();
}

Status ConfinedFolder::Remove(std::string_view rel) const {
  if (const int err = Fault(FsOp::kRemove, rel)) return Fail(SysError("删除", rel, err));
  ASSIGN_OR_RETURN(Leaf leaf, ResolveParent(rel, "删除"));
  // Without AT_REMOVEDIR the kernel refuses a folder; a link is removed itself and its target
  // stays.
  if (::unlinkat(leaf.fd, leaf.name.c_str(), 0) != 0) return Fail(SysError("删除", rel, errno));
  return Ok();
}

// Deletes depth first and stops at the first failure, with what was already deleted staying
// deleted. A missing rel is an error from Stat.
Status ConfinedFolder::RemoveTree(std::string_view rel) const {
  constexpr int kMaxDepth = 16;
  // Each level goes through the confined handle of its parent, so the removal never leaves rel.
  std::function<Status(const ConfinedFolder&, const std::string&, int)> remove =
      [&](const ConfinedFolder& parent, const std::string& name, int depth) -> Status {
    ASSIGN_OR_RETURN(FileInfo info, parent.Stat(name));
    // Links end here as well, so their targets are neither entered nor deleted.
    if (info.kind != EntryKind::kFolder) return parent.Remove(name);
    // rel itself is depth 0, so folders down to depth 15 are emptied and one at depth 16 is
    // refused. This bounds the recursion and the descriptors held open, one or more per level.
    if (depth >= kMaxDepth) return Fail(Error(fmt::format("删除 {}: 层级过深", rel)));
    {
      ASSIGN_OR_RETURN(ConfinedFolder folder, parent.OpenFolder(name));
      ASSIGN_OR_RETURN(std::vector<std::string> names, folder.List(""));
      for (const std::string& child : names) RETURN_IF_ERROR(remove(folder, child, depth + 1));
    }
    // The unlinkat below does not go through Remove, so the hook has to be asked here.
    if (const int err = parent.Fault(FsOp::kRemove, name)) return Fail(SysError("删除", name, err));
    // ENOENT means that someone else removed the folder first, which is the wanted result.
    if (::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return Fail(SysError("删除", name, errno));
    }
    return Ok();
  };
  ASSIGN_OR_RETURN(std::vector<std::string> parts, SplitRel(rel));
  if (parts.empty()) return Fail(SysError("删除", rel, EINVAL));
  const std::string leaf = parts.back();
  parts.pop_back();
  ASSIGN_OR_RETURN(ConfinedFolder parent, OpenFolder(JoinParts(parts, parts.size())));
  return remove(parent, leaf, 0);
}

Result<std::vector<std::string>> ConfinedFolder::List(std::string_view rel) const {
  if (const int err = Fault(FsOp::kList, rel)) return Fail(SysError("读取目录", rel, err));
  ASSIGN_OR_RETURN(std::vector<std::string> parts, SplitRel(rel));
  ASSIGN_OR_RETURN(UniqueFd dir, Resolve(parts, O_RDONLY | O_DIRECTORY, 0, rel));
  ASSIGN_OR_RETURN(std::vector<Listed> listed, ReadFolder(dir.get(), rel));
  std::vector<std::string> names;
  names.reserve(listed.size());
  for (Listed& l : listed) names.push_back(std::move(l.name));
  return names;
}

Status ConfinedFolder::Walk(const Context& ctx, const WalkVisitor& visit) const {
  RETURN_IF_ERROR(ctx.Check());
  // The root is reported as "." with the folder's own descriptor; StatEntry relies on that path to
  // recognise it.
  const WalkEntry root{".", ".", EntryKind::kFolder, fd_.get()};
  ASSIGN_OR_RETURN(WalkNext next, visit(root));
  // Skipping the root ends the walk successfully with nothing else visited.
  if (next == WalkNext::kSkipFolder) return Ok();
  std::string path = ".";
  return WalkFolder(ctx, fd_.get(), path, visit);
}

// Visits each entry before its contents, in name order. Every level keeps its descriptor open
// until its subtree is done. An error from the visitor or the context ends the whole walk.
Status ConfinedFolder::WalkFolder(const Context& ctx, int dir_fd, std::string& path,
                                  const WalkVisitor& visit) const {
  if (const int err = Fault(FsOp::kList, path)) return Fail(SysError("读取目录", path, err));
  ASSIGN_OR_RETURN(std::vector<Listed> listed, ReadFolder(dir_fd, path));
  // The offset of the entry's name within its path: in "a" the child is "a/b" and base is 2,
  // giving "b". Children of "." get no prefix, so base is 0.
  const size_t base = path == "." ? 0 : path.size() + 1;
  for (const Listed& l : listed) {
    RETURN_IF_ERROR(ctx.Check());
    EntryKind kind = EntryKind::kOther;
    switch (l.type) {
      case DT_DIR:
        kind = EntryKind::kFolder;
        break;
      case DT_REG:
        kind = EntryKind::kFile;
        break;
      case DT_LNK:
        kind = EntryKind::kLink;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(dir_fd, l.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          // The entry vanished after the listing and is passed over like one that was never there.
          if (errno == ENOENT) continue;
          return Fail(SysError("读取文件信息", path + "/" + l.name, errno));
        }
        kind = InfoOf(st).kind;
        break;
      }
      default:
        break;
    }
    std::string child = base == 0 ? l.name : path + "/" + l.name;
    // child lasts only for this pass of the loop and dir_fd is borrowed from the walk, so a
    // visitor must not keep the entry after it returns.
    const WalkEntry entry{child, std::string_view(child).substr(base), kind, dir_fd};
    ASSIGN_OR_RETURN(WalkNext next, visit(entry));
    if (kind != EntryKind::kFolder || next == WalkNext::kSkipFolder) continue;
    const int injected = Fault(FsOp::kOpen, child);
    // Opened from the parent's descriptor without following links, so a folder swapped for a link
    // after the listing fails the walk instead of leading it elsewhere.
    UniqueFd sub(injected != 0 ? -1 : OpenComponent(dir_fd, l.name, O_RDONLY | O_DIRECTORY, 0));
    if (!sub.ok()) {
      const int err = injected != 0 ? injected : errno;
      if (err == ENOENT) continue;  // gone since the listing
      return Fail(SysError("打开目录", child, err));
    }
    RETURN_IF_ERROR(WalkFolder(ctx, sub.get(), child, visit));
  }
  return Ok();
}

// Looks the name up in the folder being walked instead of resolving the path again, so it works
// only while holder_fd is open, that is during the visit.
Result<FileInfo> ConfinedFolder::StatEntry(const WalkEntry& entry) const {
  if (const int err = Fault(FsOp::kStat, entry.path)) {
    return Fail(SysError("读取文件信息", entry.path, err));
  }
  struct stat st {};
  // Only the root has the path ".", since ReadFolder drops that name from listings.
  const int rc = entry.path == "." ? ::fstat(entry.holder_fd, &st)
                                   : ::fstatat(entry.holder_fd, std::string(entry.name).c_str(),
                                               &st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return Fail(SysError("读取文件信息", entry.path, errno));
  return InfoOf(st);
}

}  // namespace norvalet::paths
