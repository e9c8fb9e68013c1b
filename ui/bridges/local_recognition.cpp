#include "ui/bridges/local_recognition.h"

#include <qcoro/qcorosignal.h>

#include <QCoreApplication>
#include <QProcess>

namespace norvalet::ui {
namespace {

// What one run of the program gave.
struct RunOutcome {
  bool failedToStart = false;
  bool timedOut = false;
  bool tooLong = false;
  bool crashed = false;
  int exitCode = 0;
  QByteArray output;
};

}  // namespace

QString recognitionSwitch(RecognitionKind kind) {
  switch (kind) {
    case RecognitionKind::image:
      return QStringLiteral("--image");
    case RecognitionKind::voice:
      return QStringLiteral("--voice");
    case RecognitionKind::imageLayout:
      return QStringLiteral("--image-layout");
    case RecognitionKind::playVoice:
      return QStringLiteral("--play-voice");
  }
  return {};
}

QString recognitionExitMessage(int exitCode, RecognitionKind kind) {
  const bool image = kind == RecognitionKind::image || kind == RecognitionKind::imageLayout;
  switch (exitCode) {
    case 3:
      return QStringLiteral("识别组件不完整，请重新安装 Norvalet。");
    case 4:
      return image ? QStringLiteral("无法读取这张图片，请尝试 PNG 或 JPEG 图片。")
                   : QStringLiteral("无法读取这条语音，文件可能已损坏或格式不受支持。");
    case 5:
      return QStringLiteral("文件过大，请使用较小的图片或不超过 10 分钟的语音。");
    case 7:
      return QStringLiteral("无法播放语音，请检查音频输出设备。");
    default:
      return QStringLiteral("识别失败，请重试。");
  }
}

QString defaultRecognitionExecutable() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/norvalet-recognition");
}

RecognitionFactory recognitionFactoryOr(RecognitionFactory engines, Millis timeout) {
  if (engines) return engines;
  return [timeout] {
    LocalRecognitionOptions options;
    options.timeout = timeout;
    return std::make_shared<LocalRecognition>(options);
  };
}

QString voiceReadFailure() { return QStringLiteral("语音读取失败，请重试。"); }

QString voiceUnavailable() { return QStringLiteral("语音不可用，请重新下载。"); }

QString attachmentUnavailable() { return QStringLiteral("附件不可用，请重新下载。"); }

LocalRecognition::LocalRecognition(LocalRecognitionOptions options)
    : m_options(std::move(options)) {
  if (!m_options.scheduler) m_options.scheduler = &QtScheduler::instance();
}

LocalRecognition::~LocalRecognition() { cancel(); }

void LocalRecognition::cancel() {
  m_cancelled = true;
  if (m_process && m_process->state() != QProcess::NotRunning) m_process->kill();
}

QCoro::Task<QString> LocalRecognition::recognize(QString path, RecognitionKind kind) {
  if (m_cancelled) throw RecognitionFailure(QStringLiteral("已取消"));
  if (m_busy) throw RecognitionFailure(QStringLiteral("正在识别，请稍候。"));
  m_busy = true;

  // The process and what it gave live in this frame, so an instance that goes while the program
  // runs leaves nothing behind that a late signal could reach.
  QPointer<LocalRecognition> self(this);
  auto process = std::make_unique<QProcess>();
  auto outcome = std::make_shared<RunOutcome>();
  process->setStandardErrorFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::SeparateChannels);
  QProcess* raw = process.get();
  const auto take = [raw, outcome] {
    const QByteArray chunk = raw->readAllStandardOutput();
    if (chunk.isEmpty()) return;
    if (!outcome->tooLong && outcome->output.size() + chunk.size() <= kRecognitionOutputLimit) {
      outcome->output += chunk;
      return;
    }
    // Past the limit: stop collecting, end the program, and drain what it still sends.
    outcome->tooLong = true;
    outcome->output.clear();
    if (raw->state() != QProcess::NotRunning) raw->kill();
  };
  QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, take);
  QObject::connect(raw, &QProcess::errorOccurred, raw, [outcome](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) outcome->failedToStart = true;
  });

  m_process = raw;
  raw->start(m_options.executable, {recognitionSwitch(kind), path});
  ScheduledTimer timer;
  if (raw->state() != QProcess::NotRunning) {
    timer = m_options.scheduler->schedule(m_options.timeout, [raw, outcome] {
      outcome->timedOut = true;
      if (raw->state() != QProcess::NotRunning) raw->kill();
    });
    while (raw->state() != QProcess::NotRunning) {
      co_await qCoro(raw, &QProcess::stateChanged);
    }
  }
  timer.cancel();
  take();
  outcome->exitCode = raw->exitCode();
  outcome->crashed = raw->exitStatus() == QProcess::CrashExit;
  if (raw->error() == QProcess::FailedToStart) outcome->failedToStart = true;
  process.reset();

  const bool cancelled = !self || self->m_cancelled;
  if (self) {
    self->m_process = nullptr;
    self->m_busy = false;
  }
  if (cancelled) throw RecognitionFailure(QStringLiteral("已取消"));
  if (outcome->failedToStart) {
    throw RecognitionFailure(QStringLiteral("无法启动识别组件，请重新安装 Norvalet。"));
  }
  if (outcome->timedOut) {
    throw RecognitionFailure(QStringLiteral("识别超时，请尝试较短的语音或较小的图片。"));
  }
  if (outcome->tooLong) throw RecognitionFailure(QStringLiteral("识别结果过长，请分段识别。"));
  if (outcome->crashed || outcome->exitCode != 0) {
    throw RecognitionFailure(
        recognitionExitMessage(outcome->crashed ? -1 : outcome->exitCode, kind));
  }
  co_return QString::fromUtf8(outcome->output).trimmed();
}

}  // namespace norvalet::ui
