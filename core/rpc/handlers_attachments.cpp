/*
 * Connects the attachment requests to the session client and the store. A handler that takes
 * parameters decodes them into a record, turns hex ids into ID16 and returns at the first failure,
 * so a malformed request never reaches the client or the store. Sends are answered through
 * SendReply and plain actions with a bare ok, while the handlers that report rows or paths read
 * them from the store. Errors from these calls are translated before they go back, and a row that
 * does not exist becomes a not-found answer.
 */
#include "core/rpc/handlers_attachments.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/payload/payload.h"
#include "core/rpc/decode.h"
#include "core/rpc/id_params.h"
#include "core/rpc/records.h"
#include "core/rpc/send_reply.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/store/store.h"

namespace norvalet::rpc {
namespace {

// The peer id stays text until the handler parses it, so that a malformed one can be answered with
// the name of its key.
struct SendAttachmentParams {
  std::string peer_user_id;
  std::string file_path;
  std::string kind;
  std::string caption;
  bool originals = false;
};
void DecodeFields(FieldReader& r, SendAttachmentParams& p) {
  r("peerUserId", p.peer_user_id);
  r.Path("filePath", p.file_path);
  r("kind", p.kind);
  r("caption", p.caption);
  r("originals", p.originals);
}

struct SendImagesParams {
  std::string peer_user_id;
  std::vector<std::string> file_paths;
  bool originals = false;
};
void DecodeFields(FieldReader& r, SendImagesParams& p) {
  r("peerUserId", p.peer_user_id);
  r.Path("filePaths", p.file_paths);
  r("originals", p.originals);
}

// The waveform is still base64 text here. The duration is not checked in this layer; the session
// refuses zero.
struct SendVoiceParams {
  std::string peer_user_id;
  std::string file_path;
  int64_t duration_ms = 0;
  std::string waveform;
};
void DecodeFields(FieldReader& r, SendVoiceParams& p) {
  r("peerUserId", p.peer_user_id);
  r.Path("filePath", p.file_path);
  r("durationMs", p.duration_ms);
  r("waveform", p.waveform);
}

struct BlobIDParams {
  std::string blob_id;
};
void DecodeFields(FieldReader& r, BlobIDParams& p) { r("blobId", p.blob_id); }

// The handler hands over all three values in each call, so one setting cannot be changed here on
// its own.
struct ConfigureDownloadsParams {
  bool include_files = false;
  int64_t maximum_file_bytes = 0;
  bool viewed_elsewhere = false;
};
void DecodeFields(FieldReader& r, ConfigureDownloadsParams& p) {
  r("includeFiles", p.include_files);
  r("maximumFileBytes", p.maximum_file_bytes);
  r("viewedElsewhere", p.viewed_elsewhere);
}

// A record without keys: the parameters need only be an object, or null.
struct NoParams {};
void DecodeFields(FieldReader&, NoParams&) {}

// Shared by the handlers that take nothing but a blob id. A decoding failure is returned before
// the id is looked at, so absent parameters are reported as such and not as a bad id.
Result<ID16> ParseBlob(const Params& params) {
  BlobIDParams p;
  RETURN_IF_ERROR(Decode(params, p));
  return ParseID(p.blob_id, "blobId");
}

// A path of the row, or null when it has none.
Json PathOrNull(const std::optional<std::string>& path) {
  // Null is a real value here: the key stays in the reply, and the caller can tell "no path yet"
  // from a failed request.
  return path ? Json(*path) : Json(nullptr);
}

// The lookup has two layers: the outer result fails when the store does, the inner optional is
// empty when no row has this id. Only the second is a not-found answer.
Result<store::Attachment> AttachmentRow(const Context& ctx, store::Store& st, const ID16& blob) {
  auto row = st.attachments().Attachment(ctx, blob);
  if (!row) return FailTranslated(row.error());
  if (!*row) return Fail(NotFound("附件不存在"));
  return std::move(**row);
}

}  // namespace

void RegisterAttachmentHandlers(Server& server, HostDeps& deps) {
  // The handlers capture these references and run long after this function has returned, so the
  // client and the store must outlive every call the server makes.
  session::Client& c = deps.client;
  store::Store& st = deps.store;

  server.Handle("attachment.send", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    SendAttachmentParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 peer, ParseID(p.peer_user_id, "peerUserId"));
    // An empty kind means a plain file; any other text is passed on as it came.
    const std::string kind = p.kind.empty() ? std::string(payload::kKindFile) : p.kind;
    // A send can fail after its message was committed. SendReply then still answers the message
    // id, with a warning, so that the caller does not take the message for unsent.
    return SendReply(
        c.attachments().SendAttachment(ctx, p.file_path, kind, p.caption, p.originals, peer));
  });
  server.Handle(
      "attachment.sendImages", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
        SendImagesParams p;
        RETURN_IF_ERROR(Decode(params, p));
        ASSIGN_OR_RETURN(ID16 peer, ParseID(p.peer_user_id, "peerUserId"));
        // Converted one for one, in the order given, which is also the order in which the
        // attachments are later listed. The count is left to the session, which refuses an empty
        // list.
        const std::vector<std::filesystem::path> paths(p.file_paths.begin(), p.file_paths.end());
        return SendReply(c.attachments().SendImages(ctx, paths, p.originals, peer));
      });
  server.Handle("attachment.sendVoice",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  SendVoiceParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  ASSIGN_OR_RETURN(ID16 peer, ParseID(p.peer_user_id, "peerUserId"));
                  Bytes waveform;
                  // A voice message may come without a waveform, and the bytes then stay empty.
                  // Decoding follows the peer check, so a request with both wrong is answered
                  // about the peer.
                  if (!p.waveform.empty()) {
                    auto decoded = Base64Decode(p.waveform);
                    if (!decoded) return Fail(BadRequest("waveform 必须是 base64"));
                    waveform = std::move(*decoded);
                  }
                  return SendReply(
                      c.attachments().SendVoice(ctx, p.file_path, p.duration_ms, waveform, peer));
                });
  server.Handle("attachment.fetch",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  ASSIGN_OR_RETURN(ID16 blob, ParseBlob(params));
                  // The reply says only that the fetch succeeded; the path is asked for with
                  // "attachment.localPath".
                  return OkOrTranslated(c.attachments().FetchAttachment(ctx, blob));
                });
  server.Handle("attachment.fetchThumb",
                [&c, &st](const Context& ctx, const Params& params) -> Result<Reply> {
                  ASSIGN_OR_RETURN(ID16 blob, ParseBlob(params));
                  // The fetch must come before the row is read: a row read earlier would not show
                  // a thumbnail path recorded by this fetch.
                  if (Status got = c.attachments().FetchAttachmentThumbnail(ctx, blob); !got) {
                    return FailTranslated(got.error());
                  }
                  ASSIGN_OR_RETURN(store::Attachment row, AttachmentRow(ctx, st, blob));
                  return Json{{"thumbPath", PathOrNull(row.thumb_path)}};
                });
  server.Handle(
      "attachment.list", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
        MsgIDParams p;
        RETURN_IF_ERROR(Decode(params, p));
        ASSIGN_OR_RETURN(ID16 msg_id, ParseID(p.msg_id, "msgId"));
        // Looking up the message first tells an unknown id, which is an error, from a message that
        // has no attachments. The message is also needed to build the views.
        auto msg = st.messages().Message(ctx, msg_id);
        if (!msg) return FailTranslated(msg.error());
        if (!*msg) return Fail(NotFound("消息不存在"));
        auto rows =
            st.attachments().QueryAttachments(ctx, store::AttachmentQuery::kOfMessage, msg_id);
        if (!rows) return FailTranslated(rows.error());
        // No views still gives an empty array, so the caller can go through "attachments" without
        // a null check.
        std::optional<Json> views = AttachmentViews(*rows, **msg);
        return Json{{"attachments", views ? std::move(*views) : Json::array()}};
      });
  server.Handle("attachment.drainQueue",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  // Decode refuses absent parameters, so it is skipped for them. Parameters that
                  // are present must pass as a record without keys, which turns away an array,
                  // even an empty one.
                  if (!params.empty()) {
                    NoParams p;
                    RETURN_IF_ERROR(Decode(params, p));
                  }
                  return OkOrTranslated(c.attachments().DrainAttachmentQueue(ctx));
                });
  server.Handle("attachment.localPath",
                [&st](const Context& ctx, const Params& params) -> Result<Reply> {
                  ASSIGN_OR_RETURN(ID16 blob, ParseBlob(params));
                  // Reads the row and starts no fetch, so an attachment without a local copy
                  // answers null.
                  ASSIGN_OR_RETURN(store::Attachment row, AttachmentRow(ctx, st, blob));
                  return Json{{"localPath", PathOrNull(row.local_path)}};
                });
  server.Handle("attachment.markViewed",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  ASSIGN_OR_RETURN(ID16 blob, ParseBlob(params));
                  return OkOrTranslated(c.attachments().RecordAttachmentViewed(ctx, blob));
                });
  server.Handle("attachment.configureDownloads",
                [&c](const Context&, const Params& params) -> Result<Reply> {
                  ConfigureDownloadsParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  // Nothing is returned that could fail, so once the parameters decode the answer
                  // is ok.
                  c.attachments().ConfigureAutomaticDownloads(p.include_files, p.maximum_file_bytes,
                                                              p.viewed_elsewhere);
                  return OkReply();
                });
  // Takes no parameters and does not look at any that come, unlike "attachment.drainQueue".
  server.Handle("attachment.requestViewed",
                [&c](const Context& ctx, const Params&) -> Result<Reply> {
                  return OkOrTranslated(c.attachments().RequestAttachmentViewSnapshot(ctx));
                });
}

}  // namespace norvalet::rpc
