/*
 * Turns store rows into the JSON objects of the user interface. MessageList reads the attachment
 * rows of the whole list first, then builds each message with MsgDTO and adds what AttachmentViews
 * makes of its rows. Both decode the message's stored body through StoredBody, so one rule decides
 * when a body still counts. Keys come out in the order they are assigned here, and the tests
 * compare that text exactly.
 */
#include "core/rpc/records.h"

#include <map>
#include <string>
#include <utility>

#include "core/payload/payload.h"
#include "core/rpc/decode.h"
#include "core/rpc/host.h"

namespace norvalet::rpc {
namespace {

struct GroupNoticeFields {
  std::string op;
  std::string actor;
  std::vector<std::string> targets;
  std::string name;
  uint32_t epoch = 0;
};

void DecodeFields(FieldReader& r, GroupNoticeFields& n) {
  r("op", n.op);
  r("actor", n.actor);
  r("targets", n.targets);
  r("name", n.name);
  r("epoch", n.epoch);
}

// Builds the notice from the decoded fields instead of passing the stored JSON on, so unknown keys
// stay behind and all five keys are present: without a "name", the answer holds "". A field of the
// wrong type or range, such as an epoch of -1, drops the whole notice.
std::optional<Json> GroupNotice(ByteView stored) {
  nlohmann::json doc = nlohmann::json::parse(stored.begin(), stored.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  GroupNoticeFields n;
  if (!FieldReader::DecodeObject(doc, n).empty()) return std::nullopt;
  return Json{{"op", n.op},
              {"actor", n.actor},
              {"targets", n.targets},
              {"name", n.name},
              {"epoch", n.epoch}};
}

// The message's own body, where the row keeps one that still counts.
std::optional<payload::Payload> StoredBody(const store::Message& msg) {
  if (msg.recalled || !msg.payload || msg.payload->empty()) return std::nullopt;
  auto body = payload::Parse(*msg.payload);
  if (!body) return std::nullopt;
  return std::move(*body);
}

// Absent and empty texts both leave the key out, so the reader cannot tell them apart.
void PutText(Json& j, const char* key, const std::optional<std::string>& text) {
  if (text && !text->empty()) j[key] = *text;
}

}  // namespace

Json ConvDTO(const store::Conversation& c) {
  Json j = {{"convId", Hex(c.conv_id)}, {"kind", static_cast<int64_t>(c.kind)}};
  if (c.peer_user_id) j["peerUserId"] = Hex(*c.peer_user_id);
  PutText(j, "title", c.title);
  j["pinned"] = c.pinned;
  j["muted"] = c.muted;
  j["unreadCount"] = c.unread_count;
  j["lastActivityAt"] = c.last_activity_at;
  PutText(j, "lastPreview", c.last_preview);
  PutText(j, "draft", c.draft);
  j["readWatermark"] = c.read_watermark;
  j["groupEpoch"] = c.group_epoch;
  return j;
}

Json MsgDTO(const store::Message& m) {
  Json j = Json::object();
  if (m.env_id) j["envId"] = *m.env_id;
  j["msgId"] = Hex(m.msg_id);
  j["convId"] = Hex(m.conv_id);
  j["senderUserId"] = Hex(m.sender_user_id);
  j["senderDeviceId"] = Hex(m.sender_device_id);
  j["sentAt"] = m.sent_at;
  j["kind"] = m.kind;
  PutText(j, "body", m.body);

  const std::optional<payload::Payload> body = StoredBody(m);
  // Row and body must both say call log; a row of that kind holding a text body gets no "call". A
  // missing duration is answered as 0.
  if (m.kind == payload::kKindCallLog && body && body->t == payload::kKindCallLog) {
    j["call"] = {{"outcome", body->outcome}, {"durationSec", body->duration_sec.value_or(0)}};
  }
  // The notice has a JSON shape of its own and bypasses StoredBody, so the recalled check has to
  // be repeated here.
  if (m.kind == "groupNotice" && !m.recalled && m.payload) {
    if (std::optional<Json> notice = GroupNotice(*m.payload)) j["groupNotice"] = std::move(*notice);
  }
  j["state"] = static_cast<int64_t>(m.state);
  j["recalled"] = m.recalled;
  if (m.reply_to) j["replyTo"] = Hex(*m.reply_to);
  // Depends on the body alone, whatever the row's kind.
  if (body && body->quote) {
    j["quote"] = {{"msgId", body->quote->mid},
                  {"senderUserId", body->quote->sender_uid},
                  {"preview", body->quote->preview}};
  }
  j["outgoing"] = m.outgoing;
  j["verified"] = m.verified;
  return j;
}

std::optional<Json> AttachmentViews(const std::vector<store::Attachment>& rows,
                                    const store::Message& msg) {
  if (rows.empty()) return std::nullopt;
  std::map<std::string, payload::Attachment, std::less<>> described;
  if (std::optional<payload::Payload> body = StoredBody(msg)) {
    // The key is copied before the attachment is moved from, because the pair builds its first
    // member first. Of two descriptors with the same blob id, the first stays.
    for (payload::Attachment& a : body->att) described.emplace(a.blob_id, std::move(a));
  }
  Json views = Json::array();
  for (const store::Attachment& row : rows) {
    Json v = {{"blobId", Hex(row.blob_id)}, {"idx", row.idx}};
    PutText(v, "name", row.name);
    PutText(v, "mime", row.mime);
    v["size"] = row.size;
    PutText(v, "localPath", row.local_path);
    PutText(v, "thumbPath", row.thumb_path);
    if (row.has_thumb) v["hasThumb"] = true;
    v["state"] = static_cast<int>(row.state);
    // Matched by hex text, exactly as the body spells it. A row without a descriptor keeps just
    // the fields of the row.
    if (auto it = described.find(Hex(row.blob_id)); it != described.end()) {
      const payload::Attachment& d = it->second;
      // Zero counts as unknown, like an absent value, and leaves the key out.
      if (d.w.value_or(0) != 0) v["width"] = *d.w;
      if (d.h.value_or(0) != 0) v["height"] = *d.h;
      if (d.dur_ms.value_or(0) != 0) v["durationMs"] = *d.dur_ms;
      if (!d.waveform.empty()) v["waveform"] = d.waveform;
    }
    views.push_back(std::move(v));
  }
  return views;
}

Result<Json> MessageList(const Context& ctx, store::Store& store,
                         const std::vector<store::Message>& messages) {
  std::vector<ID16> ids;
  ids.reserve(messages.size());
  for (const store::Message& m : messages) ids.push_back(m.msg_id);
  // One failed read fails the whole list; no message is answered without its attachments.
  ASSIGN_OR_RETURN(auto rows, store.attachments().AttachmentsOfMessages(ctx, ids));
  // An explicit array, so that no messages give [] and not null.
  Json list = Json::array();
  for (const store::Message& m : messages) {
    Json dto = MsgDTO(m);
    if (auto it = rows.find(m.msg_id); it != rows.end()) {
      if (std::optional<Json> views = AttachmentViews(it->second, m)) {
        dto["attachments"] = std::move(*views);
      }
    }
    list.push_back(std::move(dto));
  }
  return Json{{"messages", std::move(list)}};
}

}  // namespace norvalet::rpc
