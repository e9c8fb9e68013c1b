// The desktop side of the voice channel: records the default microphone on a thread of its own
// into "voice-{GUID}.m4a" (AAC in MPEG-4) in the private temporary root, with a level every 50 ms,
// and stops by itself after 60 seconds.
//
// Design note. Idle (no thread) -> start: the thread opens the source and the file and hands the
// result back while start waits -> Recording (the thread reads, measures and encodes) -> Ended
// (the thread finished by itself: the limit, a vanished device, a failure; start is refused) ->
// stop or cancel join the thread and lead back to Idle. The stop flag, the level and the status
// are shared atomically; the source is interrupted under the lock so that a blocking read
// returns. Frames and levels are read by this thread only after the join. While the path is set
// the file is ours and we delete it on cancel, failure and teardown; stop hands it over.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/voice/pcm_source.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::desktop {

inline constexpr char kVoiceChannel[] = "norvalet/voice";
inline constexpr uint64_t kVoiceFrameLimit = 2'880'000;

class VoiceCapture : public QObject {
 public:
  // Starts the recording thread; tests hand in one that fails.
  using ThreadStarter = std::function<std::jthread(std::function<void()>)>;

  VoiceCapture(ui::PlatformChannel* channel, PcmSourceFactory sources,
               ThreadStarter startThread = {});
  ~VoiceCapture() override;

 private:
  void handle(const ui::ChannelCall& call, const ui::ChannelResponder& responder);
  VoiceStatus start();
  void stop(const ui::ChannelResponder& responder);
  void cancel();
  void stopWorker();
  void deleteFile();
  // On the recording thread: opens, hands the start result over, records, finishes the file.
  void pump(std::function<void(VoiceStatus)> handOver);

  ui::PlatformChannel* m_channel;
  PcmSourceFactory m_sources;
  ThreadStarter m_startThread;

  std::jthread m_worker;
  std::atomic<bool> m_stop{false};
  std::atomic<double> m_level{0};
  std::atomic<VoiceStatus> m_status{VoiceStatus::Ok};
  std::mutex m_sourceLock;
  std::unique_ptr<PcmSource> m_source;
  QString m_path;
  uint64_t m_frames = 0;
  std::vector<double> m_levels;
};

}  // namespace norvalet::desktop
