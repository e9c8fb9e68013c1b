/*
 * Drives one native recording at a time through the channel calls "start", "level", "stop" and
 * "cancel". start arms a timer whose ticks count the time and fetch levels; finish, called by the
 * user or by the last tick, stops the host, checks its answer, awaits the caller's handover and
 * has the file deleted. Other calls can run during any co_await, so a resumed step first asks
 * whether the object still lives and whether m_generation is still its own. cancel ends any of
 * this by moving the generation on.
 */
#include "ui/composer/voice_recorder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <stdexcept>

#include "ui/app/private_temp_root.h"
#include "ui/bridges/channel_failure.h"

namespace norvalet::ui {

namespace {

// A failure of our own checks, reported as "语音发送失败：" and its text.
class RecordingFormatError : public std::runtime_error {
 public:
  explicit RecordingFormatError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

class TooShort {};

// Rethrows to sort the failure by its type, so `error` must not be null. A failure from the
// channel reads as a recording failure, other exceptions as a failed send.
QString describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ChannelFailure& failure) {
    if (failure.code() == QLatin1String("denied")) return QString::fromUtf8(kMicrophoneDeniedText);
    if (failure.code() == QLatin1String("no_device")) return QStringLiteral("未找到可用的麦克风");
    // A host that sends no message still gives a usable text: an empty message with code
    // "recording_failed" ends in that code.
    return QStringLiteral("录音失败：") +
           (failure.message().isEmpty() ? failure.code() : failure.message());
  } catch (const std::exception& other) {
    return QStringLiteral("语音发送失败：") + QString::fromUtf8(other.what());
  } catch (...) {
    return QStringLiteral("语音发送失败：未知错误");
  }
}

ChannelValue callOrThrow(const ChannelReply& reply) { return channelValueOrThrow(reply); }

}  // namespace

bool isRecordedVoicePath(const QString& path, const QString& root) {
  // At least one character must stand between the dash and the extension, so "voice-.m4a" does not
  // match.
  static const QRegularExpression name(QStringLiteral("^voice-[^/]+\\.m4a$"));
  if (path.isEmpty() || root.isEmpty()) return false;
  const QFileInfo info(path);
  // absolutePath would complete a relative path from the working directory, so such a path is
  // turned away first.
  if (!info.isAbsolute()) return false;
  // Compares the cleaned folder text, which makes root/../voice-x.m4a a file of root's parent, and
  // a file in a subfolder fails as well.
  if (QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(root)) return false;
  return name.match(info.fileName()).hasMatch();
}

VoiceRecorder::VoiceRecorder(PlatformChannel* channel, Report report, Scheduler& scheduler,
                             QObject* parent)
    : QObject(parent), m_channel(channel), m_report(std::move(report)), m_scheduler(scheduler) {}

// Coroutines may still wait for the host at this point; dispose marks the object as ended, so they
// touch no member when they resume.
VoiceRecorder::~VoiceRecorder() { dispose(); }

void VoiceRecorder::notify() {
  if (!m_disposed) Q_EMIT changed();
}

void VoiceRecorder::report(const std::exception_ptr& error) {
  if (!m_disposed && m_report) m_report(describe(error));
}

QCoro::Task<> VoiceRecorder::start(OnRecorded onRecorded) {
  // m_busy is set before the first suspension, so a second press finds it and returns.
  if (m_recording || m_busy || m_disposed) co_return;
  // Taken before the await: afterwards `this` may be gone, and only this local can tell.
  const auto alive = m_alive.watch();
  const quint64 generation = ++m_generation;
  m_starting = true;
  m_busy = true;
  notify();
  try {
    if (!m_channel) throw ChannelFailure(QStringLiteral("recording_failed"), QStringLiteral("没有录音通道"));
    const ChannelReply reply =
        co_await m_channel->call(ChannelSide::Interface, QStringLiteral("start"));
    callOrThrow(reply);
    if (!alive) co_return;
    // A cancel has taken over. It has reset the flags itself, so this step leaves them alone.
    if (m_disposed || generation != m_generation) co_return;
    m_onRecorded = std::move(onRecorded);
    m_elapsedMs = 0;
    m_ticks = 0;
    m_levels.clear();
    m_recording = true;
    m_starting = false;
    m_busy = false;
    scheduleTick(generation);
  } catch (...) {
    if (alive && generation == m_generation) report(std::current_exception());
  }
  // The common end of success and refusal; after a refusal m_recording was never set, so the
  // recorder is idle. `alive` is asked again because the report runs the caller's code.
  if (alive && !m_disposed && generation == m_generation) {
    m_starting = false;
    m_busy = false;
    notify();
  }
}

