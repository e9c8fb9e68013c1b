/*
 * Sends, forwards, recalls and deletes messages through RPC calls to the core, and wires these
 * operations and the drafts into the action table. Text is staged first and transmitted in the
 * background, so the sender waits only for staging; attachments go out in one call whose answer
 * may carry a warning. The one-to-one and group variants meet in shared helpers that receive the
 * method name and the target key. Forwarding reuses the ordinary send methods, while recall and
 * delete reload the open conversation afterwards. Code that resumes after an await tests a
 * liveness watch before it touches the session.
 */
#include "ui/session/sending/sending_controller.h"

#include <QJsonArray>
#include <algorithm>

#include "ui/app/describe.h"
#include "ui/app/json_fields.h"
#include "ui/rpc/core_link.h"
#include "ui/session/conversations/conversations_controller.h"

namespace norvalet::ui {
namespace {

// The limit applies to one call's list; a forward sends its images one by one and so never reaches
// it.
constexpr int kMaxImagesPerSend = 9;

QJsonObject quoteJson(const MessageQuote& quote) {
  QJsonObject object;
  object.insert("msgId", quote.msgId);
  object.insert("senderUserId", quote.senderUserId);
  object.insert("preview", quote.preview);
  return object;
}

}  // namespace

// State, chat and link are references obtained from the context, so the context and the
// conversations controller must outlive this object.
SendingController::SendingController(SessionContext& context,
                                     ConversationsController& conversations)
    : m_ctx(context),
      m_state(context.state()),
      m_chat(context.state().chat()),
      m_link(context.link()),
      m_conversations(conversations) {}

// The scheduled callback holds a bare `this`, so it must not fire once the object is gone.
SendingController::~SendingController() { m_draftTimer.cancel(); }

// The send actions return their task as it is, so a failure reaches the caller as an exception.
// The ones wrapped in report() hand a failure over as an optional text instead.
void SendingController::install(AppActions& a) {
  a.saveDraft = [this](const QString& convId, const QString& text) { saveDraft(convId, text); };
  a.flushDrafts = [this] { return flushDrafts(); };
  a.sendText = [this](const QString& peer, const QString& text, std::optional<MessageQuote> quote) {
    return sendText(peer, text, std::move(quote));
  };
  a.sendImages = [this](const QString& peer, const QStringList& paths, bool originals) {
    return sendImages(paths, peer, originals);
  };
  // The action names the target first, the method the path first. Both are strings, so a swapped
  // pair would still compile.
  a.sendFile = [this](const QString& peer, const QString& path, const QString& caption,
                      bool originals) { return sendFile(path, peer, caption, originals); };
  a.sendVoice = [this](const QString& peer, const QString& path, qint64 durationMs,
                       const QByteArray& waveform) {
    return sendVoice(durationMs, path, peer, waveform);
  };
  // A group's conversation id is already known, so its text skips the peer lookup of sendText and
  // goes straight to staging.
  a.sendGroupText = [this](const QString& convId, const QString& text,
                           std::optional<MessageQuote> quote, const QStringList& mentions) {
    return stageText(convId, text, std::move(quote), mentions);
  };
  a.sendGroupImages = [this](const QString& convId, const QStringList& paths, bool originals) {
    return sendGroupImages(convId, paths, originals);
  };
  a.sendGroupFile = [this](const QString& convId, const QString& path, const QString& caption,
                           bool originals) {
    return sendGroupFile(convId, path, caption, originals);
  };
  a.sendGroupVoice = [this](const QString& convId, const QString& path, qint64 durationMs,
                            const QByteArray& waveform) {
    return sendGroupVoice(convId, durationMs, path, waveform);
  };
  a.recallMessage = [this](const QString& msgId) { return report(recallMessage(msgId)); };
  a.forwardMessages = [this](const std::vector<Shared<MessageSummary>>& messages,
                             const QString& target) {
    return report(forwardMessages(messages, target));
  };
  a.deleteMessages = [this](const QStringList& msgIds) { return report(deleteMessages(msgIds)); };
  a.transmitMessage = [this](const QString& msgId) { return report(transmitMessage(msgId)); };
}

// Stops a waiting draft write. saveDraft arms no new timer once the context reports itself
// disposed.
void SendingController::dispose() { m_draftTimer.cancel(); }

// A conversation missing from the loaded list counts as one-to-one, so recallMessage would then
// take its peer branch.
bool SendingController::isGroup(const QString& convId) const {
  for (const auto& row : *m_chat.conversations()) {
    if (row->convId == convId) return row->isGroup;
  }
  return false;
}

// Works in two calls: the core first returns the conversation for this peer, then the text is
// staged there like a group's text, without mentions.
QCoro::Task<void> SendingController::sendText(QString peerUserId, QString text,
                                              std::optional<MessageQuote> quote) {
  QJsonObject params;
  params.insert("peerUserId", peerUserId);
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonValue answer = co_await m_link.call(QStringLiteral("conv.ensurePeer"), params);
  if (!alive) co_return;
  const QString convId = json::text(answer.toObject(), "convId");
  const QStringList noMentions;
  co_await stageText(convId, text, std::move(quote), noMentions);
}

QCoro::Task<void> SendingController::stageText(QString convId, QString text,
                                               std::optional<MessageQuote> quote,
                                               QStringList mentions) {
  QJsonObject params;
  params.insert("convId", convId);
  params.insert("text", text);
  // Mentions and quote are left out of the parameters when there are none, rather than sent empty.
  if (!mentions.isEmpty()) params.insert("mentions", QJsonArray::fromStringList(mentions));
  if (quote) params.insert("quote", quoteJson(*quote));
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonValue answer = co_await m_link.call(QStringLiteral("chat.stageText"), params);
  if (!alive) co_return;
  const QString msgId = json::text(answer.toObject(), "msgId");
  // The core owns the staged message from here; the sender does not wait for the network.
  transmitInBackground(msgId);
}

// stageText starts this without awaiting it, so an exception would have no one to receive it.
// report() turns a failure into text, and the banner is the only place where the user sees it.
QCoro::Task<void> SendingController::transmitInBackground(QString msgId) {
  const Liveness::Watch alive = m_ctx.watch();
  const std::optional<QString> failure = co_await report(transmitMessage(msgId));
  if (failure && alive) m_state.showBanner(*failure);
}

// Throws when the call fails. The action and the background send each wrap it in report(), so both
// treat a failure the same way.
QCoro::Task<void> SendingController::transmitMessage(QString msgId) {
  QJsonObject params;
  params.insert("msgId", msgId);
  co_await m_link.call(QStringLiteral("chat.transmit"), params);
}

// Common last step of image, file and voice sends. A failed call throws to the caller; a call that
// succeeds can still report trouble.
QCoro::Task<void> SendingController::sendAttachment(QString method, QJsonObject params) {
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonValue answer = co_await m_link.call(method, params);
  if (!alive) co_return;
  const QJsonObject result = answer.toObject();
  const QJsonValue warning = result.value("warning");
  // Both conditions are needed: "committed" must be the boolean true, and the warning must be a
  // string that is not blank. The banner shows a fixed sentence, not the warning's own text.
  if (result.value("committed") == QJsonValue(true) && warning.isString() &&
      !warning.toString().trimmed().isEmpty()) {
    m_state.showBanner(QStringLiteral("消息已发出，但本机保存附件失败"));
  }
}

// One-to-one and group sends differ only in the method and in whom the target names.
QCoro::Task<void> SendingController::sendImagesTo(QString method, QString targetKey, QString target,
                                                  QStringList imagePaths, bool originals) {
  if (imagePaths.isEmpty()) co_return;
  // Ten images send nothing at all: the list is refused whole instead of being cut to nine, and
  // the task ends without an exception.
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

QCoro::Task<void> SendingController::sendFileTo(QString method, QString targetKey, QString target,
                                                QString filePath, QString caption, bool originals) {
  QJsonObject params;
  params.insert(targetKey, target);
  params.insert("filePath", filePath);
  params.insert("kind", "file");
  params.insert("caption", caption);
  params.insert("originals", originals);
  co_await sendAttachment(method, params);
}

QCoro::Task<void> SendingController::sendVoiceTo(QString method, QString targetKey, QString target,
                                                 qint64 durationMs, QString filePath,
                                                 QByteArray waveform) {
  QJsonObject params;
  params.insert(targetKey, target);
  params.insert("filePath", filePath);
  params.insert("durationMs", durationMs);
  // JSON has no type for raw bytes, so the waveform travels as base64 text; an empty one is left
  // out.
  if (!waveform.isEmpty()) params.insert("waveform", QString::fromLatin1(waveform.toBase64()));
  co_await sendAttachment(method, params);
}

// This and the five wrappers below are plain functions that return the helper's task. That works
// because the helpers take their parameters by value: the coroutine owns its copies after the
// wrapper's own arguments are gone.
QCoro::Task<void> SendingController::sendImages(QStringList imagePaths, QString peerUserId,
                                                bool originals) {
  return sendImagesTo(QStringLiteral("attachment.sendImages"), QStringLiteral("peerUserId"),
                      peerUserId, imagePaths, originals);
}

QCoro::Task<void> SendingController::sendGroupImages(QString convId, QStringList imagePaths,
                                                     bool originals) {
  return sendImagesTo(QStringLiteral("group.sendImages"), QStringLiteral("convId"), convId,
                      imagePaths, originals);
}

QCoro::Task<void> SendingController::sendFile(QString filePath, QString peerUserId, QString caption,
                                              bool originals) {
  return sendFileTo(QStringLiteral("attachment.send"), QStringLiteral("peerUserId"), peerUserId,
                    filePath, caption, originals);
}

QCoro::Task<void> SendingController::sendGroupFile(QString convId, QString filePath,
                                                   QString caption, bool originals) {
  return sendFileTo(QStringLiteral("group.sendAttachment"), QStringLiteral("convId"), convId,
                    filePath, caption, originals);
}

QCoro::Task<void> SendingController::sendVoice(qint64 durationMs, QString filePath,
                                               QString peerUserId, QByteArray waveform) {
  return sendVoiceTo(QStringLiteral("attachment.sendVoice"), QStringLiteral("peerUserId"),
                     peerUserId, durationMs, filePath, waveform);
}

QCoro::Task<void> SendingController::sendGroupVoice(QString convId, qint64 durationMs,
                                                    QString filePath, QByteArray waveform) {
  return sendVoiceTo(QStringLiteral("group.sendVoice"), QStringLiteral("convId"), convId,
                     durationMs, filePath, waveform);
}

// Runs in two phases: it resolves every attachment's file and the target, then sends message by
// message. Refusals are thrown as ActionRefused, which the installed action passes through
// report(). If a send fails midway, the rest is not sent and what already went out stays sent. The
// list is taken by value, so the loop references stay valid across the awaits.
QCoro::Task<void> SendingController::forwardMessages(std::vector<Shared<MessageSummary>> messages,
                                                     QString targetConvId) {
  // Recalled messages drop out before the file check, so an attachment of theirs that was never
  // downloaded cannot block the forward.
  std::erase_if(messages, [](const Shared<MessageSummary>& m) { return m->recalled; });
  // Forwards in order of time whatever the order of selection, with the id as tie-break: (20,
  // "b"), (20, "a"), (10, "c") go out as c, a, b.
  std::sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
    if (a->sentAt != b->sentAt) return a->sentAt < b->sentAt;
    return a->msgId < b->msgId;
  });
  // Every file is found before anything is sent, so a forward never stops for a missing one.
  std::map<QString, QString> paths;
  const Liveness::Watch alive = m_ctx.watch();
  for (const auto& message : messages) {
    for (const auto& attachment : message->attachments) {
      std::optional<QString> path = attachment->localPath;
      // The path stored on the attachment wins. Otherwise the lookup action is asked, if one is
      // installed; without it the path stays unset and the forward is refused below.
      if (!path && m_state.actions().attachmentLocalPath) {
        path = co_await m_state.actions().attachmentLocalPath(attachment->blobId);
        if (!alive) co_return;
      }
      if (!path || path->isEmpty()) throw ActionRefused(QStringLiteral("有附件尚未下载，无法转发"));
      paths[attachment->blobId] = *path;
    }
  }
  Shared<ConversationSummary> target;
  for (const auto& row : *m_chat.conversations()) {
    if (row->convId == targetConvId) {
      // Holds a share of the row, so it stays valid if the conversation list is replaced during a
      // later await.
      target = row;
      break;
    }
  }
  if (!target) throw ActionRefused(QStringLiteral("找不到目标会话"));
  const bool group = target->isGroup;
  const std::optional<QString> peer = target->peerUserId;
  // Groups need no peer. For a one-to-one target this runs ahead of each send, and since the peer
  // never changes, a missing one is refused before the first message leaves.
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
    if (!alive) co_return;
    // The body goes out as a text message of its own ahead of the attachments, which is why files
    // are forwarded with an empty caption.
    if (!message->body.isEmpty()) {
      if (group) {
        co_await stageText(targetConvId, message->body, noQuote, noMentions);
      } else {
        requirePeer();
        co_await sendText(*peer, message->body, noQuote);
      }
    }
    for (const auto& attachment : message->attachments) {
      if (!alive) co_return;
      // at() finds an entry for each attachment, because the first loop went over the same list
      // and threw where a path was missing.
      const QString path = paths.at(attachment->blobId);
      const QStringList single(path);
      requirePeer();
      // The order of the cases matters. A voice message needs a duration to be sent as voice;
      // without one it falls through to the image test and, if its type is not an image, goes out
      // as a plain file.
      if (message->kind == QLatin1String("voice") && attachment->durationMs) {
        if (group) {
          co_await sendGroupVoice(targetConvId, *attachment->durationMs, path,
                                  attachment->waveform);
        } else {
          co_await sendVoice(*attachment->durationMs, path, *peer, attachment->waveform);
        }
      } else if (attachment->mime && attachment->mime->startsWith(QLatin1String("image/"))) {
        // Each image is sent in a call of its own, with `originals` off.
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

// Works on the open conversation, not on one looked up from the message, and refuses when none is
// open. Groups and one-to-one chats use different methods: a group is named by its conversation
// id, a chat by its peer.
QCoro::Task<void> SendingController::recallMessage(QString msgId) {
  const std::optional<QString> conv = m_chat.selectedConversationId();
  if (!conv) throw ActionRefused(QStringLiteral("当前没有打开的会话。"));
  QJsonObject params;
  const Liveness::Watch alive = m_ctx.watch();
  if (isGroup(*conv)) {
    params.insert("convId", *conv);
    params.insert("msgId", msgId);
    co_await m_link.call(QStringLiteral("group.recall"), params);
  } else {
    const std::optional<QString> peer = m_chat.selectedPeerUserID();
    if (!peer) throw ActionRefused(QStringLiteral("找不到会话对端。"));
    params.insert("msgId", msgId);
    params.insert("peerUserId", *peer);
    co_await m_link.call(QStringLiteral("chat.recall"), params);
  }
  if (!alive) co_return;
  // Reloads with the id taken before the call, the same conversation the recall was sent for.
  co_await m_conversations.reloadOpenConversation(*conv);
}

QCoro::Task<void> SendingController::deleteMessages(QStringList msgIds) {
  QJsonObject params;
  params.insert("msgIds", QJsonArray::fromStringList(msgIds));
  const Liveness::Watch alive = m_ctx.watch();
  co_await m_link.call(QStringLiteral("chat.deleteMessages"), params);
  if (!alive) co_return;
  // The selection is read after the call, so the reload concerns whatever is open by then, and is
  // skipped if nothing is.
  if (const auto conv = m_chat.selectedConversationId())
    co_await m_conversations.reloadOpenConversation(*conv);
  if (!alive) co_return;
  // The conversation list is reloaded even when no conversation is open. The watch is tested again
  // just before, because the reload above may have suspended.
  co_await m_conversations.loadConversations();
}

}  // namespace norvalet::ui
