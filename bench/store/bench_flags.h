// What both store benchmarks need around Google Benchmark: their own --name=value flags, and a
// fresh folder for the two layers' database files.
#pragma once

#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvalet::store::bench {

// True when arg is --name=value; value receives the text after "=".
inline bool ParseFlag(std::string_view arg, std::string_view name, std::string& value) {
  const std::string prefix = fmt::format("--{}=", name);
  if (!arg.starts_with(prefix)) return false;
  value = std::string(arg.substr(prefix.size()));
  return true;
}

// A new private folder under dir (the system temporary folder when dir is empty).
inline std::optional<std::string> MakeRunFolder(const std::string& dir, std::string_view prefix) {
  const std::filesystem::path base =
      dir.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(dir);
  std::string tmpl = (base / fmt::format("{}-XXXXXX", prefix)).string();
  if (!::mkdtemp(tmpl.data())) {
    fmt::print(stderr, "mkdtemp {}: failed\n", tmpl);
    return std::nullopt;
  }
  return tmpl;
}

}  // namespace norvalet::store::bench