// One shot per call; tick arms the next. The captured generation makes a shot from an earlier
// recording harmless.
void VoiceRecorder::scheduleTick(quint64 generation) {
  m_timer = m_scheduler.schedule(kTick, [this, generation] { tick(generation); });
}

void VoiceRecorder::tick(quint64 generation) {
  if (m_disposed || generation != m_generation || !m_recording) return;
  ++m_ticks;
  // Time is the number of ticks: 140 ticks are 7000 ms, and tick 1200 reaches the limit and calls
  // finish instead of arming another.
  m_elapsedMs = std::clamp(50 * m_ticks, 0, kLimitMs);
  if (m_elapsedMs < kLimitMs) {
    scheduleTick(generation);
    // The returned task is dropped; a QCoro task starts at once and runs on without a holder.
    sample(generation);
  } else {
    finish();
  }
  notify();
}

QCoro::Task<> VoiceRecorder::sample(quint64 generation) {
  // One level request at a time: when the host is slower than the ticks, ticks pass without a
  // sample instead of piling up requests.
  if (m_sampling) co_return;
  m_sampling = true;
  const auto alive = m_alive.watch();
  const auto current = [&] {
    // `alive` must come first, since the rest reads members. A level that arrives once stopping
    // has begun is dropped through m_busy.
    return alive && !m_disposed && generation == m_generation && m_recording && !m_busy;
  };
  try {
    if (!m_channel) throw ChannelFailure(QStringLiteral("recording_failed"), QStringLiteral("没有录音通道"));
      const ChannelReply reply =
        co_await m_channel->call(ChannelSide::Interface, QStringLiteral("level"));
    const ChannelValue value = callOrThrow(reply);
    if (current()) {
      const double raw = value.asDouble().value_or(0);
      // Clamping leaves NaN as it is, so values that are not finite become 0 first. The list then
      // keeps the latest 60, three seconds when each tick brings one.
      m_levels.push_back(std::isfinite(raw) ? std::clamp(raw, 0.0, 1.0) : 0.0);
      while (m_levels.size() > kLevelCount) m_levels.removeFirst();
      notify();
    }
  } catch (...) {
    if (current()) {
      report(std::current_exception());
      cancel();
    }
  }
  // Reset whatever the generation, or a sample overtaken by a cancel would block the levels of the
  // next recording.
  if (alive) m_sampling = false;
}

