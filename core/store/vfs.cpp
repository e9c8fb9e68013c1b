// The page-encrypting file layer: per open file, the states that the log's write path moves
// through, and what each call may assume.
//
// Every file handle is either pass-through (cipher null: super-journals) or encrypting. An
// encrypting write-ahead log is further either unlinked or linked to its database's handle
// (File::db, under LinkMu): Open links a log to the open database it belongs to, and Close of
// either side unlinks them. Only a linked log keeps the tail and the log end below, and a
// nameless file (a temporary file, which only its one handle ever sees): its tail is known
// from its first write on and its end starts at 0, as the file is new and empty, and neither is
// forgotten before a truncation or a failed write, since nobody else writes it; what it holds
// back goes out before every other call on it, as a log's does.
//
// Tail (the plaintext of the block the last append left half written):
//   unknown   tail_offset = -1.
//   known     tail_offset = the block's offset, Tail() its plaintext; WriteBlocks records it when
//             a linked log's write ends inside a block, and patches it on the next append
//             without reading and decrypting the block again.
//   known -> unknown: Lock and Unlock of the database's handle (BeforeLockChange), Truncate, a
//             failed read or write inside WriteBlocks (what reached the file is unknown), and
//             Close of the database.
//   Forgotten, the tail's plaintext stays beside the block's encryption as this handle last
//   wrote it (sealed_offset): the next transaction's first append reads the block back and,
//   when the file still holds that encryption, patches the kept plaintext instead of decrypting
//   (the cipher is deterministic, so equal ciphertext at an offset is equal plaintext); any
//   other content is decrypted as read. Tail() changing, or a failed write, drops the seal.
//   Within known, the block is either written (the file holds its encryption) or held back
//   (tail_held: newer than the file's). The merged write of a frame that is no commit frame
//   holds its last block back when nothing valid follows the frame in it: the next frame starts
//   there and completes it, so each block is encrypted and written once, not once per frame
//   that touches it. held -> written: any write that patches the block without holding it again,
//   else FlushHeld, called first by every other call on the log and by every lock change of the
//   database's handle (the held header goes out first, then the block). A failed write drops a
//   held block with the rest of the tail; its bytes belong to frames that no commit covers yet,
//   and the failure fails their transaction.
//
// Held frame header:
//   none      held_offset = -1.
//   held      Write kept a 24-byte frame header of a linked log back, to go out with the page
//             that follows it.
//   held -> none: Write of the page that follows (one merged WriteBlocks), else FlushHeld,
//             called first by every other call on the log (Read, Truncate, Sync, FileSize,
//             FileControl, Close) and by Lock and Unlock of the database's handle.
//
// Log end (a linked log only: where the log's valid bytes end, as far as this connection knows):
//   unknown    log_end = kLogEndUnknown, after every change of the database's locks. The first
//              write after it starts where the log's valid bytes end: the engine only ever writes
//              its log under the write lock, the first write of a transaction is its first frame
//              (or the header of a log started anew, at 0), and it only rewrites frames that the
//              same transaction wrote before.
//   known      log_end = the end of the valid bytes: set by that first write to its start, then
//              raised to the end of every write. Bytes at or past it are left over from an
//              earlier use of the file (or were never written) and nobody will read them, so a
//              block whose only bytes outside a write lie there is not read back to be patched:
//              they become zeros.
//   untrusted  log_end = kLogEndUntrusted: a failed write (what reached the file is unknown) or
//              a truncation; every partial block is read back until the locks change.
//
// Cache (a linked log only): decrypted blocks for reads, emptied by every change of the
// database's locks, every write or truncation of the log, and Close. Between two changes of the
// locks a reader holds its read lock, under which the bytes of the frames it may read never
// change (the engine appends past them and restarts the log only when no reader uses it); a
// block's other bytes may change in the file meanwhile, but that reader never asks for them.
//
// Invariants:
//   - A known tail is trusted only while this connection keeps the log's write lock: nobody else
//     can append then, and any change of the database's locks forgets it.
//   - At most one frame header and one tail block are held; they reach the lower layer before
//     anything else happens to the log and before the database's locks change, and only log
//     recovery, which needs the write lock, ever reads frame headers.
//   - Nothing is held once the write of a commit frame (bytes 4 to 7 of its header, the
//     database's size after the commit, are not zero: the engine's documented frame format)
//     returns: the engine then makes the commit visible to other connections by writing the
//     shared-memory index, which this layer never sees, so every byte of the commit's frames
//     must be in the file by then. The frames before it become visible only with it, and their
//     held block is the first one the commit frame's write patches and writes.
//   - The lower layer only ever sees whole encrypted blocks. A partial block is read, patched and
//     written again under the exclusive side of the file's guard; reads take the shared side, so
//     no read decrypts a block that is half rewritten.
//   - Scratch buffers and the tail hold plaintext and are wiped when the file closes.
#include "core/store/vfs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/base/random.h"
#include "core/base/secret.h"
#include "core/crypto/adiantum.h"
#include "core/store/vfs_layer.h"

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
// the engine wrote: none of these guarantees holds over this layer as such.
constexpr int kWithdrawnCapabilities =
    SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K | SQLITE_IOCAP_ATOMIC2K |
    SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_ATOMIC8K | SQLITE_IOCAP_ATOMIC16K |
    SQLITE_IOCAP_ATOMIC32K | SQLITE_IOCAP_ATOMIC64K | SQLITE_IOCAP_SAFE_APPEND |
    SQLITE_IOCAP_POWERSAFE_OVERWRITE | SQLITE_IOCAP_BATCH_ATOMIC;

