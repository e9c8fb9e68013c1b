// Voice messages played and transcribed by the recognition program, for the chat screen: one
// VoicePlayback per conversation view plays one message at a time; one VoiceTranscript per
// message turns its audio files into text and keeps it while the view lives.
//
// Design note. VoicePlayback: idle -> preparing (the file is fetched) -> playing (the program
// runs) -> idle, by the end, a failure, stop, the same key again, or another key (which stops
// first). Every stop moves the generation on; a run whose generation is no longer current never
// touches the state again, so a late end of an old playback changes nothing. VoiceTranscript:
// idle -> running -> idle with text or with an error; a failed retry keeps the old text.
// Disposed is final for both: the running program is killed and nothing is notified.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "ui/bridges/local_recognition.h"

namespace norvalet::ui {

inline constexpr Millis kPlaybackTimeout{660'000};

using RecognitionFactory = std::function<std::shared_ptr<LocalRecognition>()>;

class VoicePlayback : public QObject {
  Q_OBJECT

 public:
  using PathSource = std::function<QCoro::Task<QString>()>;
  using ErrorSink = std::function<void(const QString& message)>;

  // By default each playback runs the program beside this one with a 660 s time-out.
  explicit VoicePlayback(RecognitionFactory engines = {}, QObject* parent = nullptr);
  ~VoicePlayback() override;

  // Starts the message of key, or stops it when it is the one playing.
  QCoro::Task<void> toggle(QString key, PathSource path, ErrorSink onError);
  void stop();
  void dispose();

  const std::optional<QString>& playingKey() const { return m_playingKey; }
  bool preparing() const { return m_preparing; }

 signals:
  void changed();

 private:
  void reset();

  RecognitionFactory m_engines;
  std::shared_ptr<LocalRecognition> m_engine;
  quint64 m_generation = 0;
  std::optional<QString> m_playingKey;
  bool m_preparing = false;
  bool m_disposed = false;
};

class VoiceTranscript : public QObject {
  Q_OBJECT

 public:
  using FilesSource = std::function<QCoro::Task<QStringList>()>;

  explicit VoiceTranscript(RecognitionFactory engines = {}, QObject* parent = nullptr);
  ~VoiceTranscript() override;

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
