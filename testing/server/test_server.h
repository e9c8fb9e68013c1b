// The loopback messaging server of the tests: a peer of our own that speaks the REST routes, the
// blob transfer and the WebSocket relay the client expects, over real TLS from the test
// authority. State lives in memory; every request and every client frame is recorded so tests
// can assert on what the client sent. Switches change its behaviour at run time.
//
// Choices of this server where the client leaves the server's side open:
// - Successful replies are 200 with a JSON object ({} when the client reads nothing), except
//   GET /v1/link/sessions/<id> with nothing deposited (204) and GET /v1/blobs/<id> (the bytes,
//   application/octet-stream).
// - Errors are {"error":{"code":C,"message":M}}. Codes: "bad_request" (400, malformed body,
//   identifier or certificate), "sha256_mismatch" (400), "unauthorized" (401, missing or unknown
//   token, bad login signature or nonce, unknown device), "device_revoked" (401, token or login of
//   a revoked device), "invalid_invite" and "forbidden" (403), "not_found" (404),
//   "method_not_allowed" (405), "link_taken" (410, a link mailbox that was filled, taken or has
//   expired; one never made answers 404 without a code), "username_taken", "user_exists",
//   "device_exists", "blob_exists", "bad_offset", "incomplete", "link_exists", "post_exists",
//   "comment_exists" (409), "epoch_conflict" and "epoch_gap" (409, group chains), "rev_stale" (409,
//   with "current" beside "error"), "too_large" (413), "internal" (500), "busy" (503, too many
//   outstanding login challenges or link mailboxes).
// - Login: nonces are 32 random bytes, valid 60 s (expiresIn 60) and single-use, consumed by
//   the first verify that names them; tokens are 64 hex digits valid for a day (expiresIn
//   86400). A device's login signature covers kLoginSigPrefix, the nonce and the device ID
//   and is checked under the signing key of its stored certificate.
// - Registration and added devices: the certificate must parse, name the user and device of
//   the request, carry the request's platform (1 to 4) and verify under the account's identity
//   signing key; the signed prekey must verify under the certificate's device key. Invitation
//   codes are well formed when, trimmed, they hold 1 to 64 code points and no control
//   character; they may be reused. User names are unique (1 to 64 code points after trimming).
// - Directory: dirVersion starts at 1 and grows with every change of the user's devices,
//   certificates or prekeys; dirHead is Base64 of a SHA-256 chain over those changes.
//   prevPrekeys holds the three prekeys replaced last, newest first. Revoked devices are left
//   out. Revoking the account's last device removes the account.
// - Blobs: chunkSize is Options::blob_chunk_size, expiresAt is null. Segments must start at or
//   before the bytes received so far (a resent segment overwrites from its offset); a begin
//   for an unfinished upload of the same owner and size resumes it. Commit needs every byte
//   and the matching SHA-256. Any logged-in user may download a committed blob; only its owner
//   deletes it. Favorite pins (kind 3) count against the owner's quota when one is set
//   (SetFavoritePinQuota): a begin beyond it is 507 "user_quota".
// - Groups: a chain starts at epoch 0; an append must carry the latest epoch plus one, else
//   "epoch_conflict" (taken) or "epoch_gap" (ahead). Reading a chain that has no operation is
//   404. A member list may be replaced only for the latest epoch. Operations are not parsed.
// - Link mailboxes live 600 s (expiresIn 600) and hold one blob; the first GET that finds it
//   takes it and ends the mailbox. A deposit into a filled mailbox, and any request to an ended
//   one (taken or expired), answers 410 "link_taken"; an ended mailbox is remembered for an
//   hour after its lifetime, a plain 404 afterwards.
// - Moments: posts are keyed by their postId text; a user sees their own posts and those
//   whose audience names them; the timeline is newest first (ties by postId, descending),
//   strictly before "before" when given, limit 20 by default and at most 100; items served
//   with ServeMomentItem join the viewer's timeline as they are. One like per user and post.
//   Attestations are empty unless a test attached one (AttestMomentComment). Publishing,
//   commenting and liking send MomentsChanged (0x87) to the other devices of the author and of
//   the audience.
// - Sync: an item is accepted when its rev is above the stored one (0 when absent); items are
//   paged by a per-user sequence number, and "next" is the last number returned (or "since").
//   Pages hold 100 items unless the query asks for more, and at most 500; scripted pages
//   (ScriptSyncPages) are answered as scripted.
// - Relay: one envelope ID per message, counting from 1: the first accepted Send or SendVoIP
//   frame of a sender's message ID takes the next one, and later envelopes of that message
//   (resends, deliveries to devices the first lacked) keep it while the server remembers the
//   message (its newest 8192). The header's sender must be the connection's own user and
//   device, else an Error frame (403). The envelope goes to the mailbox of every known,
//   unrevoked device it has a wrap for, except the sending device; wraps for other devices are
//   skipped. The recipients are the sending account and the users owning a device the
//   envelope wraps (revoked ones included); their unrevoked devices (the sending one aside)
//   that neither this nor an earlier envelope of the message reached are named to the sender
//   in a MissingDevices frame (0x88, ReportMissingDevices) just before its Accepted. Each new
//   connection first gets Backlog (when its mailbox holds anything), then every
//   unacknowledged envelope; an envelope stays until that device acknowledges it. Malformed
//   client frames get an Error frame with code 400. Ping gets Pong.
// - GET /v1/client-policy answers Options::client_policy; GET /v1/turn/credentials answers
//   urls, username, a random credential and ttl 86400.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "testing/server/updates.h"
#include "testing/tls/test_authority.h"

