// Reading messages aloud, one item after another.
//
// Design note. `ReadAloudController` states: idle (`speaking` false, no items) and reading (an
// item is being spoken). A reading belongs to one epoch of `m_epoch`: `stop`, a new `start` and
// `dispose` move the epoch on, and an item's wait is completed as cancelled at the same moment,
// so a superseded reading resumes once, sees its epoch gone and ends without touching state.
// Only the current reading writes `speaking`. An engine that cannot speak ends the reading with
// `failed(text)` instead of leaving the bar up over silence.
#pragma once

#include <QObject>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/async/guards.h"
#include "ui/async/shared_future.h"

namespace norvalet::ui {

struct ReadAloudItem {
  std::optional<QString> text;
  // Present for a file attachment, which is read as its name.
  std::optional<QString> fileName;
};

// What is spoken for an item: "文件：" and the file name, else the text, trimmed.
QString readAloudText(const ReadAloudItem& item);

class ReadAloudEngine {
 public:
  // Called once when the text has been spoken (no failure) or could not be (a failure text for
  // the user); never for a text that was stopped or replaced first.
  using Done = std::function<void(std::optional<QString> failure)>;

  virtual ~ReadAloudEngine() = default;
  // Ends what is speaking, then starts on `text`; completes once the text has been handed over.
  virtual QCoro::Task<> speak(QString text, Done onDone) = 0;
  virtual QCoro::Task<> stop() = 0;
};

class ReadAloudController : public QObject {
  Q_OBJECT

 public:
  explicit ReadAloudController(ReadAloudEngine& engine, QObject* parent = nullptr);
  ~ReadAloudController() override;

  bool speaking() const { return m_speaking; }

  // Ends any reading, then reads the items in order; completes when the last one was read, or
  // at once when this reading is stopped or superseded.
  QCoro::Task<> start(QVector<ReadAloudItem> items);
  // Ends the reading at once; nothing happens while nothing is read.
  QCoro::Task<> stop();
  // No notification after this; the engine is told to stop without waiting.
  void dispose();

 Q_SIGNALS:
  void changed();
  // The engine could not speak: the reading has ended.
  void failed(const QString& text);

 private:
  enum class ItemEnd { spoken, failed, cancelled };
  struct ItemResult {
    ItemEnd end = ItemEnd::spoken;
    QString failure;
  };

  void setSpeaking(bool speaking);
  void cancelPending();

  ReadAloudEngine& m_engine;
  QVector<ReadAloudItem> m_items;
  int m_next = 0;
  bool m_speaking = false;
  bool m_disposed = false;
  Generation m_epoch;
  Liveness m_alive;
  std::optional<SharedPromise<ItemResult>> m_pending;
};

}  // namespace norvalet::ui
