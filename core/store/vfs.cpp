#include "core/store/vfs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#include "core/base/codec.h"
#include "core/base/random.h"
#include "core/base/secret.h"
#include "core/crypto/adiantum.h"

namespace norvalet::store {
namespace {

constexpr int64_t kBlock = static_cast<int64_t>(kPageBlockSize);
constexpr char kSqliteHeader[16] = "SQLite format 3";  // with its terminating zero byte

// Temporary files of every kind: the engine deletes them on close and never names them to us.
constexpr int kTempKinds = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL |
                           SQLITE_OPEN_TRANSIENT_DB;
// Files whose name carries the database's URI parameters.
constexpr int kKeyedKinds = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL;

// A partial block is rewritten whole, so an interrupted write can damage bytes around the ones
// the engine wrote: none of these guarantees holds over this layer.
constexpr int kWithdrawnCapabilities =
    SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K | SQLITE_IOCAP_ATOMIC2K |
    SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_ATOMIC8K | SQLITE_IOCAP_ATOMIC16K |
    SQLITE_IOCAP_ATOMIC32K | SQLITE_IOCAP_ATOMIC64K | SQLITE_IOCAP_SAFE_APPEND |
    SQLITE_IOCAP_POWERSAFE_OVERWRITE | SQLITE_IOCAP_BATCH_ATOMIC;

// The engine allocates szOsFile bytes per open file; ours come first, the lower layer's follow.
struct File {
  sqlite3_file base;
  crypto::Adiantum* cipher;  // null: the file passes through unchanged
  uint8_t* scratch;          // one block, for partial reads and writes and for encrypting
  sqlite3_file* lower;
};

constexpr size_t kFileHeader = (sizeof(File) + 7) & ~size_t{7};

File* Self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_vfs* Lower(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

void EncodeTweak(int64_t offset, uint8_t out[8]) {
  const auto v = static_cast<uint64_t>(offset);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool Crypt(const File* f, int64_t block_offset, uint8_t* block, bool encrypt) {
  uint8_t tweak[8];
  EncodeTweak(block_offset, tweak);
  const std::span<uint8_t> data(block, kPageBlockSize);
  const auto st = encrypt ? f->cipher->Encrypt(ByteView(tweak, 8), data)
                          : f->cipher->Decrypt(ByteView(tweak, 8), data);
  return st.has_value();
}

// --- file methods ---------------------------------------------------------------------------

int Close(sqlite3_file* file) {
  File* f = Self(file);
  int rc = SQLITE_OK;
  if (f->lower->pMethods) rc = f->lower->pMethods->xClose(f->lower);
  delete f->cipher;
  if (f->scratch) {
    Wipe(f->scratch, kPageBlockSize);
    delete[] f->scratch;
  }
  f->cipher = nullptr;
  f->scratch = nullptr;
  return rc;
}

int Read(sqlite3_file* file, void* out, int amt, sqlite3_int64 offset) {
  File* f = Self(file);
  sqlite3_file* lower = f->lower;
  if (!f->cipher) return lower->pMethods->xRead(lower, out, amt, offset);

  auto* dst = static_cast<uint8_t*>(out);
  int64_t pos = offset;
  int64_t left = amt;
  while (left > 0) {
    const int64_t block_offset = pos - pos % kBlock;
    const int64_t in_block = pos - block_offset;
    const int64_t n = std::min(kBlock - in_block, left);
    // Whole aligned blocks decrypt in the caller's buffer; the rest go through scratch.
    const bool whole = in_block == 0 && n == kBlock;
    uint8_t* buf = whole ? dst : f->scratch;
    const int rc = lower->pMethods->xRead(lower, buf, static_cast<int>(kBlock), block_offset);
    if (rc != SQLITE_OK) {
      // The engine expects the bytes it did not get as zeros.
      if (rc == SQLITE_IOERR_SHORT_READ) std::memset(dst, 0, static_cast<size_t>(left));
      return rc;
    }
    if (!Crypt(f, block_offset, buf, /*encrypt=*/false)) return SQLITE_IOERR_READ;
    if (!whole) std::memcpy(dst, f->scratch + in_block, static_cast<size_t>(n));
    dst += n;
    pos += n;
    left -= n;
  }
  return SQLITE_OK;
}

int Write(sqlite3_file* file, const void* in, int amt, sqlite3_int64 offset) {
  File* f = Self(file);
  sqlite3_file* lower = f->lower;
  if (!f->cipher) return lower->pMethods->xWrite(lower, in, amt, offset);

  const auto* src = static_cast<const uint8_t*>(in);
  int64_t pos = offset;
  int64_t left = amt;
  while (left > 0) {
    const int64_t block_offset = pos - pos % kBlock;
    const int64_t in_block = pos - block_offset;
    const int64_t n = std::min(kBlock - in_block, left);
    if (n != kBlock) {
      const int rc =
          lower->pMethods->xRead(lower, f->scratch, static_cast<int>(kBlock), block_offset);
      if (rc == SQLITE_OK) {
        if (!Crypt(f, block_offset, f->scratch, /*encrypt=*/false)) return SQLITE_IOERR_WRITE;
      } else if (rc == SQLITE_IOERR_SHORT_READ) {
        // Past the end of the file; a torn block left by a crash cannot be decrypted either.
        std::memset(f->scratch, 0, kPageBlockSize);
      } else {
        return rc;
      }
    }
    std::memcpy(f->scratch + in_block, src, static_cast<size_t>(n));
    if (!Crypt(f, block_offset, f->scratch, /*encrypt=*/true)) return SQLITE_IOERR_WRITE;
    const int rc =
        lower->pMethods->xWrite(lower, f->scratch, static_cast<int>(kBlock), block_offset);
    if (rc != SQLITE_OK) return rc;
    src += n;
    pos += n;
    left -= n;
  }
  return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = Self(file);
  if (f->cipher) size = (size + kBlock - 1) / kBlock * kBlock;
  return f->lower->pMethods->xTruncate(f->lower, size);
}

int Sync(sqlite3_file* file, int flags) {
  return Self(file)->lower->pMethods->xSync(Self(file)->lower, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Self(file)->lower->pMethods->xFileSize(Self(file)->lower, size);
}

int Lock(sqlite3_file* file, int level) {
  return Self(file)->lower->pMethods->xLock(Self(file)->lower, level);
}

int Unlock(sqlite3_file* file, int level) {
  return Self(file)->lower->pMethods->xUnlock(Self(file)->lower, level);
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  return Self(file)->lower->pMethods->xCheckReservedLock(Self(file)->lower, out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  File* f = Self(file);
  // The unix layer grows files for these by writing raw zeros, which would decrypt to noise.
  if (f->cipher && (op == SQLITE_FCNTL_SIZE_HINT || op == SQLITE_FCNTL_CHUNK_SIZE)) {
    return SQLITE_OK;
  }
  return f->lower->pMethods->xFileControl(f->lower, op, arg);
}

int SectorSize(sqlite3_file* file) {
  File* f = Self(file);
  int lower = f->lower->pMethods->xSectorSize(f->lower);
  if (lower <= 0) lower = 512;
  if (!f->cipher) return lower;
  return std::lcm(lower, static_cast<int>(kBlock));
}

int DeviceCharacteristics(sqlite3_file* file) {
  File* f = Self(file);
  const int lower = f->lower->pMethods->xDeviceCharacteristics(f->lower);
  return f->cipher ? lower & ~kWithdrawnCapabilities : lower;
}

int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return Self(file)->lower->pMethods->xShmMap(Self(file)->lower, page, size, extend, out);
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Self(file)->lower->pMethods->xShmLock(Self(file)->lower, offset, n, flags);
}

void ShmBarrier(sqlite3_file* file) { Self(file)->lower->pMethods->xShmBarrier(Self(file)->lower); }

int ShmUnmap(sqlite3_file* file, int delete_flag) {
  return Self(file)->lower->pMethods->xShmUnmap(Self(file)->lower, delete_flag);
}

// Version 2: shared memory for the write-ahead log, but no xFetch, so the engine never maps
// the ciphertext into memory and reads it as pages.
const sqlite3_io_methods kMethods = {
    .iVersion = 2,
    .xClose = Close,
    .xRead = Read,
    .xWrite = Write,
    .xTruncate = Truncate,
    .xSync = Sync,
    .xFileSize = FileSize,
    .xLock = Lock,
    .xUnlock = Unlock,
    .xCheckReservedLock = CheckReservedLock,
    .xFileControl = FileControl,
    .xSectorSize = SectorSize,
    .xDeviceCharacteristics = DeviceCharacteristics,
    .xShmMap = ShmMap,
    .xShmLock = ShmLock,
    .xShmBarrier = ShmBarrier,
    .xShmUnmap = ShmUnmap,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

// --- the layer ------------------------------------------------------------------------------

// The cipher for a file about to open, or null for one that passes through; false when the
// open must fail.
bool CipherFor(const char* name, int flags, std::unique_ptr<crypto::Adiantum>& out) {
  if (flags & SQLITE_OPEN_SUPER_JOURNAL) return true;
  Key32 key;
  bool ok = false;
  if (name == nullptr || (flags & kTempKinds)) {
    ok = DefaultRandom().Fill(key).has_value();
  } else if (flags & kKeyedKinds) {
    // A journal's or log's name is laid out by the engine right after its database's name and
    // parameters, which sqlite3_filename_database finds.
    const char* db_name = (flags & SQLITE_OPEN_MAIN_DB) ? name : sqlite3_filename_database(name);
    const char* hex = sqlite3_uri_parameter(db_name, "hexkey");
    if (hex) {
      auto decoded = HexDecodeFixed<32>(hex, HexCase::kLowerOnly);
      if (decoded) {
        key = *decoded;
        Wipe(decoded->data(), decoded->size());
        ok = true;
      }
    }
  }
  if (ok) out = std::make_unique<crypto::Adiantum>(key);
  Wipe(key.data(), key.size());
  return ok;
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  File* f = Self(file);
  f->base.pMethods = nullptr;
  f->cipher = nullptr;
  f->scratch = nullptr;
  f->lower = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kFileHeader);
  f->lower->pMethods = nullptr;

  std::unique_ptr<crypto::Adiantum> cipher;
  if (!CipherFor(name, flags, cipher)) return SQLITE_CANTOPEN;
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kPageBlockSize]);
  if (!scratch) return SQLITE_NOMEM;

  sqlite3_vfs* lower = Lower(vfs);
  const int rc = lower->xOpen(lower, name, f->lower, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (f->lower->pMethods) f->lower->pMethods->xClose(f->lower);
    f->lower->pMethods = nullptr;
    return rc;
  }
  f->cipher = cipher.release();
  f->scratch = scratch.release();
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return Lower(vfs)->xDelete(Lower(vfs), name, sync_dir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Lower(vfs)->xAccess(Lower(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return Lower(vfs)->xFullPathname(Lower(vfs), name, n, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Lower(vfs)->xDlOpen(Lower(vfs), name); }
void DlError(sqlite3_vfs* vfs, int n, char* out) { Lower(vfs)->xDlError(Lower(vfs), n, out); }
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Lower(vfs)->xDlSym(Lower(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { Lower(vfs)->xDlClose(Lower(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int n, char* out) {
  return Lower(vfs)->xRandomness(Lower(vfs), n, out);
}
int Sleep(sqlite3_vfs* vfs, int micros) { return Lower(vfs)->xSleep(Lower(vfs), micros); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Lower(vfs)->xCurrentTime(Lower(vfs), out); }
int GetLastError(sqlite3_vfs* vfs, int n, char* out) {
  return Lower(vfs)->xGetLastError(Lower(vfs), n, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Lower(vfs)->xCurrentTimeInt64(Lower(vfs), out);
}
int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return Lower(vfs)->xSetSystemCall(Lower(vfs), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Lower(vfs)->xGetSystemCall(Lower(vfs), name);
}
const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Lower(vfs)->xNextSystemCall(Lower(vfs), name);
}

Status Register() {
  sqlite3_vfs* lower = sqlite3_vfs_find(nullptr);
  if (!lower) return Fail(Error("store: 找不到 SQLite 默认文件层"));
  // Shared memory and the 64-bit clock are what the write-ahead log needs of the lower layer.
  if (lower->iVersion < 3) return Fail(Error("store: SQLite 默认文件层版本过旧"));
  static sqlite3_vfs vfs{};
  vfs.iVersion = 3;
  vfs.szOsFile = static_cast<int>(kFileHeader) + lower->szOsFile;
  vfs.mxPathname = lower->mxPathname;
  vfs.zName = kAdiantumVfsName.data();
  vfs.pAppData = lower;
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
  vfs.xFullPathname = FullPathname;
  vfs.xDlOpen = DlOpen;
  vfs.xDlError = DlError;
  vfs.xDlSym = DlSym;
  vfs.xDlClose = DlClose;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xCurrentTime = CurrentTime;
  vfs.xGetLastError = GetLastError;
  vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  vfs.xSetSystemCall = SetSystemCall;
  vfs.xGetSystemCall = GetSystemCall;
  vfs.xNextSystemCall = NextSystemCall;
  const int rc = sqlite3_vfs_register(&vfs, /*makeDflt=*/0);
  if (rc != SQLITE_OK) {
    return Fail(Error(fmt::format("store: 注册加密文件层失败: {}", sqlite3_errstr(rc))));
  }
  return Ok();
}

}  // namespace

Status RegisterAdiantumVfs() {
  static const Status result = Register();
  return result;
}

FixedBytes<8> BlockTweak(uint64_t offset) {
  FixedBytes<8> out;
  EncodeTweak(static_cast<int64_t>(offset), out.data());
  return out;
}

Result<bool> PageKeyOpens(const std::string& path, ByteView key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    return Fail(Error(fmt::format("打开 {}: {}", path, std::strerror(errno))));
  }
  SecretBytes block(kPageBlockSize);
  size_t got = 0;
  while (got < kPageBlockSize) {
    const ssize_t n =
        ::pread(fd, block.data() + got, kPageBlockSize - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Fail(Error(fmt::format("读取 {}: {}", path, std::strerror(err))));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got == 0) return true;
  if (got < kPageBlockSize) return false;
  const crypto::Adiantum cipher(key);
  const FixedBytes<8> tweak = BlockTweak(0);
  RETURN_IF_ERROR(cipher.Decrypt(tweak, block.span()));
  return std::memcmp(block.data(), kSqliteHeader, sizeof(kSqliteHeader)) == 0;
}

}  // namespace norvalet::store
