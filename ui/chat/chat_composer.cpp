/*
 * Runs the message box of one conversation: text with inline images, staged files, a quote,
 * mentions, screenshots and voice. User input changes the rich controller or the attachment list,
 * and syncControls() then brings the strip and toolbar in line. Drafts pass through the draft
 * sync, and send() works from a snapshot so that edits made meanwhile are not lost. Much of the
 * work is in coroutines that may outlive the widget, so they hold a QPointer to it and test it
 * after each wait before touching members. m_sending and m_capturing keep a second send or capture
 * from starting while one runs.
 */
#include "ui/chat/chat_composer.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/app/preferences.h"
#include "ui/chat/composer_toolbar.h"
#include "ui/chat/native_file_drag.h"
#include "ui/chat/quote_strip.h"
#include "ui/chat/rich_composer_actions.h"
#include "ui/composer/composer_attachment_send.h"
#include "ui/composer/composer_attachment_strip.h"
#include "ui/composer/composer_caret_reveal.h"
#include "ui/composer/composer_draft_sync.h"
#include "ui/composer/composer_mentions.h"
#include "ui/composer/composer_send.h"
#include "ui/composer/mention_picker.h"
#include "ui/composer/rich_composer_drafts.h"
#include "ui/composer/voice_record_bar.h"
#include "ui/composer/voice_recorder.h"
#include "ui/design/win_metrics.h"
#include "ui/kit/popup_menu.h"
#include "ui/media/file_dialogs.h"

