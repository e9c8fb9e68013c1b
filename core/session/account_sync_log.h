// The outline of every account-sync round, as JSON lines under Diagnostics in the data folder,
// for reading when two devices disagree; and the classification of a round's errors that the
// debug log and those lines share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace norvalet::session {

// The file starts over when a record finds it this long.
inline constexpr int64_t kSyncDiagnosticsLimit = 512 * 1024;

// The path of the file under a data folder.
std::filesystem::path SyncDiagnosticsPath(const std::filesystem::path& data_root);

// Appends {at, event, fields...} with its keys in ascending byte order. Reports nothing: a
// record that cannot be written is dropped and the round goes on.
void WriteSyncDiagnostic(const std::filesystem::path& data_root, Clock::TimePoint now,
                         std::string_view event, const nlohmann::json& fields);

// UTC with up to nine digits of fraction, trailing zeros (and an empty fraction) left out.
std::string Rfc3339Nano(Clock::TimePoint t);

// The server-client failure in err's chain: its kind ("internal" without one), HTTP status (0)
// and server code (empty).
std::string SyncErrorKind(const Error& err);
int SyncHTTPStatus(const Error& err);
std::string SyncErrorCode(const Error& err);

}  // namespace norvalet::session
