// The session controller's sending and message actions: staged texts transmitted in the
// background, images, files and voice, forwarding, recall, deletion, and the debounced drafts.
//
// Drafts move typed -> pending (the 400 ms timer runs) -> written, or stay pending after a failed
// write until the next flush. One write loop runs at a time; a flush during a write waits for it
// and writes again only when drafts arrived meanwhile.
#include <QJsonArray>
#include <algorithm>

#include "ui/app/describe.h"
#include "ui/app/session_controller.h"

namespace norvalet::ui {
namespace {

constexpr auto kDraftDebounce = std::chrono::milliseconds(400);
// The banner text in sendImagesTo spells this number out, so the two have to change together.
constexpr int kMaxImagesPerSend = 9;

QJsonObject quoteJson(const MessageQuote& quote) {
  QJsonObject object;
  object.insert("msgId", quote.msgId);
  object.insert("senderUserId", quote.senderUserId);
  object.insert("preview", quote.preview);
  return object;
}

}  // namespace

// A conversation that is not in the loaded list counts as one-to-one, so recallMessage then takes
// its peer branch.
bool SessionController::isGroup(const QString& convId) const {
  for (const auto& row : *m_state.conversations()) {
    if (row->convId == convId) return row->isGroup;
  }
  return false;
}

// Staging works on a conversation id, so the peer is first exchanged for one; from there a
// one-to-one text takes the same path as a group text, just without mentions. The arguments come
// by value so that the coroutine frame owns them across the await.
QCoro::Task<void> SessionController::sendText(QString peerUserId, QString text,
                                              std::optional<MessageQuote> quote) {
  QJsonObject params;
  params.insert("peerUserId", peerUserId);
  const QJsonValue answer = co_await m_rpc->call(QStringLiteral("conv.ensurePeer"), params);
  const QString convId = json::text(answer.toObject(), "convId");
  const QStringList noMentions;
  co_await stageText(convId, text, std::move(quote), noMentions);
}

// Finishes once the core has answered with a msgId, so an exception from here concerns the
// staging; a later transmission failure appears as a banner instead. The mentions and quote keys
// are left out when there is nothing to put in them.
QCoro::Task<void> SessionController::stageText(QString convId, QString text,
                                               std::optional<MessageQuote> quote,
                                               QStringList mentions) {
  QJsonObject params;
  params.insert("convId", convId);
  params.insert("text", text);
  if (!mentions.isEmpty()) params.insert("mentions", QJsonArray::fromStringList(mentions));
  if (quote) params.insert("quote", quoteJson(*quote));
  const QJsonValue answer = co_await m_rpc->call(QStringLiteral("chat.stageText"), params);
  const QString msgId = json::text(answer.toObject(), "msgId");
  // The core owns the staged message from here; the sender does not wait for the network.
  transmitInBackground(msgId);
}

// stageText drops this task without awaiting it, so a failure has to end here as a banner. The id
// is taken by value because the caller's local is gone before the transmission ends.
QCoro::Task<void> SessionController::transmitInBackground(QString msgId) {
  const std::optional<QString> failure = co_await report(transmitMessage(msgId));
  if (failure && !m_disposed) m_state.showBanner(*failure);
}

QCoro::Task<void> SessionController::transmitMessage(QString msgId) {
  QJsonObject params;
  params.insert("msgId", msgId);
  co_await m_rpc->call(QStringLiteral("chat.transmit"), params);
}

// The common last step of image, file and voice sends. A failed call throws through to the caller.
// A committed send with a warning is only announced, because the message is already out and a
// caller that saw an exception might send it again.
QCoro::Task<void> SessionController::sendAttachment(QString method, QJsonObject params) {
  const QJsonValue answer = co_await m_rpc->call(method, params);
  if (m_disposed) co_return;
  const QJsonObject result = answer.toObject();
  const QJsonValue warning = result.value("warning");
  // A missing key reads as an undefined value, which neither equals true nor is a string, so an
  // answer without these keys passes silently. A warning made of spaces counts as none.
  if (result.value("committed") == QJsonValue(true) && warning.isString() &&
      !warning.toString().trimmed().isEmpty()) {
    m_state.showBanner(QStringLiteral("消息已发出，但本机保存附件失败"));
  }
}

// One-to-one and group sends differ only in the method and in whom the target names.
QCoro::Task<void> SessionController::sendImagesTo(QString method, QString targetKey,
                                                  QString target, QStringList imagePaths,
                                                  bool originals) {
  if (imagePaths.isEmpty()) co_return;
  // The limit refuses the whole selection, not just the surplus: 9 paths go out in one call, while
  // 10 show the banner and none is sent. The task still ends normally, so no exception tells the
  // caller about the refusal.
  if (imagePaths.size() > kMaxImagesPerSend) {
    m_state.showBanner(QStringLiteral("一次最多发 9 张图片"));
    co_return;
  }
  QJsonObject params;
  params.insert(targetKey, target);
  params.insert("filePaths", QJsonArray::fromStringList(imagePaths));
  params.insert("originals", originals);
  co_await sendAttachment(method, params);
}

QCoro::Task<void> SessionController::sendFileTo(QString method, QString targetKey, QString target,
                                                QString filePath, QString caption,
                                                bool originals) {
  QJsonObject params;
  params.insert(targetKey, target);
  params.insert("filePath", filePath);
  params.insert("kind", "file");
  params.insert("caption", caption);
  params.insert("originals", originals);
  co_await sendAttachment(method, params);
}

QCoro::Task<void> SessionController::sendVoiceTo(QString method, QString targetKey,
                                                 QString target, qint64 durationMs,
                                                 QString filePath, QByteArray waveform) {
  QJsonObject params;
  params.insert(targetKey, target);
  params.insert("filePath", filePath);
  params.insert("durationMs", durationMs);
  // JSON has no binary type, so the bytes travel as Base64 text: 01 02 03 becomes "AQID". An empty
  // waveform leaves the key out instead of sending an empty string.
  if (!waveform.isEmpty()) params.insert("waveform", QString::fromLatin1(waveform.toBase64()));
  co_await sendAttachment(method, params);
}

// Not a coroutine itself: it hands back the task of sendImagesTo, whose frame holds its own copies
// of the arguments, and a failure surfaces when the caller awaits that task. The five wrappers
// below work the same way.
QCoro::Task<void> SessionController::sendImages(QStringList imagePaths, QString peerUserId,
                                                bool originals) {
  return sendImagesTo(QStringLiteral("attachment.sendImages"), QStringLiteral("peerUserId"),
                      peerUserId, imagePaths, originals);
}

QCoro::Task<void> SessionController::sendGroupImages(QString convId, QStringList imagePaths,
                                                     bool originals) {
  return sendImagesTo(QStringLiteral("group.sendImages"), QStringLiteral("convId"), convId,
                      imagePaths, originals);
}

QCoro::Task<void> SessionController::sendFile(QString filePath, QString peerUserId,
                                              QString caption, bool originals) {
  return sendFileTo(QStringLiteral("attachment.send"), QStringLiteral("peerUserId"), peerUserId,
                    filePath, caption, originals);
}

QCoro::Task<void> SessionController::sendGroupFile(QString convId, QString filePath,
                                                   QString caption, bool originals) {
  return sendFileTo(QStringLiteral("group.sendAttachment"), QStringLiteral("convId"), convId,
                    filePath, caption, originals);
}

QCoro::Task<void> SessionController::sendVoice(qint64 durationMs, QString filePath,
                                               QString peerUserId, QByteArray waveform) {
  return sendVoiceTo(QStringLiteral("attachment.sendVoice"), QStringLiteral("peerUserId"),
                     peerUserId, durationMs, filePath, waveform);
}

QCoro::Task<void> SessionController::sendGroupVoice(QString convId, qint64 durationMs,
                                                    QString filePath, QByteArray waveform) {
  return sendVoiceTo(QStringLiteral("group.sendVoice"), QStringLiteral("convId"), convId,
                     durationMs, filePath, waveform);
}

// Works in three stages: pick and order the messages, resolve the attachment paths and the target,
// then send one item after another. A refusal in the first two stages leaves nothing sent; a
// failure in the last one leaves the earlier items sent.
QCoro::Task<void> SessionController::forwardMessages(std::vector<Shared<MessageSummary>> messages,
                                                     QString targetConvId) {
  std::erase_if(messages, [](const Shared<MessageSummary>& m) { return m->recalled; });
  // Oldest first, whatever order the selection came in, with the id as tie-breaker to make the
  // order definite: (time 5, b), (5, a), (3, c) are sent as c, a, b.
  std::sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
    if (a->sentAt != b->sentAt) return a->sentAt < b->sentAt;
    return a->msgId < b->msgId;
  });
  // Every file is found before anything is sent, so a forward never stops for a missing one.
  std::map<QString, QString> paths;
  for (const auto& message : messages) {
    for (const auto& attachment : message->attachments) {
      std::optional<QString> path = attachment->localPath;
      // The path known to the message wins; the action is asked only without one, and it may be
      // unset, in which case the attachment counts as not downloaded.
      if (!path && m_state.actions().attachmentLocalPath) {
        path = co_await m_state.actions().attachmentLocalPath(attachment->blobId);
      }
      if (!path || path->isEmpty()) throw ActionRefused(QStringLiteral("有附件尚未下载，无法转发"));
      paths[attachment->blobId] = *path;
    }
  }
  // Looked up after the awaits above, so a conversation that left the list in the meantime is
  // refused here.
  Shared<ConversationSummary> target;
  for (const auto& row : *m_state.conversations()) {
    if (row->convId == targetConvId) {
      target = row;
      break;
    }
  }
  if (!target) throw ActionRefused(QStringLiteral("找不到目标会话"));
  const bool group = target->isGroup;
  const std::optional<QString> peer = target->peerUserId;
  // Does nothing for a group, so the loop below can call it ahead of either branch. For a
  // one-to-one target it is what makes the later *peer valid.
  const auto requirePeer = [&] {
    if (!group && (!peer || peer->isEmpty())) {
      throw ActionRefused(QStringLiteral("找不到会话对端"));
    }
  };
  // Arguments are named before each await: g++ 12 cannot keep brace-initialised temporaries alive
  // across a suspension in the same expression.
  const QStringList noMentions;
  const std::optional<MessageQuote> noQuote;
  const QString noCaption;
  for (const auto& message : messages) {
    // The body goes before the attachments, and a message made of attachments alone sends no empty
    // text.
    if (!message->body.isEmpty()) {
      if (group) {
        co_await stageText(targetConvId, message->body, noQuote, noMentions);
      } else {
        requirePeer();
        co_await sendText(*peer, message->body, noQuote);
      }
    }
    // Each attachment becomes a send of its own, so a message with a text and two images arrives
    // as three messages. This also keeps a forward clear of the image limit per send.
    for (const auto& attachment : message->attachments) {
      const QString path = paths.at(attachment->blobId);
      const QStringList single(path);
      requirePeer();
      // A voice message without a duration cannot be sent as voice and falls through to the image
      // and file branches, which choose by MIME type.
      if (message->kind == QLatin1String("voice") && attachment->durationMs) {
        if (group) {
          co_await sendGroupVoice(targetConvId, *attachment->durationMs, path, attachment->waveform);
        } else {
          co_await sendVoice(*attachment->durationMs, path, *peer, attachment->waveform);
        }
      } else if (attachment->mime && attachment->mime->startsWith(QLatin1String("image/"))) {
        if (group) {
          co_await sendGroupImages(targetConvId, single, false);
        } else {
          co_await sendImages(single, *peer, false);
        }
      } else if (group) {
        co_await sendGroupFile(targetConvId, path, noCaption, false);
      } else {
        co_await sendFile(path, *peer, noCaption, false);
      }
    }
  }
}

