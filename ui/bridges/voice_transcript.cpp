/*
 * Runs recognition over one message's audio files and publishes the joined text or an error
 * through changed(). transcribe() is a coroutine using one engine; after waiting it checks whether
 * the object was destroyed or disposed meanwhile.
 */
#include "ui/bridges/voice_transcript.h"

#include <QPointer>

namespace norvalet::ui {

VoiceTranscript::VoiceTranscript(RecognitionFactory engines, QObject* parent)
    : QObject(parent), m_engines(recognitionFactoryOr(std::move(engines), kRecognitionTimeout)) {}

VoiceTranscript::~VoiceTranscript() { dispose(); }

QCoro::Task<void> VoiceTranscript::transcribe(FilesSource files) {
  if (m_running || m_disposed) co_return;
  m_running = true;
  m_error.reset();
  emit changed();
  QPointer<VoiceTranscript> self(this);
  const auto gone = [&] { return !self || m_disposed; };
  // The local copy keeps the engine alive through the waits, as dispose() resets m_engine.
  std::shared_ptr<LocalRecognition> engine = m_engines();
  m_engine = engine;
  try {
    const QStringList paths = co_await files();
    if (!gone()) {
      if (paths.isEmpty()) throw RecognitionFailure(voiceUnavailable());
      QStringList texts;
      for (const QString& path : paths) {
        const QString text = co_await engine->recognize(path, RecognitionKind::voice);
        if (gone()) break;
        if (!text.isEmpty()) texts.append(text);
      }
      // Assigned only after the last file, so a failure midway drops the partial texts and leaves
      // the old m_text.
      if (!gone()) m_text = texts.join(QLatin1Char('\n'));
    }
  } catch (const RecognitionFailure& error) {
    if (!gone()) m_error = error.message();
  } catch (...) {
    if (!gone()) m_error = voiceReadFailure();
  }
  engine->cancel();
  if (gone()) co_return;
  m_engine.reset();
  m_running = false;
  emit changed();
}

void VoiceTranscript::dispose() {
  if (m_disposed) return;
  // Set before cancel(), so a run resumed by it already sees gone().
  m_disposed = true;
  if (m_engine) m_engine->cancel();
  m_engine.reset();
}

}  // namespace norvalet::ui
