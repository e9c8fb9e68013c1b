/*
 * Speaks one text at a time through QTextToSpeech and reports its outcome through a callback.
 * speak() clears the previous text with stop(), creates the speech object on first use, stores the
 * callback, arms the start limit and calls say(). The state handler or the timer then leads to
 * finish(), which hands out the callback. m_started separates the Ready that ends a text from one
 * that precedes its speech.
 */
#include "ui/readaloud/speech_read_aloud_engine.h"

#include <QTextToSpeech>

namespace norvalet::ui {

namespace {

// 明 (U+660E) falls in the first range; the kana こ (U+3053) lies below all four.
bool isCjkIdeograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0xF900 && c <= 0xFAFF);
}

const QString kNoEngine = QStringLiteral("朗读失败：本机没有可用的语音合成引擎。");
const QString kNoStart = QStringLiteral("朗读失败：语音合成没有开始，请检查系统的声音设置。");

}  // namespace

QLocale readAloudLocale(const QString& text) {
  // toUcs4 joins surrogate pairs, so U+20000 is tested as one code point; its two halves alone
  // would match no range.
  for (const char32_t c : text.toUcs4()) {
    if (isCjkIdeograph(c)) return QLocale(QLocale::Chinese, QLocale::China);
  }
  return QLocale(QLocale::English, QLocale::UnitedStates);
}

SpeechReadAloudEngine::SpeechReadAloudEngine(Scheduler& scheduler,
                                             std::optional<QString> engineName)
    : m_scheduler(scheduler), m_engineName(std::move(engineName)) {}

SpeechReadAloudEngine::~SpeechReadAloudEngine() {
  m_startLimit.cancel();
  ++m_current;
  if (m_speech) m_speech->stop();
}

std::optional<QString> SpeechReadAloudEngine::ensureSpeech() {
  if (!m_speech) {
    const QStringList engines = QTextToSpeech::availableEngines();
    if (engines.isEmpty() || (m_engineName && !engines.contains(*m_engineName))) return kNoEngine;
    m_speech = m_engineName ? std::make_unique<QTextToSpeech>(*m_engineName)
                            : std::make_unique<QTextToSpeech>();
    QObject::connect(m_speech.get(), &QTextToSpeech::stateChanged, m_speech.get(),
                     [this](QTextToSpeech::State state) {
                       const quint64 token = m_current;
                       if (!m_onDone) return;
                       if (state == QTextToSpeech::Speaking) {
                         m_started = true;
                         m_startLimit.cancel();
                       } else if (state == QTextToSpeech::Ready && m_started) {
                         finish(token, std::nullopt);
                       } else if (state == QTextToSpeech::Error) {
                         const QString reason = m_speech->errorString();
                         finish(token, reason.isEmpty()
                                           ? kNoStart
                                           : QStringLiteral("朗读失败：") + reason);
                       }
                     });
  }
  if (m_speech->state() == QTextToSpeech::Error) {
    const QString reason = m_speech->errorString();
    return reason.isEmpty() ? kNoEngine : QStringLiteral("朗读失败：") + reason;
  }
  return std::nullopt;
}

QCoro::Task<> SpeechReadAloudEngine::speak(QString text, Done onDone) {
  co_await stop();
  if (const auto failure = ensureSpeech()) {
    onDone(*failure);
    co_return;
  }
  const quint64 token = ++m_current;
  m_started = false;
  m_onDone = std::move(onDone);
  const QLocale locale = readAloudLocale(text);
  if (m_speech->availableLocales().contains(locale)) m_speech->setLocale(locale);
  // Armed before say(), so a Speaking reported from within that call finds the timer there to
  // cancel.
  m_startLimit = m_scheduler.schedule(kStartLimit, [this, token] {
    if (!m_started) {
      // m_started is still false, so a Ready caused by this stop is ignored and the text ends with
      // kNoStart.
      if (m_speech) m_speech->stop();
      finish(token, kNoStart);
    }
  });
  m_speech->say(text);
}

QCoro::Task<> SpeechReadAloudEngine::stop() {
  ++m_current;
  m_startLimit.cancel();
  // Dropped before the engine is told to stop, so a state change raised by that call completes
  // nothing.
  m_onDone = nullptr;
  m_started = false;
  if (m_speech && m_speech->state() != QTextToSpeech::Ready &&
      m_speech->state() != QTextToSpeech::Error)
    m_speech->stop();
  co_return;
}

void SpeechReadAloudEngine::finish(quint64 token, std::optional<QString> failure) {
  if (token != m_current || !m_onDone) return;
  m_startLimit.cancel();
  // Moved out and cleared before the call, so the callback may start another speak() without its
  // new callback being wiped, and a repeated finish() returns early.
  Done onDone = std::move(m_onDone);
  m_onDone = nullptr;
  m_started = false;
  onDone(std::move(failure));
}

}  // namespace norvalet::ui