// Acts on the open conversation, not on one looked up from the id, so the message has to belong to
// it. A group recall names the conversation, a one-to-one recall names the peer.
QCoro::Task<void> SessionController::recallMessage(QString msgId) {
  const std::optional<QString> conv = m_state.selectedConversationId();
  if (!conv) throw ActionRefused(QStringLiteral("当前没有打开的会话。"));
  QJsonObject params;
  if (isGroup(*conv)) {
    params.insert("convId", *conv);
    params.insert("msgId", msgId);
    co_await m_rpc->call(QStringLiteral("group.recall"), params);
  } else {
    const std::optional<QString> peer = m_state.selectedPeerUserID();
    if (!peer) throw ActionRefused(QStringLiteral("找不到会话对端。"));
    params.insert("msgId", msgId);
    params.insert("peerUserId", *peer);
    co_await m_rpc->call(QStringLiteral("chat.recall"), params);
  }
  // Uses the conversation noted before the call, even if the user has selected another one since.
  co_await reloadOpenConversation(*conv);
}

QCoro::Task<void> SessionController::deleteMessages(QStringList msgIds) {
  QJsonObject params;
  params.insert("msgIds", QJsonArray::fromStringList(msgIds));
  co_await m_rpc->call(QStringLiteral("chat.deleteMessages"), params);
  // The selection is read after the call, so whatever is open by then is reloaded. The
  // conversation list is refreshed even when nothing is open.
  if (const auto conv = m_state.selectedConversationId()) co_await reloadOpenConversation(*conv);
  co_await loadConversations();
}

