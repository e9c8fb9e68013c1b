// Speech through Qt TextToSpeech, one text at a time. The text goes to the speech engine in
// process and never onto a command line.
//
// States: idle, or one current utterance (`m_current`, a token). Every speak and stop moves the
// token on, so the engine's late state changes for an earlier text complete nothing. An
// utterance that does not begin within `kStartLimit` (no engine, no voice, no sound server that
// answers) ends with a failure text rather than a bar over silence.
#pragma once

#include <QLocale>
#include <QString>
#include <memory>
#include <optional>

#include "ui/async/scheduler.h"
#include "ui/readaloud/read_aloud.h"

class QTextToSpeech;

namespace norvalet::ui {

// Chinese for a text that holds a CJK ideograph, English otherwise.
QLocale readAloudLocale(const QString& text);

class SpeechReadAloudEngine final : public ReadAloudEngine {
 public:
  static constexpr Millis kStartLimit{5000};

  // `engineName` picks a Qt TextToSpeech plugin by name; none takes the system's default.
  explicit SpeechReadAloudEngine(Scheduler& scheduler = QtScheduler::instance(),
                                 std::optional<QString> engineName = std::nullopt);
  ~SpeechReadAloudEngine() override;

  QCoro::Task<> speak(QString text, Done onDone) override;
  QCoro::Task<> stop() override;

 private:
  // Creates the speech object once; a failure text when there is none to speak with.
  std::optional<QString> ensureSpeech();
  void finish(quint64 token, std::optional<QString> failure);

  Scheduler& m_scheduler;
  std::optional<QString> m_engineName;
  std::unique_ptr<QTextToSpeech> m_speech;
  quint64 m_current = 0;
  bool m_started = false;
  Done m_onDone;
  ScheduledTimer m_startLimit;
};

}  // namespace norvalet::ui
