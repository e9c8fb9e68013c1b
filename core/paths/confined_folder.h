// A folder handle through which no operation can leave the folder. Every path is relative to the
// handle, uses "/" and is resolved beneath it without following a symbolic link anywhere on the
// way: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or, where the kernel refuses openat2,
// one component at a time with O_NOFOLLOW. A link planted in the tree (by a peer's file name, a
// download or anyone else) therefore cannot redirect an open, a stat, a rename or a removal.
//
// Paths are checked before they reach the kernel: absolute paths and ".." are refused, empty and
// "." components are dropped, and "" or "." names the folder itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace norvalet::paths {

// An owned file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now; the return value of close(2).
  int Close();
  // Gives the descriptor to the caller, who closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

enum class EntryKind { kFolder, kFile, kLink, kOther };

// What lstat says of one entry.
struct FileInfo {
  EntryKind kind = EntryKind::kOther;
  int64_t size = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  std::chrono::system_clock::time_point modified;

  // The same file is the same device and inode, whatever its name.
  bool SameFileAs(const FileInfo& o) const { return dev == o.dev && ino == o.ino; }
};

// The operations a fault hook can fail.
enum class FsOp { kOpen, kStat, kList, kMakeFolder, kRename, kRemove };

// Tests put a failure in front of any operation: the errno to fail with, or 0 to let it run.
using FaultHook = std::function<int(FsOp op, std::string_view rel)>;

// One entry the walk reached.
struct WalkEntry {
  std::string_view path;  // relative to the walked folder with "/", "." for the folder itself
  std::string_view name;  // the last component; "." for the folder itself
  EntryKind kind;         // from the listing, never from a followed link
  int holder_fd;          // the folder that lists the entry, for ConfinedFolder::StatEntry
};

enum class WalkNext { kGoOn, kSkipFolder };
using WalkVisitor = std::function<Result<WalkNext>(const WalkEntry& entry)>;

// True when err stands for a missing entry (ENOENT), however it was wrapped.
bool IsNotFound(const Error& err);
// The errno an error of this file carries, 0 for none.
int ErrnoOf(const Error& err);

class ConfinedFolder {
 public:
  // Whether the root's own last component may be a link. Its path is the caller's choice, so
  // by default it is taken as given; a root that the caller made itself can refuse one.
  enum class RootLink { kFollow, kRefuse };
  // Opens an existing folder as the root; only what lies below it is confined.
  static Result<ConfinedFolder> Open(const std::filesystem::path& dir,
                                     RootLink root_link = RootLink::kFollow);

  ConfinedFolder(ConfinedFolder&&) noexcept = default;
  ConfinedFolder& operator=(ConfinedFolder&&) noexcept = default;
  ConfinedFolder(const ConfinedFolder&) = delete;
  ConfinedFolder& operator=(const ConfinedFolder&) = delete;

  // The folder rel as a confined folder of its own. With a mode, missing folders on the way are
  // created with it; existing ones must be real folders, not links.
  Result<ConfinedFolder> OpenFolder(std::string_view rel,
                                    std::optional<mode_t> create_mode = std::nullopt) const;
  // open(2) flags; O_NOFOLLOW and O_CLOEXEC are always added. With O_CREAT | O_EXCL this is the
  // exclusive creation of a new file.
  Result<UniqueFd> OpenFile(std::string_view rel, int flags, mode_t mode = 0) const;
  // The entry itself, never what a link points at.
  Result<FileInfo> Stat(std::string_view rel) const;
  // Moves from (below this folder) to to (below to_folder, which may be this one).
  Status Rename(std::string_view from, const ConfinedFolder& to_folder, std::string_view to) const;
  // Removes a file or a link (never what it points at); folders are not removed.
  Status Remove(std::string_view rel) const;
  // Removes rel with everything below it: a file or link at once, a folder after its content.
  // Links are removed themselves and never entered. A tree deeper than 16 folders was not made
  // by us and is refused part-way.
  Status RemoveTree(std::string_view rel) const;
  // The names in the folder rel, sorted, without "." and "..".
  Result<std::vector<std::string>> List(std::string_view rel) const;

  // Visits this folder (as ".") and everything below it, in name order, each folder before its
  // contents; links are reported, never followed. Cancellation is checked at every entry. A
  // failure to read a folder ends the walk with that error, except that a folder or entry that
  // is gone by the time it is read is skipped: files come and go while the walk runs.
  Status Walk(const Context& ctx, const WalkVisitor& visit) const;
  // lstat of an entry the walk reached, through the folder that listed it.
  Result<FileInfo> StatEntry(const WalkEntry& entry) const;

  int fd() const { return fd_.get(); }

  // Every operation of this folder and of the folders opened from it asks the hook first.
  void SetFaultsForTest(FaultHook hook);
  // As if the kernel refused openat2: every path is walked one component at a time.
  static void ForceComponentWalkForTest(bool on);

 private:
  ConfinedFolder(UniqueFd fd, std::shared_ptr<const FaultHook> faults)
      : fd_(std::move(fd)), faults_(std::move(faults)) {}

  // Errno of an injected failure, or 0.
  int Fault(FsOp op, std::string_view rel) const;
  // Opens rel (its clean components) beneath the folder.
  Result<UniqueFd> Resolve(const std::vector<std::string>& parts, int flags, mode_t mode,
                           std::string_view rel) const;
  struct Leaf;
  // The folder that holds rel's last component, and that component.
  Result<Leaf> ResolveParent(std::string_view rel, std::string_view what) const;
  Status WalkFolder(const Context& ctx, int dir_fd, std::string& path,
                    const WalkVisitor& visit) const;

  UniqueFd fd_;
  std::shared_ptr<const FaultHook> faults_;
};

}  // namespace norvalet::paths
