// The action slots through which screens reach the session controller. Each slot is empty until
// the controller's start installs it, and stays installed for the controller's lifetime (sign-out,
// relinking and core restarts keep the same slots). A screen tests a slot before calling it, as
// the state's own queries do. Reporting slots answer none on success or the failure text to show.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "ui/app/models.h"

namespace norvalet::ui {

// Who may see a new moment, as the composer resolved its choice: these user IDs.
struct MomentAudience {
  // The type neither sorts the IDs nor drops duplicates. An empty list is still an audience,
  // distinct from the null pointer publishMomentWithOptions can also be given.
  QStringList userIds;
};

// none on success, else the failure text for the screen.
using ReportAnswer = QCoro::Task<std::optional<QString>>;

// The keyset cursor of a chat-history page: the last message shown.
struct ChatHistoryCursor {
  // Zero is a real instant, the epoch itself, so a default cursor does not mean "no cursor"; an
  // empty ChatHistoryQuery::before does.
  qint64 sentAt = 0;  // milliseconds since the epoch
  // Two messages can share a millisecond, so the time alone does not fix the place in the history;
  // the ID tells them apart.
  QString msgId;
};

// One page's question to the chat history; the day bounds are milliseconds since the epoch.
struct ChatHistoryQuery {
  QString query;
  QString category = QStringLiteral("all");
  // An absent bound differs from 0, which is the start of 1970 in UTC. One day spans 86400000, so
  // a bound given in seconds would land in January 1970.
  std::optional<qint64> from;
  std::optional<qint64> until;
  // Left empty for the first page; for a later one it holds the sentAt and msgId of the last
  // message already shown.
  std::optional<ChatHistoryCursor> before;
};

// Calling an empty std::function throws std::bad_function_call, which is why a slot is tested
// first. Arguments declared as const references are passed on without a copy, so the caller keeps
// them alive until the task ends, unless the installed function copies them before it first
// suspends.
struct AppActions {
  std::function<QCoro::Task<void>()> refreshMoments;
  std::function<QCoro::Task<bool>()> loadMoreMoments;
  std::function<QCoro::Task<bool>(const QString& postId)> prepareMomentActivityTarget;
  std::function<QCoro::Task<void>(const QString& text, const QStringList& imagePaths)>
      publishMoment;
  // The shared pointer lets the task hold the audience across its suspensions, and the const keeps
  // it from changing the list under the screen.
  std::function<ReportAnswer(const QString& text, const QStringList& imagePaths,
                             std::shared_ptr<const MomentAudience> audience,
                             std::optional<QString> linkURL)>
      publishMomentWithOptions;

  std::function<ReportAnswer(const QString& postId, const QString& commentId)> deleteMomentComment;
  std::function<QCoro::Task<void>(const QString& postId)> deleteMoment;
  std::function<QCoro::Task<void>(const QString& postId, const QString& text,
                                  std::optional<QString> replyTo)>
      commentOnMoment;
  // Takes the wanted state and not a toggle: two calls with true both ask for a liked post.
  std::function<QCoro::Task<void>(const QString& postId, bool liked)> setMomentLike;
  std::function<QCoro::Task<void>(const QString& postId)> loadMomentInteractions;

  // The direct sends take a user ID and the group sends a conversation ID. Both are QString, so
  // the compiler does not notice when one is passed for the other.
  std::function<QCoro::Task<void>(const QString& peerUserId, const QString& text,
                                  std::optional<MessageQuote> quote)>
      sendText;
  std::function<QCoro::Task<void>(const QString& peerUserId, const QStringList& imagePaths,
                                  bool originals)>
      sendImages;
  std::function<QCoro::Task<void>(const QString& peerUserId, const QString& filePath,
                                  const QString& caption, bool originals)>
      sendFile;
  // The length is in milliseconds: a recording of 2.5 seconds is passed as 2500.
  std::function<QCoro::Task<void>(const QString& peerUserId, const QString& filePath,
                                  qint64 durationMs, const QByteArray& waveform)>
      sendVoice;
  std::function<QCoro::Task<void>(const QString& convId, const QString& text,
                                  std::optional<MessageQuote> quote, const QStringList& mentions)>
      sendGroupText;
  std::function<QCoro::Task<void>(const QString& convId, const QStringList& imagePaths,
                                  bool originals)>
      sendGroupImages;
  std::function<QCoro::Task<void>(const QString& convId, const QString& filePath,
                                  const QString& caption, bool originals)>
      sendGroupFile;
  std::function<QCoro::Task<void>(const QString& convId, const QString& filePath,
                                  qint64 durationMs, const QByteArray& waveform)>
      sendGroupVoice;
  // Answers at once; the write is debounced behind it.
  std::function<void(const QString& convId, const QString& text)> saveDraft;
  // saveDraft returns before its debounced write, so the newest text may still be pending; this
  // slot gives the caller a task to await.
  std::function<QCoro::Task<bool>()> flushDrafts;
  std::function<QCoro::Task<void>(const QString& blobId)> fetchAttachment;
  std::function<QCoro::Task<std::optional<QString>>(const QString& blobId)> fetchAttachmentThumb;
  // fetchAttachment answers nothing, so a caller that needs the file's path asks for it here and
  // handles the case of none.
  std::function<QCoro::Task<std::optional<QString>>(const QString& blobId)> attachmentLocalPath;
  std::function<QCoro::Task<void>(const QString& blobId)> markAttachmentViewed;
  // A ReportAnswer that tests true in an if holds a failure text, the reverse of the usual reading
  // of a bool result.
  std::function<ReportAnswer(const QString& inviteCode, const QString& username)> registerAccount;
  std::function<ReportAnswer()> login;
  std::function<QCoro::Task<LinkStart>()> beginDeviceLink;
  std::function<QCoro::Task<LinkStart>()> awaitDeviceLink;
  std::function<ReportAnswer()> adoptDeviceLink;
  std::function<QCoro::Task<void>()> cancelDeviceLink;
  std::function<ReportAnswer()> relinkRevokedDevice;
  std::function<QCoro::Task<void>(const QString& convId)> openConversation;
  std::function<QCoro::Task<std::optional<QString>>(const QString& userId, const QString& kind)>
      profileAssetPath;

