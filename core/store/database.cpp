#include "core/store/database.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <vector>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/store/connection_setup.h"
#include "core/store/plaintext_conversion.h"
#include "core/store/vfs.h"

namespace norvalet::store {
namespace fs = std::filesystem;

namespace {

// Idle read-only connections kept for the next query: every one of the bound below. Opening one
// reads and parses the whole schema (about as much as a dozen small queries), and under a
// burst of requests the reads overlap all the time, so a connection closed when it came back was
// opened again at once; a profile of a burst of texts put a fifth of the core's time there. The
// cost of keeping them is their page caches, which fill only with pages read and are bounded by
// the cache size; a connection opened beyond the bound for a nested read still closes.
constexpr size_t kReaderIdleConns = 4;
// Read-only connections open at once; a further reader waits for one to come back. Each holds
// the database file, its log and a page cache, and in write-ahead mode the engine keeps the
// file of a closed connection open while any other connection holds its lock (reusing it for
// the next one), so without a bound a burst of reads keeps its peak of open files for good
// and, under the common limit of 1,024, fails with "unable to open database file".
constexpr size_t kReaderMaxOpen = 4;

// The pools of which this thread holds a lease. A thread that reads while it holds a
// connection already (a store call inside another's callback, a read inside a write) is never
// made to wait for the readers' bound: that wait could be on itself, or on threads that wait
// for the connection it holds.
thread_local std::vector<const void*> held_pools;

bool HoldsAnyLease() { return !held_pools.empty(); }
void NoteLease(const void* pool) { held_pools.push_back(pool); }
// The write batch this thread runs, if any.
struct ActiveBatch {
  const void* db = nullptr;
  SqlConnection* conn = nullptr;
};
thread_local ActiveBatch active_batch;
// The reader connection that this thread's ReadTogether holds, if any (same shape).
thread_local ActiveBatch active_read;

void ForgetLease(const void* pool) {
  auto it = std::find(held_pools.begin(), held_pools.end(), pool);
  if (it != held_pools.end()) held_pools.erase(it);
}

Error CloseFailures(const std::vector<Error>& failures) {
  return failures.size() == 1 ? failures.front() : JoinLines(failures);
}

}  // namespace

// A set of connections to one URI. The writer pool keeps one connection that callers take in
// turn; the reader pool makes connections on demand, up to max_open at once (beyond it only for
// a thread that holds a connection already), and keeps up to max_idle of them idle.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(std::string uri, int flags, size_t max_open, size_t max_idle)
      : uri_(std::move(uri)), flags_(flags), max_open_(max_open), max_idle_(max_idle) {}
  ~Pool() { detail::WipeText(uri_); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Callers are served in the order they came: a busy caller that gives its connection back
  // and asks again at once (the event pump, writing one frame after the other) goes behind the
  // ones already waiting instead of starving them.
  Result<ConnLease> Acquire(const Context& ctx) {
    Waiter me;
    // Registered before the lock is taken and released after it is dropped: for a context that
    // has ended already the callback runs at once on this thread, and the registration's end
    // waits for a callback running elsewhere, which needs the lock.
    auto reg = ctx.OnDone([this, &me] {
      std::lock_guard l(mu_);
      me.cv.notify_one();
    });
    std::unique_lock lock(mu_);
    // A thread that holds a connection already reads beyond the bound and never queues: its
    // wait could be on itself.
    const bool nested = max_open_ > 1 && HoldsAnyLease();
    if (!nested) waiters_.push_back(&me);
    auto leave = [&] {
      if (nested) return;
      const bool was_first = waiters_.front() == &me;
      waiters_.remove(&me);
      if (was_first) WakeFirstLocked();
    };
    for (;;) {
      if (closed_) {
        leave();
        return Fail(Error("store: 连接池已关闭"));
      }
      if (auto err = ctx.Err()) {
        leave();
        return Fail(*err);
      }
      const bool my_turn = nested || waiters_.front() == &me;
      if (my_turn && !idle_.empty()) {
        std::unique_ptr<SqlConnection> c = std::move(idle_.back());
        idle_.pop_back();
        ++leased_;
        leave();
        NoteLease(this);
        return ConnLease(shared_from_this(), std::move(c));
      }
      if (my_turn && (max_open_ == 0 || open_ < max_open_ || nested)) {
        ++open_;
        ++leased_;
        leave();
        lock.unlock();
        auto conn = detail::OpenConfigured(uri_, flags_);
        lock.lock();
        if (!conn) {
          --open_;
          --leased_;
          WakeFirstLocked();
          cv_.notify_all();
          return Fail(conn.error());
        }
        NoteLease(this);
        return ConnLease(shared_from_this(), std::move(*conn));
      }
      me.cv.wait(lock);
    }
  }

  void Release(std::unique_ptr<SqlConnection> conn) {
    ForgetLease(this);
    std::unique_ptr<SqlConnection> dropped;
    {
      std::lock_guard lock(mu_);
      --leased_;
      const bool over_bound = max_open_ > 0 && open_ > max_open_;
      if (closed_ || conn->InTransaction() || idle_.size() >= max_idle_ || over_bound) {
        // A connection left inside a transaction is not trusted again; closing it rolls back.
        // One opened beyond the bound for a nested read goes too, or the next caller would
        // take it and the bound would be lost.
        --open_;
        dropped = std::move(conn);
      } else {
        idle_.push_back(std::move(conn));
      }
      WakeFirstLocked();
      cv_.notify_all();
    }
  }

  // Refuses new leases, waits for the ones in flight and closes every connection; answers the
  // close failures joined.
  Status Close() {
    std::vector<std::unique_ptr<SqlConnection>> idle;
    {
      std::unique_lock lock(mu_);
      closed_ = true;
      for (Waiter* w : waiters_) w->cv.notify_one();
      cv_.notify_all();
      cv_.wait(lock, [&] { return leased_ == 0; });
      idle.swap(idle_);
      open_ = 0;
    }
    std::vector<Error> failures;
    for (auto& c : idle) {
      if (auto st = c->Close(); !st) failures.push_back(st.error());
    }
    if (!failures.empty()) return Fail(CloseFailures(failures));
    return Ok();
  }

 private:
  struct Waiter {
    std::condition_variable cv;
  };
  // Only the first waiter can be served next; the others sleep until they are first.
  void WakeFirstLocked() {
    if (!waiters_.empty()) waiters_.front()->cv.notify_one();
  }

  std::string uri_;
  const int flags_;
  const size_t max_open_;
  const size_t max_idle_;
  std::mutex mu_;
  std::condition_variable cv_;  // Close's wait for the leases in flight
  std::list<Waiter*> waiters_;  // in the order they came
  std::vector<std::unique_ptr<SqlConnection>> idle_;
  size_t open_ = 0;
  size_t leased_ = 0;
  bool closed_ = false;
};

ConnLease::ConnLease(std::shared_ptr<Pool> pool, std::unique_ptr<SqlConnection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}
ConnLease::ConnLease(ConnLease&& o) noexcept
    : pool_(std::move(o.pool_)),
      conn_(std::move(o.conn_)),
      borrowed_(o.borrowed_),
      writes_(o.writes_) {
  o.borrowed_ = nullptr;
  o.writes_ = nullptr;
}
ConnLease::~ConnLease() {
  if (pool_ && conn_) pool_->Release(std::move(conn_));
  if (writes_ != nullptr) writes_->fetch_add(1);
}

namespace {

std::string PercentEscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string SqliteFileURI(std::string_view path, std::string_view query) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (!p.empty() && p.front() != '/') p.insert(p.begin(), '/');
  std::string uri = "file:" + PercentEscapePath(p);
  if (!query.empty()) {
    uri += '?';
    uri += query;
  }
  return uri;
}

std::string DatabaseURI(std::string_view path, ByteView key, std::string_view mode) {
  std::string query;
  query.reserve(7 + 2 * key.size() + 6 + mode.size() + 5 + kAdiantumVfsName.size());
  std::string hex = HexEncode(key);
  query += "hexkey=";
  query += hex;
  detail::WipeText(hex);
  query += "&mode=";
  query += mode;
  query += "&vfs=";
  query += kAdiantumVfsName;
  std::string uri = SqliteFileURI(path, query);
  detail::WipeText(query);
  return uri;
}

Status RemoveDatabaseFiles(const std::string& path) {
  std::vector<Error> failures;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string p = path + suffix;
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
      failures.push_back(detail::FileError("删除", p, errno));
  }
  if (!failures.empty()) return Fail(JoinLines(failures));
  return Ok();
}

