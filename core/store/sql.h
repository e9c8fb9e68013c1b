// A thin layer over one SQLite connection: prepared statements that are cached per connection,
// typed binding and reading, and the value rules every table relies on: an absent byte value
// binds as NULL, booleans are stored as 0 and 1, and a zero-length blob reads back absent,
// exactly like NULL.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace norvalet::store {

// The engine's result codes, attached as typed detail to every error that comes from SQLite,
// so callers can tell, say, SQLITE_NOTADB from a constraint failure through any wrapping.
struct SqliteCode {
  int primary = 0;
  int extended = 0;
};

// Error from a connection's last failure; text is the engine's message, with the value of any
// "hexkey=" in it (the engine quotes a file name it could not attach) replaced by "[redacted]".
Error SqliteError(sqlite3* db, int rc);
int PrimaryCode(const Error& e);  // 0 when the error did not come from SQLite

class SqlConnection;

class Stmt {
 public:
  Stmt(Stmt&& o) noexcept : conn_(o.conn_), stmt_(o.stmt_), sql_(std::move(o.sql_)) {
    o.stmt_ = nullptr;
  }
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  // Resets the statement and hands it back to its connection's cache.
  ~Stmt();

  // Parameters are numbered from 1, as in SQL.
  Stmt& BindNull(int i);
  Stmt& Bind(int i, int64_t v);
  Stmt& Bind(int i, int v) { return Bind(i, static_cast<int64_t>(v)); }
  Stmt& Bind(int i, uint32_t v) { return Bind(i, static_cast<int64_t>(v)); }
  Stmt& Bind(int i, bool v) { return Bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  Stmt& Bind(int i, double v);
  Stmt& Bind(int i, std::string_view text);
  Stmt& Bind(int i, const std::string& text) { return Bind(i, std::string_view(text)); }
  Stmt& Bind(int i, const char* text) { return Bind(i, std::string_view(text)); }
  // Blobs: a present but empty value binds as an empty blob.
  Stmt& BindBlob(int i, ByteView v);
  Stmt& Bind(int i, const Bytes& v) { return BindBlob(i, v); }
  template <size_t N>
  Stmt& Bind(int i, const FixedBytes<N>& v) {
    return BindBlob(i, v);
  }
  template <class T>
  Stmt& Bind(int i, const std::optional<T>& v) {
    return v ? Bind(i, *v) : BindNull(i);
  }
  Stmt& Bind(int i, std::nullopt_t) { return BindNull(i); }

  // Binds every argument in order from parameter 1.
  template <class... A>
  Stmt& BindAll(const A&... args) {
    int i = 0;
    (Bind(++i, args), ...);
    return *this;
  }

  // One step: true when a row is ready, false when done.
  Result<bool> Step();
  // Steps to completion, discarding rows.
  Status Run();

  bool IsNull(int col) const;
  int64_t Int(int col) const;
  bool Bool(int col) const { return Int(col) != 0; }
  double Double(int col) const;
  std::string Text(int col) const;
  std::optional<std::string> OptText(int col) const;
  std::optional<int64_t> OptInt(int col) const;
  // Absent for NULL and for a zero-length blob.
  std::optional<Bytes> Blob(int col) const;
  int ColumnCount() const;

 private:
  friend class SqlConnection;
  Stmt(SqlConnection* conn, sqlite3_stmt* stmt, std::string sql)
      : conn_(conn), stmt_(stmt), sql_(std::move(sql)) {}
  SqlConnection* conn_;
  sqlite3_stmt* stmt_;
  std::string sql_;
};

// One open connection. Not thread-safe: a connection is used by one task at a time (the pools
// hand it out exclusively).
class SqlConnection {
 public:
  // Opens a URI file name ("file:...?..."); flags are SQLite open flags.
  static Result<std::unique_ptr<SqlConnection>> Open(const std::string& uri, int flags);
  // Finalizes the cached statements and closes; the destructor does the same and drops failures.
  Status Close();
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  Result<Stmt> Prepare(std::string_view sql);
  // Runs a script of one or more statements without parameters.
  Status ExecScript(std::string_view sql);
  // Prepares (from the cache), binds and runs one statement to completion.
  template <class... A>
  Status Exec(std::string_view sql, const A&... args) {
    ASSIGN_OR_RETURN(Stmt s, Prepare(sql));
    s.BindAll(args...);
    return s.Run();
  }
  // Reads the first column of the first row as text (PRAGMA answers and the like).
  Result<std::optional<std::string>> QueryText(std::string_view sql);

  int64_t LastInsertRowId() const;
  int Changes() const;
  bool InTransaction() const;
  sqlite3* raw() { return db_; }

  // While a context is attached, a long statement is interrupted once the context ends.
  void AttachContext(const Context* ctx) { ctx_ = ctx; }
  const Context* attached_context() const { return ctx_; }

 private:
  friend class Stmt;
  explicit SqlConnection(sqlite3* db);
  void Return(std::string sql, sqlite3_stmt* stmt);
  static int Progress(void* self);

  sqlite3* db_;
  const Context* ctx_ = nullptr;
  std::multimap<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// Attaches ctx to conn for the life of this object; scopes nest, the outer context comes back.
class ContextScope {
 public:
  ContextScope(SqlConnection& conn, const Context& ctx)
      : conn_(conn), outer_(conn.attached_context()) {
    conn_.AttachContext(&ctx);
  }
  ~ContextScope() { conn_.AttachContext(outer_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  SqlConnection& conn_;
  const Context* outer_;
};

}  // namespace norvalet::store
