/*
 * Turns a chat from one message onward into a queue of spoken items and hands it to a speech
 * controller. readFrom checks that the message is listed, ensure builds the engine, controller and
 * bar once, and the controller's signals come back as a banner on failure and as barChanged for
 * the layout.
 */
#include "ui/chat/chat_read_aloud.h"

#include <QWidget>

#include "ui/readaloud/read_aloud_bar.h"
#include "ui/readaloud/speech_read_aloud_engine.h"

namespace norvalet::ui {

namespace {

ChatReadAloud::EngineFactory& installedFactory() {
  static ChatReadAloud::EngineFactory factory;
  return factory;
}

}  // namespace

QVector<ReadAloudItem> readAloudItemsFrom(const std::vector<Shared<MessageSummary>>& messages,
                                          const QString& msgId) {
  QVector<ReadAloudItem> items;
  bool found = false;
  for (const auto& message : messages) {
    // Skips up to the first match; after that found stays true, so later messages pass whatever
    // their id.
    if (!found && message->msgId != msgId) continue;
    found = true;
    if (message->recalled) continue;
    if (message->kind == QStringLiteral("file")) {
      for (const auto& attachment : message->attachments) {
        // A missing name and an empty one both end in the placeholder.
        const QString name = attachment->name.value_or(QString());
        items.push_back({std::nullopt, name.isEmpty() ? QStringLiteral("未命名文件") : name});
      }
    } else if (message->kind == QStringLiteral("text") && !message->body.trimmed().isEmpty()) {
      items.push_back({message->body, std::nullopt});
    }
  }
  return items;
}

ChatReadAloud::ChatReadAloud(AppState& state, QWidget* pane)
    : QObject(pane), m_state(&state), m_pane(pane) {}

ChatReadAloud::~ChatReadAloud() {
  // Runs while the engine still exists; m_controller is declared after m_engine and so is
  // destroyed before it.
  if (m_controller) m_controller->dispose();
}

void ChatReadAloud::setEngineFactory(EngineFactory factory) {
  installedFactory() = std::move(factory);
}

void ChatReadAloud::ensure() {
  if (m_controller) return;
  // The factory is consulted only here, so installing another one later does not change an object
  // that already has its controller.
  m_engine = installedFactory() ? installedFactory()() : std::make_unique<SpeechReadAloudEngine>();
  m_controller = std::make_unique<ReadAloudController>(*m_engine);
  connect(m_controller.get(), &ReadAloudController::failed, this, [this](const QString& text) {
    if (m_state) m_state->showBanner(text);
  });
  m_bar = new ReadAloudBar(*m_controller, m_pane);
  connect(m_controller.get(), &ReadAloudController::changed, this, [this] { emit barChanged(); });
}

void ChatReadAloud::readFrom(const QString& msgId) {
  if (!m_state) return;
  const auto& messages = *m_state->chat().messages();
  bool known = false;
  for (const auto& message : messages) known = known || message->msgId == msgId;
  // An unknown id returns before ensure, so nothing is built and a reading in progress goes on.
  if (!known) return;
  ensure();
  m_controller->start(readAloudItemsFrom(messages, msgId));
}

int ChatReadAloud::barHeight() const {
  return m_bar && m_controller && m_controller->speaking() ? m_bar->sizeHint().height() : 0;
}

}  // namespace norvalet::ui
