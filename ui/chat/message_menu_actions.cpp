/*
 * Carries out the entries of a message's menu: openMenu shows them and waits for a choice, and run
 * passes it to the coroutine or call that does the work. Each co_await may resume after the user
 * has left the chat, so methods keep a QPointer to this object, test it before reading members,
 * and then ask paneShown() or rowShown() before touching the pane. Messages are taken by value
 * because they must last through those waits. Failures are mostly told as a banner, successes as a
 * short notice.
 */
#include "ui/chat/message_menu_actions.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <algorithm>
#include <exception>

#include "ui/bridges/native_screenshot.h"
#include "ui/chat/attachment_opening.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_read_aloud.h"
#include "ui/chat/chat_selection_mode.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/forward_dialog.h"
#include "ui/chat/message_list.h"
#include "ui/chat/message_reminder_dialog.h"
#include "ui/chat/message_reminders.h"
#include "ui/chat/rich_composer_actions.h"
#include "ui/chat/selection_exports.h"
#include "ui/composer/rich_composer_drafts.h"
#include "ui/kit/popup_menu.h"

namespace norvalet::ui {

namespace {

// A reminder's sender without a name.
const QString kUnknownSender = QStringLiteral("未知发送人");

bool isKind(const MessageSummary& message, const char* kind) {
  return message.kind == QLatin1String(kind);
}

// The screenshot channel's links, or the failure that no desktop program serves them.
NativeScreenshotLinks requireNativeLinks() {
  // Throws rather than returning nothing, so that inside a caller's try block a missing program
  // and a failed call end in the same catch.
  const std::optional<NativeScreenshotLinks> links = RichComposerActions::nativeLinks();
  if (!links || !links->channel) {
    throw ChannelFailure(QStringLiteral("not_implemented"), QStringLiteral("没有原生实现"), true);
  }
  return *links;
}

// Reads the file into memory at once. One that cannot be opened throws, which the caller's catch
// turns into a banner; an empty one gives an empty array.
QByteArray readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw ImageReadError();
  return file.readAll();
}

}  // namespace

// The view is the QObject parent, so this object is deleted with it at the latest. That is why the
// `self` pointers below turn null when the chat goes away during a wait.
MessageMenuActions::MessageMenuActions(AppState& state, ChatView& view, Scheduler& scheduler)
    : QObject(&view), m_state(&state), m_view(&view), m_scheduler(scheduler) {}

bool MessageMenuActions::paneShown() const { return m_view && m_state; }

// Asks the list by message ID, so it turns false when the message is gone as well as when the pane
// is.
bool MessageMenuActions::rowShown(const QString& msgId) const {
  return paneShown() && m_view->list()->indexOf(msgId).has_value();
}

// Without a pane the text is dropped silently, so callers need only make sure that this object
// still exists.
void MessageMenuActions::banner(const QString& text) {
  if (paneShown()) m_state->showBanner(text);
}

QCoro::Task<> MessageMenuActions::openMenu(MessageSummary message, QPoint globalPosition) {
  if (!paneShown()) co_return;
  const QPointer<MessageMenuActions> self(this);
  const bool selecting = m_view->selection() && m_view->selection()->active();
  // The scheduler's clock, in microseconds, sets the one moment at which the message's age is
  // judged.
  const auto groups = messageMenuGroups(
      message,
      MessageMenuOffers::of(*m_state,
                            TimePoint(std::chrono::microseconds(m_scheduler.wallClockMicros()))),
      selecting);
  std::vector<std::vector<AppPopupMenuItem<MessageAction>>> rows;
  for (const auto& group : groups) {
    auto& section = rows.emplace_back();
    for (MessageAction action : group) {
      section.push_back({action, messageActionLabel(action, message), std::nullopt});
    }
  }
  // Named first: g++ 12 destroys a temporary of a co_await operand twice.
  auto shown = showAppPopupMenu<MessageAction>(m_view, std::move(rows), globalPosition);
  const std::optional<MessageAction> chosen = co_await std::move(shown);
  // The menu can stay open while the message is deleted or the chat is closed. `self` is tested
  // before rowShown(), which reads members.
  if (!chosen || !self || !rowShown(message.msgId)) co_return;
  auto running = run(*chosen, std::move(message));
  co_await std::move(running);
}

