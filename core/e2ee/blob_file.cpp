// SealFile and OpenFile stream through the chunk pipeline (chunk_pipeline.h). Sealing: the fill
// reads the source, the transform checks the chunk's length and seals it in place, and two
// consumers hash and write the sealed chunk side by side, so the blob is never read back to be
// hashed and hashing, the slowest step, sets the pace. Opening: the fill reads the blob, the
// transform checks the chunk's length and authenticates and decrypts it in place, and the writer
// consumes its plaintext; the writer only ever sees a chunk that opened in full, and on any
// failure the caller empties dst. Every check runs where it ran when the steps took turns: the
// sizes before the pipeline starts, each chunk's length and tag in the transform, the source's
// end after the pipeline is done.
#include "core/e2ee/blob_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/chunk_opener.h"
#include "core/e2ee/chunk_pipeline.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {

namespace {

constexpr size_t kTag = crypto::kAeadTagSize;
constexpr size_t kVerifyReadSize = 1 << 20;
// Pieces the pipeline hands over. Opening is paced by the AEAD, and the blob is read close
// behind the writer in quarter chunks, so the next chunk is in before it is wanted. Sealing is
// paced by the hashing thread, and every time the reader sleeps until hashing frees its buffer,
// that thread pays for the wake-up (a system call that wakes another processor, costly in a
// virtual machine): the source is read a whole chunk at a time, once hashing is done with the
// chunk that buffer held, which still leaves the chunk sealed before hashing wants it, and wakes
// the reader once a chunk.
constexpr size_t kOpenReadPiece = 256 << 10;
constexpr size_t kWritePiece = 256 << 10;
constexpr size_t kHashPiece = 64 << 10;

Error OsError(std::string_view op, const std::filesystem::path& path, int err) {
  const std::error_code code(err, std::generic_category());
  return Error(fmt::format("{} {}: {}", op, path.string(), code.message())).WithDetail(code);
}

// One open file descriptor, closed on every path. Close() reports the close error of a file
// that was written; the destructor is for paths that already failed.
class File {
 public:
  static Result<File> OpenRead(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(OsError("open", path, errno));
    // Advisory only: every file here is read once, front to back.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return File(fd, path);
  }

  // Created owner read/write, or truncated when it exists (its mode then stays as it was).
  static Result<File> Create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(OsError("open", path, errno));
    return File(fd, path);
  }

  File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  File& operator=(File&&) = delete;
  File(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<int64_t> Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail(OsError("stat", path_, errno));
    return static_cast<int64_t>(st.st_size);
  }

  // Reads until `buf` is full or the file ends; answers the bytes read.
  Result<size_t> ReadFull(std::span<uint8_t> buf) {
    size_t done = 0;
    while (done < buf.size()) {
      const ssize_t n = ::read(fd_, buf.data() + done, buf.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(OsError("read", path_, errno));
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  Status WriteAll(ByteView data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(OsError("write", path_, errno));
      }
      done += static_cast<size_t>(n);
    }
    return Ok();
  }

  // True when one more byte could be read: the file is longer than it was read to be.
  Result<bool> HasMore() {
    uint8_t b;
    ASSIGN_OR_RETURN(size_t n, ReadFull({&b, 1}));
    return n > 0;
  }

  Status Close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return Fail(OsError("close", path_, errno));
    return Ok();
  }

  // Empties the file and closes it. Best effort: the caller already has the error to report.
  void Discard() {
    if (::ftruncate(fd_, 0) != 0) {
      // The descriptor may be unusable (it failed a write); the path still names the file.
      (void)::truncate(path_.c_str(), 0);
    }
    ::close(std::exchange(fd_, -1));
  }

