// Shared pieces of the key-store tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "testing/support/scoped_env.h"
#include "testing/support/temp_dir.h"

namespace norvalet::keystore::testutil {

namespace fs = std::filesystem;

struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("keystore-test") {}
};

using testsupport::ScopedEnv;

// Uses lstat, so a link reports its own mode and not that of its target. The mask drops the
// file-type bits, so the result compares directly with values such as 0600.
inline mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A file that cannot be opened gives empty bytes and no test failure, so an absent file reads like
// an empty one.
inline Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& p, ByteView data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// File names in a folder, sorted.
inline std::vector<std::string> ListDir(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload makes a folder that cannot be opened an empty list instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Looks for names starting with ".key-"; a finished write should leave none behind.
inline bool HasTempFile(const fs::path& dir) {
  for (const std::string& n : ListDir(dir)) {
    if (n.starts_with(".key-")) return true;
  }
  return false;
}

inline Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }

}  // namespace norvalet::keystore::testutil