namespace norvalet::ui {

namespace {
// The box stands this far in from the composer's sides, and its content this far in from the box.
constexpr int kBoxInset = 12;
constexpr int kBoxPadding = 10;
// The composer's last 8 are below the box.
constexpr int kBelowBox = 8;
// Fully opaque (alpha FF); paintEvent() uses it for the border only while files hover over the
// composer.
constexpr QRgb kAccent = 0xFF07C160;

const QString kNoScreenshotHost = QStringLiteral("没有截图程序");

// The capture itself answers the cancel (as a cancelled capture); a refusal of the cancel changes
// nothing the user could act on.
QCoro::Task<> cancelCapture(NativeScreenshotLinks links) {
  // The links are a by-value parameter, so the coroutine frame keeps its own copy while the
  // caller's local goes out of scope. Exceptions other than ChannelFailure are not caught here.
  try {
    co_await NativeScreenshot::cancel(links);
  } catch (const ChannelFailure&) {
  }
}

// One pointer for the whole process, shared by the composers. As a QPointer it turns null by
// itself when the channel object is destroyed.
QPointer<PlatformChannel>& voiceChannel() {
  static QPointer<PlatformChannel> channel;
  return channel;
}
}  // namespace

// startVoice() reads the channel when a composer builds its recorder, which happens once per
// composer, so set it before the first recording.
void ChatComposer::setVoiceChannel(PlatformChannel* channel) { voiceChannel() = channel; }

ChatComposer::ChatComposer(AppState& state, AppPreferences* preferences, QString convId,
                           QWidget* parent, Scheduler& scheduler, RichComposerDrafts* drafts)
    : QWidget(parent),
      m_state(&state),
      m_preferences(preferences),
      m_scheduler(scheduler),
      m_convId(std::move(convId)) {
  setObjectName(QStringLiteral("chat-composer"));
  // m_typingPeer is latched at the first active call and cleared at the stop. In a group it is
  // never set, so the matching stop finds no peer and sends nothing.
  m_typing = std::make_unique<TypingThrottle>(scheduler, [this](bool active) {
    if (!m_state || !m_state->actions().sendTyping) return;
    // The stop goes to whom the typing went, even once another conversation is selected.
    if (active && !m_typingPeer) {
      if (m_state->chat().selectedIsGroup()) return;
      m_typingPeer = m_state->chat().selectedPeer();
    }
    if (!m_typingPeer) return;
    const QString peer = *m_typingPeer;
    if (!active) m_typingPeer.reset();
    m_state->actions().sendTyping(peer, active);
  });
  m_controller = new RichComposerController(this);
  m_editor = new ComposerEditor(m_controller, this);
  m_editor->setFrameShape(QFrame::NoFrame);
  // The editor asks the same question as the send button and send() itself, so a key press cannot
  // get past a condition that greys the button.
  m_editor->setCanSend([this] { return canSend(); });
  // The store is borrowed. send(), capture() and editImageToClipboard() use it after their waits
  // even when the composer is gone, so a store passed in must outlive those coroutines too.
  m_drafts = drafts ? drafts : &RichComposerDrafts::instance();
  m_strip = new ComposerAttachmentStrip(m_attachments, [this] { syncControls(); }, this);
  m_body = new QWidget(this);
  m_strip->setParent(m_body);
  m_editor->setParent(m_body);
  // Made in the order Tab walks them: the quote's cross before the toolbar below it.
  m_quoteRow = new QWidget(m_body);
  auto* quoteRow = new QHBoxLayout(m_quoteRow);
  quoteRow->setContentsMargins(0, 0, 0, 0);
  // The stretch fills the row's right side; setQuote() inserts the strip at index 0, to the left
  // of it.
  quoteRow->addStretch(1);
  m_quoteRow->hide();
  m_toolbar = new ComposerToolbar(m_body);
  auto* column = new QVBoxLayout(m_body);
  // The side margins come to 12 + 10 = 22 and the bottom to 8 + 4 = 12, of which 8 lie below the
  // painted box. paintEvent() draws the box from the same constants, so the two must change
  // together.
  column->setContentsMargins(kBoxInset + kBoxPadding, 6, kBoxInset + kBoxPadding, kBelowBox + 4);
  column->setSpacing(0);
  column->addWidget(m_strip);
  column->addWidget(m_editor, 1);
  column->addWidget(m_quoteRow);
  column->addWidget(m_toolbar);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_body);
  setAcceptDrops(true);
  // The editor takes text drops itself; files dropped on it are the composer's.
  m_editor->viewport()->installEventFilter(this);
  connect(m_toolbar->emojiButton(), &QAbstractButton::clicked, this, [this] {
    // The popup's callback may fire after the composer has been destroyed, hence the guarded
    // pointer instead of a captured this.
    QPointer<ChatComposer> self(this);
    openEmojiPopup(m_toolbar->emojiButton(), [self](const QString& emoji) {
      if (self) self->insertEmoji(emoji);
    });
  });
  // The click handlers drop the returned task. A QCoro task starts running at the call and goes on
  // by itself when its handle is discarded.
  connect(m_toolbar->filesButton(), &QAbstractButton::clicked, this, [this] { pickFiles(); });
  connect(m_toolbar->screenshotButton(), &QAbstractButton::clicked, this, [this] { capture(); });
  connect(m_toolbar->screenshotOptionsButton(), &QAbstractButton::clicked, this,
          [this] { openScreenshotOptions(); });
  connect(m_toolbar->cancelScreenshotButton(), &QAbstractButton::clicked, this, [this] {
    // The links go into a local first and the cancel is sent only if a channel exists. m_capturing
    // is not touched here: capture() resets it once its own wait ends.
    if (const NativeScreenshotLinks links = screenshotLinks(); links.channel) cancelCapture(links);
  });
  connect(m_toolbar->voiceButton(), &QAbstractButton::clicked, this, [this] {
    if (!m_state || !voiceAvailable()) return;
    // The target is read at the click and handed over by value, so a recording still goes to the
    // chat it was started in when another one is selected before it ends.
    if (const std::optional<QString> target = m_state->chat().selectedSendTargetID())
      startVoice(*target);
  });
  connect(m_toolbar->sendButton(), &QAbstractButton::clicked, this, [this] {
    if (!m_state) return;
    if (const std::optional<QString> target = m_state->chat().selectedSendTargetID()) send(*target);
  });
  connect(m_controller, &RichComposerController::changed, this, [this] {
    syncControls();
    scheduleRevealCaret();
  });
  const auto applySendKey = [this] {
    if (m_preferences) m_editor->setSendKey(m_preferences->values().sendKey);
  };
  // Applied once by hand because the preferences signal reports only later changes.
  applySendKey();
  if (m_preferences) connect(m_preferences, &AppPreferences::changed, this, applySendKey);
  connect(m_editor, &ComposerEditor::sendRequested, this, [this] {
    if (!m_state) return;
    if (const std::optional<QString> target = m_state->chat().selectedSendTargetID()) send(*target);
  });
  ComposerDraftSync::Links links;
  links.controller = m_controller;
  links.drafts = m_drafts;
  links.saveText = [this](const QString& conversationId, const QString& draftText) {
    if (m_state && m_state->actions().saveDraft)
      m_state->actions().saveDraft(conversationId, draftText);
  };
  links.report = [this](const QString& text) {
    if (m_state) m_state->showBanner(text);
  };
  // The draft sync is the one that calls contentChanged(), which feeds the typing notice and the
  // mention query.
  links.changed = [this] { contentChanged(); };
  m_draftSync = new ComposerDraftSync(m_convId, std::move(links), this);
  m_mentions = new ComposerMentions(*m_controller, this);
  connect(m_mentions, &ComposerMentions::changed, this, [this] { syncMentionPanel(); });
  // Fills in what the editor cannot know by itself when it interprets a key: the state of the
  // mention picker and of the attachment strip. The outcome comes back through handleKey().
  m_editor->setKeyContext([this](ComposerKeyInput& input) {
    input.mentionQueryOpen = m_mentions->open();
    input.mentionCandidates = int(m_mentions->candidates().size());
    input.stripEmpty = m_attachments.isEmpty();
    input.stripHasDeletionTargets = !m_attachments.deletionTargets().isEmpty();
  });
  m_editor->setKeyHandler([this](ComposerKeyOutcome outcome) { return handleKey(outcome); });
  // The recorded draft comes back into the composer, without being saved back.
  restoreDraft();
  // Connected after the first restoreDraft(), so the controller changes made by that restore
  // cannot reach save() and write the draft back.
  connect(m_controller, &RichComposerController::changed, m_draftSync, &ComposerDraftSync::save);
  // A draft may arrive or change in the core while the composer is open, so notices about chats or
  // conversations offer it to the draft sync again. Other aspects refresh only the controls.
  connect(&state, &AppState::notified, this, [this](AppAspects aspects) {
    if (aspects == AppAspects{AppAspect::all} || aspects.contains(AppAspect::chat) ||
        aspects.contains(AppAspect::conversations)) {
      restoreDraft();
    }
    // The toolbar follows the installed actions and the send target.
    syncControls();
  });
  // A message on its way ends the typing notice at once, without waiting for the throttle to run
  // out.
  connect(this, &ChatComposer::sendStarted, this, [this] { m_typing->stop(); });
  syncControls();
  // The picker needs the group's members; they are often cached already by the list's avatar.
  loadMembers();
  // Watched for FocusOut only; drags arrive at the viewport, which has the same filter installed
  // above.
  m_editor->installEventFilter(this);
}

ChatComposer::~ChatComposer() {
  // Stopping may still call the lambda from the constructor, which uses m_state and m_typingPeer,
  // so it has to happen here while the members are alive.
  m_typing->stop();
  m_typing->dispose();
  if (m_voiceRecorder) m_voiceRecorder->dispose();
}

