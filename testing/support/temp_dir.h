// A fresh private folder under TMPDIR (or /tmp), removed with everything in it when the owner
// goes away.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace norvalet::testsupport {

class TempDir {
 public:
  // A folder named <prefix>-XXXXXX; a test cannot do without one, so failure ends the process
  // with the reason.
  explicit TempDir(std::string_view prefix = "norvalet-test");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }
  // path() / name
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  void Remove();
  std::filesystem::path path_;
};

}  // namespace norvalet::testsupport