 private:
  File(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

Error ShortHeader(size_t got) {
  return Join(Error(kErrAttachmentChunks), Error(got == 0 ? "EOF" : "unexpected EOF"));
}

// Chunk loop of OpenFile; every failure leaves the caller to discard dst. Each chunk is opened
// in full before its plaintext goes to the writer, which writes it while the next chunk is read
// and opened.
Status OpenChunks(File& in, File& out, int64_t plaintext_size, int64_t chunk_size, uint32_t chunks,
                  const ID16& blob_id, ByteView key, const FixedBytes<4>& nonce_prefix) {
  const size_t buf_size = SealedChunkSize(plaintext_size, chunk_size, 0);
  ChunkOpener opener(blob_id, key, nonce_prefix, chunks, buf_size);
  ChunkSteps steps;
  steps.chunks = chunks;
  steps.slot_size = buf_size;
  // The last chunk may be shorter; reading as much as fits lets a file that grew fail on it.
  steps.capacity = [buf_size](uint32_t) { return buf_size; };
  steps.fill = [&in](std::span<uint8_t> piece) { return in.ReadFull(piece); };
  steps.fill_piece = kOpenReadPiece;
  steps.transform = [&opener](uint32_t i, std::span<uint8_t> buf, size_t got) {
    return opener.Open(i, buf, got);
  };
  steps.consumers.push_back({[&out](ByteView piece) { return out.WriteAll(piece); }, kWritePiece});
  RETURN_IF_ERROR(RunChunkPipeline(steps));
  ASSIGN_OR_RETURN(const bool more, in.HasMore());
  if (more) return Fail(kErrAttachmentSize);
  return Ok();
}

}  // namespace

FixedBytes<kBlobHeaderSize> EncodeBlobHeader(uint32_t chunk_size, uint32_t chunks,
                                             const FixedBytes<4>& nonce_prefix) {
  FixedBytes<kBlobHeaderSize> h{};
  h[0] = kBlobVersion;
  h[1] = kBlobAlgChaCha20Poly1305;
  PutU32BE(&h[2], chunk_size);
  PutU32BE(&h[6], chunks);
  std::copy(nonce_prefix.begin(), nonce_prefix.end(), &h[10]);
  return h;
}

Result<BlobHeader> DecodeBlobHeader(ByteView bytes) {
  if (bytes.size() < kBlobHeaderSize) return Fail(kErrBlobHeaderShort);
  if (bytes[0] != kBlobVersion || bytes[1] != kBlobAlgChaCha20Poly1305) {
    return Fail(Error(fmt::format("e2ee: 不支持的 blob ver={} alg={}", bytes[0], bytes[1])));
  }
  BlobHeader h;
  h.ChunkSize = GetU32BE(&bytes[2]);
  h.Chunks = GetU32BE(&bytes[6]);
  std::copy(&bytes[10], &bytes[14], h.NoncePrefix.begin());
  return h;
}

FixedBytes<12> AttChunkNonce(const FixedBytes<4>& nonce_prefix, uint32_t index) {
  FixedBytes<12> n{};
  std::copy(nonce_prefix.begin(), nonce_prefix.end(), n.begin());
  PutU32BE(&n[8], index);
  return n;
}

FixedBytes<kAttChunkAADSize> AttChunkAAD(const ID16& blob_id, uint32_t index, uint32_t count) {
  FixedBytes<kAttChunkAADSize> a{};
  auto* p = std::copy(kFileChunkPrefix.begin(), kFileChunkPrefix.end(), a.begin());
  p = std::copy(blob_id.begin(), blob_id.end(), p);
  PutU32BE(p, index);
  PutU32BE(p + 4, count);
  p[8] = (count > 0 && index == count - 1) ? 1 : 0;
  return a;
}

Result<Bytes> SealAttChunk(uint32_t index, uint32_t count, ByteView plaintext, ByteView key,
                           const FixedBytes<4>& nonce_prefix, const ID16& blob_id) {
  return crypto::AeadSeal(key, AttChunkNonce(nonce_prefix, index), plaintext,
                          AttChunkAAD(blob_id, index, count));
}

Result<Bytes> OpenAttChunk(uint32_t index, uint32_t count, ByteView sealed, ByteView key,
                           const FixedBytes<4>& nonce_prefix, const ID16& blob_id) {
  return crypto::AeadOpen(key, AttChunkNonce(nonce_prefix, index), sealed,
                          AttChunkAAD(blob_id, index, count));
}

Result<SealedBlob> SealFile(const std::filesystem::path& src, const std::filesystem::path& dst,
                            int64_t chunk_size, Random& random) {
  ASSIGN_OR_RETURN(File in, File::OpenRead(src));
  ASSIGN_OR_RETURN(const int64_t size, in.Size());
  if (size == 0) return Fail(kErrAttachmentEmpty);
  if (size > kMaxBlobPlaintext) {
    return Fail(Annotate(Error(kErrAttachmentTooLarge), fmt::format("{}", size)));
  }
  if (chunk_size <= 0 || chunk_size > kMaxBlobChunkSize) {
    return Fail(
        Annotate(Error(kErrAttachmentSize), fmt::format("无效的 chunkSize={}", chunk_size)));
  }
  // At most 200 Mi chunks: the count always fits its 32-bit field.
  const auto chunks = static_cast<uint32_t>((size - 1) / chunk_size + 1);

  SealedBlob blob;
  blob.Key = SecretBytes(crypto::kAeadKeySize);
  RETURN_IF_ERROR(random.Fill(blob.BlobID));
  RETURN_IF_ERROR(random.Fill(blob.Key.span()));
  RETURN_IF_ERROR(random.Fill(blob.NoncePrefix));

  ASSIGN_OR_RETURN(File out, File::Create(dst));
  const auto header = EncodeBlobHeader(static_cast<uint32_t>(chunk_size), chunks, blob.NoncePrefix);
  RETURN_IF_ERROR(out.WriteAll(header));
  crypto::Sha256Hasher hasher;
  hasher.Update(header);

  // Reading, sealing, hashing and writing all at once, each a chunk or a piece apart: the blob
  // is never read back to be hashed, and the slowest step alone sets the pace.
  crypto::Aead aead;
  ChunkSteps steps;
  steps.chunks = chunks;
  steps.slot_size = static_cast<size_t>(std::min(size, chunk_size)) + kTag;
  steps.capacity = [&](uint32_t i) {
    return static_cast<size_t>(std::min(chunk_size, size - int64_t{i} * chunk_size));
  };
  steps.fill = [&in](std::span<uint8_t> piece) { return in.ReadFull(piece); };
  steps.fill_piece = steps.slot_size;
  steps.transform = [&](uint32_t i, std::span<uint8_t> buf, size_t got) -> Result<size_t> {
    const int64_t done = int64_t{i} * chunk_size + static_cast<int64_t>(got);
    if (got < steps.capacity(i)) {
      return Fail(Annotate(Error(kErrAttachmentSize), fmt::format("期望 {}，实际 {}", size, done)));
    }
    const auto nonce = AttChunkNonce(blob.NoncePrefix, i);
    const auto aad = AttChunkAAD(blob.BlobID, i, chunks);
    RETURN_IF_ERROR(
        aead.Seal(blob.Key, nonce, ByteView(buf.data(), got), aad, {buf.data(), got + kTag}));
    return got + kTag;
  };
  steps.consumers.push_back({[&hasher](ByteView piece) {
                               hasher.Update(piece);
                               return Ok();
                             },
                             kHashPiece});
  steps.consumers.push_back({[&out](ByteView piece) { return out.WriteAll(piece); }, kWritePiece});
  RETURN_IF_ERROR(RunChunkPipeline(steps));
  ASSIGN_OR_RETURN(const bool grew, in.HasMore());
  if (grew) return Fail(kErrAttachmentSize);
  RETURN_IF_ERROR(out.Close());

  blob.ChunkSize = chunk_size;
  blob.Chunks = chunks;
  blob.Size = static_cast<int64_t>(kBlobHeaderSize) + size + static_cast<int64_t>(kTag) * chunks;
  blob.SHA256 = hasher.Final();
  return blob;
}

Status OpenFile(const std::filesystem::path& src, const std::filesystem::path& dst,
                int64_t chunk_size, int64_t chunks, const ID16& blob_id, ByteView key,
                const FixedBytes<4>& nonce_prefix) {
  ASSIGN_OR_RETURN(File in, File::OpenRead(src));
  FixedBytes<kBlobHeaderSize> raw;
  auto got = in.ReadFull(raw);
  if (!got) return Fail(Join(Error(kErrAttachmentChunks), got.error()));
  if (*got < kBlobHeaderSize) return Fail(ShortHeader(*got));
  RETURN_IF_ERROR(CheckBlobHeader(raw, chunk_size, chunks, nonce_prefix));
  ASSIGN_OR_RETURN(const int64_t file_size, in.Size());
  const int64_t plaintext_size =
      file_size - static_cast<int64_t>(kBlobHeaderSize) - static_cast<int64_t>(kTag) * chunks;
  RETURN_IF_ERROR(CheckBlobShape(plaintext_size, chunk_size, chunks, key));

  ASSIGN_OR_RETURN(File out, File::Create(dst));
  if (Status s = OpenChunks(in, out, plaintext_size, chunk_size, static_cast<uint32_t>(chunks),
                            blob_id, key, nonce_prefix);
      !s) {
    out.Discard();
    return s;
  }
  if (Status s = out.Close(); !s) {
    // The data may not all have reached the file; what did must not pass for a whole plaintext.
    (void)::truncate(dst.c_str(), 0);
    return s;
  }
  return Ok();
}

Status VerifySHA256(const std::filesystem::path& path, ByteView expected) {
  ASSIGN_OR_RETURN(File in, File::OpenRead(path));
  crypto::Sha256Hasher hasher;
  Bytes buf(kVerifyReadSize);
  for (;;) {
    ASSIGN_OR_RETURN(const size_t n, in.ReadFull(buf));
    hasher.Update(ByteView(buf.data(), n));
    if (n < buf.size()) break;
  }
  if (!Equal(hasher.Final(), expected)) return Fail(kErrAttachmentSHA256);
  return Ok();
}

}  // namespace norvalet::e2ee
