// The request handlers of the settings window's account and storage sections: the account
// settings that the account's devices share, a sync round on demand, the disk space the core's
// data takes, and the removal of attachment files that nothing refers to any more.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/paths/confined_folder.h"
#include "core/rpc/host.h"
#include "core/rpc/server.h"
#include "core/store/attachments.h"
#include "core/store/sync_payload.h"

namespace norvalet::rpc {

// What the settings handlers need of the session, the store and the disk. Start-up wires it to
// the session; tests give their own.
struct SettingsBackend {
  std::function<Result<store::AccountSettings>(const Context&)> account_settings;
  std::function<Status(const Context&, const store::AccountSettings&)> update_account_settings;
  std::function<Result<int64_t>(const Context&)> sync_account_data;
  std::function<Result<store::RetainedReferences>(const Context&)> retained_references;
  // Optional: a number that changes whenever the references may have changed. With it the
  // clean-up reads the references again only after a change, without it once per candidate.
  std::function<uint64_t()> references_version;
  std::filesystem::path data_dir;
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  // Test seams of the two walks: failures put in front of file operations, and a step run for
  // each removal candidate between its first checks and the second reading of the references.
  paths::FaultHook faults;
  std::function<void(std::string_view rel)> before_recheck;
};

SettingsBackend SessionSettingsBackend(HostDeps& deps);

// "settings.get", "settings.update", "settings.sync", "settings.storageUsage",
// "settings.cleanAttachments", in this order.
void RegisterSettingsHandlers(Server& server, HostDeps& deps);
void RegisterSettingsHandlers(Server& server, SettingsBackend backend);

struct StorageUsage {
  int64_t database_bytes = 0;
  int64_t attachment_bytes = 0;
  int64_t other_bytes = 0;
  int64_t total() const { return database_bytes + attachment_bytes + other_bytes; }
};

// The sizes of the regular files below root by where they lie: the database's three files,
// everything under "blobs/", and the rest. Links are never followed.
Result<StorageUsage> MeasureStorage(const Context& ctx, const std::filesystem::path& root,
                                    const paths::FaultHook& faults = {});

struct CleanupResult {
  int64_t removed_bytes = 0;
  int64_t removed_files = 0;
};

// Removes the files below data_dir's "blobs" that are named after a blob, older than an hour and
// referenced by nothing the store keeps, checking the references once more for every candidate
// (through the references' version when the backend has one). "blobs" is made when missing and
// refused when it is a link.
Result<CleanupResult> CleanAttachments(const Context& ctx, const std::filesystem::path& data_dir,
                                       const SettingsBackend& backend);

// The key under which a referenced path spares a file: "\" read as "/", letter case folded.
std::string RetainedPathKey(std::string_view path);
// "files/" and seven characters, the fifth a "-" and the others ASCII digits.
bool IsNamedMonthFolder(std::string_view rel);

}  // namespace norvalet::rpc
