/*
 * Passes SQLite's file calls on to the layer below and answers some of them with an error code
 * while a fault is armed. An open file is a small header with the lower layer's own file placed
 * right behind it; Open links the two, and kMethods routes later calls through the header. Reads,
 * writes, truncates, syncs and lock requests first ask ShouldFail, and a call chosen to fail
 * returns FailureCode without reaching the lower layer. The armed fault is one process-wide record
 * under g_mu, so Arm, Clear, Seen and Fired act on the count shared by every file opened through
 * the layer.
 */
#include "core/store/fault_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#include "core/store/vfs.h"
#include "core/store/vfs_layer.h"

namespace norvalet::store::testing {
namespace {

constexpr const char* kFaultVfsName = "faultdisk";

// The defaults mean disarmed. Arm fills this by position, so the order of the fields matters to
// it.
struct Armed {
  bool on = false;
  FaultOp op = FaultOp::kRead;
  int64_t n = 0;
  FaultKind kind = FaultKind::kIoError;
  FaultSpan span = FaultSpan::kOnce;
  // Counts only calls whose op matches, and goes on counting after a kOnce fault has fired.
  int64_t seen = 0;
  bool fired = false;
};

std::mutex g_mu;
Armed g_armed;

// Counts the call; true when it is to fail.
bool ShouldFail(FaultOp op) {
  std::lock_guard lock(g_mu);
  if (!g_armed.on || g_armed.op != op) return false;
  ++g_armed.seen;
  // With n = 3, kOnce fails the call that brings seen to 3 and lets the fourth through, while
  // kSticky fails the third, the fourth and so on.
  const bool fail = g_armed.span == FaultSpan::kOnce ? g_armed.seen == g_armed.n
                                                     : g_armed.seen >= g_armed.n;
  if (fail) g_armed.fired = true;
  return fail;
}

// Takes g_mu itself, and the mutex is not recursive, so it must be called after ShouldFail has
// released the lock, never from inside it.
int FailureCode(FaultOp op) {
  FaultKind kind;
  {
    std::lock_guard lock(g_mu);
    kind = g_armed.kind;
  }
  // A full disk only makes sense for calls that may need space. An armed kDiskFull on a sync, for
  // example, falls through to the switch and yields SQLITE_IOERR_FSYNC.
  if (kind == FaultKind::kDiskFull && (op == FaultOp::kWrite || op == FaultOp::kTruncate)) {
    return SQLITE_FULL;
  }
  switch (op) {
    case FaultOp::kRead: return SQLITE_IOERR_READ;
    case FaultOp::kWrite: return SQLITE_IOERR_WRITE;
    case FaultOp::kSync: return SQLITE_IOERR_FSYNC;
    case FaultOp::kTruncate: return SQLITE_IOERR_TRUNCATE;
    case FaultOp::kLock: return SQLITE_IOERR_LOCK;
  }
  return SQLITE_IOERR;
}

// Our part of an open file; the unix layer's file follows it.
struct File {
  // Must stay the first member: SQLite holds a pointer to it, and Below casts that pointer back to
  // File.
  sqlite3_file base;
  sqlite3_file* lower;
};
// Rounds the header up to a multiple of 16 so that the lower layer's file behind it stays aligned.
// A 16-byte File gives 31 / 16 * 16 = 16; a 24-byte one would give 39 / 16 * 16 = 32.
constexpr size_t kHeader = (sizeof(File) + 15) / 16 * 16;

sqlite3_file* Below(sqlite3_file* f) { return reinterpret_cast<File*>(f)->lower; }
const sqlite3_io_methods* M(sqlite3_file* f) { return Below(f)->pMethods; }

int Close(sqlite3_file* f) {
  const int rc = M(f)->xClose(Below(f));
  // The lower file is closed by now, so clearing the table marks this one as closed to SQLite too.
  f->pMethods = nullptr;
  return rc;
}
int Read(sqlite3_file* f, void* out, int amt, sqlite3_int64 offset) {
  if (ShouldFail(FaultOp::kRead)) return FailureCode(FaultOp::kRead);
  return M(f)->xRead(Below(f), out, amt, offset);
}
int Write(sqlite3_file* f, const void* in, int amt, sqlite3_int64 offset) {
  if (ShouldFail(FaultOp::kWrite)) return FailureCode(FaultOp::kWrite);
  return M(f)->xWrite(Below(f), in, amt, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (ShouldFail(FaultOp::kTruncate)) return FailureCode(FaultOp::kTruncate);
  return M(f)->xTruncate(Below(f), size);
}
int Sync(sqlite3_file* f, int flags) {
  if (ShouldFail(FaultOp::kSync)) return FailureCode(FaultOp::kSync);
  return M(f)->xSync(Below(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* out) { return M(f)->xFileSize(Below(f), out); }
// Shares its count with ShmLock: with kLock armed, file locks and shared-memory locks advance the
// same number.
int Lock(sqlite3_file* f, int level) {
  if (ShouldFail(FaultOp::kLock)) return FailureCode(FaultOp::kLock);
  return M(f)->xLock(Below(f), level);
}
int Unlock(sqlite3_file* f, int level) { return M(f)->xUnlock(Below(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return M(f)->xCheckReservedLock(Below(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return M(f)->xFileControl(Below(f), op, arg); }
int SectorSize(sqlite3_file* f) { return M(f)->xSectorSize(Below(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return M(f)->xDeviceCharacteristics(Below(f)); }
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return M(f)->xShmMap(Below(f), page, size, extend, out);
}
// Only taking a lock can fail: the engine does not look at what releasing one answers, and a
// disk cannot refuse that.
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  if ((flags & SQLITE_SHM_LOCK) && ShouldFail(FaultOp::kLock)) return FailureCode(FaultOp::kLock);
  return M(f)->xShmLock(Below(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { M(f)->xShmBarrier(Below(f)); }
int ShmUnmap(sqlite3_file* f, int delete_flag) { return M(f)->xShmUnmap(Below(f), delete_flag); }
// Memory-mapped reads would go round the read count; the layer offers none.
int Fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  // A null pointer together with SQLITE_OK tells SQLite that no mapping is available, and it then
  // uses xRead, where the call is counted.
  return SQLITE_OK;
}
int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// The leading 3 is the method table version, which tells SQLite that the shared-memory and fetch
// entries are present.
const sqlite3_io_methods kMethods = {
    3,        Close,  Read,    Write,    Truncate,   Sync,     FileSize,
    Lock,     Unlock, CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics,
    ShmMap,   ShmLock, ShmBarrier, ShmUnmap, Fetch, Unfetch};

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* f = reinterpret_cast<File*>(file);
  // The lower file lives in the same block SQLite allocated for this one. There is room for it
  // because DoInstall registers kHeader plus the lower layer's szOsFile as the file size.
  f->lower = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHeader);
  f->base.pMethods = nullptr;
  const int rc = LowerVfs(vfs)->xOpen(LowerVfs(vfs), name, f->lower, flags, out_flags);
  if (rc != SQLITE_OK) {
    // SQLite calls xClose after a failed open only if pMethods is set, and ours is still null. A
    // lower file that did set its table therefore has to be closed here or it would leak.
    if (f->lower->pMethods) f->lower->pMethods->xClose(f->lower);
    return rc;
  }
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

Status DoInstall() {
  // Checked before anything is registered, so a refused install leaves SQLite's list of layers as
  // it was.
  if (sqlite3_vfs_find(kAdiantumVfsName.data()) != nullptr) {
    return Fail(Error("faultdisk: the encrypting layer is registered already and would bypass it"));
  }
  sqlite3_vfs* lower = sqlite3_vfs_find(nullptr);
  if (lower == nullptr || lower->iVersion < 3) return Fail(Error("faultdisk: no usable unix layer"));
  // Static because SQLite keeps the pointer it is given at registration and does not copy the
  // struct.
  static sqlite3_vfs vfs{};
  StackVfsLayer(vfs, lower, kFaultVfsName, static_cast<int>(kHeader) + lower->szOsFile);
  // Set after stacking so that files are opened by Open and so get kMethods; without it the calls
  // would not be counted.
  vfs.xOpen = Open;
  if (sqlite3_vfs_register(&vfs, /*makeDflt=*/1) != SQLITE_OK) {
    return Fail(Error("faultdisk: registration failed"));
  }
  return Ok();
}

}  // namespace

std::string_view FaultOpName(FaultOp op) {
  switch (op) {
    case FaultOp::kRead: return "read";
    case FaultOp::kWrite: return "write";
    case FaultOp::kSync: return "sync";
    case FaultOp::kTruncate: return "truncate";
    case FaultOp::kLock: return "lock";
  }
  return "?";
}

Status FaultDisk::Install() {
  // The static runs DoInstall once, even when threads race to get here. A failure is kept as well,
  // so later calls return the same error without trying again.
  static const Status result = DoInstall();
  return result;
}

void FaultDisk::Arm(FaultOp op, int64_t n, FaultKind kind, FaultSpan span) {
  std::lock_guard lock(g_mu);
  // Replaces the whole record, which drops an earlier fault and its count along with it.
  g_armed = Armed{true, op, n, kind, span, 0, false};
}

void FaultDisk::Clear() {
  std::lock_guard lock(g_mu);
  // Also resets the count and the fired flag, so Seen and Fired have to be read before clearing.
  g_armed = Armed{};
}

int64_t FaultDisk::Seen() {
  std::lock_guard lock(g_mu);
  return g_armed.seen;
}

bool FaultDisk::Fired() {
  std::lock_guard lock(g_mu);
  return g_armed.fired;
}

}  // namespace norvalet::store::testing
