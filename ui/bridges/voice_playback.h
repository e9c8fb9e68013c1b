// Voice messages played by the recognition program, for the chat screen: one VoicePlayback per
// conversation view plays one message at a time and lets the user stop it.
//
// Design note. Idle -> preparing (the file is fetched) -> playing (the program runs) -> idle, by
// the end, a failure, stop, the same key again, or another key (which stops first). Every stop
// moves the generation on; a run whose generation is no longer current never touches the state
// again, so a late end of an old playback changes nothing. Disposed is final: the running
// program is killed and nothing is notified.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "ui/bridges/local_recognition.h"

namespace norvalet::ui {

inline constexpr Millis kPlaybackTimeout{660'000};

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

}  // namespace norvalet::ui
