// The value classes the application state holds and the actions answer. Every object is immutable
// and shared by pointer: a changed value is a new object, and lists are compared by identity, so a
// screen can skip rebuilding a row whose object stayed the same. None of these classes defines
// equality except GroupNoticeSummary.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/app/json_fields.h"

namespace norvalet::ui {

enum class MessageState { pending, sent, delivered, failed };
enum class AttachmentStatus { notDownloaded, downloading, ready, failed, expired };
enum class SignOutFailureKind { lastDevice, network, other };
enum class MomentAudienceMode { public_, private_, include, exclude };

// "MessageState.pending" and so on.
QString toString(MessageState value);
QString toString(AttachmentStatus value);
QString toString(SignOutFailureKind value);
QString toString(MomentAudienceMode value);

template <typename T>
using Shared = std::shared_ptr<const T>;
// An unmodifiable list, replaced as a whole.
template <typename T>
using SharedList = std::shared_ptr<const std::vector<Shared<T>>>;

template <typename T>
SharedList<T> makeList(std::vector<Shared<T>> items = {}) {
  return std::make_shared<const std::vector<Shared<T>>>(std::move(items));
}

// The conversation-list time label of a time (the design's list timestamp).
using TimeLabeler = std::function<QString(TimePoint)>;

struct ConversationSummary {
  QString convId;
  QString title;
  std::optional<QString> peerUserId;
  QString lastPreview;
  QString draft;
  QString timeLabel;
  qint64 unreadCount = 0;
  bool pinned = false;
  bool muted = false;
  bool isGroup = false;

  static Shared<ConversationSummary> fromJson(const QJsonObject& row, const TimeLabeler& label);
  Shared<ConversationSummary> withDraft(const QString& newDraft) const;
};
// All ten fields equal.
bool sameConversation(const ConversationSummary& a, const ConversationSummary& b);

struct MessageAttachment {
  QString blobId;
  std::optional<QString> name;
  std::optional<QString> mime;
  qint64 size = 0;
  std::optional<QString> localPath;
  std::optional<QString> thumbPath;
  bool hasThumb = false;
  std::optional<qint64> width;
  std::optional<qint64> height;
  std::optional<qint64> durationMs;
  QByteArray waveform;
  qint64 state = 0;
  bool failed = false;

  static Shared<MessageAttachment> fromJson(const QJsonObject& object);
  AttachmentStatus status() const;
};

struct MessageQuote {
  QString msgId;
  QString senderUserId;
  QString preview;

  // none unless the value is an object with a non-empty msgId.
  static std::optional<MessageQuote> fromJson(const QJsonValue& value);
};

struct GroupNoticeSummary {
  QString op;
  QString actor;
  QStringList targets;
  QString name;
  qint64 epoch = 0;

  static GroupNoticeSummary fromJson(const QJsonObject& object);
  friend bool operator==(const GroupNoticeSummary& a, const GroupNoticeSummary& b) {
    return a.op == b.op && a.actor == b.actor && a.name == b.name && a.epoch == b.epoch &&
           a.targets == b.targets;
  }
};
size_t qHash(const GroupNoticeSummary& notice, size_t seed = 0);

// How a message names its sender: the state's display name of a user, and the own user name
// (empty without identity).
struct SenderNames {
  std::function<QString(const QString&)> displayNameOfUser;
  QString ownUserName;
};

struct MessageSummary {
  QString msgId;
  QString body;
  QString senderUserId;
  QString senderName;
  bool outgoing = false;
  TimePoint sentAt{};
  MessageState state = MessageState::pending;
  bool recalled = false;
  bool verified = true;
  QString kind = QStringLiteral("text");
  std::optional<QString> outcome;
  std::optional<qint64> durationSec;
  std::optional<GroupNoticeSummary> groupNotice;
  std::vector<Shared<MessageAttachment>> attachments;
  std::optional<MessageQuote> quote;

