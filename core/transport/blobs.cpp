/*
 * Turns blob operations into authenticated REST exchanges and checks the JSON that comes back. An
 * upload sends a begin request, takes its segment size from that reply, then loops over read, PUT
 * and acknowledgement until the offset reaches the size, and sends the commit with the digest
 * last. The small JSON calls go through RequestJSON, while segments and downloads fill an
 * ExchangeRequest by hand because they carry raw bytes and have their own time-out floors. Nothing
 * is remembered between calls: a resumed upload is driven by the offset the caller passes in.
 */
#include "core/transport/blobs.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/transport/routes_json.h"

namespace norvalet::transport {
namespace {

std::string BlobPath(const ID16& blob_id) { return "/v1/blobs/" + IDHex(blob_id); }

Status ParseBegin(const detail::Json& j, BeginBlobResponse& out) {
  return detail::ObjectReader(j)
      .Text("blobId", out.blob_id)
      .Int("chunkSize", out.chunk_size)
      .OptionalInt("expiresAt", out.expires_at)
      .Done();
}

Status ParseCommit(const detail::Json& j, CommitBlobResponse& out) {
  return detail::ObjectReader(j)
      .Text("blobId", out.blob_id)
      .Int("size", out.size)
      .OptionalInt("expiresAt", out.expires_at)
      .Done();
}

// Both fields start at zero, so a reply of {} parses but then fails the comparison in
// PutBlobSegment for any non-empty segment.
struct SegmentAck {
  int64_t received = 0;
  int64_t offset = 0;
};

Status ParseSegmentAck(const detail::Json& j, SegmentAck& out) {
  return detail::ObjectReader(j).Int("received", out.received).Int("offset", out.offset).Done();
}

}  // namespace

int64_t BlobSegmentSize(int64_t chunk_size) {
  // The result stays within 65536 to 4194304 whatever the server sends: 1000, 0 and -5 give 65536,
  // 65537 is kept, 4194305 gives 4194304. A positive size is what lets the upload loop advance.
  if (chunk_size > kMaxBlobSegment) return kMaxBlobSegment;
  if (chunk_size <= kMinBlobSegment) return kMinBlobSegment;
  return chunk_size;
}

std::chrono::nanoseconds BlobSegmentTimeout(std::chrono::nanoseconds client_timeout) {
  // The floor is in seconds and the argument in nanoseconds, so the type is spelled out to make
  // std::max convert both. 20 s becomes 120 s; 200 s is kept.
  return std::max<std::chrono::nanoseconds>(client_timeout, kMinSegmentTimeout);
}

std::chrono::nanoseconds BlobDownloadTimeout(std::chrono::nanoseconds client_timeout) {
  return std::max<std::chrono::nanoseconds>(client_timeout, kMinDownloadTimeout);
}

Result<BeginBlobResponse> BeginBlob(RestClient& client, const Context& ctx, int kind, int64_t size,
                                    const ID16& blob_id) {
  const nlohmann::ordered_json body = {
      {"blobId", IDHex(blob_id)},
      {"kind", kind},
      {"size", size},
  };
  ASSIGN_OR_RETURN(detail::Json reply,
                   client.RequestJSON(ctx, "POST", "/v1/blobs", body, {}, true));
  BeginBlobResponse out;
  if (auto st = ParseBegin(reply, out); !st) return Fail(DecodingError(st.error()));
  return out;
}

Result<CommitBlobResponse> CommitBlob(RestClient& client, const Context& ctx, const ID16& blob_id,
                                      const FixedBytes<32>& sha256) {
  const nlohmann::ordered_json body = {{"sha256", Base64Encode(sha256)}};
  ASSIGN_OR_RETURN(detail::Json reply,
                   client.RequestJSON(ctx, "POST", BlobPath(blob_id) + "/commit", body, {}, true));
  CommitBlobResponse out;
  if (auto st = ParseCommit(reply, out); !st) return Fail(DecodingError(st.error()));
  return out;
}

Result<int64_t> PutBlobSegment(RestClient& client, const Context& ctx, int64_t offset,
                               ByteView segment, const ID16& blob_id) {
  const std::string path = BlobPath(blob_id);
  // The request holds the query by pointer, so this local has to live until Exchange returns.
  const Query query = {{"offset", {std::to_string(offset)}}};
  Bytes reply;
  ExchangeRequest r;
  r.method = "PUT";
  r.path = path;
  r.query = &query;
  r.authenticated = true;
  r.body = segment;
  r.content_type = "application/octet-stream";
  r.timeout = BlobSegmentTimeout(client.Timeout());
  r.sink = [&reply](ByteView chunk) {
    Append(reply, chunk);
    return Ok();
  };
  RETURN_IF_ERROR(client.Exchange(ctx, r));

  ASSIGN_OR_RETURN(detail::Json j, detail::ParseJsonBody(reply));
  SegmentAck ack;
  if (auto st = ParseSegmentAck(j, ack); !st) return Fail(DecodingError(st.error()));
  const auto length = static_cast<int64_t>(segment.size());
  // Bytes at 65536 with length 34464 must be answered with received 34464 and offset 100000.
  // UploadBlob continues from the returned offset, so accepting another value would skip bytes or
  // send some twice.
  if (ack.received != length || ack.offset != offset + length) {
    return Fail(DecodingError(Error(kErrSegmentAckMismatch)));
  }
  return ack.offset;
}

UploadResult UploadBlob(RestClient& client, const Context& ctx, const BlobSource& source,
                        int64_t size, int kind, int64_t start_offset, const BlobProgress& progress,
                        const ID16& blob_id, const FixedBytes<32>& sha256) {
  // start_offset equal to size is allowed: the loop is skipped and only begin and commit are sent.
  if (!source || size <= 0 || start_offset < 0 || start_offset > size) {
    return {start_offset, Fail(TransportError(Error(kErrBadUpload)))};
  }
  // A resumed upload sends begin as well, since the segment size comes from its reply.
  auto begin = BeginBlob(client, ctx, kind, size, blob_id);
  if (!begin) return {start_offset, Fail(begin.error())};

  const int64_t segment_size = BlobSegmentSize(begin->chunk_size);
  // One buffer serves every pass, because what remains only shrinks. With 100000 bytes and 65536
  // per segment, the second pass uses its first 34464 bytes.
  Bytes buffer(static_cast<size_t>(std::min(segment_size, size - start_offset)));
  int64_t offset = start_offset;
  while (offset < size) {
    if (auto err = ctx.Err()) return {offset, Fail(TransportError(*err))};

    const auto want = static_cast<size_t>(std::min(size - offset, segment_size));
    const std::span<uint8_t> segment(buffer.data(), want);
    ReadAtResult read = source(segment, offset);
    // A short segment is not sent. The source's own reason is passed on if it gave one.
    if (read.n < want) {
      return {offset, Fail(TransportError(read.err ? *read.err : Error(kErrUnexpectedEndOfData)))};
    }
    // The end of the data is no failure when the segment was filled: the last read may report
    // both.
    if (read.err && !read.err->Is(kErrEndOfData)) {
      return {offset, Fail(TransportError(*read.err))};
    }

    auto next = PutBlobSegment(client, ctx, offset, segment, blob_id);
    if (!next) return {offset, Fail(next.error())};
    // The offset moves only after an acknowledgement, so every early return hands back a position
    // to resume from.
    offset = *next;
    if (progress) progress(offset, size);
  }
  auto commit = CommitBlob(client, ctx, blob_id, sha256);
  if (!commit) return {offset, Fail(commit.error())};
  return {offset, Ok()};
}

Status DownloadBlob(RestClient& client, const Context& ctx, const BlobSink& sink,
                    const ID16& blob_id) {
  if (!sink) return Fail(TransportError(Error(kErrNoDownloadSink)));
  const std::string path = BlobPath(blob_id);
  ExchangeRequest r;
  r.method = "GET";
  r.path = path;
  r.authenticated = true;
  r.timeout = BlobDownloadTimeout(client.Timeout());
  // The caller's sink is attached directly, so the blob is not collected in memory here.
  r.sink = sink;
  RETURN_IF_ERROR(client.Exchange(ctx, r));
  return Ok();
}

Status DeleteBlob(RestClient& client, const Context& ctx, const ID16& blob_id) {
  return client.Request(ctx, "DELETE", BlobPath(blob_id), std::nullopt, {}, true);
}

}  // namespace norvalet::transport