Result<std::pair<std::string, std::string>> ResolveDatabasePath(std::string_view path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) {
    return Fail(Error("数据库路径必须是非空文件路径"));
  }
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(path), ec);
  if (ec) return Fail(Wrap("解析数据库路径", Error(ec.message())));
  fs::path root = fs::canonical(abs.parent_path(), ec);
  if (ec) return Fail(Error(fmt::format("{}: {}", abs.parent_path().string(), ec.message())));
  return std::make_pair(abs.string(), root.string());
}

Database::Database(std::string path, std::string root_dir, std::span<const Migration> migrations,
                   detail::FileLayer layer)
    : path_(std::move(path)),
      root_dir_(std::move(root_dir)),
      migrations_(migrations),
      layer_(layer),
      key_(32) {}

Database::~Database() { (void)Lock(); }

bool Database::Exists() const {
  struct stat st;
  return ::stat(path_.c_str(), &st) == 0 && st.st_size > 0;
}

bool Database::IsUnlocked() const { return writer_.load() != nullptr; }

Result<ConnLease> Database::AcquireWriter(const Context& ctx) {
  if (active_batch.db == this) {
    // Outside its transaction a write would commit on its own, while the batch answers failure.
    if (!active_batch.conn->InTransaction()) return Fail(kErrEndedEarly);
    return ConnLease(*active_batch.conn);
  }
  std::shared_ptr<Pool> pool = writer_.load();
  if (!pool) return Fail(kErrLocked);
  // Counted before the connection is taken, so that a reading that starts after this cannot
  // see the count of before the write.
  writes_.fetch_add(1);
  ASSIGN_OR_RETURN(ConnLease lease, pool->Acquire(ctx));
  lease.CountEndIn(&writes_);
  return lease;
}

