/*
 * Turns the core's JSON rows into the value objects the screens use, and compares two such objects
 * field by field. The fromJson functions build nested parts through one another, a message its
 * attachments, quote and notice, a post its images and comments, and look up display names while
 * parsing. Scalars read through the json helpers throw ModelFormatError on a wrong type, whereas
 * nested objects and most lists of another shape are passed over. Labels, titles and statuses are
 * derived afterwards from the stored fields.
 */
#include "ui/app/models.h"

#include <QHash>
#include <QJsonArray>
#include <QUrl>

namespace norvalet::ui {
namespace {

// Joins type and name with a dot, as in "MessageState.failed". The index is the enumerator's
// numeric value, so a names table has to list every enumerator in declaration order; a new one
// needs its entry in the same place.
template <size_t N>
QString enumName(const char* type, const char* const (&names)[N], int index) {
  return QStringLiteral("%1.%2").arg(QLatin1String(type), QLatin1String(names[index]));
}

// Strict Base64: anything that does not decode cleanly gives no waveform.
QByteArray decodeWaveform(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return {};
  auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(),
                                                QByteArray::AbortOnBase64DecodingErrors);
  // The abort option rejects characters outside the Base64 alphabet. The last comparison rejects
  // text that is not plain ASCII, because such characters do not have the same bytes in Latin-1
  // and UTF-8: an accented letter takes one byte in the first and two in the second.
  if (!decoded || text->contains(QChar(0)) || text->toLatin1() != text->toUtf8()) return {};
  return *decoded;
}

MessageState messageStateFrom(qint64 value) {
  switch (value) {
    case 1:
      return MessageState::sent;
    case 2:
      return MessageState::delivered;
    case 3:
      return MessageState::failed;
    // Zero and numbers this code does not know both count as pending, and a pending message cannot
    // be recalled.
    default:
      return MessageState::pending;
  }
}

// Gives an empty string both for an invalid URL and for one without a host. Text without a scheme
// parses as a path, so it has no host either.
QString shortHost(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return {};
  return parsed.host();
}

}  // namespace

QString toString(MessageState value) {
  static const char* const names[] = {"pending", "sent", "delivered", "failed"};
  return enumName("MessageState", names, static_cast<int>(value));
}

QString toString(AttachmentStatus value) {
  static const char* const names[] = {"notDownloaded", "downloading", "ready", "failed",
                                      "expired"};
  return enumName("AttachmentStatus", names, static_cast<int>(value));
}

QString toString(SignOutFailureKind value) {
  static const char* const names[] = {"lastDevice", "network", "other"};
  return enumName("SignOutFailureKind", names, static_cast<int>(value));
}

QString toString(MomentAudienceMode value) {
  static const char* const names[] = {"public", "private", "include", "exclude"};
  return enumName("MomentAudienceMode", names, static_cast<int>(value));
}

Shared<ConversationSummary> ConversationSummary::fromJson(const QJsonObject& row,
                                                          const TimeLabeler& label) {
  auto summary = std::make_shared<ConversationSummary>();
  summary->convId = json::text(row, "convId");
  summary->title = json::text(row, "title");
  summary->peerUserId = json::nonEmptyText(row, "peerUserId");
  summary->lastPreview = json::text(row, "lastPreview");
  summary->draft = json::text(row, "draft");
  // Zero, also the value for an absent key, means no activity: the label then stays empty instead
  // of showing the epoch. The time itself is not kept, only its label.
  const qint64 lastActivity = json::integer(row, "lastActivityAt", 0);
  if (lastActivity != 0 && label) summary->timeLabel = label(timeFromMillis(lastActivity));
  summary->unreadCount = json::integer(row, "unreadCount", 0);
  summary->pinned = json::boolean(row, "pinned");
  summary->muted = json::boolean(row, "muted");
  // The core writes its conversation kinds as numbers: 0 direct, 1 group.
  summary->isGroup = json::integer(row, "kind", 0) == 1;
  return summary;
}