// The engine writes every page of its log behind a header of this size, in a call of its own.
constexpr int kFrameHeaderSize = 24;
// Bytes 4 to 7 of a frame header: the database's size in pages after a commit frame, zero in
// every other frame.
constexpr int kFrameCommitSizeOffset = 4;
// Blocks encrypted or decrypted per call of the lower layer; a log frame spans at most three.
constexpr int64_t kScratchBlocks = 4;
// A held frame header and the page written after it: one call of the lower layer for both.
constexpr int64_t kMergeCapacity = kFrameHeaderSize + 2 * kBlock;
constexpr size_t kBufferBytes = static_cast<size_t>((kScratchBlocks + 2) * kBlock + kMergeCapacity);
// Decrypted log blocks kept for the reads of one read transaction: a page read from the log spans
// two blocks, and the engine reads the frames of one commit in the order it wrote them (by page
// number), so the block a page read ends in is mostly the one the next page read starts in.
constexpr int kCacheBlocks = 4;
constexpr size_t kCacheBytes = static_cast<size_t>(kCacheBlocks * kBlock);
// log_end values that are no offset.
constexpr int64_t kLogEndUnknown = -1;    // the next write starts at the log's end
constexpr int64_t kLogEndUntrusted = -2;  // nothing is known until the locks change

// The engine allocates szOsFile bytes per open file; ours come first, the lower layer's follow.
//
// A write-ahead log is appended to in frames of a 24-byte header and a page, which straddle
// blocks, so most appends patch the block that the previous one left half written. A log
// linked to its database's handle keeps that block's plaintext (tail) to patch it again
// without reading and decrypting it, and holds back a frame header until the page after it
// arrives, so both go out as one write. Every other write reaches the lower layer before it
// returns; the held header does before any other call on the log and before the database's
// handle changes a lock, and nobody reads frame headers except log recovery, which needs the
// write lock. The tail is only trusted while this connection keeps the log's write lock: no
// one else can write the log then, and taking the lock anew forgets the tail.
// Rewriting part of a block changes the whole block's ciphertext, also the bytes the engine did
// not touch, such as the end of a log frame that another connection is reading at that moment.
// A read that raced such a write would decrypt a mix of old and new ciphertext to noise, so the
// connections of this process that share a file take its guard: shared to read, exclusive to
// write. (One core process serves a data folder; the engine's own locks order the rest.)
struct BlockGuard {
  std::shared_mutex mu;
  int refs = 0;
};

