#include "ui/chat/chat_composer.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/app/preferences.h"
#include "ui/chat/composer_toolbar.h"
#include "ui/chat/rich_composer_actions.h"
#include "ui/composer/composer_attachment_send.h"
#include "ui/composer/composer_attachment_strip.h"
#include "ui/composer/composer_draft_sync.h"
#include "ui/composer/composer_mentions.h"
#include "ui/composer/composer_send.h"
#include "ui/composer/mention_picker.h"
#include "ui/composer/rich_composer_drafts.h"
#include "ui/design/win_metrics.h"
#include "ui/media/file_dialogs.h"

namespace norvalet::ui {

namespace {
// Between the strip, the editor and the toolbar.
constexpr int kStripSpacing = 4;
}  // namespace

ChatComposer::ChatComposer(AppState& state, AppPreferences* preferences, QString convId,
                           QWidget* parent, Scheduler& scheduler, RichComposerDrafts* drafts)
    : QWidget(parent), m_state(&state), m_preferences(preferences), m_convId(std::move(convId)) {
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
  m_editor->setCanSend([this] { return canSend(); });
  m_drafts = drafts ? drafts : &RichComposerDrafts::instance();
  m_strip = new ComposerAttachmentStrip(m_attachments, [this] { syncControls(); }, this);
  m_toolbar = new ComposerToolbar(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(kStripSpacing);
  layout->addWidget(m_strip);
  layout->addWidget(m_editor, 1);
  layout->addWidget(m_toolbar);
  connect(m_toolbar->emojiButton(), &QAbstractButton::clicked, this, [this] {
    QPointer<ChatComposer> self(this);
    openEmojiPopup(m_toolbar->emojiButton(), [self](const QString& emoji) {
      if (self) self->insertEmoji(emoji);
    });
  });
  connect(m_toolbar->filesButton(), &QAbstractButton::clicked, this, [this] { pickFiles(); });
  connect(m_toolbar->sendButton(), &QAbstractButton::clicked, this, [this] {
    if (!m_state) return;
    if (const std::optional<QString> target = m_state->chat().selectedSendTargetID()) send(*target);
  });
  connect(m_controller, &RichComposerController::changed, this, [this] { syncControls(); });
  const auto applySendKey = [this] {
    if (m_preferences) m_editor->setSendKey(m_preferences->values().sendKey);
  };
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
  links.changed = [this] { contentChanged(); };
  m_draftSync = new ComposerDraftSync(m_convId, std::move(links), this);
  m_mentions = new ComposerMentions(*m_controller, this);
  connect(m_mentions, &ComposerMentions::changed, this, [this] { syncMentionPanel(); });
  m_editor->setKeyContext([this](ComposerKeyInput& input) {
    input.mentionQueryOpen = m_mentions->open();
    input.mentionCandidates = int(m_mentions->candidates().size());
    input.stripEmpty = m_attachments.isEmpty();
    input.stripHasDeletionTargets = !m_attachments.deletionTargets().isEmpty();
  });
  m_editor->setKeyHandler([this](ComposerKeyOutcome outcome) { return handleKey(outcome); });
  // The recorded draft comes back into the composer, without being saved back.
  restoreDraft();
  connect(m_controller, &RichComposerController::changed, m_draftSync, &ComposerDraftSync::save);
  connect(&state, &AppState::notified, this, [this](AppAspects aspects) {
    if (aspects == AppAspects{AppAspect::all} || aspects.contains(AppAspect::chat) ||
        aspects.contains(AppAspect::conversations)) {
      restoreDraft();
    }
  });
  connect(this, &ChatComposer::sendStarted, this, [this] { m_typing->stop(); });
  syncControls();
  // The picker needs the group's members; they are often cached already by the list's avatar.
  loadMembers();
  m_editor->installEventFilter(this);
}

ChatComposer::~ChatComposer() {
  m_typing->stop();
  m_typing->dispose();
}

bool ChatComposer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_editor && event->type() == QEvent::FocusOut) m_typing->stop();
  return QWidget::eventFilter(watched, event);
}

