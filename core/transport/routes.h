// The server's routes besides registration, login and blobs: devices and the key directory,
// signed prekeys, the group-operation chain, the device-link relay, moments and account-sync
// items. Each operation is one request with the RestClient's request time-out and holds no state;
// the session decides what is sent and what the replies mean.
//
// Records carry the server's JSON forms: identifiers as 32 lower-case hex digits, byte strings
// as standard Base64. A list that is absent or null in a reply reads as empty unless an
// operation says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/transport/rest_client.h"

namespace norvalet::transport {

inline const ErrorKind kErrMissingLinkBlob{"链接响应缺少 blob"};
inline const ErrorKind kErrMissingDeletedPostIds{"朋友圈删除核对响应缺少 deletedPostIds"};
inline const ErrorKind kErrMissingExistingCommentIds{"朋友圈评论核对响应缺少 existingCommentIds"};
inline const ErrorKind kErrMissingSyncCurrent{"同步冲突响应缺少 current"};
// An identifier from outside that would go into a request path but is not 16 bytes in hex.
inline const ErrorKind kErrBadPathID{"路径中的标识符必须是 32 位十六进制数字"};

// --- devices, keys and prekeys ----------------------------------------------------------------

struct PrekeyDTO {
  uint32_t id = 0;
  std::string pub;
  std::string sig;
  int64_t expires_at = 0;

  bool operator==(const PrekeyDTO&) const = default;
};

struct DeviceDTO {
  std::string device_id;
  int platform = 0;
  std::string cert;
  std::optional<PrekeyDTO> signed_prekey;
  std::vector<PrekeyDTO> prev_prekeys;

  bool operator==(const DeviceDTO&) const = default;
};

struct DirectoryDTO {
  std::string user_id;
  std::string username;
  std::string ik_sig_pub;
  std::string ik_dh_pub;
  std::vector<DeviceDTO> devices;
  int64_t dir_version = 0;
  std::string dir_head;
};

struct OwnDeviceDTO {
  std::string device_id;
  std::string platform;  // "ios", "macos", "windows" or "android"
  int64_t created_at = 0;
  int64_t last_seen_at = 0;
  bool online = false;
  bool current = false;
};

struct AddDeviceRequest {
  std::string device_id;
  std::string device_cert;
  int platform = 0;  // 0: the RestClient's platform
  uint32_t spk_id = 0;
  std::string spk_pub;
  std::string spk_sig;
  int64_t spk_expires_at = 0;
};

struct PrekeyRequest {
  uint32_t spk_id = 0;
  std::string spk_pub;
  std::string spk_sig;
  int64_t spk_expires_at = 0;  // Unix milliseconds
};

struct UpdateOwnDeviceCertificateResponse {
  std::string device_id;
  std::string platform;
  int64_t dir_version = 0;
  std::string dir_head;
};

// GET /v1/keys/<userHex>.
Result<DirectoryDTO> Directory(RestClient& client, const Context& ctx, const ID16& user_id);
// GET /v1/devices.
Result<std::vector<OwnDeviceDTO>> OwnDevices(RestClient& client, const Context& ctx);
// POST /v1/devices, after the certificate check of registration; a failed check sends nothing.
Status AddDevice(RestClient& client, const Context& ctx, AddDeviceRequest request);
// POST /v1/devices/<deviceHex>/revoke.
Status RevokeDevice(RestClient& client, const Context& ctx, const ID16& device_id);
// PUT /v1/devices/self/certificate.
Result<UpdateOwnDeviceCertificateResponse> UpdateOwnDeviceCertificate(RestClient& client,
                                                                      const Context& ctx,
                                                                      int platform,
                                                                      ByteView certificate);
// POST /v1/prekeys.
Status RotatePrekey(RestClient& client, const Context& ctx, const PrekeyRequest& request);

// --- group-operation chain ----------------------------------------------------------------------

struct GroupOpDTO {
  int64_t epoch = 0;
  std::string op;  // Base64 of the group operation

  bool operator==(const GroupOpDTO&) const = default;
};

struct GroupOpsResponse {
  int64_t epoch = 0;  // the server's latest epoch
  std::vector<GroupOpDTO> ops;
};

// POST /v1/groups/<convHex>/ops.
Status AppendGroupOp(RestClient& client, const Context& ctx, int64_t epoch, ByteView operation,
                     const ID16& conversation_id);
// GET /v1/groups/<convHex>/ops?since=N[&limit=L].
Result<GroupOpsResponse> GroupOps(RestClient& client, const Context& ctx, int64_t since, int limit,
                                  const ID16& conversation_id);
// POST /v1/groups/<convHex>/members with the user IDs in the given order.
Status ReplaceGroupMembers(RestClient& client, const Context& ctx, int64_t epoch,
                           std::span<const ID16> user_ids, const ID16& conversation_id);

// --- device-link relay --------------------------------------------------------------------------

// POST /v1/link/sessions, not authenticated: the mailbox's lifetime in seconds.
Result<int64_t> CreateLinkSession(RestClient& client, const Context& ctx, const ID16& session_id);
// POST /v1/link/sessions/<sessionHex>.
Status PutLinkBlob(RestClient& client, const Context& ctx, ByteView blob, const ID16& session_id);
// GET /v1/link/sessions/<sessionHex>, not authenticated: nullopt while nothing is deposited
// (204), else the blob.
Result<std::optional<Bytes>> TakeLinkBlob(RestClient& client, const Context& ctx,
                                          const ID16& session_id);

// --- moments ------------------------------------------------------------------------------------

struct MomentPostDTO {
  std::string post_id;
  std::string author_uid;
  int64_t epoch_id = 0;
  std::string hdr;
  std::string ct;
  std::string sig;
  int64_t created_at = 0;