struct File {
  sqlite3_file base;
  crypto::Adiantum* cipher;  // null: the file passes through unchanged
  uint8_t* buffers;          // kScratchBlocks blocks of scratch, the tail block, the merge area
  sqlite3_file* lower;
  const char* db_name;  // a database: the engine's name for it, which its log's name leads to
  File* log;            // a database: its log's handle while both are open
  File* db;             // a log: its database's handle while both are open
  int64_t tail_offset;  // -1: no block known
  bool tail_held;       // the tail block is newer than the file's: not written yet
  // The block whose encryption, as this handle last wrote it, TailSealed() holds, and whose
  // plaintext Tail() still holds (also once the tail is forgotten); -1 for none.
  int64_t sealed_offset;
  int64_t held_offset;  // -1: no frame header held back
  int64_t log_end;      // a linked log: see "Log end" above
  uint8_t* cache;       // a log: kCacheBlocks decrypted blocks; null for every other file
  int64_t cache_offset[kCacheBlocks];  // the block each cache slot holds, -1 for none
  uint8_t held[kFrameHeaderSize];
  BlockGuard* guard;  // null for a nameless file, which only one connection ever sees
  const char* guard_key;
};

constexpr size_t kFileHeader = (sizeof(File) + 7) & ~size_t{7};

File* Self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
uint8_t* Scratch(File* f) { return f->buffers; }
uint8_t* Tail(File* f) { return f->buffers + kScratchBlocks * kBlock; }
uint8_t* TailSealed(File* f) { return f->buffers + (kScratchBlocks + 1) * kBlock; }
uint8_t* MergeArea(File* f) { return f->buffers + (kScratchBlocks + 2) * kBlock; }

int CacheSlot(int64_t block_offset) {
  return static_cast<int>((block_offset / kBlock) % kCacheBlocks);
}

void EmptyCache(File* f) {
  if (!f->cache) return;
  for (int64_t& o : f->cache_offset) o = -1;
}

// The plaintext of the block, when the cache holds it.
const uint8_t* Cached(const File* f, int64_t block_offset) {
  const int slot = CacheSlot(block_offset);
  if (f->cache_offset[slot] != block_offset) return nullptr;
  return f->cache + static_cast<size_t>(slot) * kPageBlockSize;
}

// Open databases of this layer, so that a log can find the handle of its database.
std::mutex& LinkMu() {
  static std::mutex mu;
  return mu;
}
std::vector<File*>& OpenDatabases() {
  static std::vector<File*> open;
  return open;
}

// Guards of the named encrypted files open in this process, by name; under LinkMu.
std::map<std::string, BlockGuard, std::less<>>& Guards() {
  static std::map<std::string, BlockGuard, std::less<>> guards;
  return guards;
}

void TakeGuard(File* f, const char* name) {
  std::lock_guard lock(LinkMu());
  auto it = Guards().try_emplace(name).first;
  ++it->second.refs;
  f->guard = &it->second;
  f->guard_key = it->first.c_str();
}

void ReleaseGuard(File* f) {
  if (!f->guard) return;
  std::lock_guard lock(LinkMu());
  if (--f->guard->refs == 0) Guards().erase(Guards().find(std::string_view(f->guard_key)));
  f->guard = nullptr;
  f->guard_key = nullptr;
}

int GuardedRead(File* f, void* out, int64_t amt, int64_t offset) {
  std::shared_lock<std::shared_mutex> lock;
  if (f->guard) lock = std::shared_lock(f->guard->mu);
  return f->lower->pMethods->xRead(f->lower, out, static_cast<int>(amt), offset);
}

int GuardedWrite(File* f, const void* in, int64_t amt, int64_t offset) {
  std::unique_lock<std::shared_mutex> lock;
  if (f->guard) lock = std::unique_lock(f->guard->mu);
  return f->lower->pMethods->xWrite(f->lower, in, static_cast<int>(amt), offset);
}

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

bool IsCommitFrame(const uint8_t header[kFrameHeaderSize]) {
  const uint8_t* size = header + kFrameCommitSizeOffset;
  return (size[0] | size[1] | size[2] | size[3]) != 0;
}

int64_t BlockStart(int64_t pos) { return pos - pos % kBlock; }
int64_t BlockEnd(int64_t pos) { return (pos + kBlock - 1) / kBlock * kBlock; }