bool ChatComposer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_editor && event->type() == QEvent::FocusOut) m_typing->stop();
  // Only drags carrying URLs are taken over. Text drags break out of the switch to the base
  // filter, which returns false and so leaves them to the editor.
  if (watched == m_editor->viewport()) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // Enter and move events both derive from QDropEvent, so one cast and one handler serve the
        // two.
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->mimeData()->hasUrls()) return acceptDrag(drag);
        break;
      }
      case QEvent::DragLeave:
        setDragOver(false);
        break;
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->mimeData()->hasUrls()) return takeDrop(drop);
        break;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Returns true even when it refuses the drag: for the viewport filter this means the event ends
// here, and the editor cannot take the URLs as text.
bool ChatComposer::acceptDrag(QDropEvent* event) {
  // A file of a bubble being dragged out passes over the composer without being taken.
  if (NativeFileDrag::dragging() || !event->mimeData()->hasUrls()) {
    event->ignore();
    return true;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  setDragOver(true);
  return true;
}

bool ChatComposer::takeDrop(QDropEvent* event) {
  const bool own = NativeFileDrag::dragging();
  QStringList paths;
  if (!own) {
    for (const QUrl& url : event->mimeData()->urls()) {
      // URLs that name no local file are skipped. If no path remains, the drop is ignored as a
      // whole; with two local files and one web link, the two files are staged.
      if (!url.isLocalFile()) continue;
      const QString path = url.toLocalFile();
      if (!path.isEmpty()) paths << path;
    }
  }
  if (paths.isEmpty()) {
    event->ignore();
  } else {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    stage(paths);
  }
  // A drop is not followed by a leave event, so the highlight has to be taken off here, whether or
  // not the drop was accepted.
  setDragOver(false);
  return true;
}

void ChatComposer::setDragOver(bool over) {
  // Move events come in a stream while the mouse travels; repainting only on a real change keeps
  // them cheap.
  if (m_dragOver == over) return;
  m_dragOver = over;
  update();
}

void ChatComposer::dragEnterEvent(QDragEnterEvent* event) { acceptDrag(event); }
void ChatComposer::dragMoveEvent(QDragMoveEvent* event) { acceptDrag(event); }
void ChatComposer::dragLeaveEvent(QDragLeaveEvent*) { setDragOver(false); }
void ChatComposer::dropEvent(QDropEvent* event) { takeDrop(event); }

// send() takes this once before it waits and once after; equal values mean that the user has not
// edited the content in between.
QString ChatComposer::signature() const {
  return composerDraftSignature(m_controller->fragment());
}

void ChatComposer::restoreDraft() {
  if (!m_state) return;
  // The conversation list is tried first. The selected summary covers a chat that has no row
  // there, and its id is checked because the selection may be another chat. With neither, the
  // editor keeps its content.
  for (const auto& row : *m_state->chat().conversations()) {
    if (row->convId == m_convId) {
      m_draftSync->restore(row->draft);
      return;
    }
  }
  if (const Shared<ConversationSummary> summary = m_state->chat().selectedConversationSummary();
      summary && summary->convId == m_convId) {
    m_draftSync->restore(summary->draft);
  }
}

void ChatComposer::contentChanged() {
  if (!m_state) return;
  m_typing->edited(typingHasText(m_controller->fragment().text(), isGroupComposer()));
  refreshMentions();
}

bool ChatComposer::isGroupComposer() const {
  // selectedIsGroup() speaks of the current selection, which may have moved on, so the answer
  // counts only while this composer's own conversation is the selected one.
  return m_state && m_state->chat().selectedIsGroup() &&
         m_state->chat().selectedConversationId() == m_convId;
}

QCoro::Task<> ChatComposer::loadMembers() {
  if (!m_state || !isGroupComposer() || !m_state->actions().loadGroupMembers) co_return;
  // A filled cache needs no request. An empty list is treated like a missing one and is loaded
  // again.
  if (const SharedList<GroupMember> cached = m_state->groups().groupMembersOf(m_convId);
      cached && !cached->empty())
    co_return;
  QPointer<ChatComposer> self(this);
  try {
    // Named first: g++ 12 destroys a temporary of a co_await operand twice.
    QCoro::Task<SharedList<GroupMember>> loading = m_state->actions().loadGroupMembers(m_convId);
    // The loaded list is not used directly: refreshMentions() reads the members from the app
    // state's groups.
    co_await loading;
  } catch (...) {
    // The picker stays empty; the group's panel says what went wrong when it is opened.
    co_return;
  }
  if (self) self->refreshMentions();
}

void ChatComposer::refreshMentions() {
  if (!m_state) return;
  const bool isGroup = isGroupComposer();
  QVector<GroupMember> members;
  if (isGroup) {
    if (const SharedList<GroupMember> cached = m_state->groups().groupMembersOf(m_convId)) {
      for (const Shared<GroupMember>& member : *cached) members.push_back(*member);
    }
  }
  // Before the identity is known, the own id is passed as an empty string.
  const QString ownId = m_state->identity() ? m_state->identity()->userId : QString();
  m_mentions->update(isGroup, members, ownId);
}

MentionPickerPanel* ChatComposer::mentionPanel() const {
  // A hidden panel is kept for reuse, so a non-null member alone does not mean that the picker is
  // on screen; callers get null in that case.
  return m_mentionPanel && m_mentionPanel->isVisible() ? m_mentionPanel.data() : nullptr;
}

void ChatComposer::syncMentionPanel() {
  if (!m_mentions->open()) {
    if (m_mentionPanel) m_mentionPanel->hide();
    return;
  }
  // The picker stands above the composer, over the message list: a child of the pane.
  QWidget* host = parentWidget() ? parentWidget() : this;
  // Three cases: no panel yet, so build it; other candidates, so replace the list; the same
  // candidates, so move only the highlight. The counts are compared first, which keeps the index
  // loop within both lists, and then the user ids in order.
  if (!m_mentionPanel) {
    m_mentionPanel = new MentionPickerPanel(
        m_mentions->candidates(), m_mentions->highlighted(),
        [this](const GroupMember& member) { m_mentions->pick(member); }, host);
  } else if (m_mentionPanel->candidates().size() != m_mentions->candidates().size() ||
             [&] {
               for (int i = 0; i < m_mentions->candidates().size(); ++i) {
                 if (m_mentionPanel->candidates()[i].userId != m_mentions->candidates()[i].userId)
                   return true;
               }
               return false;
             }()) {
    m_mentionPanel->setCandidates(m_mentions->candidates(), m_mentions->highlighted());
  } else {
    m_mentionPanel->setHighlighted(m_mentions->highlighted());
  }
  // Placed before it is shown, so it does not appear at its old position first.
  placeMentionPanel();
  m_mentionPanel->show();
  m_mentionPanel->raise();
}

void ChatComposer::placeMentionPanel() {
  // Also runs on every move and resize, often with no panel or no open query, and then does
  // nothing.
  if (!m_mentionPanel || !m_mentions->query()) return;
  // Centred on the "@" where the box allows it, never past either edge of the composer.
  QTextCursor at(m_editor->document());
  const int offset = m_mentions->query()->atIndex;
  // The last valid cursor position is characterCount() - 1, because the count includes the closing
  // paragraph mark. For "hi @" the count is 5: the "@" is at 3, the position after it is 4, and
  // both are in range. The clamp matters when the query's offset is ahead of the document.
  at.setPosition(std::min(offset, m_editor->document()->characterCount() - 1));
  QTextCursor next(m_editor->document());
  next.setPosition(std::min(offset + 1, m_editor->document()->characterCount() - 1));
  const double xEditor = (m_editor->cursorRect(at).left() + m_editor->cursorRect(next).left()) / 2.0;
  const double x = m_editor->viewport()->mapTo(this, QPointF(xEditor, 0)).x();
  // Example: with a panel 200 wide in a composer 600 wide, an "@" at x 50 gives -50, clamped to 0,
  // and one at x 580 gives 480, clamped to 400. The inner max keeps the upper bound at 0 when the
  // composer is narrower than the panel, since std::clamp needs low <= high.
  const double left = std::clamp(x - MentionPickerPanel::kWidth / 2.0, 0.0,
                                 std::max(0.0, double(width() - MentionPickerPanel::kWidth)));
  const QWidget* host = m_mentionPanel->parentWidget();
  // move() takes coordinates of the panel's parent, so the composer's corner is mapped into it.
  // The panel's lower edge then ends 2 above the composer's top.
  const QPoint boxTopLeft = host == this ? QPoint(0, 0) : mapTo(host, QPoint(0, 0));
  m_mentionPanel->move(boxTopLeft.x() + int(std::lround(left)),
                       boxTopLeft.y() - 2 - m_mentionPanel->height());
}

// True means that the key has been dealt with here; false hands the outcome back to the editor.
bool ChatComposer::handleKey(ComposerKeyOutcome outcome) {
  switch (outcome) {
    case ComposerKeyOutcome::closeMentions:
      m_mentions->close();
      return true;
    case ComposerKeyOutcome::nextMention:
      m_mentions->moveHighlight(1);
      return true;
    case ComposerKeyOutcome::previousMention:
      m_mentions->moveHighlight(-1);
      return true;
    case ComposerKeyOutcome::pickMention:
      m_mentions->pickHighlighted();
      return true;
    case ComposerKeyOutcome::paste:
      composerActions().paste();
      return true;
    case ComposerKeyOutcome::copy:
    case ComposerKeyOutcome::cut:
      composerActions().copy(outcome == ComposerKeyOutcome::cut);
      return true;
    case ComposerKeyOutcome::removeStagedAttachments:
      m_attachments.remove(m_attachments.deletionTargets());
      // Removing staged files can empty the strip and change whether anything is left to send, so
      // strip, height and send button are brought up to date.
      syncControls();
      return true;
    default:
      return false;
  }
}

RichComposerActions ChatComposer::composerActions() {
  QPointer<ChatComposer> self(this);
  // The conversation id is remembered at the time of the call, so that a paste or copy finishing
  // later can tell whether the composer still belongs to the same chat.
  const QString conversation = m_convId;
  const NativeScreenshotLinks links = screenshotLinks();
  return RichComposerActions(
      m_controller, [self, conversation] { return self && self->m_convId == conversation; },
      [self](QStringList paths) {
        if (self) self->stage(paths);
      },
      [self](QString text) {
        if (self && self->m_state) self->m_state->showBanner(text);
      },
      [self] {
        if (self) self->m_editor->setFocus();
      },
      links);
}

NativeScreenshotLinks ChatComposer::screenshotLinks() const {
  // Without installed links the channel stays null, which callers test as "no screenshot program".
  // In both cases the drafts store is this composer's own, so captured files land where its draft
  // images are kept.
  NativeScreenshotLinks links{nullptr, nullptr, m_drafts, nullptr};
  if (const auto installed = RichComposerActions::nativeLinks()) {
    links = *installed;
    links.drafts = m_drafts;
  }
  return links;
}

void ChatComposer::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The panel is normally a child of the pane, not of the composer, so it does not follow by
  // itself when the composer moves.
  placeMentionPanel();
}

