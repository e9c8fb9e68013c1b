#include "ui/chat/chat_composer.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/app/preferences.h"
#include "ui/composer/composer_send.h"
#include "ui/design/win_metrics.h"

namespace norvalet::ui {

ChatComposer::ChatComposer(AppState& state, AppPreferences* preferences, QString convId,
                           QWidget* parent, Scheduler& scheduler)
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
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->addWidget(m_editor);
  const auto applySendKey = [this] {
    if (m_preferences) m_editor->setSendKey(m_preferences->values().sendKey);
  };
  applySendKey();
  if (m_preferences) connect(m_preferences, &AppPreferences::changed, this, applySendKey);
  connect(m_editor, &ComposerEditor::sendRequested, this, [this] {
    if (!m_state) return;
    if (const std::optional<QString> target = m_state->chat().selectedSendTargetID()) send(*target);
  });
  // The recorded draft comes back into the composer, without being saved back.
  if (const Shared<ConversationSummary> summary = m_state->chat().selectedConversationSummary();
      summary && summary->convId == m_convId && !summary->draft.isEmpty()) {
    m_applyingDraft = true;
    m_controller->restore(ComposerFragment(summary->draft, {}));
    m_applyingDraft = false;
  }
  connect(m_controller, &RichComposerController::changed, this, [this] {
    saveDraft();
    if (m_state) {
      m_typing->edited(
          typingHasText(m_controller->fragment().text(), m_state->chat().selectedIsGroup()));
    }
  });
  connect(this, &ChatComposer::sendStarted, this, [this] { m_typing->stop(); });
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
  const ComposerFragment fragment = m_controller->fragment();
  QString out = fragment.text();
  for (const QString& path : fragment.paths()) out += QChar(0) + path;
  return out;
}

void ChatComposer::saveDraft() {
  if (m_applyingDraft || !m_state || !m_state->actions().saveDraft) return;
  const QString draft = m_controller->fragment().draftText();
  const Shared<ConversationSummary> summary = m_state->chat().selectedConversationSummary();
  if (summary && summary->convId == m_convId && summary->draft == draft) return;
  m_state->actions().saveDraft(m_convId, draft);
}

bool ChatComposer::canSend() const {
  if (m_sending || !m_state || !m_state->chat().selectedSendTargetID()) return false;
  const ComposerFragment fragment = m_controller->fragment();
  bool hasText = false;
  for (const SendPlanEntry& entry : fragment.messages()) {
    if (entry.text && !entry.text->trimmed().isEmpty()) hasText = true;
  }
  const bool hasImage = !fragment.images().isEmpty();
  if (hasText && !m_state->chat().canSendText()) return false;
  if (hasImage && !m_state->chat().canSendImages()) return false;
  return hasText || hasImage;
}

QCoro::Task<> ChatComposer::send(QString targetId) {
  if (!canSend()) co_return;
  QPointer<ChatComposer> self(this);
  QPointer<AppState> state = m_state;
  ComposerSendSnapshot snapshot;
  snapshot.targetId = targetId;
  snapshot.isGroup = state->chat().selectedIsGroup();
  snapshot.fragment = m_controller->fragment();
  if (m_preferences) snapshot.originals = m_preferences->values().sendOriginalImages;
  const QString convId = m_convId;
  const QString sentSignature = signature();
  m_sending = true;
  emit sendStarted();
  const AppActions actions = state->actions();
  std::optional<QString> afterwardsFailure;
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
  if (self) self->m_sending = false;
}

void ChatComposer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(WinColors::chat(palette())));
  painter.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(WinColors::composerBorderOf(palette())));
}

}  // namespace norvalet::ui
