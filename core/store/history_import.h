// The store's side of importing the chat history that an existing device sends a newly linked
// one: one archive line is one database row, checked against a fixed whitelist of tables and
// columns and inserted only when its key is not present yet. An existing row is never
// overwritten; an avatar or cover may only be staged from a newer imported one.
#pragma once

#include <string>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/store/database.h"

namespace norvalet::store {

// Every refusal of a line wraps this, so the importer counts the line as skipped and goes on;
// any other failure ends the import.
inline const ErrorKind kErrInvalidHistoryRecord{"历史记录无效"};

struct HistoryRecordResult {
  std::string table;  // the record's table
  // A new row was written, or an existing avatar or cover took a newer image as pending or was
  // cleared.
  bool inserted = false;
};

class HistoryImport {
 public:
  // Imports one line (as read, with or without its line feed) inside the caller's open write
  // transaction tx. The caller prepares the profile tables (PrepareProfileAssets) before it
  // begins that transaction, because staging an avatar writes their pending columns.
  Result<HistoryRecordResult> InsertHistoryRecord(const Context& ctx, SqlConnection& tx,
                                                  ByteView line);

  explicit HistoryImport(Database& db) : db_(db) {}

 private:
  Database& db_;
};

}  // namespace norvalet::store