void ChatComposer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeMentionPanel();
}

bool ChatComposer::canSend() const {
  // The m_sending test is also what stops send() from running twice at the same time, since send()
  // begins by asking here.
  if (m_sending || !m_state || !m_state->chat().selectedSendTargetID()) return false;
  const ComposerFragment fragment = m_controller->fragment();
  bool hasText = false;
  for (const SendPlanEntry& entry : fragment.messages()) {
    // Text of nothing but white space does not count as content.
    if (entry.text && !entry.text->trimmed().isEmpty()) hasText = true;
  }
  const bool hasImage = !fragment.images().isEmpty();
  const bool hasFiles = !m_attachments.isEmpty();
  // One kind of content that the chat does not accept blocks the whole message. An allowed text
  // together with a staged file gives false where files cannot be sent; nothing is left out
  // silently.
  if (hasText && !m_state->chat().canSendText()) return false;
  if (hasImage && !m_state->chat().canSendImages()) return false;
  if (hasFiles && !m_state->chat().canSendFile()) return false;
  return hasText || hasImage || hasFiles;
}

QCoro::Task<> ChatComposer::send(QString targetId) {
  if (!canSend()) co_return;
  QPointer<ChatComposer> self(this);
  QPointer<AppState> state = m_state;
  // Everything the message needs is copied before the first wait: the user may go on typing,
  // change the quote or close the chat while it is being sent.
  ComposerSendSnapshot snapshot;
  snapshot.targetId = targetId;
  snapshot.isGroup = state->chat().selectedIsGroup();
  snapshot.fragment = m_controller->fragment();
  snapshot.quote = m_quote;
  snapshot.mentionIds = m_mentions->ids();
  snapshot.mentionNames = m_mentions->names();
  if (m_preferences) snapshot.originals = m_preferences->values().sendOriginalImages;
  const QString convId = m_convId;
  const QString sentSignature = signature();
  const QList<ComposerAttachmentItem> staged = m_attachments.items();
  RichComposerDrafts* drafts = m_drafts;
  const QStringList retained = snapshot.fragment.paths();
  // The composer's own images are not deleted while they are on their way.
  drafts->retain(retained);
  // Set before the controls are synced, so that canSend() already answers false and the button is
  // disabled.
  m_sending = true;
  syncControls();
  emit sendStarted();
  // A copy, so the calls stay usable through the waits even if the app state goes away.
  const AppActions actions = state->actions();
  std::optional<QString> afterwardsFailure;
  if (!staged.isEmpty()) {
    // The strip is emptied before the wait, while the text stays in the editor until its result is
    // known. Files staged during the send therefore belong to the next message, and those that
    // failed are put back beside them.
    m_attachments.removeAll();
    m_strip->sync();
    AttachmentSendOutcome sentFiles = co_await sendStagedAttachments(
        actions, targetId, staged, snapshot.isGroup, snapshot.originals);
    if (sentFiles.firstError && state)
      state->showBanner(QStringLiteral("附件发送失败：") + *sentFiles.firstError);
    if (!sentFiles.failed.isEmpty() && self && state) {
      self->m_attachments.add(sentFiles.failed);
      self->m_strip->sync();
      state->showBanner(QStringLiteral("有 %1 个附件没发出去，已退回输入框").arg(sentFiles.failed.size()));
    }
  }
  // The text goes out after the files, and also when some of those failed.
  ComposerSendOutcome outcome = co_await sendComposerPlan(actions, snapshot);
  if (outcome.failure && state) state->showBanner(*outcome.failure);
  bool flush = false;
  try {
    // Draft and editor are touched only if some part of the plan was sent. If nothing was, the
    // content, quote and mentions stay as they were for another try.
    if (outcome.sentEnd > 0 && state) {
      QString summaryDraft;
      bool summaryFound = false;
      for (const auto& row : *state->chat().conversations()) {
        if (row->convId == convId) {
          summaryDraft = row->draft;
          summaryFound = true;
        }
      }
      const bool draftMatches = summaryFound && summaryDraft == snapshot.fragment.draftText();
      // The editor is reset to the unsent tail only if it still holds exactly what was sent and,
      // where drafts are saved, the recorded draft agrees. If the user typed one more word
      // meanwhile, the signatures differ and the text is left alone.
      if (self && self->signature() == sentSignature &&
          (!state->actions().saveDraft || draftMatches)) {
        self->m_controller->restore(outcome.tail);
        // The quote goes once text has been sent, while mentions are kept as long as a tail
        // remains, since that tail may still refer to them.
        if (outcome.textSent) self->setQuote(std::nullopt);
        if (outcome.tail.isEmpty()) self->m_mentions->clear();
      } else if (!self && draftMatches) {
        // The chat was left while its text went: what did not go stays that chat's draft, its
        // pictures with it.
        drafts->save(convId, outcome.tail);
        if (state->actions().saveDraft) state->actions().saveDraft(convId, outcome.tail.draftText());
      }
      flush = state && state->actions().flushDrafts;
    }
  } catch (...) {
    afterwardsFailure = QStringLiteral("发送后的草稿保存失败：") +
                        describeChatFailure(std::current_exception());
  }
  // The composer is free again as soon as the core holds the text: the draft write after it may
  // wait long (a core whose account sync waits on a server that does not answer), and a next
  // message must not wait behind it.
  if (self) {
    self->m_sending = false;
    self->syncControls();
  }
  if (flush && state) {
    try {
      co_await state->actions().flushDrafts();
    } catch (...) {
      afterwardsFailure =
          QStringLiteral("发送后的草稿保存失败：") + describeChatFailure(std::current_exception());
    }
  }
  if (afterwardsFailure && state) state->showBanner(*afterwardsFailure);
  // Released last, after the draft has been written, so the image files stay protected until
  // nothing in this send needs them.
  drafts->release(retained);
}