// The plaintext of the block at block_offset, for patching: the kept tail, else read and
// decrypted; a block past the end of the file (or one a crash left short) starts as zeros.
int LoadBlock(File* f, int64_t block_offset, uint8_t* out) {
  if (block_offset == f->tail_offset) {
    std::memcpy(out, Tail(f), kPageBlockSize);
    return SQLITE_OK;
  }
  const int rc = GuardedRead(f, out, kBlock, block_offset);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    std::memset(out, 0, kPageBlockSize);
    return SQLITE_OK;
  }
  if (rc != SQLITE_OK) return rc;
  // The cipher is deterministic: the same ciphertext at the same offset is the same plaintext,
  // so the block the previous transaction's last write left needs no decryption when nobody
  // changed it since.
  if (block_offset == f->sealed_offset && std::memcmp(out, TailSealed(f), kPageBlockSize) == 0) {
    std::memcpy(out, Tail(f), kPageBlockSize);
    return SQLITE_OK;
  }
  return Crypt(f, block_offset, out, /*encrypt=*/false) ? SQLITE_OK : SQLITE_IOERR_WRITE;
}

// Whether the file's tail and end are known: a linked log's while its database's handle keeps the
// write lock, a nameless file's always, as only its one handle ever writes it.
bool TracksTail(const File* f) { return f->db != nullptr || (f->cipher && !f->guard); }

// Forgets what the log's writes had established, until the database's locks change. A tail
// block held back is lost with it: its bytes belong to frames that no commit covers yet, and the
// failure the caller reports fails their transaction.
void Untrust(File* f) {
  f->tail_offset = -1;
  f->tail_held = false;
  f->sealed_offset = -1;
  if (TracksTail(f)) f->log_end = kLogEndUntrusted;
}

// Keeps the encryption of the tail block that just reached the file.
void Seal(File* f, const uint8_t* ciphertext) {
  std::memcpy(TailSealed(f), ciphertext, kPageBlockSize);
  f->sealed_offset = f->tail_offset;
}

// Writes the tail block held back, if any.
int FlushTail(File* f) {
  if (!f->tail_held) return SQLITE_OK;
  f->tail_held = false;
  uint8_t* buf = Scratch(f);
  std::memcpy(buf, Tail(f), kPageBlockSize);
  if (!Crypt(f, f->tail_offset, buf, /*encrypt=*/true)) {
    Untrust(f);
    return SQLITE_IOERR_WRITE;
  }
  const int rc = GuardedWrite(f, buf, kBlock, f->tail_offset);
  if (rc != SQLITE_OK) {
    Untrust(f);
    return rc;
  }
  Seal(f, buf);
  return SQLITE_OK;
}

// Writes [offset, offset + amt) as whole encrypted blocks, several per call of the lower layer.
// With hold_tail, a linked log's write that ends inside a block with nothing valid after it
// keeps that block back: the next frame starts in it and completes it, so it is encrypted and
// written once instead of once per frame that touches it.
int WriteBlocks(File* f, const uint8_t* src, int64_t amt, int64_t offset, bool hold_tail) {
  if (amt <= 0) return SQLITE_OK;
  const int64_t end = offset + amt;
  const int64_t last_block = BlockStart(end - 1);
  // A tail block held back that this write does not patch goes out first.
  if (f->tail_held && (f->tail_offset < BlockStart(offset) || f->tail_offset > last_block)) {
    if (const int rc = FlushTail(f); rc != SQLITE_OK) return rc;
  }
  // Only a log appended to under its write lock keeps the block it leaves half written.
  const bool keep_tail = TracksTail(f) && end % kBlock != 0;
  EmptyCache(f);
  if (f->db != nullptr && f->log_end == kLogEndUnknown) f->log_end = offset;
  // Past the end of the log's valid bytes nothing needs keeping.
  const bool rest_unused = TracksTail(f) && f->log_end >= 0 && end >= f->log_end;
  const bool hold_last = hold_tail && keep_tail && rest_unused;
  uint8_t* scratch = Scratch(f);
  int64_t first = BlockStart(offset);
  while (first < end) {
    const int64_t stop = std::min(first + kScratchBlocks * kBlock, BlockEnd(end));
    for (int64_t b = first; b < stop; b += kBlock) {
      uint8_t* buf = scratch + (b - first);
      const int64_t lo = std::max(b, offset);
      const int64_t hi = std::min(b + kBlock, end);
      if (hi - lo != kBlock) {
        if (lo == b && rest_unused && b != f->tail_offset) {
          std::memset(buf, 0, kPageBlockSize);
        } else if (const int rc = LoadBlock(f, b, buf); rc != SQLITE_OK) {
          Untrust(f);
          return rc;
        }
      }
      std::memcpy(buf + (lo - b), src + (lo - offset), static_cast<size_t>(hi - lo));
      if (b == f->tail_offset || (keep_tail && b == last_block)) {
        std::memcpy(Tail(f), buf, kPageBlockSize);
        f->tail_offset = b;
        f->sealed_offset = -1;
      }
    }
    // The block held back is the write's last, so it can only end the last run.
    const int64_t out_stop = hold_last && stop > last_block ? last_block : stop;
    for (int64_t b = first; b < out_stop; b += kBlock) {
      if (!Crypt(f, b, scratch + (b - first), /*encrypt=*/true)) {
        Untrust(f);
        return SQLITE_IOERR_WRITE;
      }
    }
    if (out_stop > first) {
      const int rc = GuardedWrite(f, scratch, out_stop - first, first);
      if (rc != SQLITE_OK) {
        // What reached the file is unknown now.
        Untrust(f);
        return rc;
      }
      if (f->tail_offset >= first && f->tail_offset < out_stop) {
        Seal(f, scratch + (f->tail_offset - first));
      }
    }
    first = stop;
  }
  // Every block of the write is out now but the last one when it is held back.
  f->tail_held = hold_last;
  if (f->log_end >= 0) f->log_end = std::max(f->log_end, end);
  return SQLITE_OK;
}

