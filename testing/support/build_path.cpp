// BuildPath, beside the generated file that knows the build folder: that one is made anew in
// every clone, this one is the same in all of them.
#include "testing/support/tree_paths.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace norvalet::testsupport {

const char* BuildPath(std::string_view relative) {
  // A set's elements never move, so the pointers handed out stay valid as the set grows.
  static std::mutex mu;
  static std::set<std::string, std::less<>> paths;
  std::string path = BinaryDir() + "/" + std::string(relative);
  std::lock_guard lock(mu);
  return paths.insert(std::move(path)).first->c_str();
}

}  // namespace norvalet::testsupport