double ChatComposer::extraHeight() const {
  // The height needed beyond the plain box; extraHeightChanged is emitted when the strip or the
  // quote appears or disappears.
  return (m_attachments.isEmpty() ? 0 : ComposerAttachmentStrip::kHeight) +
         (m_quote ? kQuoteHeight : 0);
}

void ChatComposer::syncControls() {
  const bool stripShown = !m_attachments.isEmpty();
  // isVisibleTo() tells whether the strip would show if m_body were shown. isVisible() would be
  // false whenever the body is hidden, as during a recording, and would report a height change
  // that did not happen.
  const bool changed = m_strip->isVisibleTo(m_body) != stripShown;
  m_strip->setVisible(stripShown);
  if (changed) Q_EMIT extraHeightChanged();
  ComposerToolbar::Shown shown;
  shown.canSendFile = m_state && m_state->chat().canSendFile();
  shown.capturing = m_capturing;
  shown.voiceAvailable = voiceAvailable();
  shown.canSend = canSend();
  m_toolbar->sync(shown);
}

bool ChatComposer::voiceAvailable() const {
  // A busy recorder makes voice unavailable, so the button cannot start a second recording over
  // the first.
  if (!m_state || (m_voiceRecorder && m_voiceRecorder->busy())) return false;
  if (!m_state->chat().selectedSendTargetID()) return false;
  const AppActions& actions = m_state->actions();
  return isGroupComposer() ? static_cast<bool>(actions.sendGroupVoice)
                           : static_cast<bool>(actions.sendVoice);
}