// Copies the whole summary and leaves this one as it was, so whoever still holds the old pointer
// keeps seeing the old draft.
Shared<ConversationSummary> ConversationSummary::withDraft(const QString& newDraft) const {
  auto copy = std::make_shared<ConversationSummary>(*this);
  copy->draft = newDraft;
  return copy;
}

// Covers each field that fromJson fills; a field added there has to be added here too, or a change
// in it goes unnoticed. Activity counts only through the label, so a newer time that yields the
// same label text compares as equal.
bool sameConversation(const ConversationSummary& a, const ConversationSummary& b) {
  return a.convId == b.convId && a.title == b.title && a.peerUserId == b.peerUserId &&
         a.lastPreview == b.lastPreview && a.draft == b.draft && a.timeLabel == b.timeLabel &&
         a.unreadCount == b.unreadCount && a.pinned == b.pinned && a.muted == b.muted &&
         a.isGroup == b.isGroup;
}

Shared<MessageAttachment> MessageAttachment::fromJson(const QJsonObject& object) {
  auto attachment = std::make_shared<MessageAttachment>();
  attachment->blobId = json::text(object, "blobId");
  attachment->name = json::optionalText(object, "name");
  attachment->mime = json::optionalText(object, "mime");
  attachment->size = json::integer(object, "size", 0);
  attachment->localPath = json::optionalText(object, "localPath");
  attachment->thumbPath = json::optionalText(object, "thumbPath");
  attachment->hasThumb = json::boolean(object, "hasThumb");
  attachment->width = json::optionalInteger(object, "width");
  attachment->height = json::optionalInteger(object, "height");
  attachment->durationMs = json::optionalInteger(object, "durationMs");
  // Text that is not clean Base64 only costs the waveform, but a waveform that is not text at all
  // throws and fails the whole attachment.
  attachment->waveform = decodeWaveform(json::optionalText(object, "waveform"));
  attachment->state = json::integer(object, "state", 0);
  // Kept beside the state as a summary of it: both 3 and 4 count as failed, and status separates
  // them again.
  attachment->failed = attachment->state == 3 || attachment->state == 4;
  return attachment;
}

// The order of the tests decides. A local path wins over any state, so an attachment in state 4
// that has a file is still ready. State 4 has to come before the failed flag, which covers it as
// well and would report it as failed instead of expired.
AttachmentStatus MessageAttachment::status() const {
  if (localPath) return AttachmentStatus::ready;
  if (state == 4) return AttachmentStatus::expired;
  if (failed) return AttachmentStatus::failed;
  switch (state) {
    case 1:
      return AttachmentStatus::downloading;
    case 2:
      return AttachmentStatus::ready;
    case 3:
      return AttachmentStatus::failed;
    default:
      return AttachmentStatus::notDownloaded;
  }
}

std::optional<MessageQuote> MessageQuote::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  MessageQuote quote;
  quote.msgId = json::text(object, "msgId");
  // A quote without an id points at no message, so it is treated as no quote; an id of another
  // type still throws.
  if (quote.msgId.isEmpty()) return std::nullopt;
  quote.senderUserId = json::text(object, "senderUserId");
  quote.preview = json::text(object, "preview");
  return quote;
}

GroupNoticeSummary GroupNoticeSummary::fromJson(const QJsonObject& object) {
  GroupNoticeSummary notice;
  notice.op = json::text(object, "op");
  notice.actor = json::text(object, "actor");
  const QJsonValue targets = object.value("targets");
  // Absent or null targets give an empty list. Any other shape, or a single element that is not
  // text, rejects the whole notice, whereas a message's attachment list skips elements it cannot
  // use.
  if (targets.isArray()) {
    for (const QJsonValue& target : targets.toArray()) {
      if (!target.isString()) throw ModelFormatError("targets", "文本列表");
      notice.targets.append(target.toString());
    }
  } else if (!targets.isUndefined() && !targets.isNull()) {
    throw ModelFormatError("targets", "文本列表");
  }
  notice.name = json::text(object, "name");
  notice.epoch = json::integer(object, "epoch", 0);
  return notice;
}

