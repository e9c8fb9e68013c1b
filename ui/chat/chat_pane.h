// The chats section's detail pane: the chat view of the selected conversation, or the
// placeholder while none is selected. Each conversation gets a fresh chat view, so nothing of
// one conversation's pane (scroll position, composer, statuses) leaks into another's.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/app/app_state.h"

namespace norvalet::ui {

class AppPreferences;
class ChatView;

class ChatPane : public QWidget {
 public:
  // `onBack` goes to every chat view the pane makes (the narrow window's way back to the list).
  ChatPane(AppState& state, AppPreferences* preferences, QWidget* parent = nullptr,
           std::function<void()> onBack = {});

  // The chat view shown, or none while no conversation is selected.
  ChatView* chatView() const { return m_chat; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync();

  QPointer<AppState> m_state;
  QPointer<AppPreferences> m_preferences;
  std::function<void()> m_onBack;
  QWidget* m_shown = nullptr;
  ChatView* m_chat = nullptr;
  std::optional<QString> m_convId;
  bool m_built = false;
};

}  // namespace norvalet::ui
