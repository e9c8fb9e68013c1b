// Reading a conversation aloud from one message on: the pane's controller, made on first use and
// kept for the pane's life, with its bar heading the pane while it reads. A text that cannot be
// spoken ends the reading with a banner.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

#include "ui/app/app_state.h"
#include "ui/readaloud/read_aloud.h"

class QWidget;

namespace norvalet::ui {

class ReadAloudBar;

// From the message to the newest, recalled ones skipped: a file message gives one item per
// attachment (its name, or "未命名文件"), a text message with a non-blank body its body as it is,
// other kinds nothing. Empty when the message is not in the list.
QVector<ReadAloudItem> readAloudItemsFrom(const std::vector<Shared<MessageSummary>>& messages,
                                          const QString& msgId);

class ChatReadAloud : public QObject {
  Q_OBJECT

 public:
  using EngineFactory = std::function<std::unique_ptr<ReadAloudEngine>()>;

  ChatReadAloud(AppState& state, QWidget* pane);
  ~ChatReadAloud() override;

  // The system's speech engine unless a test gives its own (none puts the system's back).
  static void setEngineFactory(EngineFactory factory);

  void readFrom(const QString& msgId);
  ReadAloudController* controller() const { return m_controller.get(); }
  ReadAloudBar* bar() const { return m_bar; }
  // The bar's height while it is shown, else 0.
  int barHeight() const;

 Q_SIGNALS:
  void barChanged();

 private:
  void ensure();

  QPointer<AppState> m_state;
  QPointer<QWidget> m_pane;
  std::unique_ptr<ReadAloudEngine> m_engine;
  std::unique_ptr<ReadAloudController> m_controller;
  ReadAloudBar* m_bar = nullptr;
};

}  // namespace norvalet::ui
