// The account database handle's life cycle: locked until the session hands it the page key,
// then one writer connection through which every write passes and a pool of read-only
// connections, all through the page-encrypting file layer.
//
// States: Locked (no pools, key all zero; every operation fails with kErrLocked) and Unlocked
// (both pools open, key held). Unlock and Lock are serialised by mu_; table operations never take
// it, they load a pool reference atomically and work on a leased connection.
//
// Group commit: the write transactions and batches that threads ask for at the same time share
// one transaction and one sync of the log (commit_group.cpp), each in a savepoint of its own. The
// rule every caller relies on stays as with one commit each: a write answers success only once
// the commit that holds it is durable, so whatever a caller does after that answer (send what it
// stored, acknowledge what it received, tell the user interface) follows the durable write; and
// the writes become durable in the order they were taken. A write that fails answers for itself
// and leaves nothing; it never changes a neighbour's answer: one that ends the whole transaction
// fails alone, and the writes before it are written again (so a write's function may run more
// than once). Only a failed commit fails every write it held.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/secret.h"
#include "core/store/commit_group.h"
#include "core/store/sql.h"

namespace norvalet::store {

namespace detail {
// The file layer under a database. Only the benchmark of page encryption asks for the plain one
// (bench/store/bench_support.h); every store of the product encrypts.
enum class FileLayer { kAdiantum, kPlainUnix };
}  // namespace detail

inline const ErrorKind kErrLocked{"store: 本地库未解锁"};
inline const ErrorKind kErrKeyMismatch{"store: 本地库密钥不匹配"};

// The encrypted copy of an unencrypted database while it is being converted.
inline constexpr std::string_view kEncryptingSuffix = ".encrypting";

struct Migration {
  std::string_view version;
  std::string_view sql;
};

class Pool;

// A connection on loan from a pool; returned when the lease ends. A borrowed lease is the
// connection of a write batch that this thread runs already: nothing is returned for it.
class ConnLease {
 public:
  ConnLease(std::shared_ptr<Pool> pool, std::unique_ptr<SqlConnection> conn);
  explicit ConnLease(SqlConnection& borrowed) : borrowed_(&borrowed) {}
  ConnLease(ConnLease&&) noexcept;
  ConnLease& operator=(ConnLease&&) = delete;
  ~ConnLease();
  SqlConnection& operator*() { return conn_ ? *conn_ : *borrowed_; }
  SqlConnection* operator->() { return conn_ ? conn_.get() : borrowed_; }
  // True inside a write batch of this thread: its transaction is the batch's.
  bool borrowed() const { return borrowed_ != nullptr; }
  // Counts once more in *writes when the lease ends.
  void CountEndIn(std::atomic<uint64_t>* writes) { writes_ = writes; }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<SqlConnection> conn_;
  SqlConnection* borrowed_ = nullptr;
  std::atomic<uint64_t>* writes_ = nullptr;
};

class Database {
 public:
  virtual ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }
  // The directory of the database file with symbolic links resolved: the account's data root.
  const std::string& root_dir() const { return root_dir_; }

  // True when the database file exists and is not empty.
  bool Exists() const;
  // Opens both pools with the 32-byte page key. First, a verified ".encrypting" copy left by a
  // conversion whose last rename failed takes the place of a missing or empty file; then an
  // unencrypted file is converted ("迁移明文本地库: %w"); a key that does not open the file
  // gives kErrKeyMismatch and leaves every file as it was. Any failure leaves the store locked.
  // Already unlocked: the same key succeeds and changes nothing, another key fails.
  Status Unlock(const Context& ctx, ByteView key);
  // Withdraws both pools, wipes the key and closes the pools; the store is locked whatever the
  // close failures (answered joined).
  Status Lock();
  Status Close() { return Lock(); }
  // Removes the database's files (never an ".encrypting" copy); refused while unlocked.
  Status DeleteFiles();
  bool IsUnlocked() const;

  // Connections on loan; kErrLocked while locked. Inside a batch or group of this thread, its
  // connection, or kErrEndedEarly once its transaction has ended.
  Result<ConnLease> AcquireWriter(const Context& ctx);
  // A count that moves when the writer connection is asked for and again when it is handed
  // back. The same count as before a reading means that no write has begun or ended since, so
  // the reading still shows all that was committed; it cannot show a write that was already
  // running and is not committed yet, as no reading can.
  uint64_t WriteCount() const { return writes_.load(); }
  Result<ConnLease> AcquireReader(const Context& ctx);