namespace norvalet::testserver {

inline const ErrorKind kErrNotLoopback{"testserver: 只能监听回环地址"};

struct Options {
  // A loopback address only (127.0.0.0/8, ::1 or "localhost"); anything else is refused.
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0 takes a free port
  // The authority whose certificate the server presents. Null: the process's shared
  // authority, which also makes every client TLS context of this process trust the server.
  std::shared_ptr<const testtls::TestAuthority> authority;
  // Presented instead of the authority's default certificate (wrong names, expired, ...).
  std::optional<testtls::ServerCert> certificate;
  // Accepted invitation codes; empty accepts every well-formed code.
  std::vector<std::string> invite_codes;
  // Token, nonce, link and moment times. Null: the system clock.
  Clock* clock = nullptr;
  int64_t blob_chunk_size = 1 << 20;
  int64_t max_blob_size = int64_t{256} << 20;
  size_t max_request_body = 8 << 20;
  std::string client_policy = "{}";
  // Where the accounts, devices, blobs, groups, moments, sync items and undelivered envelopes
  // are kept between runs: read at start when the file exists, written when the server stops.
  // Empty: all of it lives in memory only.
  std::string state_file;
};

// One HTTP request as the server read it.
struct LoggedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw query text after '?', empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  int status = 0;  // the status answered; 0 when the request was dropped or never answered
  // The user whose bearer token the request carried; none without a token the server knows.
  std::optional<ID16> token_user;

  // The first header of that name (case-insensitive).
  std::optional<std::string> Header(std::string_view name) const;
  // The first value of that query key, percent-decoded.
  std::optional<std::string> Query(std::string_view key) const;
  // The query keys in the order they were sent.
  std::vector<std::string> QueryKeys() const;
};

// One binary WebSocket message a client sent, with the device its token names.
struct LoggedFrame {
  ID16 user{};
  ID16 device{};
  Bytes bytes;
};

// One GET /v1/blobs/<id>: from the moment its request was read until its answer was written out
// or given up (steady clock), and the status answered (0 when none was).
struct BlobDownload {
  ID16 blob_id{};
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point ended;
  int status = 0;
};

// An envelope waiting in a device's mailbox.
struct MailboxEntry {
  int64_t env_id = 0;
  Bytes envelope;
  int deliveries = 0;  // how many times it was written to a connection
};

enum class FaultAction {
  kStatus,  // answer status, headers and body instead of the route
  kDrop,    // close the connection without an answer
  kStall,   // hold the request unanswered until ReleaseStalled, ClearFaults or Stop, then serve it
  kPad,     // serve the route, its answer body followed by pad_bytes blanks (still the same JSON)
};

// A rule applied to matching requests (the WebSocket upgrade at /v1/ws included) before any
// route runs; the oldest matching rule wins.
struct Fault {
  std::string method;  // empty: every method
  // Exact path; a trailing '*' makes it a prefix; empty matches every path.
  std::string path;
  FaultAction action = FaultAction::kStatus;
  int status = 503;
  // kStatus: empty gives {"error":{"code":"injected","message":"测试注入的故障"}}.
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. Location for a 302
  int times = -1;  // matching requests to affect; -1 until removed
  size_t pad_bytes = 0;  // kPad

  static Fault Status(std::string path, int status, std::string body = {});
  // An oversized answer: the route's own, padded by bytes blanks.
  static Fault Pad(std::string path, size_t bytes);
  static Fault Drop(std::string path);
  static Fault Stall(std::string path);
};

// One item of a scripted GET /v1/sync page, as the wire carries it: the item ID as text (any
// text, for pages that a client must refuse) and the sealed bytes.
struct SyncPageItem {
  int domain = 0;
  std::string item_id;
  int64_t rev = 0;
  Bytes ct;
  int64_t updated_at = 0;
};

// A page the server answers in place of the stored one.
struct SyncPage {
  std::vector<SyncPageItem> items;
  int64_t next = 0;
};

// A timeline item as the wire carries it, for ServeMomentItem: any texts, any bytes.
struct MomentItem {
  std::string post_id;
  std::string author_uid;
  int64_t epoch_id = 0;
  Bytes hdr, ct, sig;
  int64_t created_at = 0;
};

