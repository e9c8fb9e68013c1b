/*
 * Turns a sealed blob arriving in pieces of arbitrary size into plaintext chunks. Make checks the
 * shape, then Write hashes the input and gathers it in one buffer, first the header and then chunk
 * after chunk. Finish follows the last Write and gives the verdict.
 */
#include "core/e2ee/blob_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/e2ee/blob_file.h"

namespace norvalet::e2ee {

Result<std::unique_ptr<BlobStreamOpener>> BlobStreamOpener::Make(Blob blob, Output output) {
  RETURN_IF_ERROR(CheckBlobShape(blob.size, blob.chunk_size, blob.chunks, blob.key.view()));
  return std::unique_ptr<BlobStreamOpener>(
      new BlobStreamOpener(std::move(blob), std::move(output)));
}

// Members initialise in declaration order, so blob_ must stay first: the others read its moved-in
// fields. Chunk 0 is the largest, and its 16-byte tag alone leaves room for the header.
BlobStreamOpener::BlobStreamOpener(Blob blob, Output output)
    : blob_(std::move(blob)),
      output_(std::move(output)),
      sealed_size_(static_cast<int64_t>(kBlobHeaderSize) + blob_.size +
                   static_cast<int64_t>(crypto::kAeadTagSize) * blob_.chunks),
      opener_(blob_.blob_id, blob_.key.view(), blob_.nonce_prefix,
              static_cast<uint32_t>(blob_.chunks),
              SealedChunkSize(blob_.size, blob_.chunk_size, 0)),
      buf_(SealedChunkSize(blob_.size, blob_.chunk_size, 0)),
      want_(kBlobHeaderSize) {}

BlobStreamOpener::~BlobStreamOpener() = default;

Status BlobStreamOpener::Write(ByteView bytes) {
  if (static_cast<int64_t>(bytes.size()) > sealed_size_ - taken_) {
    return Fail(kErrAttachmentSize);
  }
  hasher_.Update(bytes);
  taken_ += static_cast<int64_t>(bytes.size());
  // One call may end mid-piece or span several. For 10 bytes in chunks of 4 the pieces are 16, 20,
  // 20 and 18 bytes.
  while (!bytes.empty() && !refused_ && want_ > 0) {
    const size_t n = std::min(bytes.size(), want_ - have_);
    std::memcpy(buf_.data() + have_, bytes.data(), n);
    have_ += n;
    bytes = bytes.subspan(n);
    if (have_ < want_) break;
    if (in_header_) {
      if (Status st = CheckBlobHeader(ByteView(buf_.data(), have_), blob_.chunk_size, blob_.chunks,
                                      blob_.nonce_prefix);
          !st) {
        refused_ = std::move(st).error();
        break;
      }
      in_header_ = false;
    } else {
      auto len = opener_.Open(next_, buf_.span(), have_);
      if (!len) {
        refused_ = std::move(len).error();
        break;
      }
      RETURN_IF_ERROR(output_(ByteView(buf_.data(), *len)));
      ++next_;
    }
    have_ = 0;
    // Zero after the last chunk stops the loop.
    want_ = next_ < blob_.chunks ? SealedChunkSize(blob_.size, blob_.chunk_size, next_) : 0;
  }
  return Ok();
}

Status BlobStreamOpener::Finish() {
  if (!Equal(hasher_.Final(), blob_.sha256)) return Fail(kErrAttachmentSHA256);
  if (taken_ != sealed_size_) {
    return Fail(JoinLines({Error(kErrAttachmentSize), Error(kErrAttachmentChunks)}));
  }
  if (refused_) return Fail(*refused_);
  return Ok();
}

}  // namespace norvalet::e2ee