// Writes what the log holds back, the frame header and then the tail block, if any.
int FlushHeld(File* f) {
  if (f->held_offset >= 0) {
    const int64_t offset = f->held_offset;
    f->held_offset = -1;
    if (const int rc = WriteBlocks(f, f->held, kFrameHeaderSize, offset, /*hold_tail=*/false);
        rc != SQLITE_OK) {
      return rc;
    }
  }
  return FlushTail(f);
}

// --- file methods ---------------------------------------------------------------------------

int Close(sqlite3_file* file) {
  File* f = Self(file);
  int rc = SQLITE_OK;
  if (f->cipher) rc = FlushHeld(f);
  if (f->db_name || f->db) {
    std::lock_guard lock(LinkMu());
    if (f->db) f->db->log = nullptr;
    if (File* log = f->log) {
      // Without its database's locks to watch, the log can trust no tail and hold nothing.
      const int flushed = FlushHeld(log);
      if (rc == SQLITE_OK) rc = flushed;
      log->tail_offset = -1;
      log->log_end = kLogEndUnknown;
      EmptyCache(log);
      log->db = nullptr;
    }
    if (f->db_name) std::erase(OpenDatabases(), f);
    f->db = f->log = nullptr;
    f->db_name = nullptr;
  }
  if (f->lower->pMethods) {
    const int closed = f->lower->pMethods->xClose(f->lower);
    if (rc == SQLITE_OK) rc = closed;
  }
  ReleaseGuard(f);
  delete f->cipher;
  if (f->buffers) {
    Wipe(f->buffers, kBufferBytes);
    delete[] f->buffers;
  }
  if (f->cache) {
    Wipe(f->cache, kCacheBytes);
    delete[] f->cache;
  }
  f->cipher = nullptr;
  f->buffers = nullptr;
  f->cache = nullptr;
  return rc;
}

// Block by block, stopping at the first block that cannot be read whole.
int ReadEachBlock(File* f, uint8_t* dst, int64_t amt, int64_t offset) {
  uint8_t* scratch = Scratch(f);
  int64_t pos = offset;
  int64_t left = amt;
  while (left > 0) {
    const int64_t block_offset = BlockStart(pos);
    const int64_t in_block = pos - block_offset;
    const int64_t n = std::min(kBlock - in_block, left);
    // Whole aligned blocks decrypt in the caller's buffer; the rest go through scratch.
    const bool whole = in_block == 0 && n == kBlock;
    uint8_t* buf = whole ? dst : scratch;
    const int rc = GuardedRead(f, buf, kBlock, block_offset);
    if (rc != SQLITE_OK) {
      // The engine expects the bytes it did not get as zeros.
      if (rc == SQLITE_IOERR_SHORT_READ) std::memset(dst, 0, static_cast<size_t>(left));
      return rc;
    }
    if (!Crypt(f, block_offset, buf, /*encrypt=*/false)) return SQLITE_IOERR_READ;
    if (!whole) std::memcpy(dst, scratch + in_block, static_cast<size_t>(n));
    dst += n;
    pos += n;
    left -= n;
  }
  return SQLITE_OK;
}