// Null means that no draft is waiting, while a pointer to an empty text is a cleared draft still
// to be written. The pointer goes into m_pendingDrafts, so it must not be kept across an await or
// a change of that list.
const QString* SessionController::pendingDraftOf(const QString& convId) const {
  for (const auto& [conv, text] : m_pendingDrafts) {
    if (conv == convId) return &text;
  }
  return nullptr;
}

// Keeps at most one pending entry per conversation, where a newer text replaces the older one in
// place. The state gets the text at once; only the write to the core is delayed.
void SessionController::saveDraft(const QString& convId, const QString& text) {
  if (m_disposed) return;
  auto entry = std::find_if(m_pendingDrafts.begin(), m_pendingDrafts.end(),
                            [&](const auto& pending) { return pending.first == convId; });
  if (entry != m_pendingDrafts.end()) {
    entry->second = text;
  } else {
    m_pendingDrafts.emplace_back(convId, text);
  }
  ++m_draftRevisions[convId];
  m_state.setConversationDraft(convId, text);
  // Typing restarts the full delay: keys at 0, 300 and 600 ms lead to one flush at 1000 ms. A
  // cleared draft skips the delay.
  m_draftTimer.cancel();
  if (text.isEmpty()) {
    flushDrafts();
  } else {
    m_draftTimer = m_scheduler.schedule(kDraftDebounce, [this] { flushDrafts(); });
  }
}

