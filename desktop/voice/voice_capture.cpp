/*
 * Answers the voice channel's calls by running one recording at a time on a worker thread. start()
 * creates the source and waits while pump() opens it and the file; pump() then loops over read,
 * measure and write until the stop flag, the frame limit or a failure ends it. stop() and cancel()
 * both go through stopWorker(), whose join makes the plain fields and the file free to use again
 * on the channel's side.
 */
#include "desktop/voice/voice_capture.h"

#include <QFile>
#include <QUuid>
#include <future>
#include <system_error>

#include "desktop/voice/aac_file_writer.h"
#include "desktop/voice/voice_levels.h"
#include "ui/app/private_temp_root.h"

namespace norvalet::desktop {
namespace {

QString errorCode(VoiceStatus status) {
  switch (status) {
    case VoiceStatus::Denied:
      return QStringLiteral("denied");
    case VoiceStatus::NoDevice:
      return QStringLiteral("no_device");
    default:
      return QStringLiteral("recording_failed");
  }
}

void answerError(const ui::ChannelResponder& responder, VoiceStatus status) {
  responder.error(errorCode(status), QStringLiteral("无法录音，请检查麦克风及其隐私设置"));
}

}  // namespace

VoiceCapture::VoiceCapture(ui::PlatformChannel* channel, PcmSourceFactory sources,
                           ThreadStarter startThread)
    : m_channel(channel), m_sources(std::move(sources)), m_startThread(std::move(startThread)) {
  if (!m_startThread) {
    // The body takes no stop token, so a jthread's own stop request would not end it; m_stop and
    // interrupt() do that.
    m_startThread = [](std::function<void()> body) { return std::jthread(std::move(body)); };
  }
  m_channel->setHandler(
      ui::ChannelSide::Host,
      [this](const ui::ChannelCall& call, const ui::ChannelResponder& r) { handle(call, r); });
}

VoiceCapture::~VoiceCapture() {
  // The handler captures this, so it goes before the state it uses is torn down.
  m_channel->setHandler(ui::ChannelSide::Host, {});
  stopWorker();
  deleteFile();
  m_level = 0;
}

void VoiceCapture::handle(const ui::ChannelCall& call, const ui::ChannelResponder& responder) {
  if (call.method == QLatin1String("start")) {
    const VoiceStatus status = start();
    return status == VoiceStatus::Ok ? responder.success() : answerError(responder, status);
  }
  if (call.method == QLatin1String("stop")) return stop(responder);
  if (call.method == QLatin1String("cancel")) {
    cancel();
    return responder.success();
  }
  if (call.method == QLatin1String("level")) {
    const VoiceStatus status = m_status.load();
    return status == VoiceStatus::Ok ? responder.success(m_level.load())
                                     : answerError(responder, status);
  }
  responder.notImplemented();
}

VoiceStatus VoiceCapture::start() {
  // A thread that ended by itself stays joinable until stop or cancel, so start is refused then
  // too, before the resets below can touch the earlier recording's frames and levels.
  if (m_worker.joinable()) return VoiceStatus::Failed;
  m_stop = false;
  m_level = 0;
  m_frames = 0;
  m_levels.clear();
  m_status = VoiceStatus::Ok;
  {
    std::lock_guard lock(m_sourceLock);
    m_source = m_sources ? m_sources() : nullptr;
  }
  if (!m_source) return VoiceStatus::Failed;
  // std::function needs a copyable callable and a promise can only be moved, so the lambdas share
  // it through a pointer.
  auto handOver = std::make_shared<std::promise<VoiceStatus>>();
  std::future<VoiceStatus> started = handOver->get_future();
  try {
    m_worker = m_startThread([this, handOver] {
      pump([handOver](VoiceStatus status) { handOver->set_value(status); });
    });
  } catch (const std::system_error&) {
    // Without a thread there is no recording, but the program goes on.
    std::lock_guard lock(m_sourceLock);
    m_source.reset();
    return VoiceStatus::Failed;
  }
  const VoiceStatus status = started.get();
  // After a failed open the thread runs to its end; joining it here and deleting a half-made file
  // makes the next start possible.
  if (status != VoiceStatus::Ok) cancel();
  return status;
}

void VoiceCapture::pump(std::function<void(VoiceStatus)> handOver) {
  AacFileWriter writer;
  VoiceStatus status = m_source->open();
  if (status == VoiceStatus::Ok) {
    const auto root = ui::privateTempRoot();
    // The path is set before the file exists, so a half-made file is deleted with the rest.
    if (root) {
      m_path = *root + QStringLiteral("/voice-") +
               QUuid::createUuid().toString(QUuid::WithBraces).toUpper() + QStringLiteral(".m4a");
    }
    // Without a root m_path is still empty, and the short circuit keeps the writer from opening
    // it.
    if (!root || !writer.open(m_path)) status = VoiceStatus::Failed;
  }
  handOver(status);
  if (status == VoiceStatus::Ok) {
    LevelMeter meter;
    std::vector<int16_t> buffer(kLevelWindow);
    while (!m_stop && m_frames < kVoiceFrameLimit) {
      const PcmRead got = m_source->read(buffer);
      // What a read brings after the stop flag is dropped, its status too, so an interrupted read
      // cannot turn a good recording into a failure.
      if (m_stop) break;
      if (got.status != VoiceStatus::Ok) {
        status = got.status;
        break;
      }
      // Cuts the last read to land exactly on the limit: with 2,879,800 frames kept and 1,700
      // read, 200 are written.
      const size_t n = std::min<uint64_t>(got.samples, kVoiceFrameLimit - m_frames);
      if (n == 0) continue;
      const std::span<const int16_t> samples(buffer.data(), n);
      if (const double level = meter.add(samples); level >= 0) m_level = level;
      if (!writer.write(samples)) {
        status = VoiceStatus::Failed;
        break;
      }
      m_frames += n;
    }
    meter.finish();
    m_levels = meter.levels();
    // finish() stands first so that it runs after a failure as well; an earlier failure's status
    // is kept.
    if (!writer.finish() && status == VoiceStatus::Ok) status = VoiceStatus::Failed;
  }
  m_level = 0;
  m_status = status;
}

void VoiceCapture::stopWorker() {
  // The flag goes first: a read woken by interrupt() answers Ok with 0 samples, and pump() would
  // otherwise just read again.
  m_stop = true;
  {
    std::lock_guard lock(m_sourceLock);
    if (m_source) m_source->interrupt();
  }
  if (m_worker.joinable()) m_worker.join();
  m_worker = {};
  std::lock_guard lock(m_sourceLock);
  // Released after the join, because pump() uses the source without the lock.
  m_source.reset();
}

void VoiceCapture::stop(const ui::ChannelResponder& responder) {
  if (!m_worker.joinable()) return answerError(responder, VoiceStatus::Failed);
  stopWorker();
  if (const VoiceStatus status = m_status.load(); status != VoiceStatus::Ok) {
    cancel();
    return answerError(responder, status);
  }
  const qint64 durMs =
      static_cast<qint64>((m_frames * 1000 + kVoiceSampleRate / 2) / kVoiceSampleRate);
  responder.success(ui::ChannelValue::Map{
      {QStringLiteral("path"), m_path},
      {QStringLiteral("durMs"), durMs},
      {QStringLiteral("waveform"), QString::fromLatin1(encodeWaveform(m_levels))}});
  // From here on the file is the interface's.
  m_path.clear();
}

void VoiceCapture::cancel() {
  stopWorker();
  deleteFile();
  m_level = 0;
}

void VoiceCapture::deleteFile() {
  if (!m_path.isEmpty()) QFile::remove(m_path);
  m_path.clear();
}

}  // namespace norvalet::desktop
