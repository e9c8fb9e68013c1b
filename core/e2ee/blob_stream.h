// Opening a blob while it downloads: every byte is hashed as it comes, each chunk is
// authenticated and decrypted as soon as all of it is in, and its plaintext goes to the output,
// so a download needs no sealed copy on disk and no second pass over one.
//
// Design note. States: header (the first 16 bytes are being gathered), chunk (chunk `next` is
// being gathered), refused (a check failed: nothing more is opened or written, but every byte is
// still hashed and counted) and finished. Invariants: the output has received, in order, the
// plaintext of chunks 0 .. next - 1 and nothing else, and each of them authenticated in its place
// before any of its bytes went out; no more bytes are taken than the blob has. Finish answers as
// a check of the whole downloaded file before it is opened would, in the same order: the digest
// of the whole file, then its length, then the header and the chunks. So a blob that does not
// match its digest is reported as such even when a chunk already failed.
//
// What the output holds is not the file until Finish has answered Ok: the caller keeps it where
// nobody reads it (a private temporary), publishes it only then and removes it on any failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/secret.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/chunk_opener.h"

namespace norvalet::e2ee {

class BlobStreamOpener {
 public:
  struct Blob {
    int64_t size = 0;  // of the plaintext
    int64_t chunk_size = 0;
    int64_t chunks = 0;
    ID16 blob_id{};
    SecretBytes key;
    FixedBytes<4> nonce_prefix{};
    FixedBytes<32> sha256{};  // of the whole sealed file, header included
  };
  // Receives each chunk's plaintext once it has authenticated.
  using Output = std::function<Status(ByteView plaintext)>;

  // Fails, before any byte is taken, for a blob whose shape or key cannot open (the checks
  // OpenFile makes before it touches its destination).
  static Result<std::unique_ptr<BlobStreamOpener>> Make(Blob blob, Output output);
  ~BlobStreamOpener();
  BlobStreamOpener(const BlobStreamOpener&) = delete;
  BlobStreamOpener& operator=(const BlobStreamOpener&) = delete;

  // The next bytes of the sealed file. Fails, taking none of them, when they run past the
  // blob's sealed size (kErrAttachmentSize), and with the output's error; a header or chunk that
  // does not open is only noted here and answered by Finish.
  Status Write(ByteView bytes);

  // After the last byte: kErrAttachmentSHA256, then the length errors (kErrAttachmentSize and
  // kErrAttachmentChunks joined), then the first header or chunk failure; Ok when every chunk
  // opened and went out.
  Status Finish();

  // The sealed size the blob must have.
  int64_t SealedSize() const { return sealed_size_; }

 private:
  BlobStreamOpener(Blob blob, Output output);
  // Handles the gathered header or chunk; a failure refuses the rest.
  void Complete();

  Blob blob_;
  Output output_;
  int64_t sealed_size_;
  int64_t taken_ = 0;
  crypto::Sha256Hasher hasher_;
  ChunkOpener opener_;
  SecretBytes buf_;  // the piece being gathered: the header, then one chunk at a time
  size_t want_;      // bytes of the piece being gathered
  size_t have_ = 0;
  bool in_header_ = true;
  uint32_t next_ = 0;
  std::optional<Error> refused_;
};

}  // namespace norvalet::e2ee
