// Runs the recognition program once per request and reads what it prints: OCR of an image (plain
// or with its layout), transcription of a voice file, and playback of one (the program plays it
// and returns when it has ended).
//
// Design note. States: idle -> busy (one request) -> idle; cancelled is final and may come at any
// time. A busy instance refuses a second request; a cancelled one refuses every request. The
// running program is killed on cancel, on its time-out, when its output passes 4 MiB, and when
// the instance goes. The program gets an argument list, never a shell, and its standard error is
// never shown. Every user-visible failure is a RecognitionFailure with its Chinese text.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

#include "ui/async/scheduler.h"

class QProcess;

namespace norvalet::ui {

enum class RecognitionKind { image, voice, imageLayout, playVoice };

// The command-line switch of a kind ("--image", "--voice", "--image-layout", "--play-voice").
QString recognitionSwitch(RecognitionKind kind);
// The user's text for a non-zero exit code of the program.
QString recognitionExitMessage(int exitCode, RecognitionKind kind);
// norvalet-recognition in the folder of the running program.
QString defaultRecognitionExecutable();

inline constexpr qint64 kRecognitionOutputLimit = 4 * 1024 * 1024;
inline constexpr Millis kRecognitionTimeout{180'000};

class RecognitionFailure : public std::runtime_error {
 public:
  explicit RecognitionFailure(const QString& message)
      : std::runtime_error(message.toStdString()), m_message(message) {}
  const QString& message() const { return m_message; }

 private:
  QString m_message;
};

struct LocalRecognitionOptions {
  QString executable = defaultRecognitionExecutable();
  Millis timeout = kRecognitionTimeout;
  Scheduler* scheduler = nullptr;  // nothing: the program's timers
};

class LocalRecognition : public QObject {
 public:
  explicit LocalRecognition(LocalRecognitionOptions options = {});
  ~LocalRecognition() override;

  // The program's output, trimmed; throws RecognitionFailure.
  QCoro::Task<QString> recognize(QString path, RecognitionKind kind);
  // For good: kills the running program, and every later request fails with "已取消".
  void cancel();

  bool busy() const { return m_busy; }
  bool cancelled() const { return m_cancelled; }

 private:
  LocalRecognitionOptions m_options;
  QPointer<QProcess> m_process;
  bool m_busy = false;
  bool m_cancelled = false;
};

// Makes the engine of one request; every voice playback or transcription takes one.
using RecognitionFactory = std::function<std::shared_ptr<LocalRecognition>()>;

// engines, or else one that runs the program beside this one with the given time-out.
RecognitionFactory recognitionFactoryOr(RecognitionFactory engines, Millis timeout);

// What a voice request shows for a failure that did not come from the program.
QString voiceReadFailure();
// What a voice request shows when the message has no audio file on this device.
QString voiceUnavailable();
// What a transcript shows when one of the message's attachments cannot be had on this device.
QString attachmentUnavailable();

}  // namespace norvalet::ui
