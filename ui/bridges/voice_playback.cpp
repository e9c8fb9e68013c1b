#include "ui/bridges/voice_playback.h"

#include <QPointer>

namespace norvalet::ui {
namespace {

QString readFailure() { return QString::fromUtf8("语音读取失败，请重试。"); }

RecognitionFactory orDefault(RecognitionFactory engines, Millis timeout) {
  if (engines) return engines;
  return [timeout] {
    LocalRecognitionOptions options;
    options.timeout = timeout;
    return std::make_shared<LocalRecognition>(options);
  };
}

}  // namespace

VoicePlayback::VoicePlayback(RecognitionFactory engines, QObject* parent)
    : QObject(parent), m_engines(orDefault(std::move(engines), kPlaybackTimeout)) {}

VoicePlayback::~VoicePlayback() { dispose(); }

QCoro::Task<void> VoicePlayback::toggle(QString key, PathSource path, ErrorSink onError) {
  if (m_disposed) co_return;
  if (m_playingKey == key) {
    stop();
    co_return;
  }
  stop();
  const quint64 generation = m_generation;
  m_playingKey = key;
  m_preparing = true;
  emit changed();

  QPointer<VoicePlayback> self(this);
  const auto current = [&] { return self && !m_disposed && m_generation == generation; };
  std::shared_ptr<LocalRecognition> engine;
  std::optional<QString> failure;
  try {
    const QString file = co_await path();
    if (!current()) co_return;
    engine = m_engines();
    m_engine = engine;
    m_preparing = false;
    emit changed();
    co_await engine->recognize(file, RecognitionKind::playVoice);
  } catch (const RecognitionFailure& error) {
    failure = error.message();
  } catch (...) {
    failure = readFailure();
  }
  if (engine) engine->cancel();
  if (!current()) co_return;
  if (failure && onError) onError(*failure);
  if (current()) reset();
}

void VoicePlayback::reset() {
  m_engine.reset();
  m_playingKey.reset();
  m_preparing = false;
  emit changed();
}

void VoicePlayback::stop() {
  ++m_generation;
  const bool active = m_playingKey.has_value() || m_engine;
  if (m_engine) m_engine->cancel();
  m_engine.reset();
  m_playingKey.reset();
  m_preparing = false;
  if (active && !m_disposed) emit changed();
}

void VoicePlayback::dispose() {
  if (m_disposed) return;
  m_disposed = true;
  stop();
}

VoiceTranscript::VoiceTranscript(RecognitionFactory engines, QObject* parent)
    : QObject(parent), m_engines(orDefault(std::move(engines), kRecognitionTimeout)) {}

VoiceTranscript::~VoiceTranscript() { dispose(); }

QCoro::Task<void> VoiceTranscript::transcribe(FilesSource files) {
  if (m_running || m_disposed) co_return;
  m_running = true;
  m_error.reset();
  emit changed();
  QPointer<VoiceTranscript> self(this);
  const auto gone = [&] { return !self || m_disposed; };
  std::shared_ptr<LocalRecognition> engine = m_engines();
  m_engine = engine;
  try {
    const QStringList paths = co_await files();
    if (!gone()) {
      if (paths.isEmpty()) throw RecognitionFailure(QString::fromUtf8("语音不可用，请重新下载。"));
      QStringList texts;
      for (const QString& path : paths) {
        const QString text = co_await engine->recognize(path, RecognitionKind::voice);
        if (gone()) break;
        if (!text.isEmpty()) texts.append(text);
      }
      if (!gone()) m_text = texts.join(QLatin1Char('\n'));
    }
  } catch (const RecognitionFailure& error) {
    if (!gone()) m_error = error.message();
  } catch (...) {
    if (!gone()) m_error = readFailure();
  }
  engine->cancel();
  if (gone()) co_return;
  m_engine.reset();
  m_running = false;
  emit changed();
}

void VoiceTranscript::dispose() {
  if (m_disposed) return;
  m_disposed = true;
  if (m_engine) m_engine->cancel();
  m_engine.reset();
}

}  // namespace norvalet::ui