void ChatComposer::setQuote(std::optional<MessageQuote> quote) {
  const bool hadQuote = m_quote.has_value();
  m_quote = std::move(quote);
  // A strip shows one fixed quote, so it is rebuilt for each new one and the old one is deleted
  // first.
  delete m_quoteStrip;
  m_quoteStrip = nullptr;
  if (m_quote) {
    QuoteStripValues values;
    const QString sender = m_quote->senderUserId;
    values.senderName =
        sender.isEmpty() || !m_state ? QString() : m_state->displayNameOfUser(sender);
    if (values.senderName.isEmpty()) values.senderName = QStringLiteral("未知发送人");
    values.preview = m_quote->preview;
    values.interactive = true;
    values.outgoing = false;
    QPointer<ChatComposer> self(this);
    values.onRemove = [self] {
      // Not from inside the strip's own click: the strip goes with the quote.
      QTimer::singleShot(0, self, [self] {
        if (self) self->setQuote(std::nullopt);
      });
    };
    m_quoteStrip = new QuoteStrip(std::move(values), m_quoteRow);
    static_cast<QHBoxLayout*>(m_quoteRow->layout())->insertWidget(0, m_quoteStrip);
    m_quoteRow->setFixedHeight(int(kQuoteHeight));
  }
  m_quoteRow->setVisible(m_quote.has_value());
  // Replacing one quote with another keeps the height, so only a change between none and some is
  // signalled.
  if (hadQuote != m_quote.has_value()) Q_EMIT extraHeightChanged();
}

void ChatComposer::setQuote(const QString& msgId, const QString& senderUserId,
                            const QString& preview) {
  MessageQuote quote;
  quote.msgId = msgId;
  quote.senderUserId = senderUserId;
  quote.preview = preview;
  setQuote(std::optional<MessageQuote>(std::move(quote)));
  m_editor->setFocus();
}

QCoro::Task<> ChatComposer::pickFiles() {
  QPointer<ChatComposer> self(this);
  // A copy of the content as it was when the dialog opened. If it has changed by the time files
  // are chosen, the choice is dropped.
  const ComposerValue before = m_controller->value();
  const QStringList paths =
      co_await FileDialogs::instance().openFiles(window(), QStringLiteral("选择文件"));
  if (!self || paths.isEmpty() || m_controller->value() != before) co_return;
  co_await stage(paths);
}

// Files from the picker, from drops and from captures all end here: images go into the text at the
// caret, other files into the strip. The paths are taken by value because the coroutine may
// outlive the caller's list.
QCoro::Task<> ChatComposer::stage(QStringList paths) {
  QPointer<ChatComposer> self(this);
  const ComposerValue before = m_controller->value();
  QStringList images, files;
  for (const QString& path : paths) {
    if (path.isEmpty()) continue;
    (isImagePath(path) ? images : files) << path;
  }
  if (!images.isEmpty()) {
    QMap<int, QString> boxes;
    // Builds a throwaway fragment only to have the images prepared: two images become a text of
    // two object characters, with the first path at position 0 and the second at 1.
    for (int i = 0; i < images.size(); ++i) boxes.insert(i, images[i]);
    // Named first: g++ 12 destroys a temporary of a co_await operand twice.
    QCoro::Task<> reading =
        m_controller->prepareImages(ComposerFragment(QString(images.size(), kObjectCharacter), boxes));
    co_await reading;
  }
  // The images belong at the caret the user left, so if the content or selection changed while
  // they were being prepared, nothing is staged.
  if (!self || m_controller->value() != before) co_return;
  for (const QString& image : images) m_controller->insertImage(image);
  const int added = m_attachments.add(files);
  m_strip->sync();
  syncControls();
  m_editor->setFocus();
  // Compares what was taken with what was offered: of three paths, one image and two files with
  // only one accepted make 1 + 1 = 2, not 3, and the banner appears.
  if (images.size() + added != paths.size() && m_state)
    m_state->showBanner(QStringLiteral("一条消息最多带 9 个附件，多出的没有挂上"));
}