  std::function<ReportAnswer(const QString& filePath)> publishAvatar;
  std::function<ReportAnswer(const QString& filePath)> publishCover;
  std::function<QCoro::Task<SharedList<GroupMember>>(const QString& convId)> loadGroupMembers;
  std::function<QCoro::Task<void>(const QString& convId)> refreshGroup;
  // One bool answers for the whole list, so it cannot tell which of several user IDs was not
  // added.
  std::function<QCoro::Task<bool>(const QString& convId, const QStringList& userIds)>
      addGroupMembers;
  std::function<QCoro::Task<bool>(const QString& convId, const QStringList& userIds)>
      removeGroupMembers;
  std::function<QCoro::Task<bool>(const QString& convId, const QString& userId, bool admin)>
      setGroupAdmin;
  std::function<QCoro::Task<bool>(const QString& convId, const QString& name)> renameGroup;
  std::function<QCoro::Task<bool>(const QString& convId)> leaveGroup;
  std::function<ReportAnswer()> openFileTransferAssistant;
  std::function<QCoro::Task<std::vector<DeviceSummary>>()> loadDevices;

  std::function<ReportAnswer(const QString& peerUserId, bool active)> sendTyping;
  std::function<ReportAnswer(const QString& deviceId)> signOutDevice;
  // The two flags sit side by side and swap unnoticed: signOut(true, false) asks to keep the
  // history and does not confirm deregistration.
  std::function<QCoro::Task<SignOutOutcome>(bool preserveHistory, bool confirmDeregister)> signOut;
  std::function<ReportAnswer()> clearLocalData;
  std::function<QCoro::Task<std::optional<SafetyNumber>>(const QString& userId)> safetyNumber;
  std::function<ReportAnswer(const QString& userId)> markContactVerified;
  std::function<ReportAnswer(const QString& userId)> ackIdentityChange;
  std::function<ReportAnswer(const QString& userId, const QString& note)> setContactNote;
  // Carries the note and the tags together, with no way to mark one as left out; a screen that
  // edits only the tags passes the current note too.
  std::function<ReportAnswer(const QString& userId, const QString& note, const QStringList& tags)>
      setContactDetails;
  std::function<ReportAnswer(const QString& userId, bool starred)> setContactStarred;
  std::function<ReportAnswer(const QString& card)> addByCard;
  std::function<ReportAnswer(const QString& userId)> openConversationWithPeer;
  std::function<ReportAnswer(const QString& name, const QStringList& memberIds)> createGroup;
  std::function<ReportAnswer(const QString& convId, bool value)> setConversationPinned;
  std::function<ReportAnswer(const QString& convId, bool value)> setConversationMuted;
  std::function<ReportAnswer(const QString& convId)> clearConversationHistory;
  std::function<ReportAnswer()> clearAllConversationHistory;
  std::function<ReportAnswer(const QString& msgId)> recallMessage;
  // Takes the message objects themselves, where deleteMessages and recallMessage take only IDs.
  std::function<ReportAnswer(const std::vector<Shared<MessageSummary>>& messages,
                             const QString& targetConvId)>
      forwardMessages;
  std::function<ReportAnswer(const QStringList& msgIds)> deleteMessages;
  std::function<ReportAnswer(const QString& msgId)> transmitMessage;
  std::function<ReportAnswer(const QString& msgId)> addFavorite;
  std::function<ReportAnswer(const QString& favId)> removeFavorite;
  std::function<QCoro::Task<void>(std::optional<QString> kind)> loadFavorites;
  std::function<QCoro::Task<std::optional<FavoriteSummary>>(const QString& favId)> getFavorite;
  std::function<ReportAnswer(const QString& favId, const QStringList& tags)> setFavoriteTags;
  std::function<ReportAnswer(const QString& title, const QString& body)> createFavoriteNote;
  std::function<QCoro::Task<std::vector<FavoriteSummary>>(const QString& query)> searchFavorites;
  std::function<QCoro::Task<std::vector<MomentPost>>(const QString& query)> searchMoments;
  // Without a convID the search is not tied to one conversation.
  std::function<QCoro::Task<std::vector<MessageSearchHit>>(const QString& query,
                                                           std::optional<QString> convID)>
      searchMessages;
  // To page on, keep the same query and set only before: if the last row shown has sentAt 5000 and
  // msgId "m7", the next call carries {5000, "m7"}. When the text, category or days change, clear
  // before, since the old cursor belongs to another result.
  std::function<QCoro::Task<SharedList<MessageSummary>>(const QString& convId,
                                                        const ChatHistoryQuery& query)>
      chatHistory;
  std::function<ReportAnswer(const QString& convId, const QString& msgId)> locateMessage;
  std::function<QCoro::Task<void>()> returnToLatestMessages;
  std::function<QCoro::Task<void>()> loadOlderMessages;

  // Takes no conversation ID, so a caller that has awaited something in between cannot assume the
  // open conversation is still the one it meant.
  std::function<QCoro::Task<void>()> markOpenConversationRead;
  std::function<QCoro::Task<std::optional<QString>>(const QString& blobId)> fetchMomentImage;
  std::function<QCoro::Task<void>()> acknowledgeMomentReminder;
  std::function<QCoro::Task<void>()> openMomentActivities;
};

}  // namespace norvalet::ui