// Gives true when no draft is left to write, which includes a call with nothing pending, and false
// when the write failed.
QCoro::Task<bool> SessionController::flushDrafts() {
  m_draftTimer.cancel();
  if (m_draftWrite.running()) {
    const bool result = co_await m_draftWrite.current();
    if (m_pendingDrafts.empty()) co_return result;
    // Starts over instead of writing directly, because another waiter may have begun a write of
    // its own by now.
    co_return co_await flushDrafts();
  }
  co_return co_await m_draftWrite.run(writeDrafts());
}

QCoro::Task<bool> SessionController::writeDrafts() {
  while (!m_pendingDrafts.empty()) {
    // A copy, not a reference: saveDraft may change the list while the call below is suspended.
    const auto [convId, text] = m_pendingDrafts.front();
    QString failure;
    try {
      QJsonObject params;
      params.insert("convId", convId);
      params.insert("text", text);
      co_await m_rpc->call(QStringLiteral("chat.saveDraft"), params);
    } catch (...) {
      failure = describeError(std::current_exception());
    }
    // Null, not empty, marks success, so an error whose description is an empty string still
    // counts as a failure. The entry is left in the list for the next flush.
    if (!failure.isNull()) {
      if (!m_disposed) m_state.showBanner(QStringLiteral("草稿保存失败：") + failure);
      co_return false;
    }
    // A text typed during the call stays pending and is written on the next pass.
    if (const QString* pending = pendingDraftOf(convId); pending && *pending == text) {
      std::erase_if(m_pendingDrafts, [&](const auto& entry) { return entry.first == convId; });
    }
    // The revision moves on a successful write as well as on typing in saveDraft; a failed write
    // returns before this line.
    ++m_draftRevisions[convId];
  }
  co_return true;
}

}  // namespace norvalet::ui