namespace {
// Sets this thread's batch for the life of the object, and puts the one before it back.
struct BatchScope {
  ActiveBatch saved;
  explicit BatchScope(ActiveBatch now) : saved(active_batch) { active_batch = now; }
  ~BatchScope() { active_batch = saved; }
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;
};
}  // namespace

bool Database::InBatchOnThisThread() const { return active_batch.db == this; }

Status Database::WithGroupWriter(const Context& ctx, const CommitGroup::Body& body) {
  ASSIGN_OR_RETURN(ConnLease lease, AcquireWriter(ctx));
  BatchScope batch(ActiveBatch{this, &*lease});
  body(*lease);
  return Ok();
}

Status Database::WriteBatch(const Context& ctx, const std::function<void()>& fn) {
  if (InBatchOnThisThread()) {
    fn();
    return Ok();
  }
  return commits_.Run(ctx, [&](SqlConnection&) -> Status {
    fn();
    return Ok();
  });
}

void Database::WriteBatchAsync(Context ctx, std::function<void()> fn, CommitGroup::Done done) {
  if (InBatchOnThisThread()) {
    fn();
    done(Ok());
    return;
  }
  commits_.Submit(
      std::move(ctx),
      [fn = std::move(fn)](SqlConnection&) -> Status {
        fn();
        return Ok();
      },
      std::move(done));
}

Result<ConnLease> Database::AcquireReader(const Context& ctx) {
  // Inside a write of this thread's batch or group, a read must see what that write has done so
  // far (a message that makes its conversation, then the next one of the same batch that looks
  // for it); a reader connection would show only what was committed before.
  if (active_batch.db == this) return ConnLease(*active_batch.conn);
  if (active_read.db == this) return ConnLease(*active_read.conn);
  std::shared_ptr<Pool> pool = reader_.load();
  if (!pool) return Fail(kErrLocked);
  return pool->Acquire(ctx);
}