  // fn runs inside a transaction on the writer connection and is applied whole or not at all:
  // success commits, failure undoes it (a failed undo is joined to the failure). fn returns Status
  // or Result<T>; the result is passed through once the commit is durable.
  //
  // Group commit: the write transactions and batches that threads ask for while another group is
  // being written share the next transaction and its one sync of the log (commit_group.cpp),
  // each in a savepoint of its own, so a failing one is undone alone and answers only for
  // itself. A success is answered only after the group's commit, so whatever a caller does after
  // it (send what it stored, acknowledge what it received) follows its durable write, in the
  // order the writes were taken. fn may run on another waiting thread: it must not rely on this
  // thread's state, nor wait for another thread's write. It may run more than once, when a
  // neighbour ended the shared transaction after it: what it keeps outside the connection must be
  // set anew by each run.
  //
  // Inside a write batch of this thread it is a savepoint of the batch's transaction instead,
  // applied whole or not at all within it; once that transaction has ended (a write of the batch
  // was interrupted or hit a disk error) it fails with kErrEndedEarly, unrun.
  template <class F>
  auto WriteTransaction(const Context& ctx, F&& fn) -> std::invoke_result_t<F, SqlConnection&> {
    using R = std::invoke_result_t<F, SqlConnection&>;
    if (InBatchOnThisThread()) {
      ASSIGN_OR_RETURN(ConnLease lease, AcquireWriter(ctx));
      ContextScope scope(*lease, ctx);
      RETURN_IF_ERROR(Begin(*lease, "SAVEPOINT batch_step"));
      auto result = fn(*lease);
      if (!result.has_value()) return Fail(RollbackStep(*lease, result.error()));
      RETURN_IF_ERROR(Begin(*lease, "RELEASE batch_step"));
      return result;
    }
    std::optional<R> out;
    const Status st = commits_.Run(ctx, [&](SqlConnection& conn) -> Status {
      out.emplace(fn(conn));
      if (!out->has_value()) return Fail(out->error());
      return Ok();
    });
    if (!st) return Fail(st.error());
    return std::move(*out);
  }

  // Runs fn with every write that this thread makes meanwhile, through any table, inside one
  // savepoint of a group's transaction (see WriteTransaction) that commits with its group once fn
  // returns: several small writes pay for one commit, shared with whatever other threads wrote
  // at the same time. The writes keep their own results (a failed one is undone alone); the
  // batch answers its group's begin or commit failure, after which none of them is applied, or
  // that a failure ended its transaction early: then none of its writes is kept, and every write
  // it makes after that fails unrun (kErrEndedEarly), so nothing commits on its own. A batch
  // inside a batch joins the outer one. fn must not wait for another thread's write, may run on
  // another waiting thread, and may run more than once (see WriteTransaction).
  Status WriteBatch(const Context& ctx, const std::function<void()>& fn);
  // WriteBatch without waiting for it: done gets the batch's answer once its group has
  // committed or failed, on the group's answering thread, the answers of all such batches in
  // the order they were taken (CommitGroup::Submit). The thread that asks is free meanwhile, so
  // a request that would only wait there can give its thread back. Inside a batch of this thread
  // it joins that batch, as WriteBatch does, and done runs before this returns.
  void WriteBatchAsync(Context ctx, std::function<void()> fn, CommitGroup::Done done);

  // The group commit in front of the writer, for tests and benchmarks that count its groups.
  const CommitGroup& commit_group() const { return commits_; }

  // fn runs on the writer connection without a transaction of its own.
  template <class F>
  auto Write(const Context& ctx, F&& fn) -> std::invoke_result_t<F, SqlConnection&> {
    ASSIGN_OR_RETURN(ConnLease lease, AcquireWriter(ctx));
    ContextScope scope(*lease, ctx);
    return fn(*lease);
  }

  // Runs fn with every read that this thread makes meanwhile, through any table, on one leased
  // read-only connection (each in its own snapshot, as usual): several small reads in a row pay
  // for one lease instead of one wait for the readers each. Inside a write of this thread's batch
  // or group the reads stay on that write's connection. Fails only when no reader can be leased;
  // fn must not wait for another thread's read.
  Status ReadTogether(const Context& ctx, const std::function<void()>& fn);

