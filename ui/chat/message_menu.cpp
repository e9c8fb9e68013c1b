/*
 * Works out a message's menu and its wording as plain functions of a message and a snapshot of
 * what the application offers. MessageMenuOffers::of reads the state once, messageMenuGroups
 * chooses from that snapshot and the message, and messageActionLabel names each choice. Because
 * the snapshot is a value, a change of state after it was taken does not alter the groups.
 */
#include "ui/chat/message_menu.h"

#include <algorithm>

#include "ui/app/app_state.h"

namespace norvalet::ui {

namespace {

bool isKind(const MessageSummary& message, std::initializer_list<const char*> kinds) {
  return std::any_of(kinds.begin(), kinds.end(),
                     [&](const char* kind) { return message.kind == QLatin1String(kind); });
}

// Either sign is enough, so a true answer does not promise that localPath is set.
bool hasLocalCopy(const MessageAttachment& attachment) {
  return attachment.localPath || attachment.status() == AttachmentStatus::ready;
}

}  // namespace

MessageMenuOffers MessageMenuOffers::of(const AppState& state, TimePoint now) {
  MessageMenuOffers offers;
  // The actions are callables that may be unset; an unset one becomes false here and its entry is
  // left out of the menu.
  offers.addFavorite = static_cast<bool>(state.actions().addFavorite);
  offers.recallMessage = static_cast<bool>(state.actions().recallMessage);
  offers.deleteMessages = static_cast<bool>(state.actions().deleteMessages);
  offers.canQuote = state.chat().canSendText() && state.chat().selectedSendTargetID().has_value();
  offers.now = now;
  return offers;
}

QString messageActionLabel(MessageAction action, const MessageSummary& message) {
  switch (action) {
    case MessageAction::recognize:
      return message.kind == QLatin1String("image") ? QStringLiteral("提取文字")
                                                    : QStringLiteral("转文字");
    case MessageAction::copy:
      return QStringLiteral("复制");
    case MessageAction::forward:
      return QStringLiteral("转发…");
    case MessageAction::favorite:
      return QStringLiteral("收藏");
    case MessageAction::remove:
      return QStringLiteral("删除");
    case MessageAction::select:
      return QStringLiteral("多选");
    case MessageAction::quote:
      return QStringLiteral("引用");
    case MessageAction::recall:
      return QStringLiteral("撤回");
    case MessageAction::remind:
      return QStringLiteral("提醒");
    case MessageAction::readAloud:
      return QStringLiteral("连续朗读");
    case MessageAction::edit:
      return QStringLiteral("编辑");
    case MessageAction::openInViewer:
      return QStringLiteral("用窗口打开");
    case MessageAction::saveAs:
      return QStringLiteral("另存为…");
    case MessageAction::reveal:
      return QStringLiteral("在文件夹中显示");
  }
  // The switch has no default, so a compiler can warn when a new action has no label; only a value
  // outside the enum gets here.
  return {};
}

std::vector<std::vector<MessageAction>> messageMenuGroups(const MessageSummary& message,
                                                          const MessageMenuOffers& offers,
                                                          bool selecting) {
  if (selecting || message.recalled) return {};
  const bool blank = message.body.trimmed().isEmpty();
  const bool withAttachments = !message.attachments.empty();
  const bool image = message.kind == QLatin1String("image");
  const bool file = message.kind == QLatin1String("file");
  const bool recognisable = isKind(message, {"image", "voice"}) && withAttachments;
  const bool forwardable = isKind(message, {"text", "file", "image", "voice"});
  // Matters only in the last branch below, and there only for voice: an image or file that reaches
  // it has no attachments, so any_of is false.
  const bool savableCopy =
      isKind(message, {"image", "file", "voice"}) &&
      std::any_of(message.attachments.begin(), message.attachments.end(),
                  [](const Shared<MessageAttachment>& a) { return hasLocalCopy(*a); });

  using enum MessageAction;
  std::vector<MessageAction> first;
  // Images and files offer saving and copying before a local copy exists, since those actions
  // fetch one first. A voice message has to have its copy already: with a ready attachment its
  // first group is saveAs, recognize; without one, recognize alone.
  if (image && withAttachments) {
    first = {copy, edit, saveAs, openInViewer};
  } else if (file && withAttachments) {
    first = {copy, saveAs, edit, reveal};
  } else {
    const bool text = message.kind == QLatin1String("text");
    // A text of nothing but spaces loses copy but keeps readAloud.
    if (text && !blank) first.push_back(copy);
    if (savableCopy) first.push_back(saveAs);
    if (text) first.push_back(readAloud);
  }
  if (recognisable) first.push_back(recognize);

  std::vector<MessageAction> second;
  if (forwardable) second.push_back(forward);
  if (offers.addFavorite) second.push_back(favorite);
  if (forwardable) second.push_back(remind);
  // Added without a condition, so the second group is never empty once the first check is passed.
  second.push_back(select);
  if (offers.canQuote) second.push_back(quote);

  std::vector<MessageAction> third;
  // Judged at the moment the offers were taken; a menu left open does not lose the entry when the
  // time for recalling runs out.
  if (offers.recallMessage && message.recallableAt(offers.now)) third.push_back(recall);
  if (offers.deleteMessages) third.push_back(remove);
  return {first, second, third};
}

QString messageQuotePreview(const MessageSummary& message) {
  // Comes before the body, so whatever a call's body holds does not show up in a quote. For the
  // other kinds the body wins and the bracketed word stands in only when it is blank.
  if (message.kind == QLatin1String("callLog")) return QStringLiteral("[语音通话]");
  const QString body = message.body.trimmed();
  if (!body.isEmpty()) return body;
  if (message.kind == QLatin1String("image")) return QStringLiteral("[图片]");
  if (message.kind == QLatin1String("file")) return QStringLiteral("[文件]");
  if (message.kind == QLatin1String("voice")) return QStringLiteral("[语音]");
  return QStringLiteral("[消息]");
}

}  // namespace norvalet::ui