QCoro::Task<> VoiceRecorder::finish() {
  if (!m_recording || m_busy || m_disposed) co_return;
  const auto alive = m_alive.watch();
  const quint64 generation = m_generation;
  // cancel clears the member while this waits. The copy also keeps the callable alive during the
  // handover, as a coroutine lambda reads its captures from it.
  OnRecorded onRecorded = m_onRecorded;
  m_busy = true;
  stopTimer();
  notify();
  QString path;
  const auto current = [&] { return alive && !m_disposed && generation == m_generation; };
  std::exception_ptr failure;
  bool tooShort = false;
  try {
    if (!m_channel) throw ChannelFailure(QStringLiteral("recording_failed"), QStringLiteral("没有录音通道"));
    const ChannelReply reply =
        co_await m_channel->call(ChannelSide::Interface, QStringLiteral("stop"));
    const ChannelValue answer = callOrThrow(reply);
    // Stored before the check for a cancel, so that the file of an abandoned recording is deleted
    // too.
    path = answer.value(QStringLiteral("path")).asText().value_or(QString());
    if (current()) {
      m_recording = false;
      notify();
      if (path.isEmpty()) throw RecordingFormatError(QStringLiteral("录音文件不可用"));
      // The desktop program counts whole milliseconds; a fractional count is taken as well.
      const ChannelValue counted = answer.value(QStringLiteral("durMs"));
      const double duration = counted.asDouble().value_or(
          counted.asInt64() ? static_cast<double>(*counted.asInt64()) : 0);
      // 2000.7 becomes 2000. NaN, infinity and counts from 1e9 up become 0, which then falls under
      // the minimum.
      const int durMs = std::isfinite(duration) && duration < 1e9 ? int(std::trunc(duration)) : 0;
      const QByteArray waveform = QByteArray::fromBase64(
          answer.value(QStringLiteral("waveform")).asText().value_or(QString()).toLatin1());
      // A flag and not an exception: the short text has no failure prefix, and the host gets no
      // "cancel".
      if (durMs < kMinimumMs) {
        tooShort = true;
      } else if ((waveform.size() != kWaveformBytes && waveform.size() != kDesktopWaveformBytes) ||
                 durMs > kLimitMs) {
        throw RecordingFormatError(QStringLiteral("录音数据无效"));
      } else if (onRecorded) {
        // Named first: g++ 12 destroys a temporary argument of a co_await expression twice.
        VoiceRecording recording{path, durMs, waveform};
        QCoro::Task<> sending = onRecorded(std::move(recording));
        co_await sending;
      }
    }
  } catch (...) {
    // Kept for later because C++ allows no co_await inside a handler, and the clean-up below needs
    // one.
    failure = std::current_exception();
  }
  // The file goes after every outcome, also when this recorder was disposed meanwhile.
  deleteRecordedVoice(path);
  // After a cancel the flags belong to that call, and the result of this one is no longer
  // reported.
  if (!current()) co_return;
  if (tooShort && m_report) m_report(QStringLiteral("说话时间太短"));
  if (failure) {
    report(failure);
    if (m_channel) {
      // The host's own recording is dropped too; its failure is worth a word of its own.
      const ChannelReply reply =
          co_await m_channel->call(ChannelSide::Interface, QStringLiteral("cancel"));
      if (!alive) co_return;
      try {
        callOrThrow(reply);
      } catch (...) {
        report(std::current_exception());
      }
    }
  }
  if (current()) {
    // Still set when the host refused to stop, as the reset above was then never reached.
    m_recording = false;
    m_busy = false;
    m_onRecorded = nullptr;
    notify();
  }
}

QCoro::Task<> VoiceRecorder::cancel() {
  if (!m_recording && !m_busy) co_return;
  const auto alive = m_alive.watch();
  // Outdates a pending start, sample or finish before anything is awaited, so a late answer cannot
  // revive the recording.
  const quint64 generation = ++m_generation;
  stopTimer();
  m_recording = false;
  m_starting = false;
  // Holds off a new start until the host has answered the cancel.
  m_busy = true;
  m_onRecorded = nullptr;
  m_elapsedMs = 0;
  m_levels.clear();
  notify();
  if (m_channel) {
    const auto reply = co_await m_channel->call(ChannelSide::Interface, QStringLiteral("cancel"));
    if (!alive) co_return;
    try {
      callOrThrow(reply);
    } catch (...) {
      report(std::current_exception());
    }
  }
  // A second cancel during the wait moves the generation again; then the later one clears the
  // flag.
  if (generation == m_generation) {
    m_busy = false;
    notify();
  }
}

void VoiceRecorder::dispose() {
  if (m_disposed) return;
  m_disposed = true;
  if (m_recording || m_busy) {
    // The host must let go of the microphone; nothing here waits for its answer.
    ++m_generation;
    stopTimer();
    m_recording = m_starting = m_busy = false;
    if (m_channel) m_channel->call(ChannelSide::Interface, QStringLiteral("cancel"));
  }
  // Comes last and for an idle recorder too: from here on, waiting coroutines find the object
  // ended.
  m_alive.end();
}

void VoiceRecorder::stopTimer() { m_timer.cancel(); }

// With no private root, or a path that fails the check, the file stays where it is.
void deleteRecordedVoice(const QString& path) {
  if (path.isEmpty()) return;
  const auto root = privateTempRoot();
  if (!root || !isRecordedVoicePath(path, *root)) return;
  removePrivateTempEntry(path);
}

}  // namespace norvalet::ui