  static Shared<MessageSummary> fromJson(const QJsonObject& row, const SenderNames& names);
  // Outgoing, not recalled, sent or delivered, and 0 to 120 s old at `time`, both ends included.
  bool recallableAt(TimePoint time) const;
};
bool sameAttachment(const MessageAttachment& a, const MessageAttachment& b);
// Every field the message list shows, attachments pair by pair; `verified` included.
bool sameMessage(const MessageSummary& a, const MessageSummary& b);

struct ContactSummary {
  QString userId;
  QString displayName;
  QString username;
  QString note;
  QStringList tags;
  bool identityChanged = false;
  bool verified = false;
  bool starred = false;

  // One row of "contact.list": the display name is the note when not empty, else the user name.
  static ContactSummary fromJson(const QJsonObject& row);
};
bool sameContact(const ContactSummary& a, const ContactSummary& b);

struct GroupMember {
  QString userId;
  QString displayName;
  qint64 joinedEpoch = 0;
  std::optional<qint64> leftEpoch;
  bool isAdmin = false;
};

struct Identity {
  QString userId;
  QString username;
  std::optional<QString> selfConvId;
  std::optional<QString> fingerprint;

  static Shared<Identity> fromJson(const QJsonObject& object);
};

struct DeviceSummary {
  QString deviceId;
  QString platform;
  qint64 createdAt = 0;
  qint64 lastSeenAt = 0;
  bool online = false;
  bool current = false;
  std::optional<QString> name;
};

struct FavoriteSummary {
  QString favId;
  QString title;
  QString kind;
  QString body;
  QString sourceSenderId;
  qint64 createdAt = 0;
  QString blobId;
  std::optional<QString> localPath;
  std::optional<qint64> sizeBytes;
  QStringList tags;
};

struct MomentImage {
  QString blobId;
  std::optional<QString> localPath;
  qint64 state = 0;
  std::optional<qint64> width;
  std::optional<qint64> height;
  std::optional<qint64> durationMs;

  // "1:05" for 65,000 ms; none without a duration or for a negative one.
  std::optional<QString> durationLabel() const;
  static MomentImage fromJson(const QJsonObject& object);
};

struct MomentLink {
  QString url;
  std::optional<QString> title;
  std::optional<QString> summary;

  QString displayTitle() const;
};

struct MomentComment {
  QString commentId;
  QString commenterUserId;
  QString name;
  std::optional<QString> replyTo;
  QString text;
  bool attested = false;
};

struct MomentLiker {
  QString userId;
  QString name;
};

struct MomentPost {
  QString postId;
  QString authorUserId;
  QString authorName;
  TimePoint createdAt{};
  QString text;
  bool sigVerified = false;
  std::vector<MomentImage> images;
  std::optional<MomentImage> video;
  std::optional<MomentImage> videoPoster;
  std::optional<MomentLink> link;
  std::vector<MomentComment> comments;
  std::vector<MomentLiker> likes;

  // One post row of the core; every name (author, commenter, liker) is the user's display name
  // now.
  static MomentPost fromJson(const QJsonObject& row,
                             const std::function<QString(const QString&)>& displayNameOfUser);
  bool likedBy(const QString& userId) const;
  std::optional<QString> replyToName(const MomentComment& comment) const;
};

struct MomentActivity {
  QString postId;
  QString actorUserId;
  QString kind;
  QString text;
  TimePoint createdAt{};

  // One event row of the core's activity list.
  static MomentActivity fromJson(const QJsonObject& row);
};

struct MessageSearchHit {
  QString msgId;
  QString convId;
  QString title;
  QString body;

  // The hit's body, or a placeholder named after its kind when the body is empty.
  static QString bodyOrPlaceholder(const QString& body, const QString& kind);
};

struct SafetyNumber {
  QString number;
  bool verified = false;
  bool identityChanged = false;
};

// Exactly one of the three is set.
struct LinkStart {
  std::optional<QString> qr;
  std::optional<QString> code;
  std::optional<QString> error;
};

struct SignOutOutcome {
  std::optional<SignOutFailureKind> failure;
  std::optional<QString> message;
  bool deregistered = false;
};

}  // namespace norvalet::ui