void ChatComposer::insertEmoji(const QString& emoji) {
  const ComposerValue& value = m_controller->value();
  int start = value.selectionStart;
  int end = value.selectionEnd;
  // Without a valid selection the emoji goes to the end of the text.
  if (!value.selectionValid()) start = end = int(value.text.size());
  // A selection made backwards has its start after its end. In "abcd" with 3 and 1, the swap gives
  // 1 and 3: "bc" is replaced, and an emoji of two UTF-16 units leaves the caret at 1 + 2 = 3.
  if (start > end) std::swap(start, end);
  const QString text = value.text.left(start) + emoji + value.text.mid(end);
  m_controller->setValue(ComposerValue::collapsed(text, start + int(emoji.size())));
  m_editor->setFocus();
}

QCoro::Task<> ChatComposer::capture(bool hideWindow) {
  if (m_capturing) co_return;
  QPointer<ChatComposer> self(this);
  m_capturing = true;
  syncControls();
  const QString conversation = m_convId;
  const ComposerValue before = m_controller->value();
  // Kept in a local because the captured file must still be discarded when the composer no longer
  // exists.
  RichComposerDrafts* drafts = m_drafts;
  std::optional<QString> failure;
  std::exception_ptr unexpected;
  try {
    const NativeScreenshotLinks links = screenshotLinks();
    // Thrown so that a missing host takes the same path as a failed capture: one banner, and the
    // flag is reset below.
    if (!links.channel) throw ChannelFailure(QStringLiteral("not_implemented"), kNoScreenshotHost);
    // Without the window's controller there is no window to hide.
    auto capturing =
        NativeScreenshot::capture(links, hideWindow && links.window && links.scheduler);
    const std::optional<QString> file = co_await std::move(capturing);
    if (file) {
      // The picture is staged only into the same chat with unchanged content.
      if (self && self->m_convId == conversation && self->m_controller->value() == before) {
        // Named first: g++ 12 destroys a temporary of a co_await operand twice.
        QCoro::Task<> staging = self->stage(QStringList{*file});
        co_await staging;
      } else {
        // Nobody will ever see it: the composer went or was changed meanwhile.
        drafts->discard(*file);
      }
    }
  } catch (const ChannelFailure& channel) {
    failure = QStringLiteral("截图失败：") + channel.message();
  } catch (const DraftsWriteError& store) {
    failure = QStringLiteral("无法保存截图：") + store.message();
  } catch (...) {
    // Not one of ours to say; the button comes back all the same.
    unexpected = std::current_exception();
  }
  if (!self) co_return;
  if (failure && m_state) m_state->showBanner(*failure);
  // Reset before the rethrow, otherwise the toolbar would stay in its capturing state and the
  // guard at the top would refuse further captures.
  m_capturing = false;
  syncControls();
  if (unexpected) std::rethrow_exception(unexpected);
}

QCoro::Task<> ChatComposer::openScreenshotOptions() {
  QPointer<ChatComposer> self(this);
  QWidget* arrow = m_toolbar->screenshotOptionsButton();
  // The menu opens at the lower left corner of the arrow button.
  const QPoint at = arrow->mapToGlobal(QPoint(0, arrow->height()));
  using Item = AppPopupMenuItem<bool>;
  // Each row's value is the hideWindow argument for capture(). A dismissed menu gives no value at
  // all, which is different from false.
  std::vector<std::vector<Item>> rows{{Item{false, QStringLiteral("截图"), std::nullopt},
                                       Item{true, QStringLiteral("隐藏窗口截图"), std::nullopt}}};
  auto asking = showAppPopupMenu<bool>(arrow, std::move(rows), at);
  const std::optional<bool> hideWindow = co_await std::move(asking);
  if (!self) co_return;
  // A dismissed menu leaves the keys where they were: on the arrow.
  if (!hideWindow) {
    self->m_toolbar->screenshotOptionsButton()->setFocus(Qt::PopupFocusReason);
    co_return;
  }
  co_await self->capture(*hideWindow);
}

QCoro::Task<> ChatComposer::startVoice(QString targetId) {
  // The recorder is built at the first recording and then reused. Its callback holds the app state
  // instead of the composer.
  if (!m_voiceRecorder) {
    QPointer<AppState> state = m_state;
    m_voiceRecorder = new VoiceRecorder(
        voiceChannel(),
        [state](const QString& text) {
          if (state) state->showBanner(text);
        },
        m_scheduler, this);
    connect(m_voiceRecorder, &VoiceRecorder::changed, this, [this] { syncRecorder(); });
  }
  // Fixed at the start: isGroupComposer() depends on the selection, which may be another chat when
  // the recording ends.
  const bool group = isGroupComposer();
  // The picker lies over the pane, outside m_body, so hiding the body would leave it standing.
  if (m_mentionPanel) m_mentionPanel->hide();
  // If the editor has the focus, this sends FocusOut through eventFilter(), which also ends the
  // typing notice.
  m_editor->clearFocus();
  QPointer<AppState> state = m_state;
  VoiceRecorder::OnRecorded onRecorded = [state, targetId,
                                          group](VoiceRecording recording) -> QCoro::Task<> {
    if (!state) throw std::runtime_error("语音发送不可用");
    // Looked up when the recording is finished, since the installed actions may have changed while
    // it ran. A missing one is thrown as an error to the recorder, which runs this callback.
    const auto send = group ? state->actions().sendGroupVoice : state->actions().sendVoice;
    if (!send) throw std::runtime_error("语音发送不可用");
    co_await send(targetId, recording.path, recording.durMs, recording.waveform);
  };
  co_await m_voiceRecorder->start(std::move(onRecorded));
}

VoiceRecordBar* ChatComposer::recordBar() const {
  // The cast holds because syncRecorder() puts nothing but a VoiceRecordBar into m_recordBar.
  return static_cast<VoiceRecordBar*>(m_recordBar.data());
}

