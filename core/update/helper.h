// The update helper: a detached copy of the core that replaces the install folder's top-level
// entries with the staged ones once the user interface has exited, starts the desktop program
// again, and puts the old files back when a step fails (helper.cpp holds the swap's design).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace norvalet::update {

// Starts the desktop program at exe.
using LaunchFn = std::function<Status(const std::filesystem::path& exe)>;
// rename(2) as the swap calls it; tests inject failures here.
using RenameFn = std::function<int(const char* from, const char* to)>;

struct HelperOptions {
  std::filesystem::path staging;
  std::filesystem::path target;
  int64_t wait_pid = 0;
  int64_t build = 0;
  std::chrono::milliseconds wait_timeout{0};    // 60 s when zero or less
  std::chrono::milliseconds rename_timeout{0};  // 30 s when zero or less
  LaunchFn launch;                              // detached start in the program's folder
  RenameFn rename;                              // ::rename
  Clock* clock = nullptr;                       // times the rename retries
};

Status RunHelper(const HelperOptions& options);

// The lock a helper holds for its whole run, beside the install folder, so that the clean-up of
// any core started meanwhile leaves its staging and backup folders alone.
std::filesystem::path SwapLockPath(const std::filesystem::path& target);

// "<target>.update-<build>" and "<target>.old-<build>".
std::filesystem::path StagingPath(const std::filesystem::path& target, int64_t build);
std::filesystem::path BackupPath(const std::filesystem::path& target, int64_t build);

}  // namespace norvalet::update
