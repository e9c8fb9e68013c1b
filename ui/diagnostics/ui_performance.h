// The performance log: frame timings around interactions and named counters, one JSON record a
// line, that never raises an error into the interface.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "ui/diagnostics/perf_log_writer.h"

namespace norvalet::ui {

// One drawn frame, in microseconds of one clock.
struct FrameTiming {
  int64_t vsyncStartUs = 0;
  int64_t buildStartUs = 0;
  int64_t buildFinishUs = 0;
  int64_t rasterStartUs = 0;
  int64_t rasterFinishUs = 0;
};

// The process-wide diagnostics log of frame timings around interactions and of named counters,
// one JSON record per line. It never raises an error into the interface: file failures lose
// the record concerned, and while kMaxPendingWrites are in flight new records are dropped.
class UIPerformance : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr int kMaxPendingWrites = 8;
  static constexpr std::chrono::milliseconds kSamplingWindow{750};
  static constexpr std::chrono::milliseconds kFlushDelay{1000};
  static constexpr double kHitchMs = 50;

  static UIPerformance& instance();
  // Tests make their own, with a clock and a file step of their choice.
  UIPerformance(Clock clock, std::unique_ptr<PerfLogWriter> writer);
  ~UIPerformance() override;

  // Starts logging to `file`; also samples the frames of `window` when given. A second start
  // does nothing.
  void start(const QString& file, QWidget* window = nullptr);
  void stop();
  bool enabled() const { return m_enabled; }

  void count(const QString& name);
  void interaction(const QString& name);
  void page(const QString& name);
  void flush();

  // One batch of frame timings; kept only inside an interaction's sampling window.
  void reportFrames(const std::vector<FrameTiming>& frames);
  // A frame has been drawn: page switches waiting for it write their record.
  void frameDrawn();

  static double percentile95(std::vector<double> values);

  int pendingWrites() const { return m_pendingWrites; }
  bool flushScheduled() const { return m_flushTimer.isActive(); }

 private:
  class FrameSampler;

  void write(const nlohmann::ordered_json& record);
  double frameBudgetMs() const;
  int64_t nowUs() const;

  Clock m_clock;
  std::shared_ptr<PerfLogWriter> m_writer;
  // One thread, so writes never overlap and lines keep their order.
  QThreadPool m_writePool;
  bool m_enabled = false;
  QString m_file;
  int m_pendingWrites = 0;
  QTimer m_flushTimer;
  std::chrono::system_clock::time_point m_deadline{};
  QString m_interaction = QStringLiteral("page");
  QString m_page = QStringLiteral("chats");
  int m_pageSequence = 0;
  std::vector<std::function<void()>> m_afterFrame;
  std::vector<double> m_buildMs;
  std::vector<double> m_rasterMs;
  std::vector<double> m_totalMs;
  std::map<QString, int64_t> m_counters;
  QPointer<QWidget> m_window;
  FrameSampler* m_sampler = nullptr;
};

// Reports the scrolls of everything below it as the interaction "scroll"; the scrolls still
// reach their own listeners.
class PerformanceSurface : public QWidget {
 public:
  explicit PerformanceSurface(QWidget* child, QWidget* parent = nullptr);
  ~PerformanceSurface() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace norvalet::ui
