/*
 * Turns typed calls into HTTP requests on a RestClient and turns the JSON replies into records. An
 * operation builds its path from hex identifiers and its body as ordered JSON, then picks a client
 * call: Request when only success matters, RequestAs or RequestJSON when the reply carries data,
 * RawRequest when the status code itself is part of the answer. Replies pass through the Parse
 * functions in detail, which nest, so a directory parser hands its devices to the device parser
 * and those hand their prekeys on. Nothing is kept between calls; client, context and arguments
 * hold all the state.
 */
#include "core/transport/routes.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/transport/registration.h"
#include "core/transport/routes_decode.h"
#include "core/transport/routes_json.h"

namespace norvalet::transport {
namespace {

using detail::Json;
using detail::ObjectReader;
using OrderedJson = nlohmann::ordered_json;

// A reply parsed by parse; a mismatch is a "decoding" error.
template <class T>
Result<T> Decode(const Json& j, Status (*parse)(const Json&, T&)) {
  // Value-initialised, so a plain number such as the int64_t of ParseExpiresIn starts at 0 rather
  // than indeterminate.
  T out{};
  // A failed parse may have filled some members already; out is dropped here, so callers get a
  // whole record or an error, never a partial one.
  if (auto st = parse(j, out); !st) return Fail(DecodingError(st.error()));
  return out;
}

// Sends an authenticated request and decodes the reply with the given parser. The authentication
// flag is fixed to true, so an operation that must go out unauthenticated, such as
// CreateLinkSession, has to call the client itself. Pass a larger answer_limit for replies that
// hold lists of unbounded length.
template <class T>
Result<T> RequestAs(RestClient& client, const Context& ctx, std::string_view method,
                    std::string_view path, const JsonBody& body, const Query& query,
                    Status (*parse)(const Json&, T&), size_t answer_limit = kRecordAnswerLimit) {
  // A request failure returns here with the client's own error; only a reply that arrived but does
  // not fit the record becomes a decoding error in Decode.
  ASSIGN_OR_RETURN(Json reply,
                   client.RequestJSON(ctx, method, path, body, query, true, answer_limit));
  return Decode(reply, parse);
}

// Outside text bound for a request path, accepted only as the 16-byte identifier it claims to
// be. The text itself is sent as given.
Status CheckPathID(std::string_view text, std::string_view what) {
  // Sixteen bytes are exactly 32 hex digits, in either case. The decoded bytes are discarded,
  // because only the shape matters: text made of hex digits cannot contain '/', '?' or '.', so
  // "../devices" fails while an upper-case identifier passes and keeps its case in the path.
  if (!HexDecodeFixed<16>(text, HexCase::kEither)) {
    return Fail(DecodingError(Annotate(Error(kErrBadPathID), what)));
  }
  return Ok();
}

// Takes an ID16 rather than text, so the result needs no check or escaping. The sub-routes append
// to it, for example "/comments" or "/like", which is why it has no trailing slash.
std::string MomentPath(const ID16& post_id) { return "/v1/moments/" + IDHex(post_id); }

}  // namespace

namespace detail {

Status ParsePrekey(const Json& j, PrekeyDTO& out) {
  // The reader calls chain on one temporary and Done() yields the outcome for the whole object, so
  // a parser must end with it. The key and signature stay as text here; decoding them is left to
  // the caller.
  return ObjectReader(j)
      .Uint32("id", out.id)
      .Text("pub", out.pub)
      .Text("sig", out.sig)
      .Int("expiresAt", out.expires_at)
      .Done();
}

// signed_prekey is an optional, so a device without one can be told from a device whose prekey has
// zero fields. Platform is a number in this record, but a name in ParseOwnDevice.
Status ParseDevice(const Json& j, DeviceDTO& out) {
  return ObjectReader(j)
      .Text("deviceId", out.device_id)
      .Int("platform", out.platform)
      .Text("cert", out.cert)
      .Object<PrekeyDTO>("signedPrekey", out.signed_prekey, &ParsePrekey)
      .List<PrekeyDTO>("prevPrekeys", out.prev_prekeys, &ParsePrekey)
      .Done();
}

Status ParseDirectory(const Json& j, DirectoryDTO& out) {
  return ObjectReader(j)
      .Text("userId", out.user_id)
      .Text("username", out.username)
      .Text("ikSigPub", out.ik_sig_pub)
      .Text("ikDhPub", out.ik_dh_pub)
      .List<DeviceDTO>("devices", out.devices, &ParseDevice)
      .Int("dirVersion", out.dir_version)
      .Text("dirHead", out.dir_head)
      .Done();
}

// Reads platform as text, unlike ParseDevice; the two device records are not interchangeable.
Status ParseOwnDevice(const Json& j, OwnDeviceDTO& out) {
  return ObjectReader(j)
      .Text("deviceId", out.device_id)
      .Text("platform", out.platform)
      .Int("createdAt", out.created_at)
      .Int("lastSeenAt", out.last_seen_at)
      .Bool("online", out.online)
      .Bool("current", out.current)
      .Done();
}

// Unwraps the "devices" envelope, so callers receive the bare vector.
Status ParseOwnDevices(const Json& j, std::vector<OwnDeviceDTO>& out) {
  return ObjectReader(j).List<OwnDeviceDTO>("devices", out, &ParseOwnDevice).Done();
}

Status ParseUpdateCertificate(const Json& j, UpdateOwnDeviceCertificateResponse& out) {
  return ObjectReader(j)
      .Text("deviceId", out.device_id)
      .Text("platform", out.platform)
      .Int("dirVersion", out.dir_version)
      .Text("dirHead", out.dir_head)
      .Done();
}

// op is kept as Base64 text although AppendGroupOp takes raw bytes, so an operation read back must
// be decoded before it is compared with the one sent.
Status ParseGroupOp(const Json& j, GroupOpDTO& out) {
  return ObjectReader(j).Int("epoch", out.epoch).Text("op", out.op).Done();
}

Status ParseGroupOps(const Json& j, GroupOpsResponse& out) {
  return ObjectReader(j)
      .Int("epoch", out.epoch)
      .List<GroupOpDTO>("ops", out.ops, &ParseGroupOp)
      .Done();
}

// Fills a bare integer instead of a record, which lets Decode<int64_t> return the lifetime
// directly.
Status ParseExpiresIn(const Json& j, int64_t& out) {
  return ObjectReader(j).Int("expiresIn", out).Done();
}

Status ParsePost(const Json& j, MomentPostDTO& out) {
  return ObjectReader(j)
      .Text("postId", out.post_id)
      .Text("authorUid", out.author_uid)
      .Int("epochId", out.epoch_id)
      .Text("hdr", out.hdr)
      .Text("ct", out.ct)
      .Text("sig", out.sig)
      .Int("createdAt", out.created_at)
      .Done();
}

Status ParseTimeline(const Json& j, std::vector<MomentPostDTO>& out) {
  return ObjectReader(j).List<MomentPostDTO>("posts", out, &ParsePost).Done();
}

Status ParseComment(const Json& j, MomentCommentDTO& out) {
  return ObjectReader(j)
      .Text("commentId", out.comment_id)
      .Text("postId", out.post_id)
      .Text("commenterUid", out.commenter_uid)
      .Text("hdr", out.hdr)
      .Text("ct", out.ct)
      .Text("sig", out.sig)
      .Text("attestation", out.attestation)
      .Int("createdAt", out.created_at)
      .Done();
}

Status ParseLike(const Json& j, MomentLikeDTO& out) {
  return ObjectReader(j)
      .Text("likerUid", out.liker_uid)
      .Text("ct", out.ct)
      .Int("createdAt", out.created_at)
      .Done();
}

Status ParseInteractions(const Json& j, MomentInteractionsDTO& out) {
  return ObjectReader(j)
      .List<MomentCommentDTO>("comments", out.comments, &ParseComment)
      .List<MomentLikeDTO>("likes", out.likes, &ParseLike)
      .Done();
}

// Only reads the two members; MomentKeyAccess combines them into one answer.
Status ParseKeyAccess(const Json& j, KeyAccess& out) {
  return ObjectReader(j).Bool("allowed", out.allowed).Int("epochId", out.epoch_id).Done();
}

// Shared by three replies: the entries of a sync page, the stored item after a successful put, and
// the "current" item inside a conflict. A change here affects all of them.
Status ParseSyncItem(const Json& j, SyncItemDTO& out) {
  return ObjectReader(j)
      .Int("domain", out.domain)
      .Text("itemId", out.item_id)
      .Int("rev", out.rev)
      .Text("ct", out.ct)
      .Int("updatedAt", out.updated_at)
      .Done();
}

Status ParseSyncPage(const Json& j, SyncPageDTO& out) {
  return ObjectReader(j)
      .List<SyncItemDTO>("items", out.items, &ParseSyncItem)
      .Int("next", out.next)
      .Done();
}

// The list under key of a check reply, which must be there: an absent or null list fails with
// missing (a plain error), an empty one is an answer.
Result<std::vector<std::string>> RequiredTextList(const Json& j, const char* key,
                                                  const ErrorKind& missing) {
  ObjectReader reader(j);
  std::vector<std::string> out;
  reader.TextList(key, out);
  // Comes before the presence test, so a malformed reply is reported as a decoding error and not
  // as a missing list.
  if (auto st = reader.Done(); !st) return Fail(DecodingError(st.error()));
  // out is empty both for a missing list and for an empty one, so the member itself must be looked
  // up. {"deletedPostIds": []} returns an empty vector, whereas {} returns the missing error;
  // without this line the second would read as "none deleted".
  if (reader.Member(key) == nullptr) return Fail(missing);
  return out;
}

// Never returns nullopt: an absent blob is an error here, and the "nothing deposited" answer is
// produced by TakeLinkBlob before this runs.
Result<std::optional<Bytes>> DecodeLinkBlob(const Json& j) {
  ObjectReader reader(j);
  std::string text;
  reader.Text("blob", text);
  if (auto st = reader.Done(); !st) return Fail(DecodingError(st.error()));
  // An empty text alone does not show whether the server sent the member, so its presence is
  // checked before decoding.
  if (reader.Member("blob") == nullptr) return Fail(DecodingError(Error(kErrMissingLinkBlob)));
  auto blob = Base64Decode(text);
  if (!blob) return Fail(DecodingError(blob.error()));
  return std::optional<Bytes>(std::move(*blob));
}

Result<SyncItemDTO> DecodeSyncConflict(const Json& j) {
  ObjectReader reader(j);
  // The optional records whether "current" was there; a plain SyncItemDTO would pass off a default
  // item with revision 0 as the server's.
  std::optional<SyncItemDTO> current;
  reader.Object<SyncItemDTO>("current", current, &ParseSyncItem);
  if (auto st = reader.Done(); !st) return Fail(DecodingError(st.error()));
  if (!current) return Fail(DecodingError(Error(kErrMissingSyncCurrent)));
  return std::move(*current);
}

}  // namespace detail


// --- devices, keys and prekeys ----------------------------------------------------------------

Result<DirectoryDTO> Directory(RestClient& client, const Context& ctx, const ID16& user_id) {
  return RequestAs<DirectoryDTO>(client, ctx, "GET", "/v1/keys/" + IDHex(user_id), std::nullopt, {},
                                 &detail::ParseDirectory);
}

Result<std::vector<OwnDeviceDTO>> OwnDevices(RestClient& client, const Context& ctx) {
  return RequestAs<std::vector<OwnDeviceDTO>>(client, ctx, "GET", "/v1/devices", std::nullopt, {},
                                              &detail::ParseOwnDevices);
}

Status AddDevice(RestClient& client, const Context& ctx, AddDeviceRequest request) {
  // Must precede the certificate check, which compares against the platform, and the body, which
  // sends it. The request is taken by value, so the caller's copy keeps its 0.
  if (request.platform == 0) request.platform = client.Platform();
  RETURN_IF_ERROR(ValidateDeviceCert(request.device_cert, request.device_id, request.platform));
  // The certificate and prekey fields are strings already in their JSON form and go out unchanged;
  // encoding them again here would corrupt them.
  const OrderedJson body = {
      {"deviceId", request.device_id},
      {"deviceCert", request.device_cert},
      {"platform", request.platform},
      {"spkId", request.spk_id},
      {"spkPub", request.spk_pub},
      {"spkSig", request.spk_sig},
      {"spkExpiresAt", request.spk_expires_at},
  };
  return client.Request(ctx, "POST", "/v1/devices", body, {}, true);
}

Status RevokeDevice(RestClient& client, const Context& ctx, const ID16& device_id) {
  return client.Request(ctx, "POST", "/v1/devices/" + IDHex(device_id) + "/revoke", std::nullopt,
                        {}, true);
}

Result<UpdateOwnDeviceCertificateResponse> UpdateOwnDeviceCertificate(RestClient& client,
                                                                      const Context& ctx,
                                                                      int platform,
                                                                      ByteView certificate) {
  // The certificate arrives as raw bytes and is encoded here, unlike in AddDevice. Platform is
  // sent as given, with no substitution for 0 and no local certificate check.
  const OrderedJson body = {
      {"platform", platform},
      {"deviceCert", Base64Encode(certificate)},
  };
  return RequestAs<UpdateOwnDeviceCertificateResponse>(
      client, ctx, "PUT", "/v1/devices/self/certificate", body, {}, &detail::ParseUpdateCertificate);
}

Status RotatePrekey(RestClient& client, const Context& ctx, const PrekeyRequest& request) {
  const OrderedJson body = {
      {"spkId", request.spk_id},
      {"spkPub", request.spk_pub},
      {"spkSig", request.spk_sig},
      {"spkExpiresAt", request.spk_expires_at},
  };
  return client.Request(ctx, "POST", "/v1/prekeys", body, {}, true);
}

// --- group-operation chain ----------------------------------------------------------------------

Status AppendGroupOp(RestClient& client, const Context& ctx, int64_t epoch, ByteView operation,
                     const ID16& conversation_id) {
  // The operation is opaque bytes at this level. The epoch travels beside it and is not compared
  // with its content.
  const OrderedJson body = {
      {"epoch", epoch},
      {"op", Base64Encode(operation)},
  };
  return client.Request(ctx, "POST", "/v1/groups/" + IDHex(conversation_id) + "/ops", body, {},
                        true);
}

Result<GroupOpsResponse> GroupOps(RestClient& client, const Context& ctx, int64_t since, int limit,
                                  const ID16& conversation_id) {
  // Fetches a single page under the page limit, since ops is a list. The reply's top-level epoch
  // is separate from the epochs of the entries, so a caller can compare the two to see whether
  // more remains to be fetched.
  return RequestAs<GroupOpsResponse>(client, ctx, "GET",
                                     "/v1/groups/" + IDHex(conversation_id) + "/ops", std::nullopt,
                                     PageQuery("since", since, limit), &detail::ParseGroupOps,
                                     kPageAnswerLimit);
}

Status ReplaceGroupMembers(RestClient& client, const Context& ctx, int64_t epoch,
                           std::span<const ID16> user_ids, const ID16& conversation_id) {
  const OrderedJson body = {
      {"epoch", epoch},
      {"userIds", HexIDs(user_ids)},
  };
  return client.Request(ctx, "POST", "/v1/groups/" + IDHex(conversation_id) + "/members", body, {},
                        true);
}

// --- device-link relay --------------------------------------------------------------------------

Result<int64_t> CreateLinkSession(RestClient& client, const Context& ctx, const ID16& session_id) {
  const OrderedJson body = {{"sessionId", IDHex(session_id)}};
  // Bypasses RequestAs because the final false sends the request without authentication.
  ASSIGN_OR_RETURN(Json reply,
                   client.RequestJSON(ctx, "POST", "/v1/link/sessions", body, {}, false));
  return Decode<int64_t>(reply, &detail::ParseExpiresIn);
}

Status PutLinkBlob(RestClient& client, const Context& ctx, ByteView blob, const ID16& session_id) {
  const OrderedJson body = {{"blob", Base64Encode(blob)}};
  // This step is authenticated, while creating the session and taking the blob are not, so the
  // depositing side needs a signed-in client.
  return client.Request(ctx, "POST", "/v1/link/sessions/" + IDHex(session_id), body, {}, true);
}

Result<std::optional<Bytes>> TakeLinkBlob(RestClient& client, const Context& ctx,
                                          const ID16& session_id) {
  // RawRequest exposes the status, which RequestAs hides, and a 204 must be told from a reply with
  // a body.
  ASSIGN_OR_RETURN(RawReply reply,
                   client.RawRequest(ctx, "GET", "/v1/link/sessions/" + IDHex(session_id),
                                     std::nullopt, {}, false, {}, kItemAnswerLimit));
  // Has to return before the body is parsed, since a 204 carries none and would fail as JSON.
  // Callers can poll on nullopt, while a failed request still surfaces as an error.
  if (reply.status == 204) return std::optional<Bytes>();
  ASSIGN_OR_RETURN(Json j, detail::ParseJsonBody(reply.body));
  return detail::DecodeLinkBlob(j);
}

// --- moments ------------------------------------------------------------------------------------

Result<std::vector<MomentPostDTO>> MomentsTimeline(RestClient& client, const Context& ctx,
                                                   int64_t before, int limit) {
  // With before = 0 and limit = 20 the query holds only "limit"; negative values are dropped in
  // the same way, not rejected.
  Query query;
  if (before > 0) query["before"] = {std::to_string(before)};
  if (limit > 0) query["limit"] = {std::to_string(limit)};
  return RequestAs<std::vector<MomentPostDTO>>(client, ctx, "GET", "/v1/moments", std::nullopt,
                                               query, &detail::ParseTimeline, kPageAnswerLimit);
}

Status PublishMoment(RestClient& client, const Context& ctx, const PublishMomentRequest& request) {
  // Strings and audience are copied from the request as they stand, so the caller must have
  // encoded them already.
  const OrderedJson body = {
      {"postId", request.post_id},
      {"epochId", request.epoch_id},
      {"hdr", request.hdr},
      {"ct", request.ct},
      {"sig", request.sig},
      {"audience", request.audience},
      {"expiresAt", request.expires_at},
  };
  return client.Request(ctx, "POST", "/v1/moments", body, {}, true);
}

Status DeleteMoment(RestClient& client, const Context& ctx, const ID16& post_id) {
  return client.Request(ctx, "DELETE", MomentPath(post_id), std::nullopt, {}, true);
}

Result<bool> MomentKeyAccess(RestClient& client, const Context& ctx, std::string_view post_id,
                             std::string_view user_hex, int64_t epoch) {
  // Both texts go into the path verbatim, so both are checked before it is formatted. The label
  // names the offending argument in the error.
  RETURN_IF_ERROR(CheckPathID(post_id, "postId"));
  RETURN_IF_ERROR(CheckPathID(user_hex, "userHex"));
  const std::string path = fmt::format("/v1/moments/{}/key-access/{}", post_id, user_hex);
  ASSIGN_OR_RETURN(detail::KeyAccess access, RequestAs<detail::KeyAccess>(client, ctx, "GET", path, std::nullopt,
                                                          {}, &detail::ParseKeyAccess));
  // Access granted for a different epoch counts as no access: allowed with epoch 7 while 6 is
  // expected gives false. A failed request or a malformed reply is an error instead, so callers
  // must not treat the two alike.
  return access.allowed && access.epoch_id == epoch;
}

Status CommentOnMoment(RestClient& client, const Context& ctx, const ID16& post_id,
                       std::string_view comment_id, ByteView header, ByteView ciphertext,
                       ByteView signature) {
  // comment_id is caller's text but goes into the body, where JSON escapes it, so it needs no path
  // check. DeleteMomentComment puts its identifier in the path and takes an ID16.
  const OrderedJson body = {
      {"commentId", comment_id},
      {"hdr", Base64Encode(header)},
      {"ct", Base64Encode(ciphertext)},
      {"sig", Base64Encode(signature)},
  };
  return client.Request(ctx, "POST", MomentPath(post_id) + "/comments", body, {}, true);
}

Result<MomentInteractionsDTO> MomentInteractions(RestClient& client, const Context& ctx,
                                                 const ID16& post_id) {
  // Comments and likes come back together in one reply, hence the page limit.
  return RequestAs<MomentInteractionsDTO>(client, ctx, "GET", MomentPath(post_id) + "/comments",
                                          std::nullopt, {}, &detail::ParseInteractions,
                                          kPageAnswerLimit);
}

Status LikeMoment(RestClient& client, const Context& ctx, ByteView ciphertext,
                  const ID16& post_id) {
  // A like carries ciphertext only; no liker or signature is sent in the body.
  const OrderedJson body = {{"ct", Base64Encode(ciphertext)}};
  return client.Request(ctx, "PUT", MomentPath(post_id) + "/like", body, {}, true);
}

Status UnlikeMoment(RestClient& client, const Context& ctx, const ID16& post_id) {
  return client.Request(ctx, "DELETE", MomentPath(post_id) + "/like", std::nullopt, {}, true);
}

Status DeleteMomentComment(RestClient& client, const Context& ctx, const ID16& post_id,
                           const ID16& comment_id) {
  return client.Request(ctx, "DELETE", MomentPath(post_id) + "/comments/" + IDHex(comment_id),
                        std::nullopt, {}, true);
}

Result<std::vector<std::string>> DeletedMomentPosts(RestClient& client, const Context& ctx,
                                                    std::span<const ID16> post_ids) {
  const OrderedJson body = {{"postIds", HexIDs(post_ids)}};
  ASSIGN_OR_RETURN(Json reply,
                   client.RequestJSON(ctx, "POST", "/v1/moments/posts/deleted", body, {}, true));
  // The list must be present, so an incomplete reply cannot be mistaken for "no post was deleted".
  return detail::RequiredTextList(reply, "deletedPostIds", kErrMissingDeletedPostIds);
}

Result<std::vector<std::string>> ExistingMomentComments(RestClient& client, const Context& ctx,
                                                        std::span<const ID16> comment_ids,
                                                        const ID16& post_id) {
  const OrderedJson body = {{"commentIds", HexIDs(comment_ids)}};
  ASSIGN_OR_RETURN(
      Json reply,
      client.RequestJSON(ctx, "POST", MomentPath(post_id) + "/comments/presence", body, {}, true));
  // The meaning is the reverse of DeletedMomentPosts: identifiers left out of this list are the
  // ones that are gone. A missing list read as empty would make all the comments asked about look
  // deleted, so it has to fail.
  return detail::RequiredTextList(reply, "existingCommentIds", kErrMissingExistingCommentIds);
}

// --- account-sync items -------------------------------------------------------------------------

Result<SyncPageDTO> SyncItems(RestClient& client, const Context& ctx, int64_t since, int limit) {
  // Returns one page and does not follow its next value; looping is up to the caller.
  return RequestAs<SyncPageDTO>(client, ctx, "GET", "/v1/sync", std::nullopt,
                                PageQuery("since", since, limit), &detail::ParseSyncPage,
                                kPageAnswerLimit);
}

Result<SyncPutResult> PutSyncItem(RestClient& client, const Context& ctx, int domain, int64_t rev,
                                  ByteView ciphertext, const ID16& item_id) {
  const OrderedJson body = {
      {"rev", rev},
      {"ct", Base64Encode(ciphertext)},
  };
  const std::string path = fmt::format("/v1/sync/{}/{}", domain, IDHex(item_id));
  // Listing 409 lets that status come back as a reply whose body can be read, instead of ending in
  // the error path of the macro.
  ASSIGN_OR_RETURN(RawReply reply, client.RawRequest(ctx, "PUT", path, body, {}, true, {409}, kItemAnswerLimit));

  if (reply.status == 409) {
    Error conflict = HTTPError(409, reply.body);
    // The status alone does not decide: only the code "rev_stale" means a newer item exists, and
    // other 409 replies leave as errors.
    if (conflict.Detail<ServerError>()->code != "rev_stale") return Fail(conflict);
    ASSIGN_OR_RETURN(Json j, detail::ParseJsonBody(reply.body));
    // A stale reply without a readable current item is a decoding error, so a conflict result
    // always has the server's item to merge with.
    ASSIGN_OR_RETURN(SyncItemDTO current, detail::DecodeSyncConflict(j));
    // For example, a rev_stale reply whose current item has rev 5 yields conflict = true and
    // item.rev = 5. The call counts as successful, so callers must test conflict before treating
    // item as their own write.
    return SyncPutResult{.conflict = true, .code = "rev_stale", .item = std::move(current)};
  }

  ASSIGN_OR_RETURN(Json j, detail::ParseJsonBody(reply.body));
  ASSIGN_OR_RETURN(SyncItemDTO stored, Decode<SyncItemDTO>(j, &detail::ParseSyncItem));
  // conflict and code keep their defaults, false and empty, which marks item as the stored
  // version.
  return SyncPutResult{.item = std::move(stored)};
}

}  // namespace norvalet::transport
