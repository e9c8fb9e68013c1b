// Paths created inside a root folder that can never lead out of it: every path is resolved
// beneath the root's descriptor with no symbolic link followed on the way, so a link planted in
// the tree, by the archive or by anyone else, cannot redirect a write.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.h"
#include "core/paths/confined_folder.h"

namespace norvalet::update {

class ConfinedRoot {
 public:
  // Opens an existing folder, which must not itself be a link, as the root.
  static Result<ConfinedRoot> Open(const std::filesystem::path& dir);

  // rel is a relative path with '/' separators and no "." or ".." parts. Creates the folder
  // and its missing parents (0755); existing folders are fine.
  Status MakeDirs(std::string_view rel);
  // Creates a new file for writing (failing when it exists) and returns its descriptor.
  Result<int> CreateFile(std::string_view rel, unsigned mode);

 private:
  explicit ConfinedRoot(paths::ConfinedFolder folder) : folder_(std::move(folder)) {}
  paths::ConfinedFolder folder_;
};

}  // namespace norvalet::update