// Equal notices must hash alike, so a field may be mixed in here only if it takes part in their
// comparison.
size_t qHash(const GroupNoticeSummary& notice, size_t seed) {
  return qHashMulti(seed, notice.op, notice.actor, notice.name, notice.epoch, notice.targets);
}

Shared<MessageSummary> MessageSummary::fromJson(const QJsonObject& row, const SenderNames& names) {
  auto message = std::make_shared<MessageSummary>();
  message->msgId = json::text(row, "msgId");
  message->body = json::text(row, "body");
  message->senderUserId = json::text(row, "senderUserId");
  message->outgoing = json::boolean(row, "outgoing");
  // A sender id is looked up even for an outgoing message; the own name is used only when an
  // outgoing row has no id. An incoming row without an id keeps an empty sender name.
  if (!message->senderUserId.isEmpty()) {
    if (names.displayNameOfUser) message->senderName = names.displayNameOfUser(message->senderUserId);
  } else if (message->outgoing) {
    message->senderName = names.ownUserName;
  }
  message->sentAt = json::time(row, "sentAt");
  message->state = messageStateFrom(json::integer(row, "state", 0));
  message->recalled = json::boolean(row, "recalled");
  // The default is true here, so only a row that says false is marked unverified.
  message->verified = json::boolean(row, "verified", true);
  message->kind = json::optionalText(row, "kind").value_or(QStringLiteral("text"));
  const QJsonValue call = row.value("call");
  // A call of another shape is ignored, but once it is an object its fields are type-checked like
  // the others.
  if (call.isObject()) {
    const QJsonObject callObject = call.toObject();
    message->outcome = json::optionalText(callObject, "outcome");
    message->durationSec = json::optionalInteger(callObject, "durationSec");
  }
  const QJsonValue notice = row.value("groupNotice");
  // The kind is tested as well, so a notice attached to a row of another kind is neither stored
  // nor checked for format.
  if (message->kind == QLatin1String("groupNotice") && notice.isObject()) {
    message->groupNotice = GroupNoticeSummary::fromJson(notice.toObject());
  }
  const QJsonValue attachments = row.value("attachments");
  if (attachments.isArray()) {
    for (const QJsonValue& item : attachments.toArray()) {
      if (item.isObject()) message->attachments.push_back(MessageAttachment::fromJson(item.toObject()));
    }
  }
  message->quote = MessageQuote::fromJson(row.value("quote"));
  return message;
}

// Tells whether the user may still take the message back at the given time. Both ends of the two
// minutes count: sent at 10:00:00, it can be recalled up to and including 10:02:00, but not a
// microsecond later. A time before sentAt, as when the local clock runs behind, gives a negative
// age and the answer no.
bool MessageSummary::recallableAt(TimePoint time) const {
  if (!outgoing || recalled) return false;
  if (state != MessageState::sent && state != MessageState::delivered) return false;
  const auto age = time - sentAt;
  return age >= std::chrono::microseconds::zero() && age <= std::chrono::seconds(120);
}

// The waveform comes last, so its bytes are compared only when all the short fields agree. As with
// conversations, a new field has to be added here to count as a change.
bool sameAttachment(const MessageAttachment& a, const MessageAttachment& b) {
  return a.blobId == b.blobId && a.name == b.name && a.mime == b.mime && a.size == b.size &&
         a.localPath == b.localPath && a.thumbPath == b.thumbPath && a.hasThumb == b.hasThumb &&
         a.width == b.width && a.height == b.height && a.durationMs == b.durationMs &&
         a.state == b.state && a.failed == b.failed && a.waveform == b.waveform;
}

namespace {

bool sameQuote(const std::optional<MessageQuote>& a, const std::optional<MessageQuote>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->msgId == b->msgId && a->senderUserId == b->senderUserId && a->preview == b->preview;
}

}  // namespace