  // fn runs on a read-only connection; inside a write of this thread's batch or group, on that
  // write's connection, so that it sees the write's own changes.
  template <class F>
  auto Read(const Context& ctx, F&& fn) -> std::invoke_result_t<F, SqlConnection&> {
    ASSIGN_OR_RETURN(ConnLease lease, AcquireReader(ctx));
    ContextScope scope(*lease, ctx);
    return fn(*lease);
  }

  // fn runs inside one deferred read transaction on a read-only connection: one snapshot. Inside
  // a write of this thread's batch or group, the write's own transaction is that snapshot.
  template <class F>
  auto ReadTransaction(const Context& ctx, F&& fn) -> std::invoke_result_t<F, SqlConnection&> {
    ASSIGN_OR_RETURN(ConnLease lease, AcquireReader(ctx));
    ContextScope scope(*lease, ctx);
    if (InBatchOnThisThread()) return fn(*lease);
    RETURN_IF_ERROR(Begin(*lease, "BEGIN"));
    auto result = fn(*lease);
    if (!result.has_value()) return Fail(Rollback(*lease, result.error(), "回滚读取"));
    RETURN_IF_ERROR(Commit(*lease));
    return result;
  }

 protected:
  // migrations: the schema list that every Unlock brings the file up to; it must outlive the
  // handle.
  Database(std::string path, std::string root_dir, std::span<const Migration> migrations,
           detail::FileLayer layer = detail::FileLayer::kAdiantum);

 private:
  static Status Begin(SqlConnection& conn, std::string_view sql);
  // True while this thread writes a batch or a group of this database.
  bool InBatchOnThisThread() const;
  // The writer connection for one group, set as this thread's batch connection while body runs.
  Status WithGroupWriter(const Context& ctx, const CommitGroup::Body& body);
  static Status Commit(SqlConnection& conn);
  // Rolls back after cause; a rollback failure other than "no transaction" is joined as
  // "<context>: <failure>".
  static Error Rollback(SqlConnection& conn, const Error& cause, std::string_view context);
  // Undoes a batch's step after cause; its failure is joined.
  static Error RollbackStep(SqlConnection& conn, const Error& cause);

  Status UnlockLocked(const Context& ctx, ByteView key);
  Status OpenPools(const Context& ctx, ByteView key);
  Status Initialize(const Context& ctx, SqlConnection& writer);
  std::string PoolURI(ByteView key, std::string_view mode) const;

  const std::string path_;
  const std::string root_dir_;
  const std::span<const Migration> migrations_;
  const detail::FileLayer layer_;
  std::mutex mu_;
  SecretBytes key_;
  std::atomic<std::shared_ptr<Pool>> writer_;
  std::atomic<std::shared_ptr<Pool>> reader_;
  std::atomic<uint64_t> writes_{0};
  CommitGroup commits_{[this](const Context& ctx, const CommitGroup::Body& body) {
    return WithGroupWriter(ctx, body);
  }};
};

// The checks of a new handle: refuses "", ":memory:" and "file:" URIs
// ("数据库路径必须是非空文件路径"), makes the path absolute and resolves its directory. Answers
// (absolute path, root directory).
Result<std::pair<std::string, std::string>> ResolveDatabasePath(std::string_view path);

// "file:" and the path as a URL path (backslashes turned into slashes, a slash put in front of a
// path that does not begin with one), then "?" and query when it is not empty.
std::string SqliteFileURI(std::string_view path, std::string_view query);
// The URI of a database file through the encrypting layer: parameters hexkey, mode ("rwc" or
// "ro") and vfs, sorted by name. The text holds the key: never log it, wipe it after use.
std::string DatabaseURI(std::string_view path, ByteView key, std::string_view mode);

// Removes p, p-wal, p-shm and p-journal in this order; a missing file is no failure, every removal
// is attempted and the failures are answered joined.
Status RemoveDatabaseFiles(const std::string& path);

// Applies, in one transaction on conn, every migration whose version key is not yet recorded in
// schema_migrations; all of them or none.
Status Migrate(const Context& ctx, SqlConnection& conn, std::span<const Migration> migrations);

// The ID check of every row reader: exactly 16 bytes, else "记录里的 ID 长度异常: %d".
Status DecodeID(const std::optional<Bytes>& value, ID16& out);

}  // namespace norvalet::store