// A linked log's read: blocks the cache holds are not read or decrypted again; the others are
// read a run at a time, decrypted into the cache and copied out from there.
int CachedRead(File* f, uint8_t* dst, int64_t amt, int64_t offset) {
  uint8_t* scratch = Scratch(f);
  const int64_t end = offset + amt;
  int64_t b = BlockStart(offset);
  const auto copy_out = [&](int64_t block, const uint8_t* plain) {
    const int64_t lo = std::max(block, offset);
    const int64_t hi = std::min(block + kBlock, end);
    std::memcpy(dst + (lo - offset), plain + (lo - block), static_cast<size_t>(hi - lo));
  };
  while (b < end) {
    if (const uint8_t* plain = Cached(f, b)) {
      copy_out(b, plain);
      b += kBlock;
      continue;
    }
    int64_t stop = b + kBlock;
    while (stop < end && stop - b < kScratchBlocks * kBlock && !Cached(f, stop)) stop += kBlock;
    const int rc = GuardedRead(f, scratch, stop - b, b);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      const int64_t pos = std::max(b, offset);
      return ReadEachBlock(f, dst + (pos - offset), end - pos, pos);
    }
    if (rc != SQLITE_OK) return rc;
    for (int64_t blk = b; blk < stop; blk += kBlock) {
      const int slot = CacheSlot(blk);
      uint8_t* plain = f->cache + static_cast<size_t>(slot) * kPageBlockSize;
      std::memcpy(plain, scratch + (blk - b), kPageBlockSize);
      if (!Crypt(f, blk, plain, /*encrypt=*/false)) {
        f->cache_offset[slot] = -1;
        return SQLITE_IOERR_READ;
      }
      f->cache_offset[slot] = blk;
      copy_out(blk, plain);
    }
    b = stop;
  }
  return SQLITE_OK;
}

int Read(sqlite3_file* file, void* out, int amt, sqlite3_int64 offset) {
  File* f = Self(file);
  sqlite3_file* lower = f->lower;
  if (!f->cipher) return lower->pMethods->xRead(lower, out, amt, offset);
  if (const int rc = FlushHeld(f); rc != SQLITE_OK) return rc;
  if (f->cache && f->db) return CachedRead(f, static_cast<uint8_t*>(out), amt, offset);

  // Several blocks per call of the lower layer: a log frame's page spans two.
  auto* dst = static_cast<uint8_t*>(out);
  uint8_t* scratch = Scratch(f);
  const int64_t end = offset + amt;
  int64_t pos = offset;
  while (pos < end) {
    const int64_t first = BlockStart(pos);
    const int64_t stop = std::min(first + kScratchBlocks * kBlock, BlockEnd(end));
    // Whole aligned blocks decrypt in the caller's buffer; the rest go through scratch.
    const bool direct = first == pos && stop <= end;
    uint8_t* buf = direct ? dst + (pos - offset) : scratch;
    const int rc = GuardedRead(f, buf, stop - first, first);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      // The lower layer does not say how much it got: find the first short block one by one.
      return ReadEachBlock(f, dst + (pos - offset), end - pos, pos);
    }
    if (rc != SQLITE_OK) return rc;
    for (int64_t b = first; b < stop; b += kBlock) {
      if (!Crypt(f, b, buf + (b - first), /*encrypt=*/false)) return SQLITE_IOERR_READ;
    }
    const int64_t n = std::min(stop, end) - pos;
    if (!direct) std::memcpy(dst + (pos - offset), scratch + (pos - first), static_cast<size_t>(n));
    pos += n;
  }
  return SQLITE_OK;
}

