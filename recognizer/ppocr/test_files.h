// A temporary file that removes itself, for the readers' tests.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavix::detail::testing {

class TempFile {
 public:
  // The process id separates test programs running side by side, and the atomic counter separates
  // files within one process.
  explicit TempFile(const std::string& bytes) {
    static std::atomic<int> counter{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("ppocr_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
                .string();
    // The unnamed stream closes at the end of this statement, so a reader opened afterwards finds
    // the bytes on disk.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tavix::detail::testing