  bool operator==(const MomentPostDTO&) const = default;
};

struct PublishMomentRequest {
  std::string post_id;
  uint32_t epoch_id = 0;
  std::string hdr;
  std::string ct;
  std::string sig;
  std::vector<std::string> audience;  // user IDs in hex
  int64_t expires_at = 0;             // Unix milliseconds
};

struct MomentCommentDTO {
  std::string comment_id;
  std::string post_id;
  std::string commenter_uid;
  std::string hdr;
  std::string ct;
  std::string sig;
  std::string attestation;
  int64_t created_at = 0;
};

struct MomentLikeDTO {
  std::string liker_uid;
  std::string ct;
  int64_t created_at = 0;
};

// The reply of MomentInteractions (the record is named apart from the operation).
struct MomentInteractionsDTO {
  std::vector<MomentCommentDTO> comments;
  std::vector<MomentLikeDTO> likes;
};

// GET /v1/moments; "before" and "limit" are sent only when above 0.
Result<std::vector<MomentPostDTO>> MomentsTimeline(RestClient& client, const Context& ctx,
                                                   int64_t before, int limit);
// POST /v1/moments.
Status PublishMoment(RestClient& client, const Context& ctx, const PublishMomentRequest& request);
// DELETE /v1/moments/<postHex>.
Status DeleteMoment(RestClient& client, const Context& ctx, const ID16& post_id);
// GET /v1/moments/<postId>/key-access/<userHex>: true only when the server allows the user and
// names the expected epoch. post_id and user_hex come from peers' messages: anything but 32 hex
// digits is refused before a request is made, so they cannot redirect it to another route.
Result<bool> MomentKeyAccess(RestClient& client, const Context& ctx, std::string_view post_id,
                             std::string_view user_hex, int64_t epoch);
// POST /v1/moments/<postHex>/comments.
Status CommentOnMoment(RestClient& client, const Context& ctx, const ID16& post_id,
                       std::string_view comment_id, ByteView header, ByteView ciphertext,
                       ByteView signature);
// GET /v1/moments/<postHex>/comments.
Result<MomentInteractionsDTO> MomentInteractions(RestClient& client, const Context& ctx,
                                                 const ID16& post_id);
// PUT /v1/moments/<postHex>/like.
Status LikeMoment(RestClient& client, const Context& ctx, ByteView ciphertext, const ID16& post_id);
// DELETE /v1/moments/<postHex>/like.
Status UnlikeMoment(RestClient& client, const Context& ctx, const ID16& post_id);
// DELETE /v1/moments/<postHex>/comments/<commentHex>.
Status DeleteMomentComment(RestClient& client, const Context& ctx, const ID16& post_id,
                           const ID16& comment_id);
// POST /v1/moments/posts/deleted: the posts the server has deleted. A reply without the list
// fails with the plain error kErrMissingDeletedPostIds.
Result<std::vector<std::string>> DeletedMomentPosts(RestClient& client, const Context& ctx,
                                                    std::span<const ID16> post_ids);
// POST /v1/moments/<postHex>/comments/presence: the comments that still exist. A reply without
// the list fails with the plain error kErrMissingExistingCommentIds.
Result<std::vector<std::string>> ExistingMomentComments(RestClient& client, const Context& ctx,
                                                        std::span<const ID16> comment_ids,
                                                        const ID16& post_id);

// --- account-sync items -------------------------------------------------------------------------

struct SyncItemDTO {
  int domain = 0;
  std::string item_id;
  int64_t rev = 0;
  std::string ct;
  int64_t updated_at = 0;

  bool operator==(const SyncItemDTO&) const = default;
};

struct SyncPageDTO {
  std::vector<SyncItemDTO> items;
  int64_t next = 0;
};

struct SyncPutResult {
  bool conflict = false;
  std::string code;  // the server's code when conflict is set
  SyncItemDTO item;  // as stored, or the server's current item on a conflict
};

// GET /v1/sync?since=N[&limit=L].
Result<SyncPageDTO> SyncItems(RestClient& client, const Context& ctx, int64_t since, int limit);
// PUT /v1/sync/<domain>/<itemHex>. A 409 "rev_stale" with the server's current item is a
// conflict result, not an error; any other 409 is the "http" ServerError.
Result<SyncPutResult> PutSyncItem(RestClient& client, const Context& ctx, int domain, int64_t rev,
                                  ByteView ciphertext, const ID16& item_id);

}  // namespace norvalet::transport