// Each task here and below gets a name before it is awaited, for the reason given in openMenu;
// folding one into its co_await would bring the double destruction back on that compiler.
QCoro::Task<> MessageMenuActions::run(MessageAction action, MessageSummary message) {
  if (!paneShown()) co_return;
  const QPointer<MessageMenuActions> self(this);
  switch (action) {
    case MessageAction::recognize: {
      auto recognizing = recognize(std::move(message));
      co_await std::move(recognizing);
      break;
    }
    case MessageAction::copy: {
      auto copying = copy(std::move(message));
      co_await std::move(copying);
      break;
    }
    case MessageAction::forward: {
      auto forwarding = forward(std::move(message));
      co_await std::move(forwarding);
      break;
    }
    case MessageAction::favorite: {
      auto adding = favorite(message.msgId);
      co_await std::move(adding);
      break;
    }
    case MessageAction::remove: {
      auto removing = remove(std::move(message));
      co_await std::move(removing);
      break;
    }
    case MessageAction::select:
      if (m_view->selection()) m_view->selection()->begin(message);
      break;
    case MessageAction::quote:
      quote(message);
      break;
    case MessageAction::recall: {
      auto recalling = recall(std::move(message));
      co_await std::move(recalling);
      break;
    }
    case MessageAction::remind: {
      auto reminding = remind(std::move(message));
      co_await std::move(reminding);
      break;
    }
    case MessageAction::readAloud:
      readAloud(message.msgId);
      break;
    case MessageAction::edit: {
      // The message is copied into the call, not moved, because its kind is still read after the
      // wait.
      auto finding = firstLocalPath(message);
      const std::optional<QString> path = co_await std::move(finding);
      if (!path || !self || !paneShown()) co_return;
      // An image goes to the screenshot program's editor and from there to the clipboard; a file
      // is opened from its local copy.
      if (isKind(message, "image")) {
        auto editing = editImageToClipboard(*path);
        co_await std::move(editing);
      } else {
        m_view->attachments().openAttachmentFile(*path);
      }
      break;
    }
    case MessageAction::openInViewer:
      if (!message.attachments.empty()) {
        const MessageAttachment first = *message.attachments.front();
        m_view->attachments().onAttachmentTap(first, message.kind, message);
      }
      break;
    case MessageAction::saveAs: {
      auto saving = saveAs(std::move(message));
      co_await std::move(saving);
      break;
    }
    case MessageAction::reveal: {
      auto finding = firstLocalPath(message);
      const std::optional<QString> path = co_await std::move(finding);
      if (path && self && paneShown()) m_view->attachments().revealInFileManager(*path);
      break;
    }
  }
}

QCoro::Task<std::optional<QString>> MessageMenuActions::firstLocalPath(MessageSummary message) {
  if (!paneShown() || message.attachments.empty()) co_return std::nullopt;
  const QPointer<MessageMenuActions> self(this);
  // A pointer of the coroutine's own, so that the view can be tested after the wait without
  // reading a member of an object that may be gone. No attachment, no local copy and a closed pane
  // all come out as nullopt, and callers simply stop.
  const QPointer<ChatView> view = m_view;
  auto ensuring = view->attachments().ensureLocalPath(*message.attachments.front());
  std::optional<QString> path = co_await std::move(ensuring);
  if (!self || !view) co_return std::nullopt;
  co_return path;
}