void ChatComposer::syncRecorder() {
  const bool recording =
      m_voiceRecorder && (m_voiceRecorder->recording() || m_voiceRecorder->starting());
  // Acts only on the transitions, since the recorder's changed signal may come many times during
  // one recording. The bar and the body take each other's place in the layout.
  if (recording && !m_recordBar) {
    m_recordBar = new VoiceRecordBar(*m_voiceRecorder, this);
    layout()->addWidget(m_recordBar);
    m_body->hide();
    m_recordBar->show();
  } else if (!recording && m_recordBar) {
    m_recordBar->hide();
    // Deleted later, because the change may have been caused by a click inside the bar itself. The
    // pointer is cleared at once, so paintEvent() draws the box again.
    m_recordBar->deleteLater();
    m_recordBar = nullptr;
    m_body->show();
    // The picker belongs to the box: it comes back with it whenever a query is open.
    syncMentionPanel();
  }
  update();
  syncControls();
}

void ChatComposer::scheduleRevealCaret() {
  // At most one reveal is pending at a time, and moving the caret without changing the text does
  // not scroll.
  if (m_revealScheduled || m_controller->value().text == m_revealedText) return;
  m_revealScheduled = true;
  QPointer<ChatComposer> self(this);
  // After the editor has laid the new text out.
  QTimer::singleShot(0, this, [self] {
    if (self) self->revealCaret();
  });
}

void ChatComposer::revealCaret() {
  m_revealScheduled = false;
  // Recorded before the early returns, so the same text is not scheduled again.
  m_revealedText = m_controller->value().text;
  if (!m_controller->value().selectionValid()) return;
  QRectF caret = m_editor->cursorRect();
  if (const std::optional<int> image = m_controller->caretImageOffset()) {
    const std::optional<double> imageHeight = m_controller->caretImageHeight();
    QTextCursor at(m_editor->document());
    at.setPosition(std::min(*image, m_editor->document()->characterCount() - 1));
    QTextCursor after(m_editor->document());
    after.setPosition(std::min(*image + 1, m_editor->document()->characterCount() - 1));
    const QRect before = m_editor->cursorRect(at);
    const QRect behind = m_editor->cursorRect(after);
    // QRect::bottom() is top + height - 1, so the 1 is added back: a rectangle at y 10 with height
    // 20 has bottom() 29 and its real edge at 30. An image 120 tall then spans from -90 to 30, and
    // it is this whole box that is scrolled into view, not just the caret line.
    if (imageHeight) {
      // The image's box: it stands on the line's baseline, as tall as the image.
      const double bottom = before.bottom() + 1;
      caret = QRectF(QPointF(before.left(), bottom - *imageHeight), QPointF(behind.left(), bottom));
    }
  }
  const std::optional<double> delta =
      caretRevealDelta(caret, double(m_editor->viewport()->height()));
  if (!delta) return;
  QScrollBar* bar = m_editor->verticalScrollBar();
  bar->setValue(
      std::clamp(bar->value() + int(std::lround(*delta)), bar->minimum(), bar->maximum()));
}

// The image is encoded, opened in the native editor, read back from the file that the editor
// returns and put on the clipboard. If no file comes back, nothing is copied and no banner is
// shown.
QCoro::Task<> ChatComposer::editImageToClipboard(QString path) {
  QPointer<ChatComposer> self(this);
  QPointer<AppState> state = m_state;
  const NativeScreenshotLinks links = screenshotLinks();
  RichComposerDrafts* drafts = m_drafts;
  std::optional<QString> edited;
  std::optional<QString> failure;
  try {
    if (!links.channel) throw ChannelFailure(QStringLiteral("not_implemented"), kNoScreenshotHost);
    const QByteArray png = NativeScreenshot::encodePng(path);
    auto editing = NativeScreenshot::edit(links, png);
    edited = co_await std::move(editing);
    if (edited) {
      QFile file(*edited);
      // Lands in the catch-all below, so an unreadable file is reported like other failures and
      // the file is still discarded.
      if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("无法读取编辑后的图片");
      const QByteArray bytes = file.readAll();
      auto writing = NativeScreenshot::writeClipboard(links, bytes);
      co_await std::move(writing);
      if (self && state) state->showSuccess(QStringLiteral("已复制"));
    }
  } catch (const ChannelFailure& channel) {
    failure = QStringLiteral("图片操作失败：") + channel.message();
  } catch (...) {
    failure = QStringLiteral("图片操作失败：") + describeChatFailure(std::current_exception());
  }
  if (failure && self && state) state->showBanner(*failure);
  // The edited file is only an intermediate step, so it is discarded after success and failure
  // alike, and also when the composer has gone.
  if (edited) drafts->discard(*edited);
}

void ChatComposer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(WinColors::chat(palette())));
  // While recording, only the background is painted; the record bar stands where the box would be.
  if (m_recordBar) return;
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal border = m_dragOver ? 1.5 : 1;
  // A pen is centred on the outline, so half its width is taken off each side to keep the stroke
  // inside. At width 400 the box starts at 12 and is 376 wide; the drag border of 1.5 moves each
  // edge in by 0.75.
  const QRectF box = QRectF(kBoxInset, 0, width() - 2 * kBoxInset, height() - kBelowBox)
                         .adjusted(border / 2, border / 2, -border / 2, -border / 2);
  painter.setPen(QPen(
      QColor::fromRgba(m_dragOver ? kAccent : WinColors::composerBorderOf(palette())), border));
  painter.setBrush(QColor::fromRgba(WinColors::chat(palette())));
  painter.drawRoundedRect(box, 8, 8);
}

}  // namespace norvalet::ui
