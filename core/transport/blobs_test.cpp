// Blob transfer against the loopback server over real TLS.
#include "core/transport/blobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/transport/routes_test_util.h"

namespace norvalet::transport {
namespace {

using routes_test::Detail;
using routes_test::NewAccount;
using routes_test::NewClient;
using routes_test::RandomBytes;
using routes_test::RandomID;
using routes_test::Sent;
using routes_test::StartServer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testserver::Fault;
using testserver::LoggedRequest;
using testserver::TestServer;
using namespace std::chrono_literals;

// The returned source refers to data without copying it, so data must outlive the source. With 10
// bytes, a 4-byte read at offset 8 yields 2 bytes and kErrEndOfData; a read that fills out carries
// no error, even at the very end.
BlobSource MemorySource(const Bytes& data) {
  return [&data](std::span<uint8_t> out, int64_t offset) -> ReadAtResult {
    const auto at = static_cast<size_t>(offset);
    // The subtraction is unsigned and would wrap for an offset past the end, so that case is
    // settled first.
    const size_t n = at >= data.size() ? 0 : std::min(out.size(), data.size() - at);
    std::memcpy(out.data(), data.data() + at, n);
    if (n < out.size()) return {n, Error(kErrEndOfData)};
    return {n, std::nullopt};
  };
}

// Segment PUTs, the download and the delete share this path, which is why the log lookups also
// name a method and the faults meant for segments are limited to PUT.
std::string SegmentPath(const ID16& id) { return "/v1/blobs/" + IDHex(id); }

// (offset, length) of every segment the server received for the blob.
std::vector<std::pair<int64_t, size_t>> Segments(const TestServer& server, const ID16& id) {
  std::vector<std::pair<int64_t, size_t>> out;
  for (const LoggedRequest& r : Sent(server, "PUT", SegmentPath(id))) {
    // A request without an offset is listed as -1, which matches no expected segment and so shows
    // up as a failed comparison.
    out.emplace_back(std::stoll(r.Query("offset").value_or("-1")), r.body.size());
  }
  return out;
}

// Members are destroyed in reverse order, so the fixture lets go of its client before the server
// is destroyed.
struct Fixture {
  std::unique_ptr<TestServer> server;
  std::shared_ptr<RestClient> client;
};

// Returns a fixture with a null client when either the server or the client could not be made, so
// a test needs to assert only the client. The token is taken from the server object directly, and
// a test can rely on the request log being empty afterwards.
Fixture LoggedIn(testserver::Options options = {}) {
  Fixture f;
  f.server = StartServer(std::move(options));
  if (!f.server) return f;
  f.client = NewClient(*f.server);
  if (!f.client) return f;
  const ID16 user = RandomID(), device = RandomID();
  f.client->SetToken(f.server->IssueToken(user, device));
  return f;
}

TEST(Blobs, SegmentSizeAndTimeouts) {
  // The values sit on and just beside both limits: 65536 and 65537 at the bottom, 4194304 and
  // 4194305 at the top. Zero and negative sizes get the minimum too.
  const std::vector<std::pair<int64_t, int64_t>> sizes = {
      {-5, 65536},        {0, 65536},         {1000, 65536},
      {65536, 65536},     {65537, 65537},     {1048576, 1048576},
      {4194304, 4194304}, {4194305, 4194304}, {10000000, 4194304},
  };
  for (const auto& [chunk, want] : sizes) EXPECT_EQ(BlobSegmentSize(chunk), want) << chunk;

  // 20 s lies below both floors, 200 s between them and 400 s above both, so each function is seen
  // both raising and keeping a value.
  const std::vector<std::array<std::chrono::seconds, 3>> timeouts = {
      // client, segment, download
      {20s, 120s, 300s},
      {200s, 200s, 300s},
      {400s, 400s, 400s},
  };
  for (const auto& [client, segment, download] : timeouts) {
    EXPECT_EQ(BlobSegmentTimeout(client), segment) << client.count();
    EXPECT_EQ(BlobDownloadTimeout(client), download) << client.count();
  }
}

// Follows a whole upload from both ends: the progress calls and result on the client, the logged
// requests and stored bytes on the server.
TEST(Blobs, UploadsInSegmentsOfTheServersChunkSize) {
  struct Case {
    int64_t chunk_size;
    size_t blob_size;
    std::vector<std::pair<int64_t, size_t>> segments;
  };
  // A chunk size of 1000 is raised to 65536, leaving 34464 of 100000 bytes. 1 MiB is used as it
  // is, so 2500000 bytes end with 402848. 10000000 is cut to 4194304, leaving 805696 of 5000000. A
  // single byte still makes one segment.
  const std::vector<Case> cases = {
      {1000, 100000, {{0, 65536}, {65536, 34464}}},
      {1 << 20, 2500000, {{0, 1048576}, {1048576, 1048576}, {2097152, 402848}}},
      {10000000, 5000000, {{0, 4194304}, {4194304, 805696}}},
      {1 << 20, 1, {{0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk_size);
    Fixture f = LoggedIn({.blob_chunk_size = c.chunk_size});
    ASSERT_TRUE(f.client);
    const Bytes data = RandomBytes(c.blob_size);
    const auto size = static_cast<int64_t>(data.size());
    const ID16 id = RandomID();
    const auto digest = crypto::Sha256(data);
    std::vector<int64_t> progress;
    auto up = UploadBlob(
        *f.client, Context::Background(), MemorySource(data), size, BlobKindMoment, 0,
        [&](int64_t done, int64_t total) {
          EXPECT_EQ(total, size);
          progress.push_back(done);
        },
        id, digest);
    ASSERT_TRUE(up.status.has_value()) << up.status.error().Text();
    EXPECT_EQ(up.offset, size);
    EXPECT_EQ(Segments(*f.server, id), c.segments);
    std::vector<int64_t> want_progress;
    // Progress reports the end of each acknowledged segment, so the first case expects 65536 and
    // then 100000.
    for (const auto& [off, len] : c.segments) want_progress.push_back(off + int64_t(len));
    EXPECT_EQ(progress, want_progress);

    auto begin = Sent(*f.server, "POST", "/v1/blobs");
    ASSERT_EQ(begin.size(), 1u);
    // The kind is written as the number 4 and not as BlobKindMoment, so renumbering the enum fails
    // here. Comparing parsed JSON leaves the order of the keys out of it.
    EXPECT_EQ(nlohmann::json::parse(begin[0].body),
              (nlohmann::json{{"blobId", IDHex(id)}, {"kind", 4}, {"size", size}}));
    for (const LoggedRequest& r : Sent(*f.server, "PUT", SegmentPath(id))) {
      EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
      EXPECT_EQ(r.Header("Authorization"), "Bearer " + f.client->Token());
    }
    auto commit = Sent(*f.server, "POST", SegmentPath(id) + "/commit");
    ASSERT_EQ(commit.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(commit[0].body)["sha256"], Base64Encode(digest));
    // Equality needs the blob to exist on the server with exactly these bytes, which shows that
    // the segments were joined in the right places.
    EXPECT_EQ(f.server->Blob(id), data);
  }
}

// Covers both places where an upload can be picked up again: between two segments, and after the
// last one when only the commit is outstanding.
TEST(Blobs, ResumesFromTheAcknowledgedOffsetAndFromTheEnd) {
  Fixture f = LoggedIn({.blob_chunk_size = 1000});
  ASSERT_TRUE(f.client);
  const Bytes data = RandomBytes(200000);
  const auto size = static_cast<int64_t>(data.size());
  const ID16 id = RandomID();
  const auto digest = crypto::Sha256(data);

  // The second segment is refused: the upload reports the first one's acknowledgement.
  bool injected = false;
  // The fault is installed from the progress callback, which runs once the first segment is
  // acknowledged and before the second is read. Installed before the call, it would have hit the
  // first segment instead.
  auto first = UploadBlob(
      *f.client, Context::Background(), MemorySource(data), size, BlobKindAttachment, 0,
      [&](int64_t, int64_t) {
        if (injected) return;
        injected = true;
        Fault fault = Fault::Status(SegmentPath(id), 503);
        fault.method = "PUT";
        fault.times = 1;
        f.server->AddFault(fault);
      },
      id, digest);
  ASSERT_FALSE(first.status.has_value());
  // The refused segment does not count: this is the end of the first one, and the value passed to
  // the next call as its start.
  EXPECT_EQ(first.offset, 65536);
  EXPECT_EQ(Detail(first.status.error()).Kind(), "http");
  EXPECT_EQ(Detail(first.status.error()).status, 503);
  EXPECT_TRUE(Sent(*f.server, "POST", SegmentPath(id) + "/commit").empty());

  // Without this the counts below would include the begin and the segments of the first attempt.
  f.server->ClearLogs();
  auto resumed = UploadBlob(*f.client, Context::Background(), MemorySource(data), size,
                            BlobKindAttachment, first.offset, nullptr, id, digest);
  ASSERT_TRUE(resumed.status.has_value()) << resumed.status.error().Text();
  EXPECT_EQ(resumed.offset, size);
  EXPECT_EQ(Sent(*f.server, "POST", "/v1/blobs").size(), 1u);
  // Resuming at 65536 leaves 134464 bytes: two full segments, up to 196608, and a last one of
  // 3392.
  EXPECT_THAT(Segments(*f.server, id), ElementsAre(std::pair<int64_t, size_t>{65536, 65536},
                                                   std::pair<int64_t, size_t>{131072, 65536},
                                                   std::pair<int64_t, size_t>{196608, 3392}));
  EXPECT_EQ(f.server->Blob(id), data);

  // Every byte sent, the commit refused: resuming at the end is a begin and a commit only.
  const ID16 id2 = RandomID();
  Fault fault = Fault::Status(SegmentPath(id2) + "/commit", 503);
  fault.times = 1;
  f.server->AddFault(fault);
  auto no_commit = UploadBlob(*f.client, Context::Background(), MemorySource(data), size,
                              BlobKindAttachment, 0, nullptr, id2, digest);
  ASSERT_FALSE(no_commit.status.has_value());
  // The offset equals the size although the upload failed, so the status and not the offset tells
  // whether the blob was committed.
  EXPECT_EQ(no_commit.offset, size);
  f.server->ClearLogs();
  auto at_end = UploadBlob(*f.client, Context::Background(), MemorySource(data), size,
                           BlobKindAttachment, size, nullptr, id2, digest);
  ASSERT_TRUE(at_end.status.has_value()) << at_end.status.error().Text();
  EXPECT_EQ(at_end.offset, size);
  EXPECT_EQ(Sent(*f.server, "POST", "/v1/blobs").size(), 1u);
  EXPECT_TRUE(Segments(*f.server, id2).empty());
  EXPECT_EQ(Sent(*f.server, "POST", SegmentPath(id2) + "/commit").size(), 1u);
  EXPECT_EQ(f.server->Blob(id2), data);
}

// The first segment is acknowledged properly and the second gets a crafted 200 reply, so a failure
// here comes from checking the reply and not from the HTTP status.
TEST(Blobs, StopsOnAWrongAcknowledgement) {
  struct Case {
    std::string name;
    std::string reply;
    const ErrorKind* want;  // null: any "decoding" failure
  };
  // The correct answer to the second segment would be received 34464 and offset 100000. The first
  // three cases miss one of the values by one, and {} leaves both at zero. The last two already
  // fail while being parsed, before the comparison, so only the kind of error is checked for them.
  const std::vector<Case> cases = {
      {"offset one byte short", R"({"received":34464,"offset":99999})", &kErrSegmentAckMismatch},
      {"received short", R"({"received":34463,"offset":100000})", &kErrSegmentAckMismatch},
      {"offset beyond", R"({"received":34464,"offset":100001})", &kErrSegmentAckMismatch},
      {"nothing acknowledged", "{}", &kErrSegmentAckMismatch},
      {"not JSON", "ok", nullptr},
      {"offset as text", R"({"received":34464,"offset":"100000"})", nullptr},
  };
  Fixture f = LoggedIn({.blob_chunk_size = 1000});
  ASSERT_TRUE(f.client);
  const Bytes data = RandomBytes(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ID16 id = RandomID();
    f.server->ClearLogs();
    auto up = UploadBlob(
        *f.client, Context::Background(), MemorySource(data), 100000, BlobKindFavorite, 0,
        [&](int64_t done, int64_t) {
          // 65536 is the end of the first segment, so the false reply is in place for the second
          // PUT only.
          if (done != 65536) return;
          Fault fault = Fault::Status(SegmentPath(id), 200, c.reply);
          fault.method = "PUT";
          fault.times = 1;
          f.server->AddFault(fault);
        },
        id, crypto::Sha256(data));
    ASSERT_FALSE(up.status.has_value());
    // The server did answer the second segment, but an answer that fails the check does not move
    // the offset.
    EXPECT_EQ(up.offset, 65536);
    EXPECT_EQ(Detail(up.status.error()).Kind(), "decoding");
    if (c.want != nullptr) {
      EXPECT_TRUE(up.status.error().Is(*c.want)) << up.status.error().Text();
    }
    // Two PUTs show that the second segment was sent once and that nothing followed its bad
    // acknowledgement.
    EXPECT_EQ(Segments(*f.server, id).size(), 2u);
    EXPECT_TRUE(Sent(*f.server, "POST", SegmentPath(id) + "/commit").empty());
  }
}

// The arguments are checked before the begin request, so a bad call must leave no trace on the
// server.
TEST(Blobs, RefusesBadArgumentsAndSendsNothing) {
  Fixture f = LoggedIn();
  ASSERT_TRUE(f.client);
  const Bytes data = RandomBytes(10);
  struct Case {
    std::string name;
    bool source;
    int64_t size;
    int64_t start;
  };
  // The limits are tight: with size 10, a start of 11 is refused, whereas 10 would be a valid
  // resume at the end.
  const std::vector<Case> cases = {
      {"no source", false, 10, 0},          {"size 0", true, 0, 0},
      {"negative size", true, -1, 0},       {"negative start", true, 10, -1},
      {"start past the end", true, 10, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto up =
        UploadBlob(*f.client, Context::Background(), c.source ? MemorySource(data) : BlobSource(),
                   c.size, BlobKindAttachment, c.start, nullptr, RandomID(), crypto::Sha256(data));
    ASSERT_FALSE(up.status.has_value());
    // The start offset comes back unchanged, even when it is itself the invalid value, such as -1
    // or 11.
    EXPECT_EQ(up.offset, c.start);
    EXPECT_EQ(Detail(up.status.error()).Kind(), "transport");
    EXPECT_TRUE(up.status.error().Is(kErrBadUpload));
  }
  auto down = DownloadBlob(*f.client, Context::Background(), nullptr, RandomID());
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().Text(), "transport: 下载目标为空");
  // The log is not cleared between the cases, so this one check covers all the uploads above and
  // the download.
  EXPECT_TRUE(f.server->Requests().empty());
}

// With 100000 bytes the first read, 65536 long, succeeds, and each case decides what the second
// read, of 34464 bytes, reports.
TEST(Blobs, SourceFailuresStopBeforeTheSegment) {
  Fixture f = LoggedIn({.blob_chunk_size = 1000});
  ASSERT_TRUE(f.client);
  static const ErrorKind kDiskGone{"test: 磁盘不可读"};
  const Bytes data = RandomBytes(100000);
  struct Case {
    std::string name;
    // What the source answers for the second segment.
    std::function<ReadAtResult(std::span<uint8_t>)> second;
    const ErrorKind* want;  // null: the upload succeeds
  };
  const std::vector<Case> cases = {
      {"short read without a reason",
       [](std::span<uint8_t> out) {
         // One byte short and no reason given, so UploadBlob has to supply kErrUnexpectedEndOfData
         // itself.
         return ReadAtResult{out.size() - 1, std::nullopt};
       },
       &kErrUnexpectedEndOfData},
      {"short read at the end",
       [](std::span<uint8_t>) {
         return ReadAtResult{0, Error(kErrEndOfData)};
       },
       &kErrEndOfData},
      {"short read with an error",
       [](std::span<uint8_t> out) {
         return ReadAtResult{out.size() / 2, Error(kDiskGone)};
       },
       &kDiskGone},
      {"full read with an error",
       [](std::span<uint8_t> out) {
         // The count is complete, but an error other than the end of the data still rejects the
         // segment.
         return ReadAtResult{out.size(), Error(kDiskGone)};
       },
       &kDiskGone},
      {"full read that reports the end", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ID16 id = RandomID();
    auto memory = MemorySource(data);
    // Offset 0 is served from memory in every case, so a failure is met with one segment already
    // acknowledged. A case without a function of its own reads its second segment from memory as
    // well.
    BlobSource source = [&](std::span<uint8_t> out, int64_t offset) {
      if (offset == 0 || !c.second) {
        ReadAtResult r = memory(out, offset);
        // MemorySource reports no error for a read it can fill, so the end is added here to get a
        // full read that carries kErrEndOfData.
        if (offset > 0) r.err = Error(kErrEndOfData);  // the last bytes of the file
        return r;
      }
      return c.second(out);
    };
    auto up = UploadBlob(*f.client, Context::Background(), source, 100000, BlobKindAttachment, 0,
                         nullptr, id, crypto::Sha256(data));
    if (c.want == nullptr) {
      ASSERT_TRUE(up.status.has_value()) << up.status.error().Text();
      EXPECT_EQ(f.server->Blob(id), data);
      continue;
    }
    ASSERT_FALSE(up.status.has_value());
    EXPECT_EQ(up.offset, 65536);
    EXPECT_EQ(Detail(up.status.error()).Kind(), "transport");
    EXPECT_TRUE(up.status.error().Is(*c.want)) << up.status.error().Text();
    // Only the first segment reached the server; the failed read was noticed before a second PUT.
    EXPECT_EQ(Segments(*f.server, id).size(), 1u);
  }
}

// Stops transfers through the context in two ways: a cancellation noticed by the upload loop
// itself, and a deadline that passes while an exchange is waiting for the server.
TEST(Blobs, CallerCancellationAndDeadlines) {
  Fixture f = LoggedIn({.blob_chunk_size = 1000});
  ASSERT_TRUE(f.client);
  const Bytes data = RandomBytes(200000);
  const auto digest = crypto::Sha256(data);

  // Cancelled between segments: the acknowledged offset comes back, nothing more is sent.
  {
    const ID16 id = RandomID();
    auto [ctx, cancel] = WithCancel(Context::Background());
    // The cancellation happens in the progress call for the first segment, so the check at the top
    // of the next pass ends the upload before the source is read again.
    auto up = UploadBlob(
        *f.client, ctx, MemorySource(data), 200000, BlobKindAttachment, 0,
        [&cancel](int64_t, int64_t) { cancel(); }, id, digest);
    ASSERT_FALSE(up.status.has_value());
    EXPECT_EQ(up.offset, 65536);
    EXPECT_EQ(Detail(up.status.error()).Kind(), "transport");
    EXPECT_TRUE(up.status.error().Is(kErrCanceled));
    EXPECT_EQ(Segments(*f.server, id).size(), 1u);
    EXPECT_TRUE(Sent(*f.server, "POST", SegmentPath(id) + "/commit").empty());
  }
  // A segment the server never answers ends with the caller's deadline.
  {
    const ID16 id = RandomID();
    Fault stall = Fault::Stall(SegmentPath(id));
    stall.method = "PUT";
    const int fault = f.server->AddFault(stall);
    // 300 ms is far below the 120 s floor of a segment, so the test ends quickly only if the
    // caller's deadline takes precedence over the request's own time-out.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
    auto up = UploadBlob(*f.client, ctx, MemorySource(data), 200000, BlobKindAttachment, 0, nullptr,
                         id, digest);
    cancel();
    f.server->RemoveFault(fault);
    f.server->ReleaseStalled();
    ASSERT_FALSE(up.status.has_value());
    // The stalled PUT was the first segment and got no acknowledgement, so the offset is still the
    // start.
    EXPECT_EQ(up.offset, 0);
    EXPECT_EQ(Detail(up.status.error()).Kind(), "transport");
    EXPECT_TRUE(up.status.error().Is(kErrDeadlineExceeded)) << up.status.error().Text();
  }
  // So does a download; the sink sees nothing.
  {
    const ID16 id = RandomID();
    // The blob is placed on the server directly, so this part does not depend on an upload.
    f.server->PutBlob(id, data);
    const int fault = f.server->AddFault(Fault::Stall(SegmentPath(id)));
    // Here the deadline has to win against the 300 s floor of a download.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
    size_t got = 0;
    auto down = DownloadBlob(
        *f.client, ctx,
        [&got](ByteView chunk) {
          got += chunk.size();
          return Ok();
        },
        id);
    cancel();
    f.server->RemoveFault(fault);
    f.server->ReleaseStalled();
    ASSERT_FALSE(down.has_value());
    EXPECT_TRUE(down.error().Is(kErrDeadlineExceeded)) << down.error().Text();
    EXPECT_EQ(got, 0u);
  }
}

// Takes one 3 MiB blob through its life: uploaded, downloaded, deleted, and then asked for again
// to see how error replies are handled.
TEST(Blobs, DownloadStreamsIntoTheSinkAndDeleteRemoves) {
  Fixture f = LoggedIn();
  ASSERT_TRUE(f.client);
  const Bytes data = RandomBytes(3 << 20);
  const ID16 id = RandomID();
  ASSERT_TRUE(UploadBlob(*f.client, Context::Background(), MemorySource(data),
                         static_cast<int64_t>(data.size()), BlobKindHistory, 0, nullptr, id,
                         crypto::Sha256(data))
                  .status.has_value());

  Bytes got;
  size_t chunks = 0;
  // Counts the calls as well as collecting the bytes, because equal content alone would not tell a
  // stream from one large buffer.
  auto sink = [&](ByteView chunk) {
    Append(got, chunk);
    ++chunks;
    return Ok();
  };
  ASSERT_TRUE(DownloadBlob(*f.client, Context::Background(), sink, id).has_value());
  EXPECT_EQ(got, data);
  EXPECT_GT(chunks, 1u);  // handed over as it arrives, not as one buffer

  // The sink's own failure ends the download with it.
  static const ErrorKind kFull{"test: 磁盘已满"};
  size_t seen = 0;
  auto failing = DownloadBlob(
      *f.client, Context::Background(),
      [&seen](ByteView chunk) -> Status {
        seen += chunk.size();
        return Fail(kFull);
      },
      id);
  ASSERT_FALSE(failing.has_value());
  // The failure is reported with the kind transport, yet the sink's own ErrorKind can still be
  // found in it with Is, so a caller can tell a full disk from a broken connection.
  EXPECT_EQ(Detail(failing.error()).Kind(), "transport");
  EXPECT_TRUE(failing.error().Is(kFull));
  // Refusing the first chunk must end the transfer: had the sink been fed to the end, seen would
  // equal the size of the blob.
  EXPECT_LT(seen, data.size());

  ASSERT_TRUE(DeleteBlob(*f.client, Context::Background(), id).has_value());
  EXPECT_FALSE(f.server->Blob(id).has_value());
  ASSERT_TRUE(Sent(*f.server, "DELETE", SegmentPath(id)).size() == 1u);

  // Error replies never reach the sink.
  got.clear();
  // The same sink is used again after emptying got, so any byte found there afterwards would come
  // from the error reply.
  auto gone = DownloadBlob(*f.client, Context::Background(), sink, id);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(Detail(gone.error()).status, 404);
  EXPECT_EQ(Detail(gone.error()).code, "not_found");
  EXPECT_TRUE(got.empty());
  // The fault takes the place of the 404 the deleted blob would give. Its body is not JSON and is
  // expected unchanged in the error, not in the sink.
  f.server->AddFault(Fault::Status(SegmentPath(id), 503, "busy busy"));
  auto busy = DownloadBlob(*f.client, Context::Background(), sink, id);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(Detail(busy.error()).status, 503);
  EXPECT_EQ(ToString(Detail(busy.error()).body), "busy busy");
  EXPECT_TRUE(got.empty());
}

// First checks that a refusal by the server keeps its code on the way through UploadBlob, then
// that each of the five requests asks for authentication.
TEST(Blobs, EveryRequestIsAuthenticatedAndRefusalsReachTheCaller) {
  Fixture f = LoggedIn();
  ASSERT_TRUE(f.client);
  const Bytes data = RandomBytes(100);
  const ID16 id = RandomID();
  const auto digest = crypto::Sha256(data);

  // The fault answers the begin request, so the upload ends before any segment and the offset
  // stays 0.
  f.server->AddFault(
      Fault::Status("/v1/blobs", 507, R"({"error":{"code":"user_quota","message":"空间不足"}})"));
  auto quota = UploadBlob(*f.client, Context::Background(), MemorySource(data), 100,
                          BlobKindAttachment, 0, nullptr, id, digest);
  ASSERT_FALSE(quota.status.has_value());
  EXPECT_EQ(quota.offset, 0);
  EXPECT_EQ(Detail(quota.status.error()).Kind(), "http");
  EXPECT_EQ(Detail(quota.status.error()).code, "user_quota");
  // The fault and the logged begin request both have to go, since the last check expects an empty
  // log.
  f.server->ClearFaults();
  f.server->ClearLogs();

  f.client->SetToken("");
  // The five calls return different Result types or a Status, and this reduces them to one type so
  // that a single loop can check them.
  auto failure = [](const auto& r) -> std::optional<Error> {
    if (r.has_value()) return std::nullopt;
    return r.error();
  };
  const std::vector<std::optional<Error>> results = {
      failure(BeginBlob(*f.client, Context::Background(), 0, 100, id)),
      failure(CommitBlob(*f.client, Context::Background(), id, digest)),
      failure(PutBlobSegment(*f.client, Context::Background(), 0, data, id)),
      failure(DownloadBlob(
          *f.client, Context::Background(), [](ByteView) { return Ok(); }, id)),
      failure(DeleteBlob(*f.client, Context::Background(), id)),
  };
  // A call that did not ask for authentication would be sent to the server, and so would also
  // break the check of the log below.
  for (const auto& err : results) {
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(Detail(*err).Kind(), "unauthorized");
    EXPECT_EQ(Detail(*err).status, 401);
  }
  // The 401 is produced on the client's side: none of the five requests reached the server.
  EXPECT_TRUE(f.server->Requests().empty());
}

}  // namespace
}  // namespace norvalet::transport
