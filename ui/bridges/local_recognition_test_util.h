// Runs one recognition request in the background of a test and keeps what it answered.
#pragma once

#include <qcoro/qcorotask.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

#include "testing/support/tree_paths.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/bridges/local_recognition.h"

namespace norvalet::ui::testing {

// fake-recognition's instructions, one file per request (see testing/ui/fake_recognition.cpp).
class RecognitionScripts {
 public:
  QString write(const QString& lines) {
    const QString path = m_dir.filePath(QString::number(++m_count));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(lines.toUtf8());
    return path;
  }
  QString filePath(const QString& name) const { return m_dir.filePath(name); }

 private:
  QTemporaryDir m_dir;
  int m_count = 0;
};

// Engines that run fake-recognition on a fake clock; every one made is kept, so that a test can
// see which of them still runs its program.
class FakeEngines {
 public:
  RecognitionFactory factory(Millis timeout = kRecognitionTimeout) {
    return [this, timeout] {
      auto engine = std::make_shared<LocalRecognition>(
          LocalRecognitionOptions{QString::fromUtf8(NORVALET_FAKE_RECOGNITION), timeout, &m_clock});
      m_made.push_back(engine);
      return engine;
    };
  }
  size_t made() const { return m_made.size(); }
  bool runs(size_t index) const { return m_made.size() > index && m_made[index]->busy(); }
  FakeScheduler& clock() { return m_clock; }

 private:
  FakeScheduler m_clock;
  std::vector<std::shared_ptr<LocalRecognition>> m_made;
};

// The audio files of a voice message, at once.
inline std::function<QCoro::Task<QStringList>()> filesNow(QStringList paths) {
  return [paths]() -> QCoro::Task<QStringList> { co_return paths; };
}

struct RecognitionAnswer {
  bool done = false;
  QString text;
  std::optional<QString> failure;
};

inline QCoro::Task<void> collectRecognition(QCoro::Task<QString> task,
                                            std::shared_ptr<RecognitionAnswer> answer) {
  try {
    answer->text = co_await std::move(task);
  } catch (const RecognitionFailure& failure) {
    answer->failure = failure.message();
  }
  answer->done = true;
}

// Starts the request now (it runs up to its first wait before this returns).
inline std::shared_ptr<RecognitionAnswer> startRecognition(LocalRecognition& recognition,
                                                           const QString& path,
                                                           RecognitionKind kind) {
  auto answer = std::make_shared<RecognitionAnswer>();
  collectRecognition(recognition.recognize(path, kind), answer);
  return answer;
}

// The failure text, or "ok:" followed by the text; the real program gets two minutes.
inline QString finishRecognition(const std::shared_ptr<RecognitionAnswer>& answer,
                                 int limitMs = 120000) {
  if (!waitUntil([&] { return answer->done; }, limitMs)) return QStringLiteral("(no answer)");
  return answer->failure ? *answer->failure : QStringLiteral("ok:") + answer->text;
}

inline QString recognizeNow(LocalRecognition& recognition, const QString& path,
                            RecognitionKind kind) {
  return finishRecognition(startRecognition(recognition, path, kind));
}

}  // namespace norvalet::ui::testing
