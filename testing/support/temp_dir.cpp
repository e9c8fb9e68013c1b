/*
 * Makes a uniquely named folder with mkdtemp and deletes it with its owner. An empty path_ marks
 * an object that owns nothing, which makes Remove a no-op after a move.
 */
#include "testing/support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace norvalet::testsupport {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" +
                     std::string(prefix) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl then holds the real name.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "TempDir: mkdtemp %s: %s\n", tmpl.c_str(), std::strerror(errno));
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() { Remove(); }

// exchange empties the source for certain; a moved-from path has no specified value.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempDir::Remove() {
  if (path_.empty()) return;
  // A test that made a folder read-only still gets it removed.
  std::error_code ec;
  // A folder gets its permissions when visited, before increment opens it to descend.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
  path_.clear();
}

}  // namespace norvalet::testsupport
