// Paths created inside a root folder that can never lead out of it: every path is resolved
// beneath the root's descriptor with no symbolic link followed on the way (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), so a link planted in the tree, by the archive or by
// anyone else, cannot redirect a write.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.h"

namespace norvalet::update {

class ConfinedRoot {
 public:
  // Opens an existing folder as the root.
  static Result<ConfinedRoot> Open(const std::filesystem::path& dir);
  ~ConfinedRoot();
  ConfinedRoot(ConfinedRoot&& o) noexcept;
  ConfinedRoot& operator=(ConfinedRoot&& o) = delete;
  ConfinedRoot(const ConfinedRoot&) = delete;

  // rel is a relative path with '/' separators and no "." or ".." parts. Creates the folder
  // and its missing parents (0755); existing folders are fine.
  Status MakeDirs(std::string_view rel);
  // Creates a new file for writing (failing when it exists) and returns its descriptor.
  Result<int> CreateFile(std::string_view rel, unsigned mode);

 private:
  explicit ConfinedRoot(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace norvalet::update