int Write(sqlite3_file* file, const void* in, int amt, sqlite3_int64 offset) {
  File* f = Self(file);
  sqlite3_file* lower = f->lower;
  if (!f->cipher) return lower->pMethods->xWrite(lower, in, amt, offset);
  const auto* src = static_cast<const uint8_t*>(in);

  if (f->held_offset >= 0) {
    if (offset == f->held_offset + kFrameHeaderSize && amt <= kMergeCapacity - kFrameHeaderSize) {
      uint8_t* merged = MergeArea(f);
      std::memcpy(merged, f->held, kFrameHeaderSize);
      std::memcpy(merged + kFrameHeaderSize, src, static_cast<size_t>(amt));
      const int64_t start = f->held_offset;
      f->held_offset = -1;
      // A commit frame goes out whole: the engine makes the commit visible to other
      // connections next, through shared memory that this layer does not see written.
      return WriteBlocks(f, merged, kFrameHeaderSize + amt, start,
                         /*hold_tail=*/!IsCommitFrame(f->held));
    }
    if (const int rc = FlushHeld(f); rc != SQLITE_OK) return rc;
  }
  if (f->db != nullptr && amt == kFrameHeaderSize) {
    std::memcpy(f->held, src, kFrameHeaderSize);
    f->held_offset = offset;
    return SQLITE_OK;
  }
  // Nobody but this handle reads a nameless file, and it flushes what it holds first.
  return WriteBlocks(f, src, amt, offset, /*hold_tail=*/f->db == nullptr && TracksTail(f));
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = Self(file);
  if (f->cipher) {
    if (const int rc = FlushHeld(f); rc != SQLITE_OK) return rc;
    Untrust(f);
    EmptyCache(f);
    size = BlockEnd(size);
  }
  return f->lower->pMethods->xTruncate(f->lower, size);
}