bool sameMessage(const MessageSummary& a, const MessageSummary& b) {
  if (a.verified != b.verified) return false;
  // Comparing the list sizes here keeps the index loop below within both lists.
  if (a.msgId != b.msgId || a.body != b.body || a.outgoing != b.outgoing || a.sentAt != b.sentAt ||
      a.senderUserId != b.senderUserId || a.senderName != b.senderName || a.state != b.state ||
      a.recalled != b.recalled || a.kind != b.kind || a.groupNotice != b.groupNotice ||
      a.outcome != b.outcome || a.durationSec != b.durationSec || !sameQuote(a.quote, b.quote) ||
      a.attachments.size() != b.attachments.size()) {
    return false;
  }
  for (size_t i = 0; i < a.attachments.size(); ++i) {
    // Compares contents, not pointers, so a row parsed again into new objects still equals the old
    // one. The position counts: the same attachments in another order make a different message.
    // The pointers must not be null.
    if (!sameAttachment(*a.attachments[i], *b.attachments[i])) return false;
  }
  return true;
}

// Reads through QJsonValue's own conversions, so unlike the other rows this one never throws: a
// value of another type becomes an empty string, false or an empty list.
ContactSummary ContactSummary::fromJson(const QJsonObject& row) {
  ContactSummary contact;
  contact.userId = row.value("userId").toString();
  contact.username = row.value("username").toString();
  contact.note = row.value("note").toString();
  // The user's own note goes before the username: note "Plumber" and username "u1" show as
  // "Plumber", and an empty note shows "u1".
  contact.displayName = contact.note.isEmpty() ? contact.username : contact.note;
  for (const QJsonValue& tag : row.value("tags").toArray()) {
    if (tag.isString()) contact.tags << tag.toString();
  }
  contact.identityChanged = row.value("identityChanged").toBool(false);
  contact.verified = row.value("verified").toBool(false);
  contact.starred = row.value("starred").toBool(false);
  return contact;
}

bool sameContact(const ContactSummary& a, const ContactSummary& b) {
  return a.userId == b.userId && a.displayName == b.displayName && a.username == b.username &&
         a.note == b.note && a.identityChanged == b.identityChanged && a.verified == b.verified &&
         a.starred == b.starred && a.tags == b.tags;
}

Shared<Identity> Identity::fromJson(const QJsonObject& object) {
  auto identity = std::make_shared<Identity>();
  identity->userId = json::text(object, "userId");
  identity->username = json::text(object, "username");
  identity->selfConvId = json::optionalText(object, "selfConvId");
  identity->fingerprint = json::optionalText(object, "fingerprint");
  return identity;
}

// Also used for a post's video and its poster. The state stays the core's raw number and is not
// mapped to AttachmentStatus.
MomentImage MomentImage::fromJson(const QJsonObject& object) {
  MomentImage image;
  image.blobId = json::text(object, "blobId");
  image.localPath = json::optionalText(object, "localPath");
  image.state = json::integer(object, "state");
  image.width = json::optionalInteger(object, "width");
  image.height = json::optionalInteger(object, "height");
  image.durationMs = json::optionalInteger(object, "durationMs");
  return image;
}

MomentActivity MomentActivity::fromJson(const QJsonObject& row) {
  MomentActivity activity;
  activity.postId = json::text(row, "postId");
  activity.actorUserId = json::text(row, "actorUserId");
  activity.kind = json::text(row, "kind");
  activity.text = json::text(row, "text");
  activity.createdAt = json::time(row, "createdAt");
  return activity;
}

