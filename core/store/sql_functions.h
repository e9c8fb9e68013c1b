// SQL functions of our own, registered on every connection to the account database. The engine
// of this platform (SQLite 3.40) predates unhex(), which the schema's users rely on.
#pragma once

struct sqlite3;

namespace norvalet::store {

// Registers unhex(X) and unhex(X, Y) with the semantics of SQLite 3.41: X decoded from hex
// digits of either case, in adjacent pairs; characters of X that occur in Y and are not hex
// digits are skipped between pairs; anything else, an odd digit or a NULL argument gives NULL.
// Also the search matchers of text_match.h. Answers the engine's result code (SQLITE_OK on
// success).
int RegisterSqlFunctions(sqlite3* db);

}  // namespace norvalet::store
