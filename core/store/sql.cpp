/*
 * Runs SQL on one SQLite connection and turns engine failures into Error values whose text has had
 * key values masked. Prepare takes a compiled statement out of the connection's cache or compiles
 * a new one; the Stmt binds, steps and reads it, and its destructor puts it back for the next
 * caller. A Stmt must therefore end before its connection does, since it calls back into it. A
 * progress callback lets an attached context stop a statement that is still running.
 */
#include "core/store/sql.h"

#include <sqlite3.h>

namespace norvalet::store {

namespace {

// The engine names the file of a failed ATTACH (and so of a failed VACUUM INTO) by the URI it
// was given, key and all.
std::string RedactKeys(std::string text) {
  static constexpr std::string_view kParam = "hexkey=";
  static constexpr std::string_view kMask = "[redacted]";
  // The search resumes after the parameter name, so it advances even past an empty value and masks
  // every key in the message: "hexkey=ab12&mode=ro" becomes "hexkey=[redacted]&mode=ro".
  for (size_t at = text.find(kParam); at != std::string::npos;
       at = text.find(kParam, at + kParam.size())) {
    const size_t from = at + kParam.size();
    size_t to = from;
    while (to < text.size() && text[to] != '&' && text[to] != '#' && text[to] != '\'' &&
           text[to] != '"' && text[to] != ' ') {
      ++to;
    }
    text.replace(from, to - from, kMask);
  }
  return text;
}

Error EngineError(std::string text, int rc, int extended) {
  // The low byte of a SQLite code is its primary code: SQLITE_CONSTRAINT_UNIQUE, 2067, gives 19,
  // SQLITE_CONSTRAINT.
  return Error(RedactKeys(std::move(text))).WithDetail(SqliteCode{rc & 0xff, extended});
}

}  // namespace

Error SqliteError(sqlite3* db, int rc) {
  const int extended = db ? sqlite3_extended_errcode(db) : rc;
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The connection's message may belong to an earlier call when rc came from elsewhere.
  if (db && (extended & 0xff) != (rc & 0xff)) text = sqlite3_errstr(rc);
  return EngineError(std::move(text), rc, extended);
}

int PrimaryCode(const Error& e) {
  const SqliteCode* c = e.Detail<SqliteCode>();
  return c ? c->primary : 0;
}

// --- Stmt -----------------------------------------------------------------------------------

Stmt::~Stmt() {
  // A moved-from Stmt holds no statement, so only the last owner returns it.
  if (stmt_) conn_->Return(std::move(sql_), stmt_);
}

Stmt& Stmt::BindNull(int i) {
  sqlite3_bind_null(stmt_, i);
  return *this;
}
Stmt& Stmt::Bind(int i, int64_t v) {
  sqlite3_bind_int64(stmt_, i, v);
  return *this;
}
Stmt& Stmt::Bind(int i, double v) {
  sqlite3_bind_double(stmt_, i, v);
  return *this;
}
Stmt& Stmt::Bind(int i, std::string_view text) {
  sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
Stmt& Stmt::BindBlob(int i, ByteView v) {
  // A null data pointer would bind NULL; a present empty value must stay an empty blob.
  static const uint8_t kEmpty = 0;
  sqlite3_bind_blob64(stmt_, i, v.empty() ? &kEmpty : v.data(), v.size(), SQLITE_TRANSIENT);
  return *this;
}

Result<bool> Stmt::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(SqliteError(conn_->raw(), rc));
}

Status Stmt::Run() {
  for (;;) {
    ASSIGN_OR_RETURN(bool row, Step());
    if (!row) return Ok();
  }
}

bool Stmt::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::Double(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Stmt::Text(int col) const {
  // The text is fetched before its size because the fetch may convert the value, and the size must
  // be that of the converted form.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}
std::optional<std::string> Stmt::OptText(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Text(col);
}
std::optional<int64_t> Stmt::OptInt(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Int(col);
}
std::optional<Bytes> Stmt::Blob(int col) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n == 0) return std::nullopt;
  return Bytes(p, p + n);
}
int Stmt::ColumnCount() const { return sqlite3_column_count(stmt_); }

// --- SqlConnection
// -----------------------------------------------------------------------------------

Result<std::unique_ptr<SqlConnection>> SqlConnection::Open(const std::string& uri, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &db, flags | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still leaves a handle, which holds the message and must be closed
    // after that is read.
    Error e = SqliteError(db, rc);
    sqlite3_close_v2(db);
    return Fail(e);
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<SqlConnection>(new SqlConnection(db));
}

SqlConnection::SqlConnection(sqlite3* db) : db_(db) {
  // The engine keeps this pointer for its calls to Progress, about one per 1000 virtual machine
  // steps, so the object must not change its address while open.
  sqlite3_progress_handler(db_, 1000, &SqlConnection::Progress, this);
}

Status SqlConnection::Close() {
  if (!db_) return Ok();
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  // sqlite3_close refuses with SQLITE_BUSY while a statement is unfinalized, hence the cache is
  // emptied first.
  const int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    Error e = SqliteError(db_, rc);
    // Whatever still holds the connection open, it is released once that lets go.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return Fail(e);
  }
  db_ = nullptr;
  return Ok();
}

SqlConnection::~SqlConnection() { (void)Close(); }

int SqlConnection::Progress(void* self) {
  const Context* ctx = static_cast<SqlConnection*>(self)->ctx_;
  // A nonzero answer makes the running statement fail with SQLITE_INTERRUPT.
  return ctx && ctx->Done() ? 1 : 0;
}

Result<Stmt> SqlConnection::Prepare(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) {
    sqlite3_stmt* stmt = it->second;
    // The entry leaves the cache while in use, so the same SQL prepared again meanwhile gets a
    // statement of its own; both may come back, which is why the cache is a multimap. The key is
    // copied first because erase destroys it.
    std::string key = it->first;
    cache_.erase(it);
    return Stmt(this, stmt, std::move(key));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return Fail(SqliteError(db_, rc));
  if (!stmt) return Fail(Error("store: 空的 SQL 语句"));
  return Stmt(this, stmt, std::string(sql));
}

void SqlConnection::Return(std::string sql, sqlite3_stmt* stmt) {
  // Reset ends the execution but keeps the bound values, so they are cleared separately; otherwise
  // a parameter the next user leaves unbound would carry an old value.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  cache_.emplace(std::move(sql), stmt);
}

Status SqlConnection::ExecScript(std::string_view sql) {
  // sqlite3_exec needs a terminated string.
  const std::string script(sql);
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    const int extended = sqlite3_extended_errcode(db_);
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return Fail(EngineError(std::move(text), rc, extended));
  }
  return Ok();
}

Result<std::optional<std::string>> SqlConnection::QueryText(std::string_view sql) {
  ASSIGN_OR_RETURN(Stmt s, Prepare(sql));
  ASSIGN_OR_RETURN(bool row, s.Step());
  if (!row) return std::optional<std::string>();
  std::optional<std::string> v = s.OptText(0);
  // The value is already copied out, so stepping on cannot disturb it; running to the end also
  // reports an error that comes after the first row.
  RETURN_IF_ERROR(s.Run());
  return v;
}

int64_t SqlConnection::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int SqlConnection::Changes() const { return sqlite3_changes(db_); }
bool SqlConnection::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace norvalet::store
