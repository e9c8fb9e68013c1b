/*
 * Turns JSON requests about groups into calls on the session client and the store, and their
 * results back into JSON. Each handler decodes its parameters into a struct, checks the ids in
 * them, and only then calls the session or the store, so a malformed request changes nothing.
 * Rules about the group itself, such as who may change it, are left to the session, whose errors
 * are translated before they are answered. Sends of files, images and voice share one reply form,
 * and adding and removing members share one handler body.
 */
#include "core/rpc/handlers_groups.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/payload/payload.h"
#include "core/rpc/decode.h"
#include "core/rpc/send_reply.h"
#include "core/session/client.h"
#include "core/session/groups.h"
#include "core/session/recall.h"
#include "core/store/store.h"

namespace norvalet::rpc {
namespace {

struct ConvParams {
  std::string conv_id;
};
// The overload is chosen by the struct's type. A request without convId leaves the text empty,
// which then fails the id check, so no separate test for a missing id is needed.
void DecodeFields(FieldReader& r, ConvParams& p) { r("convId", p.conv_id); }

struct CreateGroupParams {
  std::string name;
  std::vector<std::string> members;
};
void DecodeFields(FieldReader& r, CreateGroupParams& p) {
  r("name", p.name);
  r("members", p.members);
}

struct GroupMembersParams {
  std::string conv_id;
  std::vector<std::string> users;
};
void DecodeFields(FieldReader& r, GroupMembersParams& p) {
  r("convId", p.conv_id);
  r("users", p.users);
}

struct SetAdminParams {
  std::string conv_id;
  std::string user_id;
  // A request that leaves isAdmin out goes on as false, which asks for the user not to be an
  // admin.
  bool is_admin = false;
};
void DecodeFields(FieldReader& r, SetAdminParams& p) {
  r("convId", p.conv_id);
  r("userId", p.user_id);
  r("isAdmin", p.is_admin);
}

struct RenameGroupParams {
  std::string conv_id;
  std::string name;
};
void DecodeFields(FieldReader& r, RenameGroupParams& p) {
  r("convId", p.conv_id);
  r("name", p.name);
}

struct GroupQuoteParams {
  std::string msg_id;
  std::string sender_user_id;
  std::string preview;
};
void DecodeFields(FieldReader& r, GroupQuoteParams& p) {
  r("msgId", p.msg_id);
  r("senderUserId", p.sender_user_id);
  r("preview", p.preview);
}

struct GroupTextParams {
  std::string conv_id;
  std::string text;
  // Optional, so that a message without a quote differs from one with an empty quote; the latter
  // is refused because its msgId is no id.
  std::optional<GroupQuoteParams> quote;
  std::vector<std::string> mentions;
};
void DecodeFields(FieldReader& r, GroupTextParams& p) {
  r("convId", p.conv_id);
  r("text", p.text);
  r("quote", p.quote);
  r("mentions", p.mentions);
}

struct GroupAttachmentParams {
  std::string conv_id;
  std::string file_path;
  // Empty stands for the plain file kind; the handler fills that in.
  std::string kind;
  std::string caption;
  bool originals = false;
};
void DecodeFields(FieldReader& r, GroupAttachmentParams& p) {
  r("convId", p.conv_id);
  r("filePath", p.file_path);
  r("kind", p.kind);
  r("caption", p.caption);
  r("originals", p.originals);
}

struct GroupImagesParams {
  std::string conv_id;
  std::vector<std::string> file_paths;
  bool originals = false;
};
void DecodeFields(FieldReader& r, GroupImagesParams& p) {
  r("convId", p.conv_id);
  r("filePaths", p.file_paths);
  r("originals", p.originals);
}

struct GroupVoiceParams {
  std::string conv_id;
  std::string file_path;
  // Not checked by the handler: the session refuses a duration that is not positive.
  int64_t duration_ms = 0;
  std::string waveform;
};
void DecodeFields(FieldReader& r, GroupVoiceParams& p) {
  r("convId", p.conv_id);
  r("filePath", p.file_path);
  r("durationMs", p.duration_ms);
  r("waveform", p.waveform);
}

struct GroupRecallParams {
  std::string conv_id;
  std::string msg_id;
};
void DecodeFields(FieldReader& r, GroupRecallParams& p) {
  r("convId", p.conv_id);
  r("msgId", p.msg_id);
}

// For requests whose only parameter is the conversation. Decoding comes first, so absent or
// wrongly typed parameters are reported as such, and a text that is no id is reported under the
// name convId.
Result<ID16> ParseConv(const Params& params) {
  ConvParams p;
  RETURN_IF_ERROR(Decode(params, p));
  return ParseID(p.conv_id, "convId");
}

// The contact's note, else its user name, else the first four bytes of the user id.
Result<std::string> MemberDisplayName(const Context& ctx, store::Store& st, const ID16& user) {
  // A failed read is returned as an error; the fallbacks below are only for a contact that is
  // absent or has no usable name.
  ASSIGN_OR_RETURN(std::optional<store::Contact> contact, st.contacts().Contact(ctx, user));
  // An empty note counts as no note, so the user name is still tried.
  if (contact && contact->note && !contact->note->empty()) return *contact->note;
  if (contact && !contact->username.empty()) return contact->username;
  // Four bytes make eight hex digits: an id of sixteen 0x0d bytes shows as "0d0d0d0d".
  return HexEncode(ByteView(user.data(), 4));
}

}  // namespace

// The handlers hold references to the client and the store, so both must live for as long as the
// server can still call them.
void RegisterGroupHandlers(Server& server, HostDeps& deps) {
  session::Client& c = deps.client;
  store::Store& st = deps.store;

  server.Handle("group.create", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    CreateGroupParams p;
    RETURN_IF_ERROR(Decode(params, p));
    // One bad id refuses the whole request before a group exists; members are not skipped one by
    // one.
    ASSIGN_OR_RETURN(std::vector<ID16> members, ParseIDs(p.members, "members"));
    // The outcome lies in the status field beside the conversation id, so it must be looked at
    // before the id is used.
    session::CreatedGroup created = c.groups().CreateGroup(ctx, p.name, members);
    if (!created.status) return FailTranslated(created.status.error());
    return Json{{"convId", Hex(created.conv_id)}};
  });
  server.Handle("group.view", [&c, &st](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ID16 conv, ParseConv(params));
    auto view = c.groups().GroupView(ctx, conv);
    if (!view) return FailTranslated(view.error());
    const e2ee::State& state = view->state;
    // The set is ordered by bytes, which is also the order of the hex texts.
    Json members = Json::array();
    Json names = Json::object();
    for (const ID16& user : state.members) {
      // One name that cannot be read fails the whole view, so every member listed has an entry in
      // displayNames.
      auto name = MemberDisplayName(ctx, st, user);
      if (!name) return FailTranslated(name.error());
      members.push_back(Hex(user));
      names[Hex(user)] = *name;
    }
    Json admins = Json::array();
    for (const ID16& user : state.admins) admins.push_back(Hex(user));
    Json j = {{"convId", Hex(view->conv_id)},
              {"members", std::move(members)},
              {"displayNames", std::move(names)},
              {"admins", std::move(admins)},
              {"healthy", view->healthy}};
    // The two keys appear together and only for a broken chain. Like name, creator and epoch
    // below, they are left out when unset, not sent as null.
    if (view->broken_at) {
      j["brokenAt"] = *view->broken_at;
      j["brokenReason"] = view->broken_reason;
    }
    if (view->name) j["name"] = *view->name;
    if (state.creator) j["creator"] = Hex(*state.creator);
    if (state.epoch) j["epoch"] = *state.epoch;
    return j;
  });
  // Answers from the member rows in the store and not from the group state that group.view uses.
  // Those rows can include people who have left, told apart by leftEpoch.
  server.Handle("group.members", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ID16 conv, ParseConv(params));
    auto rows = st.groups().GroupMembers(ctx, conv);
    if (!rows) return FailTranslated(rows.error());
    // Made an array at once, so that a conversation without rows answers [] and not null.
    Json list = Json::array();
    for (const store::GroupMember& row : *rows) {
      auto name = MemberDisplayName(ctx, st, row.user_id);
      if (!name) return FailTranslated(name.error());
      Json m = {
          {"userId", Hex(row.user_id)}, {"displayName", *name}, {"joinedEpoch", row.joined_epoch}};
      if (row.left_epoch) m["leftEpoch"] = *row.left_epoch;
      m["isAdmin"] = row.is_admin;
      list.push_back(std::move(m));
    }
    return Json{{"members", std::move(list)}};
  });
  server.Handle("group.sync", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ID16 conv, ParseConv(params));
    auto status = c.groups().SyncGroup(ctx, conv);
    if (!status) return FailTranslated(status.error());
    // A broken chain is not a failed request: the sync succeeds and reports healthy as false.
    return Json{{"healthy", status->Healthy()}};
  });

  using MemberOp =
      Status (session::Groups::*)(const Context&, const std::vector<ID16>&, const ID16&);
  // Builds the handler for both member changes, which differ only in the session method called.
  // The method pointer is captured by value because the handler outlives this call.
  auto mutate_members = [&c](MemberOp op) {
    return [&c, op](const Context& ctx, const Params& params) -> Result<Reply> {
      GroupMembersParams p;
      RETURN_IF_ERROR(Decode(params, p));
      // The conversation is checked before the users, so a request with both wrong is told about
      // convId.
      ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
      ASSIGN_OR_RETURN(std::vector<ID16> users, ParseIDs(p.users, "users"));
      return OkOrTranslated((c.groups().*op)(ctx, users, conv));
    };
  };
  server.Handle("group.addMembers", mutate_members(&session::Groups::AddMembers));
  server.Handle("group.removeMembers", mutate_members(&session::Groups::RemoveMembers));

  server.Handle("group.setAdmin", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    SetAdminParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
    ASSIGN_OR_RETURN(ID16 user, ParseID(p.user_id, "userId"));
    return OkOrTranslated(c.groups().SetAdmin(ctx, conv, user, p.is_admin));
  });
  server.Handle("group.rename", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    RenameGroupParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
    return OkOrTranslated(c.groups().RenameGroup(ctx, p.name, conv));
  });
  server.Handle("group.leave", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ID16 conv, ParseConv(params));
    // Leaving names nobody: the list of users is empty.
    return OkOrTranslated(c.groups().MutateGroup(ctx, e2ee::GroupOpType::kLeave, {}, conv));
  });
  server.Handle("group.sendText", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    GroupTextParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
    // Checked before quote and mentions, so an empty text is the error reported even when those
    // are bad too. Only a text of length zero is refused here; one of blanks goes on to the
    // session.
    if (p.text.empty()) return Fail(BadRequest("消息内容不能为空"));
    std::optional<payload::Quote> quote;
    if (p.quote) {
      // The parsed id is dropped, as the call serves only to refuse a malformed one. Whether such
      // a message exists is not looked up here.
      RETURN_IF_ERROR(ParseID(p.quote->msg_id, "quote.msgId"));
      RETURN_IF_ERROR(ParseID(p.quote->sender_user_id, "quote.senderUserId"));
      // The texts go on as the client wrote them; only their form is checked.
      quote = payload::Quote{.mid = p.quote->msg_id,
                             .sender_uid = p.quote->sender_user_id,
                             .preview = p.quote->preview};
    }
    // Again a check of form alone; the session gets p.mentions as texts, with their letter case
    // kept.
    RETURN_IF_ERROR(ParseIDs(p.mentions, "mentions"));
    auto sent = c.groups().SendGroupTextWith(ctx, p.text, quote, p.mentions, conv);
    if (!sent) return FailTranslated(sent.error());
    return Json{{"msgId", Hex(*sent)}};
  });
  server.Handle(
      "group.sendAttachment", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
        GroupAttachmentParams p;
        RETURN_IF_ERROR(Decode(params, p));
        ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
        const std::string kind = p.kind.empty() ? std::string(payload::kKindFile) : p.kind;
        // If the message was committed but a later step failed, the reply still has its msgId,
        // with committed and a warning, so that the caller does not take it for unsent and send it
        // twice.
        return SendReply(
            c.groups().SendGroupAttachment(ctx, p.file_path, kind, p.caption, conv, p.originals));
      });
  server.Handle(
      "group.sendImages", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
        GroupImagesParams p;
        RETURN_IF_ERROR(Decode(params, p));
        ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
        // The order of the request is kept. An empty list is not refused here but by the session.
        std::vector<std::filesystem::path> paths(p.file_paths.begin(), p.file_paths.end());
        return SendReply(c.groups().SendGroupImages(ctx, paths, p.originals, conv));
      });
  server.Handle("group.sendVoice", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    GroupVoiceParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
    // Stays empty when the request has no waveform; only a text that is present has to decode.
    // Padding is required: "AQI" is refused, where "AQI=" would be the padded form.
    Bytes waveform;
    if (!p.waveform.empty()) {
      auto decoded = Base64Decode(p.waveform);
      if (!decoded) return Fail(BadRequest("waveform 必须是 base64"));
      waveform = std::move(*decoded);
    }
    return SendReply(c.groups().SendGroupVoice(ctx, p.file_path, p.duration_ms, waveform, conv));
  });
  server.Handle("group.recall", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    GroupRecallParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
    ASSIGN_OR_RETURN(ID16 msg, ParseID(p.msg_id, "msgId"));
    // Recall belongs to the session's marks, not to its groups, and takes the conversation before
    // the message.
    return OkOrTranslated(c.marks().RecallGroup(ctx, conv, msg));
  });
}

}  // namespace norvalet::rpc