int Sync(sqlite3_file* file, int flags) {
  File* f = Self(file);
  if (f->cipher) {
    if (const int rc = FlushHeld(f); rc != SQLITE_OK) return rc;
  }
  return f->lower->pMethods->xSync(f->lower, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  File* f = Self(file);
  if (f->cipher) {
    if (const int rc = FlushHeld(f); rc != SQLITE_OK) return rc;
  }
  return f->lower->pMethods->xFileSize(f->lower, size);
}

// Called on a database's handle before a change of its locks: the log's held header goes out
// first, and when the change may let another connection write the log (or follows one that
// did), its tail is forgotten.
int BeforeLockChange(File* f, bool forget_tail) {
  File* log = f->log;
  if (!log) return SQLITE_OK;
  const int rc = FlushHeld(log);
  EmptyCache(log);
  if (forget_tail) {
    log->tail_offset = -1;
    log->log_end = kLogEndUnknown;
  }
  return rc;
}

int Lock(sqlite3_file* file, int level) {
  File* f = Self(file);
  const int flushed = BeforeLockChange(f, /*forget_tail=*/true);
  const int rc = f->lower->pMethods->xLock(f->lower, level);
  return rc != SQLITE_OK ? rc : flushed;
}

int Unlock(sqlite3_file* file, int level) {
  File* f = Self(file);
  const int flushed = BeforeLockChange(f, /*forget_tail=*/true);
  const int rc = f->lower->pMethods->xUnlock(f->lower, level);
  return rc != SQLITE_OK ? rc : flushed;
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  return Self(file)->lower->pMethods->xCheckReservedLock(Self(file)->lower, out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  File* f = Self(file);
  if (f->cipher) {
    if (const int rc = FlushHeld(f); rc != SQLITE_OK) return rc;
  }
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
  return f->cipher ? EncryptedDeviceCharacteristics(lower) : lower;
}

int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return Self(file)->lower->pMethods->xShmMap(Self(file)->lower, page, size, extend, out);
}

// The first of the log's lock slots in shared memory is its write lock.
constexpr int kLogWriteLockSlot = 0;

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  File* f = Self(file);
  const bool takes_write_lock = (flags & SQLITE_SHM_LOCK) && (flags & SQLITE_SHM_EXCLUSIVE) &&
                                offset <= kLogWriteLockSlot && kLogWriteLockSlot < offset + n;
  const int flushed = BeforeLockChange(f, takes_write_lock);
  const int rc = f->lower->pMethods->xShmLock(f->lower, offset, n, flags);
  return rc != SQLITE_OK ? rc : flushed;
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
  f->buffers = nullptr;
  f->lower = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kFileHeader);
  f->lower->pMethods = nullptr;
  f->db_name = nullptr;
  f->log = nullptr;
  f->db = nullptr;
  f->tail_offset = -1;
  f->tail_held = false;
  f->sealed_offset = -1;
  f->held_offset = -1;
  f->log_end = kLogEndUnknown;
  f->cache = nullptr;
  for (int64_t& o : f->cache_offset) o = -1;
  f->guard = nullptr;
  f->guard_key = nullptr;

  std::unique_ptr<crypto::Adiantum> cipher;
  if (!CipherFor(name, flags, cipher)) return SQLITE_CANTOPEN;
  std::unique_ptr<uint8_t[]> buffers;
  std::unique_ptr<uint8_t[]> cache;
  if (cipher) {
    buffers.reset(new (std::nothrow) uint8_t[kBufferBytes]);
    if (!buffers) return SQLITE_NOMEM;
    if (flags & SQLITE_OPEN_WAL) {
      cache.reset(new (std::nothrow) uint8_t[kCacheBytes]);
      if (!cache) return SQLITE_NOMEM;
    }
  }

  sqlite3_vfs* lower = LowerVfs(vfs);
  // The engine creates a database 0644 and gives its journal, log and shared-memory files the
  // database's mode; made here first, owner-only, every one of them is private to the user.
  if (name && (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_CREATE)) {
    const int fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);  // on failure the engine's own open reports why
  }
  const int rc = lower->xOpen(lower, name, f->lower, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (f->lower->pMethods) f->lower->pMethods->xClose(f->lower);
    f->lower->pMethods = nullptr;
    return rc;
  }
  f->cipher = cipher.release();
  f->buffers = buffers.release();
  f->cache = cache.release();
  f->base.pMethods = &kMethods;
  if (f->cipher && name) TakeGuard(f, name);
  // A nameless file is new and empty: nothing in it is valid before it is written.
  if (f->cipher && !name) f->log_end = 0;

  if (f->cipher && name) {
    std::lock_guard lock(LinkMu());
    if (flags & SQLITE_OPEN_MAIN_DB) {
      f->db_name = name;
      OpenDatabases().push_back(f);
    } else if (flags & SQLITE_OPEN_WAL) {
      // The engine lays out a log's name after its database's, so both lead to the same text.
      const char* db_name = sqlite3_filename_database(name);
      for (File* db : OpenDatabases()) {
        if (db->db_name == db_name && db->log == nullptr) {
          db->log = f;
          f->db = db;
          break;
        }
      }
    }
  }
  return SQLITE_OK;
}

Status Register() {
  sqlite3_vfs* lower = sqlite3_vfs_find(nullptr);
  if (!lower) return Fail(Error("store: 找不到 SQLite 默认文件层"));
  // Shared memory and the 64-bit clock are what the write-ahead log needs of the lower layer.
  if (lower->iVersion < 3) return Fail(Error("store: SQLite 默认文件层版本过旧"));
  static sqlite3_vfs vfs{};
  StackVfsLayer(vfs, lower, kAdiantumVfsName.data(),
                static_cast<int>(kFileHeader) + lower->szOsFile);
  vfs.xOpen = Open;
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

int EncryptedDeviceCharacteristics(int lower) {
  int caps = lower & ~kWithdrawnCapabilities;
  // A write here rewrites whole aligned blocks, re-encrypting the bytes around the ones written
  // from their unchanged plaintext. When the layer below writes such a block all or nothing and
  // leaves the bytes outside a write alone, a lost write leaves the old block and a finished one
  // the new: either way the bytes around decrypt as before, which is what power-safe overwrite
  // promises (and what spares the engine its padding frame per commit). A torn block would turn
  // them to noise, so without whole-block atomicity the promise is withdrawn.
  const bool whole_blocks = (lower & (SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC4K)) != 0;
  if (whole_blocks && (lower & SQLITE_IOCAP_POWERSAFE_OVERWRITE)) {
    caps |= SQLITE_IOCAP_POWERSAFE_OVERWRITE;
  }
  return caps;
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
