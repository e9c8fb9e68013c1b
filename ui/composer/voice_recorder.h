// The interface's side of the desktop program's voice channel: starts and stops the native
// recording, samples the input level every 50 ms, stops by itself at one minute, checks what the
// host answered and hands a `VoiceRecording` to the caller, then deletes the recorded file.
//
// Design note. States follow the flags: idle -> starting (`starting`, `busy`) -> recording
// (`recording`) -> stopping (`recording`, `busy`) -> handing over (`busy`) -> idle; `cancel` from
// any of them goes through cancelling (`busy`) to idle. `m_generation` moves on with every start
// and cancel: a step that resumes after the host answered and finds it moved does nothing. After
// `dispose` nothing notifies and nothing is reported. A new start is refused while `busy`, so
// the next recording never begins before the previous file was sent and deleted. The only file
// ever deleted is the one the host named, and only when it is one of its "voice-*.m4a" files in
// the private temporary root.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <functional>

#include <qcoro/qcorotask.h>

#include "ui/async/guards.h"
#include "ui/async/scheduler.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::ui {

inline constexpr char kVoiceChannelName[] = "norvalet/voice";

struct VoiceRecording {
  QString path;
  int durMs = 0;
  QByteArray waveform;  // 120 bytes, or the desktop program's 60
};

// The text for a refused microphone.
inline constexpr char kMicrophoneDeniedText[] =
    "麦克风权限被关闭，请在系统的声音或隐私设置中允许 Norvalet 使用麦克风";

// True for a path that the host may have recorded to: a "voice-*.m4a" file directly in root.
bool isRecordedVoicePath(const QString& path, const QString& root);
// Deletes path when it is such a file in the private temporary root; anything else is left alone.
void deleteRecordedVoice(const QString& path);

class VoiceRecorder : public QObject {
  Q_OBJECT

 public:
  static constexpr Millis kTick{50};
  static constexpr int kLimitMs = 60000;
  static constexpr int kMinimumMs = 1000;
  static constexpr int kLevelCount = 60;
  static constexpr int kWaveformBytes = 120;
  // What the desktop program's recorder answers: 60 bytes, one per second of a full minute.
  static constexpr int kDesktopWaveformBytes = 60;

  using OnRecorded = std::function<QCoro::Task<>(VoiceRecording)>;
  using Report = std::function<void(const QString&)>;

  VoiceRecorder(PlatformChannel* channel, Report report,
                Scheduler& scheduler = QtScheduler::instance(), QObject* parent = nullptr);
  ~VoiceRecorder() override;

  bool recording() const { return m_recording; }
  bool starting() const { return m_starting; }
  bool busy() const { return m_busy; }
  int elapsedMs() const { return m_elapsedMs; }
  const QVector<double>& levels() const { return m_levels; }

  QCoro::Task<> start(OnRecorded onRecorded);
  QCoro::Task<> finish();
  QCoro::Task<> cancel();
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  void notify();
  void report(const std::exception_ptr& error);
  void scheduleTick(quint64 generation);
  void tick(quint64 generation);
  QCoro::Task<> sample(quint64 generation);
  void stopTimer();

  QPointer<PlatformChannel> m_channel;
  Report m_report;
  Scheduler& m_scheduler;
  Liveness m_alive;
  bool m_recording = false;
  bool m_starting = false;
  bool m_busy = false;
  bool m_disposed = false;
  bool m_sampling = false;
  int m_elapsedMs = 0;
  int m_ticks = 0;
  QVector<double> m_levels;
  quint64 m_generation = 0;
  ScheduledTimer m_timer;
  OnRecorded m_onRecorded;
};

}  // namespace norvalet::ui