void MessageMenuActions::quote(const MessageSummary& message) {
  // The menu has no entries for a recalled message; this keeps the same rule for a call that does
  // not come from the menu.
  if (message.recalled || !paneShown()) return;
  const MessageQuote quote{message.msgId, message.senderUserId, messageQuotePreview(message)};
  // Sent before the composer is looked up, so listeners hear of the quote even when the pane has
  // no composer.
  emit quoted(quote);
  ChatComposer* composer = m_view->composer();
  if (!composer) return;
  // The composer shows the quote under its editor and sends it with the next text.
  composer->setQuote(quote);
  composer->editor()->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> MessageMenuActions::forward(MessageSummary message) {
  if (!paneShown()) co_return;
  std::vector<Shared<MessageSummary>> one{std::make_shared<const MessageSummary>(message)};
  auto shown = showForwardDialog(m_view, *m_state, std::move(one));
  co_await std::move(shown);
}

QCoro::Task<> MessageMenuActions::favorite(QString msgId) {
  // The menu checked this action when it opened, but it may have been unset since, and calling an
  // empty callable would throw or crash.
  if (!paneShown() || !m_state->actions().addFavorite) co_return;
  const QPointer<MessageMenuActions> self(this);
  auto adding = m_state->actions().addFavorite(msgId);
  // An empty answer means success; a text is the error to show.
  const std::optional<QString> error = co_await std::move(adding);
  // The success needs no word here: the favourites say so themselves when their store is full.
  if (error && self) banner(*error);
}

QCoro::Task<> MessageMenuActions::remind(MessageSummary message) {
  if (!paneShown()) co_return;
  TimerReminderScheduler& reminders = TimerReminderScheduler::of(*m_state);
  const QString sender = message.senderName.isEmpty() ? kUnknownSender : message.senderName;
  auto asking = showMessageReminderDialog(m_view, m_view->conversationId(),
                                          messageQuotePreview(message), reminders, sender);
  co_await std::move(asking);
}

void MessageMenuActions::readAloud(const QString& msgId) {
  if (paneShown() && m_view->readAloud()) m_view->readAloud()->readFrom(msgId);
}

QCoro::Task<> MessageMenuActions::recognize(MessageSummary message) {
  if (!paneShown()) co_return;
  // Whatever is not an image is treated as voice, which holds for the menu because it offers this
  // action for those two kinds only. The view takes the transcription over and it is not awaited
  // here.
  if (!isKind(message, "image")) {
    m_view->transcribeVoice(message);
    co_return;
  }
  if (message.attachments.empty()) co_return;
  const QPointer<MessageMenuActions> self(this);
  const MessageAttachment first = *message.attachments.front();
  auto opening = m_view->attachments().openMediaAttachment(message, first, true);
  const bool opened = co_await std::move(opening);
  if (!opened && self) {
    const std::optional<QString> reason = m_view->attachments().takePreviewNotice();
    // With a reason the banner joins it after the colon and closes the sentence; without one it is
    // the general sentence alone.
    banner(reason ? QStringLiteral("图片预览暂不可用：") + *reason + QStringLiteral("。")
                  : QStringLiteral("图片预览暂不可用。"));
  }
}

QCoro::Task<> MessageMenuActions::locateQuote(QString msgId) {
  if (!paneShown()) co_return;
  // While messages are being selected, a quote does not move the list.
  if (m_view->selection() && m_view->selection()->active()) co_return;
  ChatState& chat = m_state->chat();
  // Two ways lead to the quoted message. One that is already loaded is reached by setting the
  // anchor in the chat state; any other is left to the locateMessage action, which needs the
  // conversation's ID as well.
  const auto& loaded = *chat.messages();
  const bool isLoaded = std::any_of(loaded.begin(), loaded.end(),
                                    [&](const auto& message) { return message->msgId == msgId; });
  if (isLoaded) {
    // A second request for the same message scrolls to it again.
    m_view->forgetHandledHighlight();
    // The anchored flag is handed back as it was; only the message to go to is new. The handled
    // highlight has to be forgotten first, or a repeated request would look like one already dealt
    // with.
    chat.setHistoryAnchor(chat.historyAnchored(), msgId);
    co_return;
  }
  const std::optional<QString> convId = chat.selectedConversationId();
  if (!convId || !m_state->actions().locateMessage) co_return;
  // Its failure is not worth a banner: the quote simply stays where it is.
  auto locating = m_state->actions().locateMessage(*convId, msgId);
  co_await std::move(locating);
}

QCoro::Task<> MessageMenuActions::editImageToClipboard(QString path) {
  const QPointer<MessageMenuActions> self(this);
  // These live outside the try because the steps after it need them: whether an edited file
  // exists, and through which links to discard it, is asked after success and failure alike.
  std::optional<NativeScreenshotLinks> links;
  std::optional<QString> edited;
  std::exception_ptr error;
  try {
    links = requireNativeLinks();
    auto editing = NativeScreenshot::edit(*links, NativeScreenshot::encodePng(path));
    edited = co_await std::move(editing);
    // No path means that the editor ended without a picture: nothing is written, and neither a
    // notice nor a banner appears.
    if (edited) {
      // No member is read between the edit and this write, so a picture finished after the chat
      // was closed still reaches the clipboard; only the notice is left out.
      auto writing = NativeScreenshot::writeClipboard(*links, readWhole(*edited));
      co_await std::move(writing);
      if (self && paneShown()) m_state->showSuccess(QStringLiteral("已复制"));
    }
  } catch (...) {
    // Only stored here, so that reporting and clean-up follow in one place whichever step threw.
    error = std::current_exception();
  }
  if (error && self) {
    banner(QString::fromUtf16(kImageActionFailedPrefix) + describeImageActionFailure(error));
  }
  // The edited picture was only a way to the clipboard.
  if (edited && links && links->drafts) links->drafts->discard(*edited);
}

QCoro::Task<> MessageMenuActions::copy(MessageSummary message) {
  if (!paneShown()) co_return;
  const QPointer<MessageMenuActions> self(this);
  const bool image = isKind(message, "image");
  // Images and files with an attachment are copied as a picture or a file. Everything else goes by
  // its text, including an image that has no attachment.
  if ((image || isKind(message, "file")) && !message.attachments.empty()) {
    // The menu offers copying before the attachment is on this machine, so it may have to be
    // fetched first. If that yields no path, the copy ends without a word from here.
    auto finding = firstLocalPath(message);
    const std::optional<QString> path = co_await std::move(finding);
    if (!path || !self) co_return;
    std::exception_ptr error;
    try {
      const NativeScreenshotLinks links = requireNativeLinks();
      if (image) {
        // The picture is written as PNG data together with the path of the file it was encoded
        // from.
        auto writing = NativeScreenshot::writeClipboard(links, NativeScreenshot::encodePng(*path),
                                                        QString(), QString(), *path);
        co_await std::move(writing);
      } else {
        auto writing = NativeScreenshot::writeFilesClipboard(links, QStringList{*path});
        co_await std::move(writing);
      }
    } catch (...) {
      error = std::current_exception();
    }
    // One check covers both outcomes. The clipboard may have been written by now, but without a
    // pane there is nowhere to say so.
    if (!self || !paneShown()) co_return;
    if (error) {
      banner(QString::fromUtf16(kCopyFailedPrefix) + describeImageActionFailure(error));
    } else {
      m_state->showSuccess(QStringLiteral("已复制"));
    }
    co_return;
  }
  // The body goes out as it is, untrimmed, and whether or not the row still exists; only the
  // notice depends on the row.
  QGuiApplication::clipboard()->setText(message.body);
  if (rowShown(message.msgId)) m_state->showSuccess(QStringLiteral("已复制"));
}

QCoro::Task<> MessageMenuActions::remove(MessageSummary message) {
  if (!paneShown()) co_return;
  const QPointer<MessageMenuActions> self(this);
  auto asking =
      askBeforeDeleting(m_view, QStringLiteral("删除这条消息？"),
                        QStringLiteral("只删除本机的这条消息，对方和你的其他设备仍会保留。"), true);
  const bool confirmed = co_await std::move(asking);
  // The question may have stood open for a while, so everything it rested on is asked again: this
  // object, the message's row and the action itself.
  if (!confirmed || !self || !rowShown(message.msgId) || !m_state->actions().deleteMessages)
    co_return;
  // A pointer of the coroutine's own, because the deletion may outlast the pane. Its error is then
  // still shown through the state, with no look at the row, while favorite and recall stay silent
  // once the pane is gone.
  const QPointer<AppState> state = m_state;
  auto deleting = state->actions().deleteMessages(QStringList{message.msgId});
  const std::optional<QString> error = co_await std::move(deleting);
  if (error && state) state->showBanner(*error);
}

QCoro::Task<> MessageMenuActions::recall(MessageSummary message) {
  if (!paneShown() || !m_state->actions().recallMessage) co_return;
  const QPointer<MessageMenuActions> self(this);
  auto recalling = m_state->actions().recallMessage(message.msgId);
  const std::optional<QString> error = co_await std::move(recalling);
  // The error is told only while the message still has its row; a message that went in the
  // meantime needs no word about recalling it.
  if (error && self && rowShown(message.msgId)) m_state->showBanner(*error);
}

QCoro::Task<> MessageMenuActions::saveAs(MessageSummary message) {
  if (!paneShown()) co_return;
  const QPointer<MessageMenuActions> self(this);
  // A copy whose attachment pointers can be exchanged below, leaving the caller's message as it
  // was. It is shared because the save at the end takes it over.
  auto saved = std::make_shared<MessageSummary>(message);
  // A voice message skips the fetching; the menu offers saving it only when a local copy is
  // already there.
  if ((isKind(message, "image") || isKind(message, "file")) && !message.attachments.empty()) {
    // Every attachment gets its local copy first; the first that cannot be had ends the save.
    for (auto& attachment : saved->attachments) {
      auto ensuring = m_view->attachments().ensureLocalPath(*attachment);
      const std::optional<QString> path = co_await std::move(ensuring);
      // Asked after each attachment, as every fetch is a wait of its own. With three attachments
      // and the second unavailable, the third is not tried and no save dialog opens.
      if (!path || !self || !paneShown()) co_return;
      // The attachment object is shared with the original message, so the path is set on a copy
      // and only the pointer in `saved` is exchanged.
      auto local = std::make_shared<MessageAttachment>(*attachment);
      local->localPath = *path;
      attachment = std::move(local);
    }
  }
  auto saving = saveMessageAttachmentsAs(m_view, *m_state, std::move(saved));
  co_await std::move(saving);
}

}  // namespace norvalet::ui