MomentPost MomentPost::fromJson(const QJsonObject& row,
                                const std::function<QString(const QString&)>& displayNameOfUser) {
  MomentPost post;
  post.postId = json::text(row, "postId");
  post.authorUserId = json::text(row, "authorUserId");
  // The function is called without a test, so it must hold a target. Names are stored as text at
  // this point; a later change of name shows only after the post is parsed again.
  post.authorName = displayNameOfUser(post.authorUserId);
  post.createdAt = json::time(row, "createdAt");
  post.text = json::text(row, "text");
  post.sigVerified = json::boolean(row, "sigVerified");
  for (const QJsonValue& item : row.value("images").toArray()) {
    if (item.isObject()) post.images.push_back(MomentImage::fromJson(item.toObject()));
  }
  if (row.value("video").isObject()) post.video = MomentImage::fromJson(row.value("video").toObject());
  if (row.value("videoPoster").isObject()) {
    post.videoPoster = MomentImage::fromJson(row.value("videoPoster").toObject());
  }
  if (row.value("link").isObject()) {
    const QJsonObject link = row.value("link").toObject();
    post.link = MomentLink{json::text(link, "url"), json::optionalText(link, "title"),
                           json::optionalText(link, "summary")};
  }
  for (const QJsonValue& item : row.value("comments").toArray()) {
    if (!item.isObject()) continue;
    const QJsonObject object = item.toObject();
    MomentComment comment;
    comment.commentId = json::text(object, "commentId");
    comment.commenterUserId = json::text(object, "commenterUserId");
    comment.name = displayNameOfUser(comment.commenterUserId);
    // An empty id counts as none, so replyToName treats the comment as one that answers nobody.
    comment.replyTo = json::nonEmptyText(object, "replyTo");
    comment.text = json::text(object, "text");
    comment.attested = json::boolean(object, "attested");
    post.comments.push_back(std::move(comment));
  }
  for (const QJsonValue& item : row.value("likes").toArray()) {
    if (item.isString()) post.likes.push_back({item.toString(), displayNameOfUser(item.toString())});
  }
  return post;
}

// Whole minutes and two-digit seconds, with the rest of a second cut off: 125999 ms is 125 s and
// gives "2:05". Minutes are not split into hours, so 3600000 ms gives "60:00". An unknown or
// negative duration has no label.
std::optional<QString> MomentImage::durationLabel() const {
  if (!durationMs || *durationMs < 0) return std::nullopt;
  const qint64 seconds = *durationMs / 1000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

QString MomentLink::displayTitle() const {
  // Trimming only decides whether the title is blank; a usable title is returned with its spaces.
  // A blank one falls back to the host, and a URL without a host is shown whole.
  if (title && !title->trimmed().isEmpty()) return *title;
  const QString host = shortHost(url);
  return host.isEmpty() ? url : host;
}

bool MomentPost::likedBy(const QString& userId) const {
  return std::any_of(likes.begin(), likes.end(),
                     [&](const MomentLiker& liker) { return liker.userId == userId; });
}

// None means the comment is not a reply, which differs from a reply whose target cannot be found.
// Only this post's comments are searched, so a missing target gets a fixed text, and a found one
// without a name gets another.
std::optional<QString> MomentPost::replyToName(const MomentComment& comment) const {
  if (!comment.replyTo) return std::nullopt;
  for (const MomentComment& other : comments) {
    if (other.commentId == *comment.replyTo) {
      return other.name.isEmpty() ? QStringLiteral("未知联系人") : other.name;
    }
  }
  return QStringLiteral("原评论已删除或未加载");
}

// A body wins whatever the kind, so a captioned image shows its caption. An empty body of kind
// "text", or of a kind not named here, gets the general placeholder.
QString MessageSearchHit::bodyOrPlaceholder(const QString& body, const QString& kind) {
  if (!body.isEmpty()) return body;
  if (kind == QLatin1String("image")) return QStringLiteral("[图片]");
  if (kind == QLatin1String("video")) return QStringLiteral("[视频]");
  if (kind == QLatin1String("file")) return QStringLiteral("[文件]");
  if (kind == QLatin1String("voice")) return QStringLiteral("[语音]");
  return QStringLiteral("[消息]");
}

}  // namespace norvalet::ui
