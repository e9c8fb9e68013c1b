// The new device's side of the history transfer: fetching the sealed archive that the
// authorizing device uploaded, checking and opening it, and importing its rows.
//
// The import holds the store's single writer connection in one transaction for its whole run:
// other writes wait until it ends, and nothing of the archive stays unless all of it was read
// and committed. Rows whose key exists already are left alone; lines the store refuses as
// invalid are counted and skipped, and so is a line longer than kHistoryLineLimit, which is
// read past without being held whole. Memory does not grow with the archive.
#pragma once

#include <cstddef>
#include <filesystem>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/session/history_archive.h"

namespace norvalet::store {
class Store;
}  // namespace norvalet::store

namespace norvalet::session {

class Client;

inline const ErrorKind kErrBadHistoryBlobID{"历史包 blobId 不是 32 位十六进制"};
inline const ErrorKind kErrBadHistoryChunks{"历史包分块参数无效"};

// A row line longer than this (line feed excluded) is skipped, never held.
inline constexpr size_t kHistoryLineLimit = size_t{16} << 20;

// The plain archive at archive imported into store in one write transaction. Every failure
// answers zero statistics and leaves the database as it was.
Result<HistoryStats> ImportHistoryArchive(const Context& ctx, store::Store& store,
                                          const std::filesystem::path& archive,
                                          const HistoryProgress& progress = nullptr);

// Downloads the sealed archive that ref names (client's REST client and bearer token) into a
// fresh "history-download-*" folder under the data folder's cache, verifies and opens it there,
// imports it into client's store and deletes the blob from the server (a failed deletion is
// only logged). The folder is removed on every way out. Every failure answers zero statistics.
Result<HistoryStats> DownloadHistory(const Context& ctx, Client& client, const LinkHistoryRef& ref,
                                     const HistoryProgress& progress = nullptr);

}  // namespace norvalet::session