QString ChatComposer::signature() const {
  return composerDraftSignature(m_controller->fragment());
}

void ChatComposer::restoreDraft() {
  if (!m_state) return;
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
  return m_state && m_state->chat().selectedIsGroup() &&
         m_state->chat().selectedConversationId() == m_convId;
}

QCoro::Task<> ChatComposer::loadMembers() {
  if (!m_state || !isGroupComposer() || !m_state->actions().loadGroupMembers) co_return;
  if (const SharedList<GroupMember> cached = m_state->groups().groupMembersOf(m_convId);
      cached && !cached->empty())
    co_return;
  QPointer<ChatComposer> self(this);
  try {
    // Named first: g++ 12 destroys a temporary of a co_await operand twice.
    QCoro::Task<SharedList<GroupMember>> loading = m_state->actions().loadGroupMembers(m_convId);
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
  const QString ownId = m_state->identity() ? m_state->identity()->userId : QString();
  m_mentions->update(isGroup, members, ownId);
}

MentionPickerPanel* ChatComposer::mentionPanel() const {
  return m_mentionPanel && m_mentionPanel->isVisible() ? m_mentionPanel.data() : nullptr;
}

void ChatComposer::syncMentionPanel() {
  if (!m_mentions->open()) {
    if (m_mentionPanel) m_mentionPanel->hide();
    return;
  }
  // The picker stands above the composer, over the message list: a child of the pane.
  QWidget* host = parentWidget() ? parentWidget() : this;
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
  placeMentionPanel();
  m_mentionPanel->show();
  m_mentionPanel->raise();
}

void ChatComposer::placeMentionPanel() {
  if (!m_mentionPanel || !m_mentions->query()) return;
  // Centred on the "@" where the box allows it, never past either edge of the composer.
  QTextCursor at(m_editor->document());
  const int offset = m_mentions->query()->atIndex;
  at.setPosition(std::min(offset, m_editor->document()->characterCount() - 1));
  QTextCursor next(m_editor->document());
  next.setPosition(std::min(offset + 1, m_editor->document()->characterCount() - 1));
  const double xEditor = (m_editor->cursorRect(at).left() + m_editor->cursorRect(next).left()) / 2.0;
  const double x = m_editor->viewport()->mapTo(this, QPointF(xEditor, 0)).x();
  const double left = std::clamp(x - MentionPickerPanel::kWidth / 2.0, 0.0,
                                 std::max(0.0, double(width() - MentionPickerPanel::kWidth)));
  const QWidget* host = m_mentionPanel->parentWidget();
  const QPoint boxTopLeft = host == this ? QPoint(0, 0) : mapTo(host, QPoint(0, 0));
  m_mentionPanel->move(boxTopLeft.x() + int(std::lround(left)),
                       boxTopLeft.y() - 2 - m_mentionPanel->height());
}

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
      syncControls();
      return true;
    default:
      return false;
  }
}

RichComposerActions ChatComposer::composerActions() {
  QPointer<ChatComposer> self(this);
  const QString conversation = m_convId;
  NativeScreenshotLinks links{nullptr, nullptr, m_drafts, nullptr};
  if (const auto installed = RichComposerActions::nativeLinks()) {
    links = *installed;
    links.drafts = m_drafts;
  }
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

void ChatComposer::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  placeMentionPanel();
}

void ChatComposer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeMentionPanel();
}

bool ChatComposer::canSend() const {
  if (m_sending || !m_state || !m_state->chat().selectedSendTargetID()) return false;
  const ComposerFragment fragment = m_controller->fragment();
  bool hasText = false;
  for (const SendPlanEntry& entry : fragment.messages()) {
    if (entry.text && !entry.text->trimmed().isEmpty()) hasText = true;
  }
  const bool hasImage = !fragment.images().isEmpty();
  const bool hasFiles = !m_attachments.isEmpty();
  if (hasText && !m_state->chat().canSendText()) return false;
  if (hasImage && !m_state->chat().canSendImages()) return false;
  if (hasFiles && !m_state->chat().canSendFile()) return false;
  return hasText || hasImage || hasFiles;
}

