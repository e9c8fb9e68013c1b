// The transcript of one voice message, made by the recognition program from the message's audio
// files; the chat screen keeps one per message while its view lives, so a transcript once made
// stays shown.
//
// Design note. Idle -> running -> idle with text, or idle with an error; a later transcribe runs
// again (a retry), and a failed retry keeps the old text beside its error. Disposed is final: the
// running program is killed and nothing is notified.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "ui/bridges/local_recognition.h"

namespace norvalet::ui {

class VoiceTranscript : public QObject {
  Q_OBJECT

 public:
  using FilesSource = std::function<QCoro::Task<QStringList>()>;

  // By default the program beside this one, with the 180 s time-out.
  explicit VoiceTranscript(RecognitionFactory engines = {}, QObject* parent = nullptr);
  ~VoiceTranscript() override;

  // The audio files of the message, one after another on one engine; the non-empty texts are
  // joined with a line feed.
  QCoro::Task<void> transcribe(FilesSource files);
  void dispose();

  bool running() const { return m_running; }
  const std::optional<QString>& text() const { return m_text; }
  const std::optional<QString>& error() const { return m_error; }

 signals:
  void changed();

 private:
  RecognitionFactory m_engines;
  std::shared_ptr<LocalRecognition> m_engine;
  std::optional<QString> m_text;
  std::optional<QString> m_error;
  bool m_running = false;
  bool m_disposed = false;
};

}  // namespace norvalet::ui
