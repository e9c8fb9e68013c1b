/*
 * Runs each playback as one coroutine, toggle, which stop, dispose or another toggle can overtake
 * while it waits for the file or the program. After every wait the run asks current before
 * touching a member; stop clears the state from outside, reset is the run's own way back to idle.
 */
#include "ui/bridges/voice_playback.h"

#include <QPointer>

namespace norvalet::ui {

VoicePlayback::VoicePlayback(RecognitionFactory engines, QObject* parent)
    : QObject(parent), m_engines(recognitionFactoryOr(std::move(engines), kPlaybackTimeout)) {}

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
  // self is tested first: the object may be destroyed during a wait, and then no member may be
  // read.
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
    failure = voiceReadFailure();
  }
  // Uses the run's own engine, since m_engine may already belong to a newer playback.
  if (engine) engine->cancel();
  if (!current()) co_return;
  if (failure && onError) onError(*failure);
  // Asked again because onError may have stopped, restarted or destroyed the playback.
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
  // Read before the fields are cleared, so stopping an idle playback emits nothing.
  const bool active = m_playingKey.has_value() || m_engine;
  if (m_engine) m_engine->cancel();
  m_engine.reset();
  m_playingKey.reset();
  m_preparing = false;
  if (active && !m_disposed) emit changed();
}

void VoicePlayback::dispose() {
  if (m_disposed) return;
  // Set before stop, which then cancels the program without emitting changed.
  m_disposed = true;
  stop();
}

}  // namespace norvalet::ui
