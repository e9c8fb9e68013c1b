// Writes the local message history into one archive file (format in history_archive.h), for a
// newly linked device. Every table is read from one snapshot: one read transaction on the
// store's read-only pool. Rows stream through a 64 KiB buffer into an uncompressed body file
// beside the destination, which is then compressed in one pass behind the metadata line: the
// counts in that line are known only once the rows are out. Memory does not grow with the
// number of rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/session/history_archive.h"

namespace norvalet::store {
class Store;
}  // namespace norvalet::store

namespace norvalet::session {

inline const ErrorKind kErrNegativeHistoryWindow{"历史范围不能为负数"};

// The body file beside destination: destination followed by this.
inline constexpr std::string_view kHistoryBodySuffix = ".body";

// Exports into destination (created or truncated, 0600). window_days keeps messages (and their
// attachments) sent within that many days of clock's now; none keeps all of them. Group notices
// never enter an archive. Favorites are exported only when include_favorites is set. progress,
// when given, receives the running row count. On failure the statistics are all zero, the
// error is the cause's own (only a negative window has its own), the body file is gone and
// destination may be partly written: the caller removes it. An ended ctx stops the export
// between rows and between reads of the compression.
Result<HistoryStats> ExportHistoryArchive(const Context& ctx, store::Store& store, Clock& clock,
                                          const std::filesystem::path& destination,
                                          std::optional<int64_t> window_days,
                                          bool include_favorites,
                                          const HistoryProgress& progress = nullptr);

}  // namespace norvalet::session