enum class Health {
  kOk,         // 200 {"ok":true}
  kNotOk,      // 200 {"ok":false}
  kOversized,  // 200, one JSON object with "ok":true of 5,000 bytes, closing after byte 4,096
};

class TestServer {
 public:
  // Listens on a loopback port and serves on a thread of its own until Stop or destruction.
  static Result<std::unique_ptr<TestServer>> Start(Options options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "https://127.0.0.1:PORT" (IPv6 hosts in brackets); WsUrl is "wss://…/v1/ws".
  std::string BaseUrl() const;
  std::string WsUrl() const;
  uint16_t Port() const;
  // PEM of the authority that signed the server's certificate.
  const std::string& CaCertPem() const;

  // Closes every connection and joins the server thread. Idempotent.
  void Stop();

  // --- switches -------------------------------------------------------------------------------
  int AddFault(Fault fault);  // returns an id for RemoveFault
  void RemoveFault(int id);
  void ClearFaults();     // also releases stalled requests
  void ReleaseStalled();  // serves every request held by a kStall rule so far
  void SetHealth(Health health);
  void SetClientPolicy(std::string body);
  // The answers of the next authenticated GET /v1/sync requests, in order and for any user, in
  // place of the stored pages (whatever their since and limit); the stored pages come back
  // once the script has run out. Scripting again replaces what is left.
  void ScriptSyncPages(std::vector<SyncPage> pages);
  size_t ScriptedSyncPagesLeft() const;

  // --- WebSocket controls (device absent: every live connection) -----------------------------
  // Each returns the number of connections it reached.
  size_t CloseWebSockets(uint16_t code, std::optional<ID16> device = {});
  size_t DropWebSockets(std::optional<ID16> device = {});
  size_t SendFrame(Bytes frame, std::optional<ID16> device = {});
  // While on, the server reads no client message; pending reads resume when turned off.
  void StallWebSocketReads(bool on);
  size_t LiveWebSockets(std::optional<ID16> device = {}) const;
  // While off, the relay never tells a sender which devices an envelope lacked, as a server
  // that predates the report; on by default.
  void ReportMissingDevices(bool on);

  // --- state for tests ------------------------------------------------------------------------
  // Puts an envelope into a device's mailbox (delivered at once to its live connections) and
  // returns its envelope ID.
  int64_t Enqueue(const ID16& device, Bytes envelope);
  std::vector<MailboxEntry> Mailbox(const ID16& device) const;
  // A bare account and device without keys, and a token for it: for tests of the WebSocket
  // and of authenticated routes that need no directory. The device has no certificate.
  std::string IssueToken(const ID16& user, const ID16& device);
  void RevokeToken(const std::string& token);
  // Serves item in the timeline of viewer (every device of that user) beside the stored posts,
  // until ClearServedMoments. The item is not a post: nothing else of the server knows it.
  void ServeMomentItem(const ID16& viewer, MomentItem item);
  void ClearServedMoments();
  std::optional<Bytes> Blob(const ID16& blob_id) const;  // a committed blob
  void PutBlob(const ID16& blob_id, Bytes data, const ID16& owner = ID16{});
  // Attaches an attestation to a stored comment, answered with the post's interactions from
  // now on. False when the post or comment is not stored.
  bool AttestMomentComment(const std::string& post_id, const std::string& comment_id,
                           Bytes attestation);
  // Forgets a blob as if it had expired: its downloads answer 404. False when there was none.
  bool DropBlob(const ID16& blob_id);
  // Downloads of the blob answer extra_bytes more than it holds (0 ends that).
  void OversizeBlobDownloads(const ID16& blob_id, size_t extra_bytes);
  // Each user may hold this many bytes of favorite pins (blob kind 3); an upload begin beyond
  // it answers 507 "user_quota". None (the default) lifts the limit.
  void SetFavoritePinQuota(std::optional<int64_t> bytes);

  // --- update paths (testing/server/updates.h) -------------------------------------------------
  // The envelope served at /updates/<platform>.json; empty removes it (404).
  void SetUpdateManifest(const std::string& platform, std::string envelope);
  // The file served at /updates/files/<name>.
  void PutUpdateFile(const std::string& name, std::string bytes);
  void SetUpdateFileBehavior(UpdateFileBehavior behavior);

  // --- logs -----------------------------------------------------------------------------------
  std::vector<LoggedRequest> Requests() const;
  std::vector<LoggedFrame> Frames() const;
  // Every blob download served so far, in the order they ended.
  std::vector<BlobDownload> BlobDownloads() const;
  void ClearLogs();
  // Blocks (real time, bounded) until pred holds for the request log; false on time-out.
  bool AwaitRequests(const std::function<bool(const std::vector<LoggedRequest>&)>& pred,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool AwaitFrames(const std::function<bool(const std::vector<LoggedFrame>&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Until exactly n connections (of the device, or in all) are live.
  bool AwaitLiveWebSockets(size_t n, std::optional<ID16> device = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  class Impl;

 private:
  explicit TestServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvalet::testserver
