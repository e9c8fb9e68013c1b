/*
 * Compares a blob's header and shape with its descriptor, works out sealed chunk lengths and
 * decrypts chunks within the caller's buffer. ChunkOpener checks neither header nor shape itself,
 * so that is left to its caller.
 */
#include "core/e2ee/chunk_opener.h"

#include <algorithm>

#include "core/e2ee/blob_file.h"

namespace norvalet::e2ee {

Status CheckBlobHeader(ByteView header, int64_t chunk_size, int64_t chunks,
                       const FixedBytes<4>& nonce_prefix) {
  ASSIGN_OR_RETURN(const BlobHeader h, DecodeBlobHeader(header));
  if (h.ChunkSize != chunk_size || h.Chunks != chunks || h.NoncePrefix != nonce_prefix) {
    return Fail(kErrBlobHeaderMismatch);
  }
  // Reached only when header and descriptor agree, so a zero count stated by both answers a size
  // error, not a mismatch.
  if (chunk_size <= 0 || chunks <= 0) return Fail(kErrAttachmentSize);
  return Ok();
}

Status CheckBlobShape(int64_t plaintext_size, int64_t chunk_size, int64_t chunks, ByteView key) {
  // The count is rounded up: 2500 in chunks of 1000 gives 2499 / 1000 + 1 = 3. The sign tests come
  // first, so the division never sees zero.
  if (plaintext_size <= 0 || chunk_size <= 0 || chunks != (plaintext_size - 1) / chunk_size + 1) {
    return Fail(Join(Error(kErrAttachmentSize), Error(kErrAttachmentChunks)));
  }
  if (plaintext_size > kMaxBlobPlaintext) return Fail(kErrAttachmentTooLarge);
  // A bad key would fail every chunk; refusing it here keeps the destination untouched.
  if (key.size() != crypto::kAeadKeySize) return Fail(crypto::kErrBadKey);
  return Ok();
}

size_t SealedChunkSize(int64_t plaintext_size, int64_t chunk_size, uint32_t index) {
  // With 2500 and 1000, chunk 2 has 500 left and seals to 516; past the end the clamp leaves only
  // the tag.
  const int64_t left = plaintext_size - int64_t{index} * chunk_size;
  return static_cast<size_t>(std::clamp<int64_t>(left, 0, chunk_size)) + crypto::kAeadTagSize;
}

ChunkOpener::ChunkOpener(const ID16& blob_id, ByteView key, const FixedBytes<4>& nonce_prefix,
                         uint32_t chunks, size_t full)
    : blob_id_(blob_id), key_(key), nonce_prefix_(nonce_prefix), chunks_(chunks), full_(full) {}

Result<size_t> ChunkOpener::Open(uint32_t index, std::span<uint8_t> buf, size_t got) {
  const bool last = index == chunks_ - 1;
  // The last chunk may be shorter than `full_`, but needs at least one byte besides its tag.
  if (got <= crypto::kAeadTagSize || (!last && got < full_)) return Fail(kErrAttachmentChunks);
  const size_t n = got - crypto::kAeadTagSize;
  const auto nonce = AttChunkNonce(nonce_prefix_, index);
  const auto aad = AttChunkAAD(blob_id_, index, chunks_);
  RETURN_IF_ERROR(aead_.Open(key_, nonce, ByteView(buf.data(), got), aad, {buf.data(), n}));
  return n;
}

}  // namespace norvalet::e2ee