QCoro::Task<> ChatComposer::send(QString targetId) {
  if (!canSend()) co_return;
  QPointer<ChatComposer> self(this);
  QPointer<AppState> state = m_state;
  ComposerSendSnapshot snapshot;
  snapshot.targetId = targetId;
  snapshot.isGroup = state->chat().selectedIsGroup();
  snapshot.fragment = m_controller->fragment();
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
  m_sending = true;
  syncControls();
  emit sendStarted();
  const AppActions actions = state->actions();
  std::optional<QString> afterwardsFailure;
  if (!staged.isEmpty()) {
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
  ComposerSendOutcome outcome = co_await sendComposerPlan(actions, snapshot);
  if (outcome.failure && state) state->showBanner(*outcome.failure);
  try {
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
      if (self && self->signature() == sentSignature &&
          (!state->actions().saveDraft || draftMatches)) {
        self->m_controller->restore(outcome.tail);
        if (outcome.tail.isEmpty()) self->m_mentions->clear();
      } else if (!self && draftMatches && state->actions().saveDraft) {
        state->actions().saveDraft(convId, outcome.tail.draftText());
      }
      if (state && state->actions().flushDrafts) co_await state->actions().flushDrafts();
    }
  } catch (...) {
    afterwardsFailure = QStringLiteral("发送后的草稿保存失败：") +
                        describeChatFailure(std::current_exception());
  }
  if (afterwardsFailure && state) state->showBanner(*afterwardsFailure);
  drafts->release(retained);
  if (self) {
    self->m_sending = false;
    self->syncControls();
  }
}

double ChatComposer::extraHeight() const {
  return m_attachments.isEmpty() ? 0 : ComposerAttachmentStrip::kHeight + kStripSpacing;
}

void ChatComposer::syncControls() {
  const bool stripShown = !m_attachments.isEmpty();
  const bool changed = m_strip->isVisibleTo(this) != stripShown;
  m_strip->setVisible(stripShown);
  if (changed) Q_EMIT extraHeightChanged();
  m_toolbar->sendButton()->setEnabled(canSend());
  m_toolbar->filesButton()->setEnabled(m_state && m_state->chat().canSendFile());
}

QCoro::Task<> ChatComposer::pickFiles() {
  QPointer<ChatComposer> self(this);
  const ComposerValue before = m_controller->value();
  const QStringList paths =
      co_await FileDialogs::instance().openFiles(window(), QStringLiteral("选择文件"));
  if (!self || paths.isEmpty() || m_controller->value() != before) co_return;
  co_await stage(paths);
}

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
    for (int i = 0; i < images.size(); ++i) boxes.insert(i, images[i]);
    // Named first: g++ 12 destroys a temporary of a co_await operand twice.
    QCoro::Task<> reading =
        m_controller->prepareImages(ComposerFragment(QString(images.size(), kObjectCharacter), boxes));
    co_await reading;
  }
  if (!self || m_controller->value() != before) co_return;
  for (const QString& image : images) m_controller->insertImage(image);
  const int added = m_attachments.add(files);
  m_strip->sync();
  syncControls();
  m_editor->setFocus();
  if (images.size() + added != paths.size() && m_state)
    m_state->showBanner(QStringLiteral("一条消息最多带 9 个附件，多出的没有挂上"));
}

void ChatComposer::insertEmoji(const QString& emoji) {
  const ComposerValue& value = m_controller->value();
  int start = value.selectionStart;
  int end = value.selectionEnd;
  if (!value.selectionValid()) start = end = int(value.text.size());
  if (start > end) std::swap(start, end);
  const QString text = value.text.left(start) + emoji + value.text.mid(end);
  m_controller->setValue(ComposerValue::collapsed(text, start + int(emoji.size())));
  m_editor->setFocus();
}

void ChatComposer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(WinColors::chat(palette())));
  painter.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(WinColors::composerBorderOf(palette())));
}

}  // namespace norvalet::ui
