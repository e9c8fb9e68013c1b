// Blob transfer: encrypted files uploaded in segments, downloaded whole as a stream, deleted.
// The bytes are already encrypted by the caller; the server never sees a key. All five requests
// are authenticated.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/transport/rest_client.h"

namespace norvalet::transport {

inline const ErrorKind kErrBadUpload{"上传源、大小或续传偏移无效"};
inline const ErrorKind kErrNoDownloadSink{"下载目标为空"};
inline const ErrorKind kErrSegmentAckMismatch{"服务端分段确认的 received 或 offset 不符"};
// What a BlobSource reports when the data ends before the requested bytes.
inline const ErrorKind kErrEndOfData{"上传源已到末尾"};
// A short read that the source gave no reason for.
inline const ErrorKind kErrUnexpectedEndOfData{"上传源意外结束"};

enum BlobKind : int {
  BlobKindAttachment = 0,
  BlobKindThumbnail = 1,
  BlobKindHistory = 2,
  BlobKindFavorite = 3,
  BlobKindMoment = 4,
  BlobKindProfile = 5,
};

inline constexpr int64_t kMinBlobSegment = 64 << 10;
inline constexpr int64_t kMaxBlobSegment = 4 << 20;
inline constexpr std::chrono::seconds kMinSegmentTimeout{120};
inline constexpr std::chrono::seconds kMinDownloadTimeout{300};

struct BeginBlobResponse {
  std::string blob_id;
  int64_t chunk_size = 0;
  std::optional<int64_t> expires_at;
};

struct CommitBlobResponse {
  std::string blob_id;
  int64_t size = 0;
  std::optional<int64_t> expires_at;
};

// One positioned read: the bytes placed at the front of out and, when fewer than out.size(), why
// (kErrEndOfData at the end of the data). A full read may still carry kErrEndOfData.
struct ReadAtResult {
  size_t n = 0;
  std::optional<Error> err;
};
// Reads at a byte offset of the staged encrypted file, like pread.
using BlobSource = std::function<ReadAtResult(std::span<uint8_t> out, int64_t offset)>;
// Receives (bytes acknowledged so far, size) after every segment.
using BlobProgress = std::function<void(int64_t done, int64_t size)>;
// Receives the downloaded bytes as they arrive; its error ends the download.
using BlobSink = std::function<Status(ByteView chunk)>;

// How far an upload got: the offset the server acknowledged last, and how it ended.
struct UploadResult {
  int64_t offset = 0;
  Status status;
};

// POST /v1/blobs.
Result<BeginBlobResponse> BeginBlob(RestClient& client, const Context& ctx, int kind, int64_t size,
                                    const ID16& blob_id);
// POST /v1/blobs/<blobHex>/commit.
Result<CommitBlobResponse> CommitBlob(RestClient& client, const Context& ctx, const ID16& blob_id,
                                      const FixedBytes<32>& sha256);

// One begin, the segments from start_offset on in ascending order, one commit. A failure
// returns the offset the server acknowledged before it, so calling again with that offset
// resumes the upload.
UploadResult UploadBlob(RestClient& client, const Context& ctx, const BlobSource& source,
                        int64_t size, int kind, int64_t start_offset, const BlobProgress& progress,
                        const ID16& blob_id, const FixedBytes<32>& sha256);

// PUT /v1/blobs/<blobHex>?offset=N with the raw segment; the new offset the server acknowledged.
Result<int64_t> PutBlobSegment(RestClient& client, const Context& ctx, int64_t offset,
                               ByteView segment, const ID16& blob_id);

// GET /v1/blobs/<blobHex>, streamed into sink. The sink may have received part of the blob when
// a failure is reported; an error reply never reaches it.
Status DownloadBlob(RestClient& client, const Context& ctx, const BlobSink& sink,
                    const ID16& blob_id);

// DELETE /v1/blobs/<blobHex>.
Status DeleteBlob(RestClient& client, const Context& ctx, const ID16& blob_id);

// The segment size for the server's chunkSize: at most 4 MiB, and 64 KiB for anything up to it.
int64_t BlobSegmentSize(int64_t chunk_size);
// The client's request time-out, or the floor of the operation when that is longer.
std::chrono::nanoseconds BlobSegmentTimeout(std::chrono::nanoseconds client_timeout);
std::chrono::nanoseconds BlobDownloadTimeout(std::chrono::nanoseconds client_timeout);

}  // namespace norvalet::transport