Status Database::ReadTogether(const Context& ctx, const std::function<void()>& fn) {
  if (active_batch.db == this || active_read.db == this) {
    fn();
    return Ok();
  }
  ASSIGN_OR_RETURN(ConnLease lease, AcquireReader(ctx));
  const ActiveBatch saved = active_read;
  active_read = ActiveBatch{this, &*lease};
  struct Restore {
    ActiveBatch saved;
    ~Restore() { active_read = saved; }
  } restore{saved};
  fn();
  return Ok();
}

std::string Database::PoolURI(ByteView key, std::string_view mode) const {
  if (layer_ == detail::FileLayer::kPlainUnix)
    return SqliteFileURI(path_, fmt::format("mode={}", mode));
  return DatabaseURI(path_, key, mode);
}

Status Database::Unlock(const Context& ctx, ByteView key) {
  if (key.size() != 32) return Fail(Error("store: 本地库密钥必须是 32 字节"));
  std::lock_guard lock(mu_);
  if (writer_.load()) {
    if (ConstantTimeEqual(key, key_)) return Ok();
    return Fail(Error("store: 本地库已用另一把密钥解锁"));
  }
  return UnlockLocked(ctx, key);
}

Status Database::UnlockLocked(const Context& ctx, ByteView key) {
  if (layer_ == detail::FileLayer::kPlainUnix) return OpenPools(ctx, key);
  RETURN_IF_ERROR(RegisterAdiantumVfs());
  if (!Exists()) RETURN_IF_ERROR(detail::RestoreEncryptingCopy(ctx, path_, key));
  ASSIGN_OR_RETURN(bool plaintext, detail::IsPlaintextDatabase(path_));
  if (plaintext) {
    if (auto st = detail::MigratePlaintext(ctx, path_, key); !st) {
      return Fail(Wrap("迁移明文本地库", st.error()));
    }
  }
  // The engine would find out too, but only after it had recovered and, on close, deleted a
  // write-ahead log that the right key still needs.
  ASSIGN_OR_RETURN(bool opens, PageKeyOpens(path_, key));
  if (!opens) return Fail(kErrKeyMismatch);
  return OpenPools(ctx, key);
}

