/*
 * Rebuilds its single child when the selected conversation changes, and keeps it through every
 * other state notification.
 */
#include "ui/chat/chat_pane.h"

#include "ui/app/preferences.h"
#include "ui/chat/chat_view.h"
#include "ui/kit/pane_kit.h"

namespace norvalet::ui {

ChatPane::ChatPane(AppState& state, AppPreferences* preferences, QWidget* parent,
                   std::function<void()> onBack)
    : QWidget(parent), m_state(&state), m_preferences(preferences), m_onBack(std::move(onBack)) {
  connect(&state, &AppState::notified, this, [this](AppAspects) { sync(); });
  sync();
}

void ChatPane::sync() {
  if (!m_state) return;
  const std::optional<QString>& selected = m_state->chat().selectedConversationId();
  // Without `m_built`, a first run with nothing selected would match the empty `m_convId` and
  // return before making the placeholder.
  if (m_built && selected == m_convId) return;
  m_built = true;
  m_convId = selected;
  delete m_shown;
  m_chat = nullptr;
  if (selected) {
    m_chat = new ChatView(*m_state, m_preferences, *selected, QtScheduler::instance(), this,
                          m_onBack);
    m_shown = m_chat;
  } else {
    m_shown = new EmptyPanePlaceholder(QStringLiteral("未选择会话"), this);
  }
  m_shown->setGeometry(rect());
  // Qt keeps a child hidden when it is added to an already visible parent, so it must be shown
  // explicitly.
  m_shown->show();
}

void ChatPane::resizeEvent(QResizeEvent*) {
  if (m_shown) m_shown->setGeometry(rect());
}

}  // namespace norvalet::ui
