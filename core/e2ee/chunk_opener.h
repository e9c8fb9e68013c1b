// The checks and the chunk decryption that every way of opening a blob shares: a whole file on
// disk (OpenFile) and a download as it arrives (BlobStreamOpener), so the two refuse exactly the
// same blobs with exactly the same errors.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/crypto/crypto.h"

namespace norvalet::e2ee {

// A header (at least 16 bytes) that states the descriptor's chunk size, count and nonce prefix:
// the decoding errors of DecodeBlobHeader, kErrBlobHeaderMismatch when it states other values,
// kErrAttachmentSize for a chunk size or count that is not positive.
Status CheckBlobHeader(ByteView header, int64_t chunk_size, int64_t chunks,
                       const FixedBytes<4>& nonce_prefix);

// A plaintext size that the chunk count fits and that is not too large, and a key of the right
// length: the checks that keep a blob that cannot open from touching any destination.
Status CheckBlobShape(int64_t plaintext_size, int64_t chunk_size, int64_t chunks, ByteView key);

// The sealed length of chunk `index`: its share of the plaintext and its tag.
size_t SealedChunkSize(int64_t plaintext_size, int64_t chunk_size, uint32_t index);

// Opens the chunks of one blob, each in its own place: index, count and last flag are bound by
// its nonce and associated data, so a chunk moved, dropped or taken from another blob fails.
class ChunkOpener {
 public:
  // `full`: the sealed length of every chunk but the last. key and nonce_prefix must outlive it.
  ChunkOpener(const ID16& blob_id, ByteView key, const FixedBytes<4>& nonce_prefix, uint32_t chunks,
              size_t full);

  // Authenticates chunk `index` (its first `got` bytes of `buf`, ciphertext and tag) and
  // decrypts it over itself; answers the plaintext length. kErrAttachmentChunks for a chunk cut
  // short, crypto::kErrAuthFailed for one that does not authenticate in this place.
  Result<size_t> Open(uint32_t index, std::span<uint8_t> buf, size_t got);

 private:
  crypto::Aead aead_;
  const ID16& blob_id_;
  ByteView key_;
  const FixedBytes<4>& nonce_prefix_;
  uint32_t chunks_;
  size_t full_;
};

}  // namespace norvalet::e2ee