Status Database::OpenPools(const Context& ctx, ByteView key) {
  auto writer =
      std::make_shared<Pool>(PoolURI(key, "rwc"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1, 1);
  Status init;
  {
    auto lease = writer->Acquire(ctx);
    if (!lease) {
      (void)writer->Close();
      return Fail(Wrap("打开写连接池", lease.error()));
    }
    init = Initialize(ctx, **lease);
  }
  if (!init) {
    (void)writer->Close();
    if (PrimaryCode(init.error()) == SQLITE_NOTADB) return Fail(kErrKeyMismatch);
    return init;
  }

  auto reader = std::make_shared<Pool>(PoolURI(key, "ro"), SQLITE_OPEN_READONLY, kReaderMaxOpen,
                                       kReaderIdleConns);
  Status ping;
  {
    auto lease = reader->Acquire(ctx);
    if (!lease) ping = Fail(lease.error());
  }
  if (!ping) {
    Error err = Wrap("初始化读连接池", ping.error());
    if (auto st = reader->Close(); !st) err = Join(err, st.error());
    if (auto st = writer->Close(); !st) err = Join(err, st.error());
    return Fail(err);
  }

  std::copy(key.begin(), key.end(), key_.data());
  writer_.store(std::move(writer));
  reader_.store(std::move(reader));
  return Ok();
}

Status Database::Initialize(const Context& ctx, SqlConnection& writer) {
  ContextScope scope(writer, ctx);
  auto mode = writer.QueryText("PRAGMA journal_mode = WAL");
  if (!mode) return Fail(Wrap("启用 WAL", mode.error()));
  const std::string got = mode->value_or("");
  if (got != "wal") return Fail(Error(fmt::format("数据库日志模式为 {}，要求 WAL", Quote(got))));
  return Migrate(ctx, writer, migrations_);
}

Status Database::Lock() {
  std::lock_guard lock(mu_);
  std::shared_ptr<Pool> reader = reader_.exchange(nullptr);
  std::shared_ptr<Pool> writer = writer_.exchange(nullptr);
  Wipe(key_.span());
  std::vector<Error> failures;
  if (reader) {
    if (auto st = reader->Close(); !st) failures.push_back(st.error());
  }
  if (writer) {
    if (auto st = writer->Close(); !st) failures.push_back(st.error());
  }
  if (!failures.empty()) return Fail(CloseFailures(failures));
  return Ok();
}

Status Database::DeleteFiles() {
  if (writer_.load()) return Fail(Error("store: 本地库仍在使用，不能删除文件"));
  return RemoveDatabaseFiles(path_);
}

// Prepared once and kept: every write and every read transaction runs these statements, and
// parsing them each time was a visible part of a burst's writes.
Status Database::Begin(SqlConnection& conn, std::string_view sql) { return conn.Exec(sql); }

Status Database::Commit(SqlConnection& conn) { return conn.Exec("COMMIT"); }

Error Database::Rollback(SqlConnection& conn, const Error& cause, std::string_view context) {
  if (!conn.InTransaction()) return cause;
  auto rb = conn.ExecScript("ROLLBACK");
  if (rb) return cause;
  return Join(cause, Wrap(context, rb.error()));
}

Error Database::RollbackStep(SqlConnection& conn, const Error& cause) {
  // A failure that ended the whole transaction took the savepoint with it.
  if (!conn.InTransaction()) return cause;
  auto rb = conn.ExecScript("ROLLBACK TO batch_step; RELEASE batch_step");
  if (rb) return cause;
  return Join(cause, Wrap("回滚写入", rb.error()));
}

Status Migrate(const Context& ctx, SqlConnection& conn, std::span<const Migration> migrations) {
  ContextScope scope(conn, ctx);
  if (auto b = conn.ExecScript("BEGIN IMMEDIATE"); !b) return Fail(Wrap("开始迁移事务", b.error()));
  auto run = [&]() -> Status {
    if (auto c = conn.ExecScript(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version TEXT NOT NULL PRIMARY KEY)");
        !c) {
      return Fail(Wrap("创建迁移记录表", c.error()));
    }
    for (const Migration& m : migrations) {
      bool applied = false;
      {
        auto s = conn.Prepare("SELECT 1 FROM schema_migrations WHERE version = ?");
        if (!s) return Fail(Wrap(fmt::format("读取迁移 {}", m.version), s.error()));
        s->Bind(1, m.version);
        auto row = s->Step();
        if (!row) return Fail(Wrap(fmt::format("读取迁移 {}", m.version), row.error()));
        applied = *row;
      }
      if (applied) continue;
      if (auto e = conn.ExecScript(m.sql); !e) {
        return Fail(Wrap(fmt::format("执行迁移 {}", m.version), e.error()));
      }
      if (auto r = conn.Exec("INSERT INTO schema_migrations (version) VALUES (?)", m.version); !r) {
        return Fail(Wrap(fmt::format("记录迁移 {}", m.version), r.error()));
      }
    }
    return Ok();
  };
  if (auto st = run(); !st) {
    if (!conn.InTransaction()) return st;
    if (auto rb = conn.ExecScript("ROLLBACK"); !rb) {
      return Fail(Join(st.error(), Wrap("回滚迁移", rb.error())));
    }
    return st;
  }
  if (auto c = conn.ExecScript("COMMIT"); !c) {
    Error err = Wrap("提交迁移", c.error());
    if (conn.InTransaction()) {
      if (auto rb = conn.ExecScript("ROLLBACK"); !rb) err = Join(err, Wrap("回滚迁移", rb.error()));
    }
    return Fail(err);
  }
  return Ok();
}

Status DecodeID(const std::optional<Bytes>& value, ID16& out) {
  const size_t n = value ? value->size() : 0;
  if (n != out.size()) return Fail(Error(fmt::format("记录里的 ID 长度异常: {}", n)));
  std::copy(value->begin(), value->end(), out.begin());
  return Ok();
}

}  // namespace norvalet::store
